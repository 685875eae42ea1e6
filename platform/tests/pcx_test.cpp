// The PCX decoder on pictures written by the encoder below: every kind it
// reads, runs across scan lines, a missing palette, cut-off files, and
// headers that ask for too much or for a kind it does not read; the
// 256-colour writer read back.
#include "platform/pcx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// The header layout other writers of PCX files produce.
namespace h = plat::pcxhdr;
static_assert(plat::kPcxHeaderSize == 128);
static_assert(h::kMaker == 0 && h::kVersion == 1 && h::kEncoding == 2 && h::kBitsPerPixel == 3);
static_assert(h::kXMin == 4 && h::kYMin == 6 && h::kXMax == 8 && h::kYMax == 10);
static_assert(h::kPalette16 == 16 && h::kPlanes == 65 && h::kBytesPerLine == 66 && h::kPaletteType == 68);
static_assert(h::kPalette16 + 48 <= h::kPlanes);
static_assert(h::kMakerByte == 0x0A && h::kPalette256Marker == 0x0C && h::kPalette256Size == 769);

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, int v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

Bytes Header(int w, int h, int bitsPerPlane, int planes, int bytesPerLine) {
  Bytes b(128, 0);
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = static_cast<uint8_t>(bitsPerPlane);
  Put16(b, 4, 0);
  Put16(b, 6, 0);
  Put16(b, 8, w - 1);
  Put16(b, 10, h - 1);
  b[65] = static_cast<uint8_t>(planes);
  Put16(b, 66, bytesPerLine);
  return b;
}

// Run-length encodes one stream of bytes (runs of up to 63; a literal at or
// above 0xC0 goes as a run of one).
void Encode(Bytes& out, const Bytes& raw) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t n = 1;
    while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
    if (n > 1 || raw[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
    out.push_back(raw[i]);
    i += n;
  }
}

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

