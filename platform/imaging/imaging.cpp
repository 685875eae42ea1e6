// The imaging calls on Qt Gui: the file is read whole into memory, its format
// told by its first bytes, PCX decoded by our own decoder and the other
// formats by Qt's readers from memory, each with the size checked before the
// picture is allocated.
#include "platform/imaging/imaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/imaging/imaging_qt.h"
#include "platform/pcx.h"

// Wraps the QImage so that the public header can name the type without including Qt's image
// classes.
struct ImagingPicture {
  QImage image;
};

// Defined here because the header only declares ImagingPicture, and delete needs the complete
// type.
void ImagingPictureFree::operator()(ImagingPicture* p) const { delete p; }

namespace {

// A file larger than this is not a picture this system shows.
constexpr int64_t kMaxFileBytes = 512ll * 1024 * 1024;
// The toolkit's own cap on a decoded picture, above the 64 Mpixel checked first.
constexpr int kAllocationLimitMb = 300;

// Both sides are bounded before the product is formed, so w * h is computed only for sides already
// within the limit. A picture can pass on each side and still fail on its pixel count.
bool SizeAllowed(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= plat::kPcxMaxSide && h <= plat::kPcxMaxSide &&
         static_cast<uint64_t>(w * h) <= plat::kPcxMaxPixels;
}

// Reads the whole file: kImgSuccess, kImgNotFound, kImgCannotOpen or kImgNoMemory.
// A FIFO or device is refused without waiting on it.
int ReadWhole(const char* hostPath, QByteArray& bytes) {
  if (hostPath == nullptr || *hostPath == '\0') return plat::kImgNotFound;
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; fstat then refuses
  // whatever is not a regular file.
  const int fd = ::open(hostPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? plat::kImgNotFound : plat::kImgCannotOpen;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return plat::kImgCannotOpen;
  }
  // Checked before the buffer is sized, so an oversized file costs no memory. A file of exactly
  // 536,870,912 bytes still passes.
  if (st.st_size > kMaxFileBytes) {
    ::close(fd);
    return plat::kImgNoMemory;
  }
  bytes.resize(static_cast<qsizetype>(st.st_size));
  qsizetype got = 0;
  // read may deliver less than asked for, so the loop goes on until the size from fstat is reached
  // or the file ends.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return plat::kImgCannotOpen;
    }
    if (n == 0) break;  // shrank meanwhile
    got += n;
  }
  ::close(fd);
  // Drops the unfilled tail, so the decoders see only bytes that were really read.
  bytes.resize(got);
  return plat::kImgSuccess;
}

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

// Called only for JPEG, BMP and PNG: Probe and L_LoadBitmap deal with PCX and unknown data before
// they get here.
const char* QtFormatName(plat::ImageFormat f) {
  switch (f) {
    case plat::ImageFormat::kJpeg: return "jpeg";
    case plat::ImageFormat::kBmp: return "bmp";
    case plat::ImageFormat::kPng: return "png";
    default: return "";
  }
}

// Formats not listed count as 24. Format_RGB32, for one, takes 32 bits in memory but its fourth
// byte carries no alpha.
int BitsOf(QImage::Format f) {
  switch (f) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: return 1;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8: return 8;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied: return 32;
    default: return 24;
  }
}

// A JPEG stream that stops before its end marker is cut short; the toolkit's
// reader would fill the missing rows with grey and call it a success.
bool JpegComplete(const QByteArray& b) {
  const qsizetype sos = b.indexOf(QByteArray("\xFF\xDA", 2));
  if (sos < 0) return false;
  // Searching from the back accepts extra bytes after the end marker, and asking for a place
  // behind the scan start rules out a marker found only in the header.
  return b.lastIndexOf(QByteArray("\xFF\xD9", 2)) > sos;
}

// Errors without a code of their own, such as invalid data, become kImgReadError.
int QtError(QImageReader::ImageReaderError e) {
  switch (e) {
    case QImageReader::FileNotFoundError: return plat::kImgNotFound;
    case QImageReader::DeviceError: return plat::kImgCannotOpen;
    case QImageReader::UnsupportedFormatError: return plat::kImgSubType;
    default: return plat::kImgReadError;
  }
}

