// The pictures of the stand-in: the synthetic scene of an input, the colour
// controls, the caption, the downscaled bitmap and the JPEG encoding.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "drivers/s617/settings.h"

namespace s617sim {

// An RGB picture, 3 bytes a pixel, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // at least width * height * 3 bytes
  void Resize(int w, int h);
};

// What the scene of one input shows in one frame.
struct SceneState {
  int input = 1;           // 1..16, picks the tint and the phase
  uint32_t frameNo = 0;    // frames of this input so far: drives the motion
  std::tm clock{};         // local time shown by the scene's running clock
};

// Draws the input's scene. No signal gives the board's blue picture.
void RenderScene(Image& img, const InputSettings& in, const SceneState& st, bool videoPresent);

// The command's colour values (neutral: 127, 68, 68, 0 leave the picture as it is).
void ApplyColour(Image& img, int bright, int contrast, int sat, int hue);

// Expands the caption markup into lines, with `t` (local time, milliseconds
// `ms`) and the input number.
std::vector<std::string> ExpandCaption(const char* markup, const std::tm& t, int ms, int input);

// Draws the lines white on black in corner 0..3 (upper left, upper right,
// lower left, lower right) with the 5 x 7 font enlarged `scale` times.
void DrawCaption(Image& img, const std::vector<std::string>& lines, int corner, int scale);

// Draws a text line at (x, y) in the given colour, without background.
void DrawText(Image& img, int x, int y, const std::string& text, int scale, Rgb colour);

// Box-downscales the picture into `out` (w x h, 3 bytes a pixel in the order
// blue, green, red, no padding), bottom row first when bottomUp.
void DownscaleBgr(const Image& img, int w, int h, bool bottomUp, uint8_t* out);

// Writes the 44-byte header of a 24-bit w x h bitmap into out.
void WriteBitmapHeader(int w, int h, bool bottomUp, uint8_t* out);

// JPEG quality for a compression value 128..256 (held to that range).
int QualityForCompFactor(int compfactor);

// Encodes a baseline JPEG picture into out[0 .. *size); out grows as needed
// and never shrinks. False when libjpeg reported an error.
bool EncodeJpeg(const Image& img, int quality, std::vector<uint8_t>& out, size_t* size);

// Pads a JPEG picture with comment segments after its start marker so that
// it is longer than minSize bytes; it still decodes to the same picture.
void PadJpeg(std::vector<uint8_t>& jpeg, size_t* size, size_t minSize);

// FNV-1a hash of a byte range.
uint64_t HashBytes(const uint8_t* p, size_t n);

}  // namespace s617sim
