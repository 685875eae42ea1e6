// Writes the blank site map "BLANK.FRM": a 640 x 480 PCX of 256 colours,
// white with a light grid every 40 pixels and a grey border, so that a
// camera can be placed on it before the site has a map picture of its own.
//   make_blank_map <output path>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/fileio.h"
#include "platform/pcx.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_blank_map <output path>\n");
    return 2;
  }
  constexpr int kWidth = 640, kHeight = 480, kGrid = 40;
  std::array<uint8_t, 768> palette{};
  const uint8_t levels[3] = {255, 225, 150};  // white, grid, border
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) palette[static_cast<size_t>(i) * 3 + c] = levels[i];
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t v = 0;
      if (x % kGrid == 0 || y % kGrid == 0) v = 1;
      if (x < 2 || y < 2 || x >= kWidth - 2 || y >= kHeight - 2) v = 2;
      pixels[static_cast<size_t>(y) * kWidth + x] = v;
    }
  }
  const std::vector<uint8_t> file = plat::PcxEncode8(kWidth, kHeight, pixels, palette);
  const std::string data(file.begin(), file.end());
  if (file.empty() || !plat::WriteFileAtomic(argv[1], data)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
