// A decoder of PCX pictures (ZSoft's run-length format), since the toolkit's
// picture readers know none. Toolkit-free: it works on bytes in memory and
// gives 24-bit pixels, so any caller can turn them into its own picture.
//
// Read: 1 bit with 1 plane (black and white), 1 bit with 4 planes or 4 bits
// with 1 plane (16 colours from the header palette), 8 bits with 1 plane (256
// colours from the palette at the end of the file, which must be there), 8
// bits with 3 or 4 planes (true colour; a fourth plane is ignored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plat {

// Result codes, the same as the imaging calls' (imaging.h): 1 is success.
inline constexpr int kPcxOk = 1;
inline constexpr int kPcxNoMemory = -1;
inline constexpr int kPcxTruncated = -7;      // the data ends before the picture does
inline constexpr int kPcxNotPcx = -9;         // no maker byte, or shorter than a header
inline constexpr int kPcxBadSize = -11;       // a side of 0, over 16,384, or over 64 Mpixel
inline constexpr int kPcxUnsupported = -12;   // a version, coding or plane layout not read
inline constexpr int kPcxNoPalette = -63;     // 256 colours without the palette at the end

// Largest picture accepted, checked before anything is allocated.
inline constexpr int kPcxMaxSide = 16384;
inline constexpr uint64_t kPcxMaxPixels = 64ull * 1024 * 1024;

inline constexpr size_t kPcxHeaderSize = 128;

// Where the fields of the 128-byte header lie; 16-bit fields little-endian.
namespace pcxhdr {
inline constexpr size_t kMaker = 0;         // 0x0A
inline constexpr size_t kVersion = 1;       // 0, 2, 3, 4 or 5
inline constexpr size_t kEncoding = 2;      // 1: run-length
inline constexpr size_t kBitsPerPixel = 3;  // of one plane
inline constexpr size_t kXMin = 4;
inline constexpr size_t kYMin = 6;
inline constexpr size_t kXMax = 8;          // inclusive
inline constexpr size_t kYMax = 10;         // inclusive
inline constexpr size_t kPalette16 = 16;    // 16 colours of 3 bytes
inline constexpr size_t kPlanes = 65;
inline constexpr size_t kBytesPerLine = 66;  // of one plane, even in well-made files
inline constexpr size_t kPaletteType = 68;   // 1 colour, 2 grey
inline constexpr uint8_t kMakerByte = 0x0A;
inline constexpr uint8_t kPalette256Marker = 0x0C;
inline constexpr size_t kPalette256Size = 769;  // the marker and 256 colours
}  // namespace pcxhdr

struct PcxInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // of the picture: 1, 4, 8 or 24
  int bitsPerPlane = 0;  // as stored in the header
  int planes = 0;
  int bytesPerLine = 0;  // per plane
  int paletteType = 0;
};

// True when the bytes start with the PCX maker byte 0x0A; whether the rest
// is a PCX that can be read is PcxReadInfo's to say.
bool LooksLikePcx(std::span<const uint8_t> data);

// Reads and checks the header: kPcxOk with info filled, else a code above.
int PcxReadInfo(std::span<const uint8_t> data, PcxInfo& info);

// Decodes the whole picture into rgb: width x height pixels, top row first,
// three bytes per pixel in the order red, green, blue, no padding.
int PcxDecode(std::span<const uint8_t> data, PcxInfo& info, std::vector<uint8_t>& rgb);

// Writes a 256-colour PCX (version 5, run-length, the palette at the end):
// indices holds width x height bytes, top row first; palette 256 colours of
// red, green, blue. Lines are padded to an even length, runs end with their
// line. Empty when a side is outside 1..16,384 or the sizes do not match.
std::vector<uint8_t> PcxEncode8(int width, int height, std::span<const uint8_t> indices,
                                std::span<const uint8_t, 768> palette);

}  // namespace plat
