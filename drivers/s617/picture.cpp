/*
 * Draws synthetic camera pictures in memory and turns them into what a frame delivers: a small BGR
 * bitmap and a JPEG stream. The functions share the Image buffer, three bytes R, G, B per pixel,
 * rows top first and without padding, and rely on its width and height instead of the vector's
 * size. RenderScene fills a picture that Resize has given its size, then ApplyColour,
 * DownscaleBgr, DrawCaption and EncodeJpeg work on the result. Their order matters: a bitmap taken
 * before DrawCaption carries no caption. JPEG bytes land in a vector the caller can reuse, so the
 * valid length travels separately as *size.
 */
#include "drivers/s617/picture.h"

#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cmath>
#include <cstring>

#include <jpeglib.h>

#include "platform/text.h"

namespace s617sim {

namespace {

// ---- 5 x 7 font -------------------------------------------------------------

struct Glyph {
  // Letters are stored as capitals only, since GlyphFor folds its argument to upper case before
  // comparing.
  char c;
  uint8_t rows[7];  // bit 4 is the leftmost column
};

// The '?' entry has to stay last, because GlyphFor returns the last element for a character it
// does not find. The order of the others does not change the result.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'C', {0b01110, 0b10001, 0b10000, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'D', {0b11100, 0b10010, 0b10001, 0b10001, 0b10001, 0b10010, 0b11100}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'F', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'J', {0b00111, 0b00010, 0b00010, 0b00010, 0b00010, 0b10010, 0b01100}},
    {'K', {0b10001, 0b10010, 0b10100, 0b11000, 0b10100, 0b10010, 0b10001}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'P', {0b11110, 0b10001, 0b10001, 0b11110, 0b10000, 0b10000, 0b10000}},
    {'Q', {0b01110, 0b10001, 0b10001, 0b10001, 0b10101, 0b10010, 0b01101}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'S', {0b01111, 0b10000, 0b10000, 0b01110, 0b00001, 0b00001, 0b11110}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'U', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b00100}},
    {'W', {0b10001, 0b10001, 0b10001, 0b10101, 0b10101, 0b10101, 0b01010}},
    {'X', {0b10001, 0b10001, 0b01010, 0b00100, 0b01010, 0b10001, 0b10001}},
    {'Y', {0b10001, 0b10001, 0b10001, 0b01010, 0b00100, 0b00100, 0b00100}},
    {'Z', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b11111}},
    {':', {0b00000, 0b01100, 0b01100, 0b00000, 0b01100, 0b01100, 0b00000}},
    {'/', {0b00000, 0b00001, 0b00010, 0b00100, 0b01000, 0b10000, 0b00000}},
    {'.', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b01100}},
    {',', {0b00000, 0b00000, 0b00000, 0b00000, 0b01100, 0b00100, 0b01000}},
    {'-', {0b00000, 0b00000, 0b00000, 0b11111, 0b00000, 0b00000, 0b00000}},
    {'+', {0b00000, 0b00100, 0b00100, 0b11111, 0b00100, 0b00100, 0b00000}},
    {'=', {0b00000, 0b00000, 0b11111, 0b00000, 0b11111, 0b00000, 0b00000}},
    {'_', {0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b00000, 0b11111}},
    {'^', {0b00100, 0b01010, 0b10001, 0b00000, 0b00000, 0b00000, 0b00000}},
    {'(', {0b00010, 0b00100, 0b01000, 0b01000, 0b01000, 0b00100, 0b00010}},
    {')', {0b01000, 0b00100, 0b00010, 0b00010, 0b00010, 0b00100, 0b01000}},
    {'!', {0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00000, 0b00100}},
    {'#', {0b01010, 0b01010, 0b11111, 0b01010, 0b11111, 0b01010, 0b01010}},
    {'%', {0b11000, 0b11001, 0b00010, 0b00100, 0b01000, 0b10011, 0b00011}},
    {'*', {0b00000, 0b00100, 0b10101, 0b01110, 0b10101, 0b00100, 0b00000}},
    {'\'', {0b01100, 0b00100, 0b01000, 0b00000, 0b00000, 0b00000, 0b00000}},
    {'?', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b00000, 0b00100}},
};

