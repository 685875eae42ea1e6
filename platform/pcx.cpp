// PCX decoding: the 128-byte header, run-length scan lines with one run of
// each plane after the other, palettes in the header (16 colours) or after the
// picture (256 colours, behind the marker byte 0x0C).
#include "platform/pcx.h"

#include <algorithm>
#include <new>

namespace plat {
namespace {

using namespace pcxhdr;

// A 16-bit header field, little-endian.
uint16_t U16(const uint8_t* h, size_t at) { return static_cast<uint16_t>(h[at] | (h[at + 1] << 8)); }
// Stores the low 16 bits of v, low byte first: 639 (0x027F) becomes 7F 02.
void PutU16(uint8_t* h, size_t at, unsigned v) {
  h[at] = static_cast<uint8_t>(v);
  h[at + 1] = static_cast<uint8_t>(v >> 8);
}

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
  // Gives the next decoded byte, reading input only when the current run is used up. A plain byte
  // counts as a run of one; the pair C5 07 gives 07 on five calls. False means the input ended,
  // also when a count byte has no value byte after it, and then out is left as it was.
  bool Next(uint8_t& out) {
    if (left_ == 0) {
      if (p_ >= end_) return false;
      const uint8_t b = *p_++;
      // Both top bits set mark a count, whose low six bits give the length. A pixel value of 0xC0
      // or more can therefore be stored only behind a count.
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
  // Bytes of the current run not yet handed out. It survives the end of a scan line, which lets a
  // run continue in the next one.
  unsigned left_ = 0;
  uint8_t value_ = 0;
};

}  // namespace

bool LooksLikePcx(std::span<const uint8_t> data) { return !data.empty() && data[kMaker] == kMakerByte; }

// The size is tested before any field past the maker byte is read. A failure after the reset can
// leave info partly filled, so only kPcxOk vouches for all its fields.
int PcxReadInfo(std::span<const uint8_t> data, PcxInfo& info) {
  info = PcxInfo{};
  if (!LooksLikePcx(data) || data.size() < kPcxHeaderSize) return kPcxNotPcx;
  const uint8_t* h = data.data();
  const uint8_t v = h[kVersion];
  if ((v != 0 && v != 2 && v != 3 && v != 4 && v != 5) || h[kEncoding] != 1) return kPcxUnsupported;
  const int xmin = U16(h, kXMin), ymin = U16(h, kYMin);
  const int xmax = U16(h, kXMax), ymax = U16(h, kYMax);
  // Both corners are inclusive: 0 to 639 is 640 pixels, and equal corners are one pixel. Past this
  // test each side is at least 1.
  if (xmax < xmin || ymax < ymin) return kPcxBadSize;
  info.width = xmax - xmin + 1;
  info.height = ymax - ymin + 1;
  info.bitsPerPlane = h[kBitsPerPixel];
  info.planes = h[kPlanes];
  info.bytesPerLine = U16(h, kBytesPerLine);
  info.paletteType = U16(h, kPaletteType);
  // Two allowed sides can still make too many pixels: 16384 x 4096 is exactly the limit and
  // passes, 16384 x 4097 does not.
  if (info.width > kPcxMaxSide || info.height > kPcxMaxSide ||
      static_cast<uint64_t>(info.width) * static_cast<uint64_t>(info.height) > kPcxMaxPixels)
    return kPcxBadSize;

  const int bpp = info.bitsPerPlane, planes = info.planes;
  // PcxDecode picks its unpacking loop by bitsPerPixel, so a layout added here needs a loop there
  // as well.
  if (bpp == 1 && planes == 1) info.bitsPerPixel = 1;
  else if (bpp == 1 && planes == 4) info.bitsPerPixel = 4;
  else if (bpp == 4 && planes == 1) info.bitsPerPixel = 4;
  else if (bpp == 8 && planes == 1) info.bitsPerPixel = 8;
  else if (bpp == 8 && (planes == 3 || planes == 4)) info.bitsPerPixel = 24;
  else return kPcxUnsupported;

  // A scan line of a plane must hold the picture's width.
  const int needed = (info.width * bpp + 7) / 8;
  // The width is rounded up to whole bytes: 9 pixels of 1 bit need 2. PcxDecode indexes its line
  // buffer by pixel without further checks and relies on this.
  if (info.bytesPerLine < needed) return kPcxUnsupported;
  // 256 colours need their palette at the end of the file.
  if (info.bitsPerPixel == 8 &&
      (data.size() < kPcxHeaderSize + kPalette256Size || data[data.size() - kPalette256Size] != kPalette256Marker))
    return kPcxNoPalette;
  return kPcxOk;
}

// On every failure rgb comes back empty, so a caller never sees part of a picture.
int PcxDecode(std::span<const uint8_t> data, PcxInfo& info, std::vector<uint8_t>& rgb) {
  rgb.clear();
  const int rc = PcxReadInfo(data, info);
  if (rc != kPcxOk) return rc;

  const size_t w = static_cast<size_t>(info.width), hgt = static_cast<size_t>(info.height);
  const size_t planes = static_cast<size_t>(info.planes);
  const size_t bpl = static_cast<size_t>(info.bytesPerLine);

  // The 256-colour palette sits in the last 769 bytes, behind the pixels.
  const uint8_t* begin = data.data() + kPcxHeaderSize;
  const uint8_t* end = data.data() + data.size();
  uint8_t palette[256][3];
  if (info.bitsPerPixel == 8) {
    // The run reader must stop before the palette, or a picture cut short would take colours for
    // pixels.
    end -= kPalette256Size;
    for (size_t i = 0; i < 256; ++i)
      for (size_t c = 0; c < 3; ++c) palette[i][c] = data[data.size() - 768 + i * 3 + c];
  } else if (info.bitsPerPixel == 4) {
    // All 48 bytes zero count as no palette; a single byte that is not zero makes the header's
    // colours used as they are.
    bool empty = true;
    for (size_t i = 0; i < 48; ++i) empty = empty && data[kPalette16 + i] == 0;
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 3; ++c)
        palette[i][c] = empty ? kEgaColours[i][c] : data[kPalette16 + static_cast<size_t>(i) * 3 + c];
  }