Rgb At(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  const size_t i = (static_cast<size_t>(y) * w + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// A 24-bit picture: red rising left to right, green top to bottom, blue 7.
Bytes TrueColour(int w, int h, int bytesPerLine) {
  Bytes b = Header(w, h, 8, 3, bytesPerLine);
  Bytes raw;
  for (int y = 0; y < h; ++y)
    for (int p = 0; p < 3; ++p)
      for (int x = 0; x < bytesPerLine; ++x)
        raw.push_back(x >= w ? 0 : p == 0 ? static_cast<uint8_t>(x * 10) : p == 1 ? static_cast<uint8_t>(y * 20) : 7);
  Encode(b, raw);  // one stream: runs cross the scan lines
  return b;
}

TEST(Pcx, DecodesTrueColourWithRunsAcrossLines) {
  const Bytes file = TrueColour(5, 3, 6);  // odd width with a padding byte per plane
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::PcxDecode(file, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.width, 5);
  EXPECT_EQ(info.height, 3);
  EXPECT_EQ(info.bitsPerPixel, 24);
  ASSERT_EQ(rgb.size(), 5u * 3 * 3);
  EXPECT_EQ(At(rgb, 5, 0, 0), (Rgb{0, 0, 7}));
  EXPECT_EQ(At(rgb, 5, 4, 2), (Rgb{40, 40, 7}));
  EXPECT_EQ(At(rgb, 5, 2, 1), (Rgb{20, 20, 7}));
}

TEST(Pcx, DecodesPalettedPicturesOfEveryKind) {
  // 8 bits with the 256-colour palette behind 0x0C.
  Bytes eight = Header(4, 2, 8, 1, 4);
  Encode(eight, {0, 1, 200, 200, 3, 3, 3, 0xC5});
  eight.push_back(0x0C);
  for (int i = 0; i < 256; ++i) {
    eight.push_back(static_cast<uint8_t>(i));
    eight.push_back(static_cast<uint8_t>(255 - i));
    eight.push_back(static_cast<uint8_t>(i / 2));
  }
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::PcxDecode(eight, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(At(rgb, 4, 0, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(At(rgb, 4, 2, 0), (Rgb{200, 55, 100}));
  EXPECT_EQ(At(rgb, 4, 3, 1), (Rgb{0xC5, 255 - 0xC5, 0xC5 / 2}));

  // Without the palette behind 0x0C there are no colours to take.
  Bytes bare = Header(2, 1, 8, 1, 2);
  Encode(bare, {9, 250});
  EXPECT_EQ(plat::PcxReadInfo(bare, info), plat::kPcxNoPalette);
  EXPECT_EQ(plat::PcxDecode(bare, info, rgb), plat::kPcxNoPalette);
  Bytes wrongMarker = eight;
  wrongMarker[wrongMarker.size() - 769] = 0x0D;
  EXPECT_EQ(plat::PcxDecode(wrongMarker, info, rgb), plat::kPcxNoPalette);

  // 1 bit: set bits are white.
  Bytes mono = Header(10, 1, 1, 1, 2);
  Encode(mono, {0b10100000, 0b01000000});
  ASSERT_EQ(plat::PcxDecode(mono, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.bitsPerPixel, 1);
  EXPECT_EQ(At(rgb, 10, 0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(At(rgb, 10, 1, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(At(rgb, 10, 9, 0), (Rgb{255, 255, 255}));

  // 16 colours: four bit planes, the colours in the header.
  Bytes sixteen = Header(2, 1, 1, 4, 1);
  for (int i = 0; i < 16; ++i) {
    sixteen[16 + i * 3] = static_cast<uint8_t>(i * 16);
    sixteen[16 + i * 3 + 1] = 1;
    sixteen[16 + i * 3 + 2] = 2;
  }
  // Pixel 0 has index 0b0101 = 5, pixel 1 index 0b1010 = 10.
  Encode(sixteen, {0b10000000, 0b01000000, 0b10000000, 0b01000000});
  ASSERT_EQ(plat::PcxDecode(sixteen, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.bitsPerPixel, 4);
  EXPECT_EQ(At(rgb, 2, 0, 0), (Rgb{80, 1, 2}));
  EXPECT_EQ(At(rgb, 2, 1, 0), (Rgb{160, 1, 2}));

  // 16 colours as four bits in one plane, the high half first; an odd width
  // leaves half a byte of padding.
  Bytes nibbles = Header(3, 1, 4, 1, 2);
  for (int i = 0; i < 48; ++i) nibbles[16 + i] = sixteen[16 + i];
  Encode(nibbles, {0x5A, 0x30});
  ASSERT_EQ(plat::PcxDecode(nibbles, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.bitsPerPixel, 4);
  EXPECT_EQ(At(rgb, 3, 0, 0), (Rgb{80, 1, 2}));
  EXPECT_EQ(At(rgb, 3, 1, 0), (Rgb{160, 1, 2}));
  EXPECT_EQ(At(rgb, 3, 2, 0), (Rgb{48, 1, 2}));

  // An empty header palette means the standard 16 colours.
  Bytes standard = Header(2, 1, 1, 4, 1);
  Encode(standard, {0b01000000, 0, 0, 0b01000000});  // pixel 1 has index 0b1001 = 9
  ASSERT_EQ(plat::PcxDecode(standard, info, rgb), plat::kPcxOk);
  EXPECT_EQ(At(rgb, 2, 0, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(At(rgb, 2, 1, 0), (Rgb{85, 85, 255}));
}

TEST(Pcx, WritesPicturesItReadsBack) {
  // An odd width (padded lines) and long runs that stop at every line end.
  const int w = 101, hgt = 3;
  std::vector<uint8_t> indices(static_cast<size_t>(w) * hgt);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) indices[static_cast<size_t>(y) * w + x] = x < 70 ? 0xC7 : static_cast<uint8_t>(y + x);
  std::array<uint8_t, 768> palette{};
  for (int i = 0; i < 256; ++i) {
    palette[i * 3] = static_cast<uint8_t>(i);
    palette[i * 3 + 1] = static_cast<uint8_t>(i ^ 0x55);
    palette[i * 3 + 2] = 9;
  }
  const Bytes file = plat::PcxEncode8(w, hgt, indices, palette);
  ASSERT_GT(file.size(), 128u + 769u);
  EXPECT_EQ(file[h::kBytesPerLine], 102);
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  ASSERT_EQ(plat::PcxDecode(file, info, rgb), plat::kPcxOk);
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, hgt);
  EXPECT_EQ(info.paletteType, 1);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t i = indices[static_cast<size_t>(y) * w + x];
      ASSERT_EQ(At(rgb, w, x, y), (Rgb{i, static_cast<uint8_t>(i ^ 0x55), 9})) << x << "," << y;
    }
  EXPECT_TRUE(plat::PcxEncode8(0, 1, {}, palette).empty());
  EXPECT_TRUE(plat::PcxEncode8(2, 2, indices, palette).empty());  // sizes do not match
}

TEST(Pcx, RefusesCutFilesAndHeadersItCannotServe) {
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  Bytes whole = TrueColour(8, 8, 8);
  Bytes cut(whole.begin(), whole.end() - 3);
  EXPECT_EQ(plat::PcxDecode(cut, info, rgb), plat::kPcxTruncated);
  EXPECT_TRUE(rgb.empty());
  EXPECT_EQ(plat::PcxDecode(Bytes(whole.begin(), whole.begin() + 128), info, rgb), plat::kPcxTruncated);

  // A 256-colour picture whose pixels stop early: the palette behind them is
  // never taken for pixels.
  std::array<uint8_t, 768> palette{};
  const Bytes eight = plat::PcxEncode8(40, 40, std::vector<uint8_t>(1600, 7), palette);
  Bytes shortPixels(eight.begin(), eight.begin() + 128 + 20);
  shortPixels.insert(shortPixels.end(), eight.end() - 769, eight.end());
  EXPECT_EQ(plat::PcxDecode(shortPixels, info, rgb), plat::kPcxTruncated);

  struct Case {
    Bytes file;
    int code;
  };
  Bytes reversed = Header(4, 4, 8, 1, 4);
  Put16(reversed, 4, 10);  // xmin beyond xmax
  Bytes version1 = Header(4, 4, 8, 3, 4);
  version1[1] = 1;
  Bytes wrongMaker = Header(4, 4, 8, 3, 4);
  wrongMaker[0] = 0x0B;
  const Case cases[] = {
      {Bytes(whole.begin(), whole.begin() + 127), plat::kPcxNotPcx},  // shorter than a header
      {wrongMaker, plat::kPcxNotPcx},
      {Bytes{}, plat::kPcxNotPcx},
      {version1, plat::kPcxUnsupported},
      {Header(16385, 1, 8, 1, 16385), plat::kPcxBadSize},
      {Header(1, 16385, 8, 1, 2), plat::kPcxBadSize},
      {Header(16384, 8192, 8, 3, 16384), plat::kPcxBadSize},  // 128 Mpixel
      {reversed, plat::kPcxBadSize},
      {Header(4, 4, 2, 1, 1), plat::kPcxUnsupported},        // 2 bits a pixel
      {Header(4, 4, 8, 2, 4), plat::kPcxUnsupported},        // two planes
      {Header(16, 4, 8, 1, 8), plat::kPcxUnsupported},       // lines shorter than the width
      {Header(4, 4, 8, 5, 4), plat::kPcxUnsupported},        // five planes
      {Bytes{'B', 'M', 0, 0}, plat::kPcxNotPcx},
  };
  for (const Case& c : cases) {
    // Only the header: a decoder that allocated for the picture first would
    // reach its size check too late; the code is given before any of it.
    EXPECT_EQ(plat::PcxDecode(c.file, info, rgb), c.code);
    EXPECT_TRUE(rgb.empty());
  }
  Bytes raw = Header(4, 4, 8, 3, 4);
  raw[2] = 0;  // not run-length coded
  EXPECT_EQ(plat::PcxReadInfo(raw, info), plat::kPcxUnsupported);
  EXPECT_TRUE(plat::LooksLikePcx(Header(1, 1, 8, 1, 1)));
  EXPECT_FALSE(plat::LooksLikePcx(wrongMaker));
}

}  // namespace
