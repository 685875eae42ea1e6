// Build tool: writes the picture that stands in for a transaction picture
// when the camera had no picture ("ImageNotAvail.JPG", installed in the
// program folder C:\BANKOVIN_NT). A 320 x 240 baseline JPEG, grey, with the
// words IMAGE NOT AVAILABLE across the middle.
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/s617/picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.JPG\n", argv[0]);
    return 2;
  }
  s617sim::Image img;
  img.Resize(320, 240);
  for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = 64;

  // The 5 x 7 font is 6 pixels a character at scale 1.
  const int scale = 2;
  const s617sim::Rgb white{255, 255, 255};
  const std::vector<std::string> lines = {"IMAGE", "NOT AVAILABLE"};
  int y = 240 / 2 - (static_cast<int>(lines.size()) * 9 * scale) / 2;
  for (const std::string& line : lines) {
    const int width = static_cast<int>(line.size()) * 6 * scale;
    s617sim::DrawText(img, (320 - width) / 2, y, line, scale, white);
    y += 9 * scale;
  }

  std::vector<uint8_t> jpeg;
  size_t size = 0;
  if (!s617sim::EncodeJpeg(img, 75, jpeg, &size)) {
    std::fprintf(stderr, "encoding failed\n");
    return 1;
  }
  const std::string out = argv[1];
  const std::string temp = out + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return 1;
  const bool ok = std::fwrite(jpeg.data(), 1, size, f) == size;
  if (std::fclose(f) != 0 || !ok || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