// Header of any format: width, height, bits per pixel.
int Probe(const QByteArray& bytes, struct_file_information& info) {
  // Format and SizeDisk are set before the first failure return; L_FileInfo relies on this to
  // report the size of a file it cannot interpret.
  info.Format = ImagingFormatOf(Bytes(bytes), static_cast<size_t>(bytes.size()));
  info.SizeDisk = bytes.size();
  if (info.Format == plat::ImageFormat::kUnknown) return plat::kImgBadFormat;
  if (info.Format == plat::ImageFormat::kPcx) {
    plat::PcxInfo pcx;
    const int rc = plat::PcxReadInfo({Bytes(bytes), static_cast<size_t>(bytes.size())}, pcx);
    // Decoder errors are passed on unchanged as this function's result.
    if (rc != plat::kPcxOk) return rc;
    info.Width = pcx.width;
    info.Height = pcx.height;
    info.BitsPerPixel = pcx.bitsPerPixel;
    info.Order = pcx.bitsPerPixel == 24 ? plat::kOrderRgb : plat::kOrderBgr;
    return plat::kImgSuccess;
  }
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, QtFormatName(info.Format));
  // Keeps width and height as stored, matching L_LoadBitmap, which switches the turning off as
  // well.
  reader.setAutoTransform(false);
  const QSize size = reader.size();
  if (!size.isValid()) {
    return reader.error() == QImageReader::UnsupportedFormatError ? plat::kImgSubType
                                                                   : plat::kImgReadError;
  }
  // The size comes from the header, so too large a picture is refused before its pixels are
  // allocated.
  if (!SizeAllowed(size.width(), size.height())) return plat::kImgBadSize;
  info.Width = size.width();
  info.Height = size.height();
  info.BitsPerPixel = BitsOf(reader.imageFormat());
  info.Order = plat::kOrderBgr;
  return plat::kImgSuccess;
}

}  // namespace

plat::ImageFormat ImagingFormatOf(const uint8_t* d, size_t n) {
  if (d == nullptr) return plat::ImageFormat::kUnknown;
  // Each test checks n before it touches the bytes, so short or empty data falls through. The PCX
  // check comes after the fixed signatures.
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return plat::ImageFormat::kJpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return plat::ImageFormat::kPng;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return plat::ImageFormat::kBmp;
  if (plat::LooksLikePcx({d, n})) return plat::ImageFormat::kPcx;
  return plat::ImageFormat::kUnknown;
}

int L_FileInfo(const char* hostPath, struct_file_information* info, int /*flags*/) {
  if (info == nullptr) return plat::kImgBadParameter;
  *info = struct_file_information{};
  QByteArray bytes;
  const int rc = ReadWhole(hostPath, bytes);
  if (rc != plat::kImgSuccess) return rc;
  const int probe = Probe(bytes, *info);
  if (probe != plat::kImgSuccess) {
    // A failed probe may have filled some fields; they are cleared and only the file size is kept.
    // When the file could not be read at all, SizeDisk stays 0.
    const int64_t size = info->SizeDisk;
    *info = struct_file_information{};
    info->SizeDisk = size;
  }
  return probe;
}

int L_InitBitmap(struct_LEAD_Bitmap* bitmap, int width, int height, int bitsPerPixel) {
  if (bitmap == nullptr) return plat::kImgBadParameter;
  bitmap->picture.reset();
  // The sizes below describe a picture still to come: ImagingImage returns null until L_LoadBitmap
  // sets Allocated.
  bitmap->Allocated = false;
  bitmap->Width = width;
  bitmap->Height = height;
  bitmap->BitsPerPixel = bitsPerPixel;
  bitmap->Order = plat::kOrderBgr;
  bitmap->ViewPerspective = plat::kTopLeft;
  return plat::kImgSuccess;
}

