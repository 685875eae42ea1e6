// PCX decoding: the 128-byte header, run-length scan lines with one run of
// each plane after the other, palettes in the header (16 colours) or after the
// picture (256 colours, behind the marker byte 0x0C).
#include "platform/pcx.h"

#include <algorithm>
#include <new>

namespace plat {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Header offsets.
constexpr size_t kMaker = 0, kVersion = 1, kEncoding = 2, kBits = 3, kXMin = 4, kYMin = 6,
                 kXMax = 8, kYMax = 10, kPalette16 = 16, kPlanes = 65, kBytesPerLine = 66;

constexpr uint8_t kPalette256Marker = 0x0C;
constexpr size_t kPalette256Size = 769;  // marker and 256 colours

// The standard colours of 16-colour pictures whose header palette is empty.
constexpr uint8_t kEgaColours[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

// Hands out the decoded bytes of the run-length stream one at a time. Runs may
// cross the end of a scan line, as some writers produce them.
class RleReader {
 public:
  RleReader(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool Next(uint8_t& out) {
    if (left_ == 0) {
      if (p_ >= end_) return false;
      const uint8_t b = *p_++;
      if ((b & 0xC0) == 0xC0) {
        if (p_ >= end_) return false;
        left_ = b & 0x3F;
        value_ = *p_++;
        if (left_ == 0) return Next(out);  // an empty run carries nothing
      } else {
        left_ = 1;
        value_ = b;
      }
    }
    --left_;
    out = value_;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  unsigned left_ = 0;
  uint8_t value_ = 0;
};

}  // namespace

bool LooksLikePcx(std::span<const uint8_t> data) {
  if (data.size() < 3) return false;
  const uint8_t v = data[kVersion];
  return data[kMaker] == 0x0A && (v == 0 || v == 2 || v == 3 || v == 4 || v == 5) &&
         data[kEncoding] == 1;
}

int PcxReadInfo(std::span<const uint8_t> data, PcxInfo& info) {
  info = PcxInfo{};
  if (!LooksLikePcx(data)) return kPcxNotPcx;
  if (data.size() < kPcxHeaderSize) return kPcxTruncated;
  const uint8_t* h = data.data();
  const int xmin = U16(h + kXMin), ymin = U16(h + kYMin);
  const int xmax = U16(h + kXMax), ymax = U16(h + kYMax);
  if (xmax < xmin || ymax < ymin) return kPcxBadSize;
  info.width = xmax - xmin + 1;
  info.height = ymax - ymin + 1;
  info.bitsPerPlane = h[kBits];
  info.planes = h[kPlanes];
  info.bytesPerLine = U16(h + kBytesPerLine);
  if (info.width > kPcxMaxSide || info.height > kPcxMaxSide ||
      static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > kPcxMaxPixels)
    return kPcxBadSize;

  const int bpp = info.bitsPerPlane, planes = info.planes;
  if (bpp == 1 && planes == 1) info.bitsPerPixel = 1;
  else if (bpp == 1 && planes == 4) info.bitsPerPixel = 4;
  else if (bpp == 8 && planes == 1) info.bitsPerPixel = 8;
  else if (bpp == 8 && (planes == 3 || planes == 4)) info.bitsPerPixel = 24;
  else return kPcxUnsupported;

  // A scan line of a plane must hold the picture's width.
  const int needed = (info.width * bpp + 7) / 8;
  if (info.bytesPerLine < needed) return kPcxUnsupported;
  return kPcxOk;
}

int PcxDecode(std::span<const uint8_t> data, PcxInfo& info, std::vector<uint8_t>& rgb) {
  rgb.clear();
  const int rc = PcxReadInfo(data, info);
  if (rc != kPcxOk) return rc;

  const size_t w = static_cast<size_t>(info.width), hgt = static_cast<size_t>(info.height);
  const size_t planes = static_cast<size_t>(info.planes);
  const size_t bpl = static_cast<size_t>(info.bytesPerLine);

  // The 256-colour palette sits in the last 769 bytes; without it the picture
  // is taken as grey levels.
  uint8_t palette[256][3];
  if (info.bitsPerPixel == 8) {
    const bool has = data.size() >= kPcxHeaderSize + kPalette256Size &&
                     data[data.size() - kPalette256Size] == kPalette256Marker;
    for (int i = 0; i < 256; ++i) {
      for (int c = 0; c < 3; ++c)
        palette[i][c] = has ? data[data.size() - 768 + static_cast<size_t>(i) * 3 + c]
                            : static_cast<uint8_t>(i);
    }
  } else if (info.bitsPerPixel == 4) {
    bool empty = true;
    for (size_t i = 0; i < 48; ++i) empty = empty && data[kPalette16 + i] == 0;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        palette[i][c] = empty ? kEgaColours[i][c] : data[kPalette16 + static_cast<size_t>(i) * 3 + c];
  }

  std::vector<uint8_t> line;
  try {
    rgb.resize(w * hgt * 3);
    line.resize(bpl * planes);
  } catch (const std::bad_alloc&) {
    rgb.clear();
    return kPcxNoMemory;
  }

  // With a 256-colour palette at the end, the run-length data stops before it.
  const uint8_t* begin = data.data() + kPcxHeaderSize;
  const uint8_t* end = data.data() + data.size();
  RleReader rle(begin, end);
  for (size_t y = 0; y < hgt; ++y) {
    for (size_t i = 0; i < line.size(); ++i) {
      if (!rle.Next(line[i])) {
        rgb.clear();
        return kPcxTruncated;
      }
    }
    uint8_t* out = rgb.data() + y * w * 3;
    switch (info.bitsPerPixel) {
      case 1:
        for (size_t x = 0; x < w; ++x) {
          const uint8_t v = (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;
        }
        break;
      case 4:
        for (size_t x = 0; x < w; ++x) {
          unsigned index = 0;
          for (size_t p = 0; p < 4; ++p)
            index |= ((line[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
          std::copy_n(palette[index], 3, out + x * 3);
        }
        break;
      case 8:
        for (size_t x = 0; x < w; ++x) std::copy_n(palette[line[x]], 3, out + x * 3);
        break;
      default:  // 24: red, green and blue planes
        for (size_t x = 0; x < w; ++x) {
          out[x * 3] = line[x];
          out[x * 3 + 1] = line[bpl + x];
          out[x * 3 + 2] = line[2 * bpl + x];
        }
        break;
    }
  }
  return kPcxOk;
}

}  // namespace plat