  std::vector<uint8_t> line;
  // The checked header bounds both sizes: rgb takes at most 201,326,592 bytes, line at most 4 x
  // 65,535.
  try {
    rgb.resize(w * hgt * 3);
    line.resize(bpl * planes);
  } catch (const std::bad_alloc&) {
    rgb.clear();
    return kPcxNoMemory;
  }

  RleReader rle(begin, end);
  for (size_t y = 0; y < hgt; ++y) {
    // All planes are read to their full length, padding included. Stopping at the picture's width
    // would start the next row in this row's padding.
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
          // The leftmost pixel is the highest bit: x = 9 is bit 6 of byte 1.
          const uint8_t v = (line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = v;
        }
        break;
      case 4:
        if (info.planes == 1) {  // two pixels a byte, the high half first
          for (size_t x = 0; x < w; ++x)
            std::copy_n(palette[(line[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F], 3, out + x * 3);
          break;
        }
        for (size_t x = 0; x < w; ++x) {
          unsigned index = 0;
          // Plane p supplies bit p of the colour index: bits 1, 0, 1, 0 from planes 0 to 3 give
          // index 5.
          for (size_t p = 0; p < 4; ++p)
            index |= ((line[p * bpl + x / 8] >> (7 - x % 8)) & 1u) << p;
          std::copy_n(palette[index], 3, out + x * 3);
        }
        break;
      case 8:
        for (size_t x = 0; x < w; ++x) std::copy_n(palette[line[x]], 3, out + x * 3);
        break;
      default:  // 24: red, green and blue planes
        // The three bytes of a pixel lie bpl apart, not w, because each plane carries its own
        // padding.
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

std::vector<uint8_t> PcxEncode8(int width, int height, std::span<const uint8_t> indices,
                                std::span<const uint8_t, 768> palette) {
  std::vector<uint8_t> out;
  if (width < 1 || height < 1 || width > kPcxMaxSide || height > kPcxMaxSide ||
      indices.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    return out;
  const size_t w = static_cast<size_t>(width);
  // A width of 5 gives 6 bytes per line.
  const size_t bpl = w + (w % 2);
  // The zero fill also sets the left and top corners to 0, which is why the right and bottom ones
  // are width - 1 and height - 1.
  out.assign(kPcxHeaderSize, 0);
  uint8_t* h = out.data();
  h[kMaker] = kMakerByte;
  h[kVersion] = 5;
  h[kEncoding] = 1;
  h[kBitsPerPixel] = 8;
  PutU16(h, kXMax, static_cast<unsigned>(width - 1));
  PutU16(h, kYMax, static_cast<unsigned>(height - 1));
  PutU16(h, 12, 72);  // resolution, dots an inch
  PutU16(h, 14, 72);
  h[kPlanes] = 1;
  PutU16(h, kBytesPerLine, static_cast<unsigned>(bpl));
  PutU16(h, kPaletteType, 1);
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    const uint8_t* row = indices.data() + y * w;
    size_t x = 0;
    while (x < bpl) {
      // The padding byte is 0 and joins the run before it when the row ends in 0.
      const uint8_t v = x < w ? row[x] : 0;
      // Six bits hold a count of at most 63, so 70 equal bytes become a run of 63 and one of 7.
      size_t n = 1;
      while (x + n < bpl && n < 63 && (x + n < w ? row[x + n] : 0) == v) ++n;
      // A single byte below 0xC0 stands for itself. A single 0xC8 would be read as a count, so it
      // is written as C1 C8.
      if (n > 1 || (v & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
      out.push_back(v);
      x += n;
    }
  }
  out.push_back(kPalette256Marker);
  out.insert(out.end(), palette.begin(), palette.end());
  return out;
}

}  // namespace plat