int L_LoadBitmap(const char* hostPath, struct_LEAD_Bitmap* bitmap, int bitsPerPixel, int order) {
  if (bitmap == nullptr) return plat::kImgBadParameter;
  // Released before anything can fail, so after an error the handle holds no picture; its size
  // fields keep their former values.
  L_FreeBitmap(bitmap);
  QByteArray bytes;
  int rc = ReadWhole(hostPath, bytes);
  if (rc != plat::kImgSuccess) return rc;
  struct_file_information info;
  rc = Probe(bytes, info);
  if (rc != plat::kImgSuccess) return rc;

  QImage image;
  if (info.Format == plat::ImageFormat::kPcx) {
    plat::PcxInfo pcx;
    std::vector<uint8_t> rgb;
    rc = plat::PcxDecode({Bytes(bytes), static_cast<size_t>(bytes.size())}, pcx, rgb);
    if (rc != plat::kPcxOk) return rc;
    image = QImage(pcx.width, pcx.height, QImage::Format_RGB32);
    if (image.isNull()) return plat::kImgNoMemory;
    for (int y = 0; y < pcx.height; ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      // The decoded rows are packed at 3 bytes per pixel: for width 100, row 2 starts at 2 * 100 *
      // 3 = 600. Widening to size_t first keeps the product out of int arithmetic.
      const uint8_t* in = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(pcx.width) * 3;
      for (int x = 0; x < pcx.width; ++x) row[x] = qRgb(in[x * 3], in[x * 3 + 1], in[x * 3 + 2]);
    }
  } else {
    // Must run before the reader, which would report a cut-off stream as a success.
    if (info.Format == plat::ImageFormat::kJpeg && !JpegComplete(bytes)) return plat::kImgReadError;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QtFormatName(info.Format));
    reader.setAutoTransform(false);
    reader.setAllocationLimit(kAllocationLimitMb);
    if (!reader.read(&image)) return QtError(reader.error());
    if (image.isNull()) return plat::kImgNoMemory;
    // Leaves two pixel layouts for painting, whatever the file held; premultiplied alpha is the
    // form QPainter blends most directly.
    image = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                    : image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return plat::kImgNoMemory;
  }

  auto* picture = new (std::nothrow) ImagingPicture{std::move(image)};
  if (picture == nullptr) return plat::kImgNoMemory;
  bitmap->picture.reset(picture);
  bitmap->Width = picture->image.width();
  bitmap->Height = picture->image.height();
  // Only the reported depth follows the request: asking for 8 records 8, while the image stays as
  // converted above. Zero or less takes the depth found by Probe.
  bitmap->BitsPerPixel = bitsPerPixel > 0 ? bitsPerPixel : info.BitsPerPixel;
  // Anything but kOrderRgb is recorded as kOrderBgr; no pixels are rearranged.
  bitmap->Order = order == plat::kOrderRgb ? plat::kOrderRgb : plat::kOrderBgr;
  bitmap->ViewPerspective = plat::kTopLeft;
  bitmap->Allocated = true;
  return plat::kImgSuccess;
}

void* L_CreatePaintPalette(QPainter* /*dc*/, const struct_LEAD_Bitmap* /*bitmap*/) { return nullptr; }

int L_PaintDC(QPainter* dc, const struct_LEAD_Bitmap* bitmap, const ImagingRect* src,
              const ImagingRect* srcClip, const ImagingRect* dst, const ImagingRect* dstClip,
              uint32_t /*rop*/) {
  const QImage* image = bitmap ? ImagingImage(*bitmap) : nullptr;
  // A non-null image also proves bitmap non-null, which the dereference below depends on.
  if (dc == nullptr || image == nullptr || dst == nullptr) return plat::kImgBadParameter;
  const ImagingRect s = src ? *src : ImagingSourceRect(*bitmap);
  QRectF source(s.left, s.top, s.right - s.left, s.bottom - s.top);
  if (srcClip != nullptr) {
    // Only the overlap is painted: a source of 0 to 100 limited to 50 to 200 leaves 50 to 100,
    // which is then scaled to the whole of dst.
    source &= QRectF(srcClip->left, srcClip->top, srcClip->right - srcClip->left,
                     srcClip->bottom - srcClip->top);
  }
  const QRectF target(dst->left, dst->top, dst->right - dst->left, dst->bottom - dst->top);
  // Nothing to paint counts as success. This covers rectangles whose right or bottom lies before
  // left or top.
  if (source.isEmpty() || target.isEmpty()) return plat::kImgSuccess;
  // Paired with restore below, so the caller's clip and render hints come back unchanged.
  dc->save();
  if (dstClip != nullptr) {
    // Intersecting narrows a clip the caller has already set; replacing it would allow painting
    // outside that area.
    dc->setClipRect(QRect(dstClip->left, dstClip->top, dstClip->right - dstClip->left,
                          dstClip->bottom - dstClip->top),
                    Qt::IntersectClip);
  }
  dc->setRenderHint(QPainter::SmoothPixmapTransform, true);
  dc->drawImage(target, *image, source);
  dc->restore();
  return plat::kImgSuccess;
}

// Leaves the sizes, order and perspective alone, and may be called again on an empty handle.
int L_FreeBitmap(struct_LEAD_Bitmap* bitmap) {
  if (bitmap == nullptr) return plat::kImgBadParameter;
  bitmap->picture.reset();
  bitmap->Allocated = false;
  return plat::kImgSuccess;
}

ImagingRect ImagingSourceRect(const struct_LEAD_Bitmap& bitmap) {
  // For a bitmap of 640 x 480, perspective 4 gives right = 480 and bottom = 640; perspective 1
  // gives 640 and 480.
  const bool turned = bitmap.ViewPerspective == 4 || bitmap.ViewPerspective == 8;
  return ImagingRect{0, 0, turned ? bitmap.Height : bitmap.Width,
                     turned ? bitmap.Width : bitmap.Height};
}

// The handle keeps ownership: the pointer is good until the bitmap is loaded again, initialised,
// freed or destroyed.
const QImage* ImagingImage(const struct_LEAD_Bitmap& bitmap) {
  return bitmap.Allocated && bitmap.picture ? &bitmap.picture->image : nullptr;
}
