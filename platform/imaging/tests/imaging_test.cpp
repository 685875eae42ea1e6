// The imaging calls on real files in a temporary folder: the header, the
// load and the scaled paint of each format, the format told by the bytes and
// not the name, and the codes for missing, unreadable, cut and oversized
// files.
#include "platform/imaging/imaging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <QPainter>
#include <fstream>
#include <string>
#include <vector>

#include "platform/imaging/imaging_qt.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/site_root.h"

namespace {

class ImagingTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::OffscreenApp(); }

  std::string Path(const std::string& name) const { return root_.Host(name); }
  std::string Save(const QImage& image, const std::string& name, const char* format) const {
    const std::string p = Path(name);
    EXPECT_TRUE(image.save(QString::fromStdString(p), format));
    return p;
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    root_.WriteFile(name, bytes);
    return Path(name);
  }
  static std::string ReadAll(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static QImage Filled(int w, int h, QColor c) {
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
  }

  testsupport::TempSiteRoot root_;
};

// A 2x1 24-bit PCX: a red pixel and a blue one.
std::string TwoPixelPcx() {
  std::string b(128, '\0');
  b[0] = 0x0A;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  b[8] = 1;  // xmax
  b[65] = 3;
  b[66] = 2;
  const unsigned char planes[] = {255, 0, 0, 0, 0, 255};
  for (unsigned char v : planes) {
    if (v >= 0xC0) b.push_back(static_cast<char>(0xC1));
    b.push_back(static_cast<char>(v));
  }
  return b;
}

TEST_F(ImagingTest, ReadsHeadersAndLoadsEveryFormat) {
  struct Case {
    std::string name;
    const char* format;
    plat::ImageFormat kind;
  };
  const Case cases[] = {{"a.jpg", "JPG", plat::ImageFormat::kJpeg},
                        {"a.png", "PNG", plat::ImageFormat::kPng},
                        {"a.bmp", "BMP", plat::ImageFormat::kBmp}};
  for (const Case& c : cases) {
    const std::string p = Save(Filled(40, 30, Qt::red), c.name, c.format);
    struct_file_information info;
    ASSERT_EQ(L_FileInfo(p.c_str(), &info, 0), plat::kImgSuccess) << c.name;
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.Height, 30);
    EXPECT_EQ(info.Format, c.kind);
    EXPECT_GE(info.BitsPerPixel, 8);

    struct_LEAD_Bitmap bmp;
    ASSERT_EQ(L_LoadBitmap(p.c_str(), &bmp, info.BitsPerPixel, info.Order), plat::kImgSuccess);
    EXPECT_TRUE(bmp.Allocated);
    EXPECT_EQ(bmp.Width, 40);
    EXPECT_EQ(bmp.Height, 30);
    EXPECT_EQ(bmp.ViewPerspective, plat::kTopLeft);
    const QColor mid = ImagingImage(bmp)->pixelColor(20, 15);
    EXPECT_GT(mid.red(), 240) << c.name;
    EXPECT_LT(mid.green(), 15) << c.name;
    EXPECT_EQ(L_FreeBitmap(&bmp), plat::kImgSuccess);
    EXPECT_FALSE(bmp.Allocated);
    EXPECT_EQ(ImagingImage(bmp), nullptr);
  }
}