// Linear search that cannot fail: 'a' finds 'A', and a character without a glyph gives '?'. The
// reference points into the constant table, so it stays valid.
const Glyph& GlyphFor(char c) {
  const char u = plat::ToUpperAscii(c);
  for (const Glyph& g : kFont)
    if (g.c == u) return g;
  return kFont[sizeof kFont / sizeof kFont[0] - 1];  // '?'
}

constexpr int kCellW = 6;  // 5 columns and one of spacing
constexpr int kCellH = 9;  // 7 rows and two of spacing

// Saturates where a plain cast would wrap: 270 becomes 255, not 14, and -28 becomes 0.
uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// x1 and y1 are exclusive. The rectangle is clipped to the picture first, so callers may pass
// corners that lie outside it, as DrawText does with a text wider than the picture. An empty or
// reversed rectangle draws nothing.
void FillRect(Image& img, int x0, int y0, int x1, int y1, Rgb c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, img.width);
  y1 = std::min(y1, img.height);
  for (int y = y0; y < y1; ++y) {
    uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x0) * 3;
    for (int x = x0; x < x1; ++x, p += 3) {
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

// Position on a path of length `range` that runs back and forth.
int Bounce(uint32_t v, int range) {
  // A picture too small to leave room for movement gives a range of zero or less; without this the
  // modulo below would divide by zero.
  if (range <= 0) return 0;
  const uint32_t period = 2u * static_cast<uint32_t>(range);
  // With range 10 the period is 20: v = 7 gives 7, v = 13 gives 20 - 13 = 7 on the way back. The
  // result stays within 0 to range, both ends included.
  const int m = static_cast<int>(v % period);
  return m < range ? m : static_cast<int>(period) - m;
}

// A tint per input, spread round the colour wheel.
Rgb Tint(int input) {
  // Sixteen hues, 22.5 degrees apart: input 1 gets 0, input 2 gets 22.5, and input 17 repeats
  // input 1. The mask also keeps input 0 in range, as 15.
  const double h = ((input - 1) & 15) * (360.0 / 16.0);
  const double s = 0.45, v = 0.8;
  // The usual HSV to RGB conversion: c is the spread between the strongest and weakest channel, x
  // the middle one, and m lifts the three to the wanted brightness. Input 1 has c = 0.36, x = 0
  // and m = 0.44, which is about 204, 112, 112.
  const double c = v * s, x = c * (1 - std::fabs(std::fmod(h / 60.0, 2.0) - 1)), m = v - c;
  double r = 0, g = 0, b = 0;
  switch (static_cast<int>(h / 60.0)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
  }
  return Rgb{Clamp8(static_cast<int>((r + m) * 255)), Clamp8(static_cast<int>((g + m) * 255)),
             Clamp8(static_cast<int>((b + m) * 255))};
}

// Scrambles the bits so that neighbouring inputs give unrelated outputs. It keeps no state, so the
// same input always gives the same grain.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

// Paints from back to front, each step over the one before: background, block, disc, clock, grain.
// The background sets every pixel, so old contents of the buffer do not show. The picture depends
// only on its size and the arguments, so equal state gives an equal picture.
void RenderMoving(Image& img, const InputSettings& in, const SceneState& st) {
  const int w = img.width, h = img.height;
  const Rgb tint = Tint(st.input);
  // Sky: a vertical gradient of the tint; floor: a checkerboard below.
  const int floorTop = h * 2 / 3;
  // At least 1, as a picture less than 12 rows high would otherwise divide by zero below.
  const int tile = std::max(1, h / 12);
  for (int y = 0; y < h; ++y) {
    // Runs from 45 percent in the top row to nearly 120 in the bottom one; at h = 240, row 120
    // gets 45 + 37 = 82.
    const int f = 45 + 75 * y / h;  // percent
    Rgb row{Clamp8(tint.r * f / 100), Clamp8(tint.g * f / 100), Clamp8(tint.b * f / 100)};
    uint8_t* p = img.rgb.data() + static_cast<size_t>(y) * w * 3;
    if (y < floorTop) {
      for (int x = 0; x < w; ++x, p += 3) p[0] = row.r, p[1] = row.g, p[2] = row.b;
    } else {
      const int ty = (y - floorTop) / tile;
      for (int x = 0; x < w; ++x, p += 3) {
        // Column and row tile numbers are added, and an odd sum makes the tile lighter. The clamp
        // is needed here: near the bottom a strong tint channel plus 28 can pass 255.
        const int d = (((x / tile) + ty) & 1) ? 28 : -28;
        p[0] = Clamp8(row.r + d), p[1] = Clamp8(row.g + d), p[2] = Clamp8(row.b + d);
      }
    }
  }
  const uint32_t n = st.frameNo;
  // Shifts the movement per input, so that cameras at the same frame number do not all show the
  // same positions.
  const uint32_t phase = static_cast<uint32_t>(st.input) * 37u;
  // A block that runs across the picture.
  const int bs = h / 5;
  // The step grows with the width, 7 pixels a frame at 320 and 14 at 640, so both sizes cross at
  // the same pace. At 640x480, input 3, frame 17: 238 + 111 = 349, within the range of 640 - 96 =
  // 544. Unsigned arithmetic keeps a product that overflows defined; the block then only jumps.
  const int bx = Bounce(n * 7u * static_cast<uint32_t>(w) / 320u + phase, w - bs);
  const int by = h / 2 - bs / 2;
  FillRect(img, bx, by, bx + bs, by + bs, Rgb{235, 215, 40});
  FillRect(img, bx + bs / 4, by + bs / 4, bx + bs * 3 / 4, by + bs * 3 / 4, Rgb{120, 40, 20});
  // A disc that runs up and down.
  const int r = h / 10;
  const int cx = w * 3 / 4;
  // The centre moves between r and h - r, which keeps the disc inside the picture. At h = 240,
  // input 3, frame 17: 85 + 333 = 418, folded by the period of 384 to 34, so cy = 24 + 34 = 58.
  const int cy = r + Bounce(n * 5u * static_cast<uint32_t>(h) / 240u + phase * 3u, h - 2 * r);
  // The loop limits do the clipping here, because the pixels are written directly and not through
  // FillRect.
  for (int y = std::max(0, cy - r); y < std::min(h, cy + r); ++y) {
    uint8_t* p = img.rgb.data() + static_cast<size_t>(y) * w * 3;
    for (int x = std::max(0, cx - r); x < std::min(w, cx + r); ++x) {
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < r * r) {
        p[x * 3] = 40, p[x * 3 + 1] = 200, p[x * 3 + 2] = 230;
      }
    }
  }
  // The running clock.
  const int scale = std::max(1, 2 * w / 320);
  const std::string clock =
      plat::Format("%02d:%02d:%02d", st.clock.tm_hour, st.clock.tm_min, st.clock.tm_sec);
  // Eight characters at scale 2 take 8 * 6 * 2 = 96 pixels, so at width 320 the clock starts at x
  // = 112.
  const int tw = static_cast<int>(clock.size()) * kCellW * scale;
  DrawText(img, (w - tw) / 2, h / 12, clock, scale, Rgb{255, 255, 255});
  // Grain.
  if (in.noise > 0) {
    // Frame number and input both enter the seed, so the grain changes from frame to frame and
    // differs between cameras, yet can be reproduced.
    const uint32_t seed = Mix(n * 2654435761u ^ static_cast<uint32_t>(st.input));
    const int span = 2 * in.noise + 1;
    uint8_t* p = img.rgb.data();
    const size_t count = static_cast<size_t>(w) * h * 3;
    for (size_t i = 0; i < count; ++i) {
      // Noise 4 gives a span of 9, so the remainder 0 to 8 becomes -4 to 4. Each colour byte gets
      // its own value, which makes the grain coloured.
      const int d = static_cast<int>(Mix(seed + static_cast<uint32_t>(i)) % span) - in.noise;
      p[i] = Clamp8(p[i] + d);
    }
  }
}

