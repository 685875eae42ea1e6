// The imaging calls of the windowed programs: read what a picture file holds,
// load it, paint it scaled, free it. The skin of the recorder's main window,
// the configurator's site map and the kiosk panel's wallpaper use them.
//
// The format is told by the file's first bytes, never by its name: PCX is
// read by the decoder of platform/pcx.h, JPEG, BMP and PNG by the toolkit's
// readers. Pictures are never turned by their EXIF orientation, so the view
// perspective is always 1 (top left); callers still exchange width and height
// of the source rectangle for the perspectives 4 and 8.
//
// Result codes: 1 is success; below 1 an error:
//   -1  not enough memory        -7  the file ends before the picture does
//   -9  not a picture format     -10 file not found
//   -11 a side over 16,384 or more than 64 Mpixel (refused before allocating)
//   -12 a known format of a kind that is not read
//   -13 a missing argument       -14 the file cannot be opened
//   -63 a 256-colour PCX without its palette
//
// Built on Qt Gui; linked only by the windowed programs. All calls belong to
// the thread that paints (a GUI thread).
#pragma once

#include <cstdint>
#include <memory>

class QPainter;

namespace plat {

inline constexpr int kImgSuccess = 1;
inline constexpr int kImgNoMemory = -1;
inline constexpr int kImgReadError = -7;
inline constexpr int kImgBadFormat = -9;
inline constexpr int kImgNotFound = -10;
inline constexpr int kImgBadSize = -11;
inline constexpr int kImgSubType = -12;
inline constexpr int kImgBadParameter = -13;
inline constexpr int kImgCannotOpen = -14;
inline constexpr int kImgNoPalette = -63;

// File formats as told by the first bytes.
enum class ImageFormat { kUnknown = 0, kPcx, kJpeg, kBmp, kPng };

// Colour orders of a loaded picture's pixels.
inline constexpr int kOrderRgb = 0;
inline constexpr int kOrderBgr = 1;

// Perspective of the first stored row: 1 is the top of the picture.
inline constexpr int kTopLeft = 1;

}  // namespace plat

// What L_FileInfo finds in a file.
struct struct_file_information {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;  // 1, 4, 8, 24 or 32
  int Order = plat::kOrderBgr;
  plat::ImageFormat Format = plat::ImageFormat::kUnknown;
  int64_t SizeDisk = 0;  // bytes of the file
};

// The picture held in memory; opaque to the callers.
struct ImagingPicture;
struct ImagingPictureFree {
  void operator()(ImagingPicture* p) const;
};

// A bitmap handle: prepared by L_InitBitmap, filled by L_LoadBitmap, emptied by
// L_FreeBitmap (and when the handle itself goes). Not copied: it owns its picture.
struct struct_LEAD_Bitmap {
  int Width = 0;
  int Height = 0;
  int BitsPerPixel = 0;
  int Order = plat::kOrderBgr;
  int ViewPerspective = plat::kTopLeft;
  bool Allocated = false;  // a picture is loaded
  std::unique_ptr<ImagingPicture, ImagingPictureFree> picture;
};

// A rectangle in Windows form: right and bottom are exclusive.
struct ImagingRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The format the first bytes show.
plat::ImageFormat ImagingFormatOf(const uint8_t* data, size_t size);

// Reads the file's header (hostPath is a Linux path; a path from outside is
// resolved by the caller first): kImgSuccess with info filled, else a code.
// flags is 0.
int L_FileInfo(const char* hostPath, struct_file_information* info, int flags);

// Prepares a handle for a picture of the given size: frees what it holds.
int L_InitBitmap(struct_LEAD_Bitmap* bitmap, int width, int height, int bitsPerPixel);

// Loads the picture. bitsPerPixel and order are what the caller asks for (0 and
// any order: as the file holds it); the picture is kept in true colour either
// way, and the handle reports the asked-for values back.
int L_LoadBitmap(const char* hostPath, struct_LEAD_Bitmap* bitmap, int bitsPerPixel, int order);

// A palette for painting on a palette display. Displays are true colour here:
// there is never one, and the callers skip the palette steps.
void* L_CreatePaintPalette(QPainter* dc, const struct_LEAD_Bitmap* bitmap);

// Paints src of the picture scaled into dst (srcClip limits the source,
// dstClip, when given, the destination). rop is the plain copy, 0 or
// kImgSrcCopy. kImgSuccess, or kImgBadParameter with nothing loaded.
inline constexpr uint32_t kImgSrcCopy = 0x00CC0020;
int L_PaintDC(QPainter* dc, const struct_LEAD_Bitmap* bitmap, const ImagingRect* src,
              const ImagingRect* srcClip, const ImagingRect* dst, const ImagingRect* dstClip,
              uint32_t rop);

// Releases the picture; the handle stays usable for another load.
int L_FreeBitmap(struct_LEAD_Bitmap* bitmap);

// The source rectangle every caller paints from: the whole picture, with width
// and height exchanged for the perspectives 4 and 8.
ImagingRect ImagingSourceRect(const struct_LEAD_Bitmap& bitmap);