TEST_F(ImagingTest, TellsTheFormatByItsBytesNotItsName) {
  // JPEG bytes under a PCX name, and a PCX under a JPEG name.
  const std::string jpeg = ReadAll(Save(Filled(8, 6, Qt::green), "g.jpg", "JPG"));
  const std::string disguised = Write("SKIN.PCX", jpeg);
  const std::string pcx = Write("map.jpg", TwoPixelPcx());

  struct_file_information info;
  ASSERT_EQ(L_FileInfo(disguised.c_str(), &info, 0), plat::kImgSuccess);
  EXPECT_EQ(info.Format, plat::ImageFormat::kJpeg);
  struct_LEAD_Bitmap bmp;
  ASSERT_EQ(L_LoadBitmap(disguised.c_str(), &bmp, 0, plat::kOrderBgr), plat::kImgSuccess);
  EXPECT_EQ(bmp.Width, 8);

  ASSERT_EQ(L_FileInfo(pcx.c_str(), &info, 0), plat::kImgSuccess);
  EXPECT_EQ(info.Format, plat::ImageFormat::kPcx);
  EXPECT_EQ(info.BitsPerPixel, 24);
  ASSERT_EQ(L_LoadBitmap(pcx.c_str(), &bmp, 0, plat::kOrderRgb), plat::kImgSuccess);
  EXPECT_EQ(ImagingImage(bmp)->pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(ImagingImage(bmp)->pixel(1, 0), qRgb(0, 0, 255));
}

TEST_F(ImagingTest, PaintsScaledFromTheSourceRectangle) {
  struct_LEAD_Bitmap bmp;
  const std::string pcx = Write("two.pcx", TwoPixelPcx());
  ASSERT_EQ(L_LoadBitmap(pcx.c_str(), &bmp, 0, plat::kOrderRgb), plat::kImgSuccess);
  EXPECT_EQ(L_CreatePaintPalette(nullptr, &bmp), nullptr);  // true colour: no palette

  QImage target(100, 50, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  const ImagingRect src = ImagingSourceRect(bmp);
  const ImagingRect dst{0, 0, 100, 50};
  ASSERT_EQ(L_PaintDC(&painter, &bmp, &src, &src, &dst, nullptr, kImgSrcCopy), plat::kImgSuccess);
  // Only the right half of the source, into a strip at the bottom.
  const ImagingRect right{1, 0, 2, 1};
  const ImagingRect strip{0, 40, 100, 50};
  ASSERT_EQ(L_PaintDC(&painter, &bmp, &right, &right, &strip, nullptr, 0), plat::kImgSuccess);
  painter.end();
  EXPECT_EQ(target.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(target.pixel(90, 10), qRgb(0, 0, 255));
  EXPECT_EQ(target.pixel(10, 45), qRgb(0, 0, 255));

  // Nothing loaded: nothing painted, and a code says so.
  struct_LEAD_Bitmap empty;
  QPainter again(&target);
  EXPECT_EQ(L_PaintDC(&again, &empty, &src, &src, &dst, nullptr, 0), plat::kImgBadParameter);

  // Perspectives 4 and 8 exchange width and height of the source.
  bmp.ViewPerspective = 4;
  EXPECT_EQ(ImagingSourceRect(bmp).right, 1);
  EXPECT_EQ(ImagingSourceRect(bmp).bottom, 2);
  bmp.ViewPerspective = 8;
  EXPECT_EQ(ImagingSourceRect(bmp).right, 1);
  bmp.ViewPerspective = 1;
  EXPECT_EQ(ImagingSourceRect(bmp).right, 2);
}

TEST_F(ImagingTest, GivesTheCodesOfEveryFailure) {
  struct_file_information info;
  struct_LEAD_Bitmap bmp;
  const std::string missing = Path("none.jpg");
  EXPECT_EQ(L_FileInfo(missing.c_str(), &info, 0), plat::kImgNotFound);
  EXPECT_EQ(L_LoadBitmap(missing.c_str(), &bmp, 0, 0), plat::kImgNotFound);
  EXPECT_EQ(L_FileInfo("", &info, 0), plat::kImgNotFound);

  // A folder and a FIFO cannot be opened as pictures; the FIFO does not block.
  EXPECT_EQ(L_FileInfo(root_.Path().c_str(), &info, 0), plat::kImgCannotOpen);
  const std::string fifo = Path("pipe.jpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(L_FileInfo(fifo.c_str(), &info, 0), plat::kImgCannotOpen);

  const std::string text = Write("notes.jpg", "just some text");
  EXPECT_EQ(L_FileInfo(text.c_str(), &info, 0), plat::kImgBadFormat);
  EXPECT_EQ(L_FileInfo(Write("empty.jpg", "").c_str(), &info, 0), plat::kImgBadFormat);

  // A JPEG cut after its header: the header reads, the picture does not.
  const std::string jpeg = ReadAll(Save(Filled(64, 48, Qt::blue), "b.jpg", "JPG"));
  const size_t sos = jpeg.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  const std::string cut = Write("cut.jpg", jpeg.substr(0, sos + 40));
  ASSERT_EQ(L_FileInfo(cut.c_str(), &info, 0), plat::kImgSuccess);
  EXPECT_EQ(L_LoadBitmap(cut.c_str(), &bmp, info.BitsPerPixel, info.Order), plat::kImgReadError);
  EXPECT_FALSE(bmp.Allocated);

  // A BMP header claiming 40,000 x 10 pixels is refused on its header.
  std::string big = ReadAll(Save(Filled(4, 4, Qt::red), "s.bmp", "BMP"));
  const int32_t w = 40000;
  for (int i = 0; i < 4; ++i) big[18 + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
  const std::string huge = Write("huge.bmp", big);
  EXPECT_EQ(L_FileInfo(huge.c_str(), &info, 0), plat::kImgBadSize);
  EXPECT_EQ(L_LoadBitmap(huge.c_str(), &bmp, 0, 0), plat::kImgBadSize);

  // A PCX of a kind not read.
  std::string twoBit = TwoPixelPcx();
  twoBit[3] = 2;
  EXPECT_EQ(L_FileInfo(Write("two.pcx", twoBit).c_str(), &info, 0), plat::kImgSubType);
  // A PCX header cut short is no picture; one whose pixels are cut reads
  // its header and fails on loading; 256 colours without the palette fail
  // on the header.
  EXPECT_EQ(L_FileInfo(Write("short.pcx", TwoPixelPcx().substr(0, 100)).c_str(), &info, 0), plat::kImgBadFormat);
  const std::string cutPcx = Write("cut.pcx", TwoPixelPcx().substr(0, 130));
  ASSERT_EQ(L_FileInfo(cutPcx.c_str(), &info, 0), plat::kImgSuccess);
  EXPECT_EQ(L_LoadBitmap(cutPcx.c_str(), &bmp, 0, 1), plat::kImgReadError);
  std::string noPalette = TwoPixelPcx();
  noPalette[65] = 1;
  EXPECT_EQ(L_FileInfo(Write("nopal.pcx", noPalette).c_str(), &info, 0), plat::kImgNoPalette);

  EXPECT_EQ(L_FileInfo(missing.c_str(), nullptr, 0), plat::kImgBadParameter);
  EXPECT_EQ(L_LoadBitmap(missing.c_str(), nullptr, 0, 0), plat::kImgBadParameter);
}

TEST_F(ImagingTest, InitPreparesAndLoadingAgainReplaces) {
  struct_LEAD_Bitmap bmp;
  const std::string a = Save(Filled(10, 10, Qt::red), "a.png", "PNG");
  const std::string b = Save(Filled(20, 5, Qt::blue), "b.png", "PNG");
  ASSERT_EQ(L_LoadBitmap(a.c_str(), &bmp, 0, 0), plat::kImgSuccess);
  ASSERT_EQ(L_LoadBitmap(b.c_str(), &bmp, 0, 0), plat::kImgSuccess);  // the first is freed
  EXPECT_EQ(bmp.Width, 20);
  EXPECT_EQ(L_InitBitmap(&bmp, 7, 8, 24), plat::kImgSuccess);
  EXPECT_FALSE(bmp.Allocated);
  EXPECT_EQ(bmp.Width, 7);
  EXPECT_EQ(bmp.Height, 8);
}

}  // namespace