// libjpeg error handling: back to the encoder through longjmp.
struct ErrorMgr {
  // Has to stay the first member: libjpeg holds a pointer to it, and OnJpegError casts that
  // pointer back to the whole ErrorMgr.
  jpeg_error_mgr pub;
  // Set by setjmp in EncodeJpeg and usable only while that call is still running.
  std::jmp_buf jump;
};

// libjpeg requires that its error exit does not return, so control leaves through the jump and
// EncodeJpeg reports false.
void OnJpegError(j_common_ptr cinfo) {
  ErrorMgr* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

// Drops the warnings and trace messages that libjpeg's standard handler would print to stderr.
void OnJpegMessage(j_common_ptr, int) {}

// Destination: a growing byte vector.
struct VectorDest {
  // First member for the same reason as in ErrorMgr: the callbacks cast cinfo->dest back to
  // VectorDest.
  jpeg_destination_mgr pub;
  // Borrowed from the caller of EncodeJpeg. During encoding its size() is the room available, not
  // the number of bytes written.
  std::vector<uint8_t>* out;
  size_t written;
};

// Called from jpeg_start_compress. A vector already grown by an earlier frame keeps its size,
// which saves growing it again. The minimum matters for DestEmpty too, as doubling a size of zero
// would make no room.
void DestInit(j_compress_ptr cinfo) {
  VectorDest* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  if (d->out->size() < 65536) d->out->resize(65536);
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean DestEmpty(j_compress_ptr cinfo) {
  VectorDest* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  // libjpeg calls this when the buffer is full, so the whole vector counts as used: 65536 bytes
  // become 131072 and writing goes on at offset 65536. The resize may move the data, which is why
  // the pointer is set anew.
  const size_t used = d->out->size();
  d->out->resize(used * 2);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

void DestTerm(j_compress_ptr cinfo) {
  VectorDest* d = reinterpret_cast<VectorDest*>(cinfo->dest);
  // Runs within jpeg_finish_compress. What is left free of the last buffer is not part of the
  // stream: 65536 - 45536 free leaves 20000 bytes.
  d->written = d->out->size() - d->pub.free_in_buffer;
}

}  // namespace

// The buffer grows but does not shrink, and old pixels are not cleared. Going from 640x480 to
// 320x240 keeps 921600 bytes, of which the first 230400 are the picture, so loops must count from
// width and height and not from rgb.size().
void Image::Resize(int w, int h) {
  width = w;
  height = h;
  const size_t need = static_cast<size_t>(w) * h * 3;
  if (rgb.size() < need) rgb.resize(need);
}

void RenderScene(Image& img, const InputSettings& in, const SceneState& st, bool videoPresent) {
  // Without video the picture is plain blue, and returning here leaves the scene and light
  // settings without effect.
  if (!videoPresent) {
    FillRect(img, 0, 0, img.width, img.height, Rgb{0, 0, 255});
    return;
  }
  switch (in.scene) {
    case Scene::kSolid:
      FillRect(img, 0, 0, img.width, img.height, in.color);
      break;
    case Scene::kSplit:
      FillRect(img, 0, 0, img.width, img.height / 2, in.color);
      // Starts at the row where the first half stopped, so no row is left out; with an odd height
      // the lower part is one row larger.
      FillRect(img, 0, img.height / 2, img.width, img.height, in.color2);
      break;
    case Scene::kMoving:
      RenderMoving(img, in, st);
      break;
  }
  // Light is a percentage applied to the finished scene, clock and grain included: 200 at light 50
  // becomes 100. From 100 up the picture stays as it is.
  if (in.light < 100) {
    const size_t count = static_cast<size_t>(img.width) * img.height * 3;
    uint8_t* p = img.rgb.data();
    for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(p[i] * in.light / 100);
  }
}

void ApplyColour(Image& img, int bright, int contrast, int sat, int hue) {
  // Hue is an angle in 256 steps, so it wraps: 256 equals 0 and -1 equals 255.
  hue &= 0xFF;
  if (bright == S617_NEUTRAL_BRIGHT && contrast == S617_NEUTRAL_CONTRAST &&
      sat == S617_NEUTRAL_SAT && hue == S617_NEUTRAL_HUE)
    return;
  // Fixed point, 10 fraction bits.
  const int gain = contrast * 1024 / S617_NEUTRAL_CONTRAST;
  const int lift = bright - S617_NEUTRAL_BRIGHT;
  // Saturation scales the colour part only; 0 leaves a grey picture.
  const double chroma = static_cast<double>(sat) / static_cast<double>(S617_NEUTRAL_SAT);
  const double angle = hue * (2.0 * 3.14159265358979 / 256.0);
  // Hue rotation and saturation are folded into one pair of factors. At neutral saturation, hue 64
  // is a quarter turn: cs = 0 and sn = 1024, so cb2 = -cr and cr2 = cb.
  const int cs = static_cast<int>(std::lround(std::cos(angle) * chroma * 1024));
  const int sn = static_cast<int>(std::lround(std::sin(angle) * chroma * 1024));
  const size_t count = static_cast<size_t>(img.width) * img.height;
  uint8_t* p = img.rgb.data();
  for (size_t i = 0; i < count; ++i, p += 3) {
    const int r = p[0], g = p[1], b = p[2];
    // The weights add up to 1024, so white stays 255, and 512 rounds to nearest. The weights of cb
    // and cr add up to 0, so a grey pixel has no colour part for hue or saturation to change.
    const int y = (306 * r + 601 * g + 117 * b + 512) >> 10;
    const int cb = (-173 * r - 339 * g + 512 * b) >> 10;
    const int cr = (512 * r - 429 * g - 83 * b) >> 10;
    // Contrast turns about mid grey and brightness is added afterwards. At twice the neutral
    // contrast, y = 100 gives -28 * 2 + 128 = 72.
    const int y2 = (((y - 128) * gain) >> 10) + 128 + lift;
    const int cb2 = (cb * cs - cr * sn) >> 10;
    const int cr2 = (cb * sn + cr * cs) >> 10;
    p[0] = Clamp8(y2 + ((1436 * cr2) >> 10));
    p[1] = Clamp8(y2 - ((352 * cb2 + 731 * cr2) >> 10));
    p[2] = Clamp8(y2 + ((1815 * cb2) >> 10));
  }
}

// Null or empty markup gives no lines. The list starts with one line so that back() is valid from
// the first character on. "^d^n^t2^n" gives two lines, date and time; only one empty line is
// removed at the end, so a second trailing "^n" leaves a blank line.
std::vector<std::string> ExpandCaption(const char* markup, const std::tm& t, int ms, int input) {
  std::vector<std::string> lines(1);
  if (!markup) return {};
  for (const char* p = markup; *p; ++p) {
    if (*p != '^') {
      lines.back() += *p;
      continue;
    }
    // A '^' at the very end reads the terminator here and takes the default case. That case does
    // not advance p, so the character after an unknown code follows as ordinary text.
    const char code = p[1];
    switch (code) {
      case 'd':
      case 'D':
        lines.back() += plat::Format("%02d/%02d/%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
        ++p;
        break;
      case 't':
      case 'T': {
        int form = 1;
        // p[2] can be read because p[1] is a letter and not the terminator. The digit is optional:
        // "^t" means form 1, and in "^t4" the 4 is drawn as text. Form 3 adds hundredths, so 987
        // ms shows as 98.
        if (p[2] >= '1' && p[2] <= '3') {
          form = p[2] - '0';
          ++p;
        }
        ++p;
        if (form == 1)
          lines.back() += plat::Format("%02d:%02d", t.tm_hour, t.tm_min);
        else if (form == 2)
          lines.back() += plat::Format("%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
        else
          lines.back() +=
              plat::Format("%02d:%02d:%02d.%02d", t.tm_hour, t.tm_min, t.tm_sec, ms / 10);
        break;
      }
      case 'n':
      case 'N':
        lines.emplace_back();
        ++p;
        break;
      case 'c':
      case 'C':
        lines.back() += plat::Format("CH %02d", input);
        ++p;
        break;
      case '^':
        lines.back() += '^';
        ++p;
        break;
      default:  // drawn as it stands
        lines.back() += '^';
        break;
    }
  }
  if (lines.back().empty()) lines.pop_back();  // a final new line adds no line
  return lines;
}

// x and y are the top left corner of the first character. Only set dots are painted, each as a
// scale by scale square, so the background shows through; FillRect cuts off what lies outside.
void DrawText(Image& img, int x, int y, const std::string& text, int scale, Rgb colour) {
  for (size_t i = 0; i < text.size(); ++i) {
    const Glyph& g = GlyphFor(text[i]);
    const int gx = x + static_cast<int>(i) * kCellW * scale;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g.rows[row] & (0x10 >> col))
          FillRect(img, gx + col * scale, y + row * scale, gx + (col + 1) * scale,
                   y + (row + 1) * scale, colour);
  }
}

void DrawCaption(Image& img, const std::vector<std::string>& lines, int corner, int scale) {
  if (lines.empty()) return;
  size_t longest = 0;
  for (const std::string& l : lines) longest = std::max(longest, l.size());
  const int pad = 2 * scale, margin = 4 * scale;
  // The spacing after the last character is taken off, so the padding is even on both sides: 10
  // characters at scale 1 need 4 + 60 - 1 = 63 pixels. The height does the same with the two
  // spacing rows: 2 lines need 4 + 18 - 2 = 20.
  const int boxW = 2 * pad + static_cast<int>(longest) * kCellW * scale - scale;
  const int boxH = 2 * pad + static_cast<int>(lines.size()) * kCellH * scale - 2 * scale;
  // Corners are 0 top left, 1 top right, 2 bottom left and 3 bottom right; other values end up top
  // left.
  const bool right = corner == 1 || corner == 3;
  const bool bottom = corner == 2 || corner == 3;
  const int x0 = right ? img.width - margin - boxW : margin;
  const int y0 = bottom ? img.height - margin - boxH : margin;
  FillRect(img, x0, y0, x0 + boxW, y0 + boxH, Rgb{0, 0, 0});
  for (size_t i = 0; i < lines.size(); ++i)
    DrawText(img, x0 + pad, y0 + pad + static_cast<int>(i) * kCellH * scale, lines[i], scale,
             Rgb{255, 255, 255});
}

// Averages the block of source pixels behind each target pixel. The caller provides w * h * 3
// bytes in out; rows are packed without padding and the channel order is B, G, R.
void DownscaleBgr(const Image& img, int w, int h, bool bottomUp, uint8_t* out) {
  const int W = img.width, H = img.height;
  for (int y = 0; y < h; ++y) {
    // Each block starts where the previous one ended when shrinking: from 240 to 96 rows, row 0
    // takes 0 to 1 and row 1 takes 2 to 4. The max keeps at least one row when enlarging, so n
    // below is not zero.
    const int y0 = y * H / h, y1 = std::max(y0 + 1, (y + 1) * H / h);
    uint8_t* o = out + static_cast<size_t>(bottomUp ? h - 1 - y : y) * w * 3;
    for (int x = 0; x < w; ++x, o += 3) {
      const int x0 = x * W / w, x1 = std::max(x0 + 1, (x + 1) * W / w);
      unsigned r = 0, g = 0, b = 0;
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* p = img.rgb.data() + (static_cast<size_t>(sy) * W + x0) * 3;
        for (int sx = x0; sx < x1; ++sx, p += 3) r += p[0], g += p[1], b += p[2];
      }
      const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      o[0] = static_cast<uint8_t>((b + n / 2) / n);
      o[1] = static_cast<uint8_t>((g + n / 2) / n);
      o[2] = static_cast<uint8_t>((r + n / 2) / n);
    }
  }
}

void WriteBitmapHeader(int w, int h, bool bottomUp, uint8_t* out) {
  s617::BitmapInfo bi;
  bi.biWidth = w;
  // In a Windows bitmap a positive height means the bottom row comes first and a negative one the
  // top row. bottomUp has to match the value given to DownscaleBgr, or the picture appears upside
  // down.
  bi.biHeight = bottomUp ? h : -h;
  bi.biSizeImage = static_cast<uint32_t>(w * h * 3);
  s617::WriteBitmapInfo(bi, out);
}

int QualityForCompFactor(int compfactor) {
  // A higher factor means stronger compression: 128 gives quality 100, 256 gives 40, and 208 gives
  // 100 - 4800 / 128 = 63. Values outside 128 to 256 count as the nearer end.
  const int cf = std::clamp(compfactor, 128, 256);
  return 100 - (cf - 128) * 60 / 128;
}

bool EncodeJpeg(const Image& img, int quality, std::vector<uint8_t>& out, size_t* size) {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  VectorDest dest;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.emit_message = OnJpegMessage;
  // Comes before jpeg_create_compress because that call can already raise an error. Errors in the
  // libjpeg calls below land here with a nonzero result. Do not add local objects with destructors
  // after this point, as longjmp would skip them.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    *size = 0;
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest.pub.init_destination = DestInit;
  dest.pub.empty_output_buffer = DestEmpty;
  dest.pub.term_destination = DestTerm;
  dest.out = &out;
  dest.written = 0;
  // Has to be set before jpeg_start_compress, which calls DestInit.
  cinfo.dest = &dest.pub;
  cinfo.image_width = static_cast<JDIMENSION>(img.width);
  cinfo.image_height = static_cast<JDIMENSION>(img.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives its settings from in_color_space, so that is set first; it also resets the quality, so
  // jpeg_set_quality follows.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const JDIMENSION stride = static_cast<JDIMENSION>(img.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes a non-const row pointer but only reads the pixels. jpeg_write_scanlines
    // advances next_scanline, which ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(img.rgb.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the remaining bytes and calls DestTerm, so dest.written is valid only after this.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  *size = dest.written;
  return true;
}

// Makes the stream longer than minSize by inserting comment segments, which decoders skip, right
// after the start marker. A stream that is already longer, or too short to hold that marker, is
// left alone.
void PadJpeg(std::vector<uint8_t>& jpeg, size_t* size, size_t minSize) {
  if (*size < 2 || *size > minSize) return;
  const size_t need = minSize + 1 - *size;  // bytes to add
  const size_t segData = 65533;              // the most one segment carries
  std::vector<uint8_t> padded;
  padded.reserve(minSize + 1 + segData);
  padded.push_back(jpeg[0]);  // start of image
  padded.push_back(jpeg[1]);
  for (size_t extra = 0; extra < need;) {
    const size_t n = std::min(segData, need - extra);
    // The length field counts its own two bytes but not the marker, so a segment takes n + 4
    // bytes. With size 1000 and minSize 1200, need is 201 and one segment of 205 bytes gives 1205.
    // A need of 70000 takes two segments, with 65533 and 4463 bytes of filler.
    const size_t len = n + 2;
    padded.push_back(0xFF);
    padded.push_back(0xFE);  // comment segment
    padded.push_back(static_cast<uint8_t>(len >> 8));
    padded.push_back(static_cast<uint8_t>(len));
    padded.insert(padded.end(), n, 'P');
    extra += n + 4;
  }
  padded.insert(padded.end(), jpeg.begin() + 2, jpeg.begin() + static_cast<ptrdiff_t>(*size));
  // Only grows the vector, in keeping with EncodeJpeg; bytes beyond the new *size are left over
  // and not part of the stream.
  if (jpeg.size() < padded.size()) jpeg.resize(padded.size());
  std::copy(padded.begin(), padded.end(), jpeg.begin());
  *size = padded.size();
}

// 64-bit FNV-1a: each byte is mixed in before the multiplication, so the order of the bytes
// counts. With n = 0 it returns the start value without reading p. It suits comparing pictures,
// not protecting them.
uint64_t HashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace s617sim
