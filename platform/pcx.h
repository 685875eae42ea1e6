// A decoder of PCX pictures (ZSoft's run-length format), since the toolkit's
// picture readers know none. Toolkit-free: it works on bytes in memory and
// gives 24-bit pixels, so any caller can turn them into its own picture.
//
// Read: 1 bit with 1 plane (black and white), 1 bit with 4 planes (16
// colours from the header palette), 8 bits with 1 plane (256 colours from the
// palette at the end of the file, or grey when it is missing), 8 bits with 3
// or 4 planes (true colour; a fourth plane is ignored).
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
inline constexpr int kPcxNotPcx = -9;         // not a PCX header at all
inline constexpr int kPcxBadSize = -11;       // a side of 0, over 16,384, or over 64 Mpixel
inline constexpr int kPcxUnsupported = -12;   // a PCX, but a kind this decoder does not read

// Largest picture accepted, checked before anything is allocated.
inline constexpr int kPcxMaxSide = 16384;
inline constexpr uint64_t kPcxMaxPixels = 64ull * 1024 * 1024;

inline constexpr size_t kPcxHeaderSize = 128;

struct PcxInfo {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;  // of the picture: 1, 4, 8 or 24
  int bitsPerPlane = 0;  // as stored in the header
  int planes = 0;
  int bytesPerLine = 0;  // per plane
};

// True when the bytes start like a PCX file: maker byte 0x0A, a known
// version and run-length encoding.
bool LooksLikePcx(std::span<const uint8_t> data);

// Reads and checks the header: kPcxOk with info filled, else a code above.
int PcxReadInfo(std::span<const uint8_t> data, PcxInfo& info);

// Decodes the whole picture into rgb: width x height pixels, top row first,
// three bytes per pixel in the order red, green, blue, no padding.
int PcxDecode(std::span<const uint8_t> data, PcxInfo& info, std::vector<uint8_t>& rgb);

}  // namespace plat
