// The camera windows on Qt, offscreen: the picture drawn upright from the
// camera's bitmap, zones, pause, the record and no-video states, clicks, the
// popup, the five sliders, repaints asked from another thread, and a paint
// racing the engine's buffer swap and free. Screenshots go to
// <build>/screenshots/.
#include "capture/qt/cameraview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture/hc_video.h"
#include "capture/imageview.h"
#include "platform/profile.h"
#include "testsupport/engine_harness.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

namespace {

void Save(const QPixmap& picture, const std::string& name) {
  ASSERT_TRUE(testsupport::SavePicture(picture, name)) << name;
}

// The bitmap's pixel (x, row from the top) as the driver delivers it: bottom
// row first, blue green red.
QRgb SourcePixel(const CameraDef& cam, int x, int rowFromTop) {
  const int w = cam.BitmapSize_X, h = cam.BitmapSize_Y;
  const uint8_t* p = cam.DVR.pImgMem + (static_cast<size_t>(h - 1 - rowFromTop) * w + x) * 3;
  return qRgb(p[2], p[1], p[0]);
}

class CameraViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OffscreenApp();
    ResetImageViewForTesting();
    Ini("[OvinVideo]\nEnable Bitmap Display=1\n[OvinBank]\nLobby Camera 1 On=YES\nLobby Camera 2 On=YES\n"
        "Ch 1 Announce Save=1\n");
    site_.WriteFile("C/BankOVIN_NT/SiteDef.DAT", "[Camera Names]\n1=Lobby\n2=Teller 1\n");
    ReadCameraInfo();
    ASSERT_TRUE(BuildCameraBuffers());
    for (int c : {0, 1}) {
      Fill(c, 0);
      Camera[c].VideoPresent = true;
    }
    parent_ = new QWidget;
    parent_->resize(700, 300);
    QPalette black = parent_->palette();
    black.setColor(QPalette::Window, Qt::black);
    parent_->setPalette(black);
    parent_->setAutoFillBackground(true);
    InstallCameraViews(parent_);
    InitChildData(true);
    CreateCameraWindows();
    parent_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    CloseAllCameraWindows();
    RemoveCameraViews();
    delete parent_;
    DestroyChildData();
    DeleteCameraBuffers();
    for (CameraDef& c : Camera) {
      c.VideoPresent = false;
      c.Active = {};
    }
    ResetImageViewForTesting();
  }
  void Ini(const std::string& text) {
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(), site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  // A picture with a gradient, a diagonal band and a marker that moves with `phase`.
  static void Fill(int c, int phase) {
    CameraDef& cam = Camera[c];
    std::lock_guard<std::mutex> g(cam.csDispBuf);
    const int w = cam.BitmapSize_X, h = cam.BitmapSize_Y;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = cam.DVR.pImgMem + (static_cast<size_t>(y) * w + x) * 3;
        const bool band = std::abs((x + phase * 8) % w - y) < 6;
        p[0] = static_cast<uint8_t>(band ? 255 : x * 2);                // blue
        p[1] = static_cast<uint8_t>(y * 2 + c * 60);                     // green
        p[2] = static_cast<uint8_t>(band ? 40 : (x + y + phase * 30));  // red
      }
    cam.DVR.bmpsize = static_cast<uint32_t>(w * h * 3);
    cam.DVR.Flags |= IMGF_BITMAP;
  }
  static QImage Grab(int i) { return CameraViewOf(i)->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  testsupport::TempSiteRoot site_;
  QWidget* parent_ = nullptr;
};

TEST_F(CameraViewTest, DrawsTheBitmapUprightAtRowMinusOne) {
  CameraView* v = CameraViewOf(0);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(CameraViewOf(1), nullptr);
  EXPECT_EQ(v->size(), QSize(131, 115));
  EXPECT_EQ(CameraViewOf(1)->pos(), QPoint(131, 0));
  const QImage shot = Grab(0);
  const QPoint o = v->PictureRect().topLeft();
  EXPECT_EQ(o, QPoint(1, 18));
  int mismatches = 0;
  for (int y = 0; y < 95; ++y)
    for (int x = 0; x < 128; ++x) mismatches += shot.pixel(o.x() + x, o.y() + y) != SourcePixel(Camera[0], x, y + 1);
  EXPECT_EQ(mismatches, 0);
  // The 129th column and the last row keep the white background.
  EXPECT_EQ(shot.pixel(o.x() + 128, o.y() + 10), qRgb(255, 255, 255));
  EXPECT_EQ(shot.pixel(o.x() + 10, o.y() + 95), qRgb(255, 255, 255));
  // The caption carries the camera's name (dark blue bar with text).
  EXPECT_EQ(shot.pixel(120, 3), qRgb(0, 0, 128));
  Save(parent_->grab(), "camera-windows.png");
}

TEST_F(CameraViewTest, ZonesPauseRecordAndNoVideo) {
  CameraView* v = CameraViewOf(0);
  const QPoint o = v->PictureRect().topLeft();

  // Zones shown, zone 9 chosen by a click: its pixels are inverted.
  OnCameraPopupCommand(0, IDM_CAM_SHOW_ZONES);
  QTest::mouseClick(v, Qt::LeftButton, {}, o + QPoint(20, 15));
  EXPECT_TRUE(ZoneActive(0, 9));
  EXPECT_NE(GetPrivateProfileString("OvinBank", "Camera 1 Zone", "", "REDURE.INI").find("1"), std::string::npos);
  QImage shot = Grab(0);
  const QRgb src = SourcePixel(Camera[0], 20, 16);
  EXPECT_EQ(shot.pixel(o.x() + 20, o.y() + 15), qRgb(255 - qRed(src), 255 - qGreen(src), 255 - qBlue(src)));
  EXPECT_EQ(shot.pixel(o.x() + 40, o.y() + 15), SourcePixel(Camera[0], 40, 16));
  EXPECT_EQ(shot.pixel(o.x() + 16, o.y() + 40), qRgb(255, 255, 255));  // the grid's white line
  Save(v->grab(), "camera-window-zones.png");
  OnCameraPopupCommand(0, IDM_CAM_HIDE_ZONES);

  // The record icon shows once after a stored picture.
  ShowImageSaved(0);
  shot = Grab(0);
  EXPECT_EQ(shot.pixel(o.x() + 5, o.y() + 9), qRgb(220, 0, 0));
  Save(v->grab(), "camera-window-record.png");
  shot = Grab(0);
  EXPECT_NE(shot.pixel(o.x() + 5, o.y() + 9), qRgb(220, 0, 0));

  // Pause: one more paint, then new frames change nothing.
  OnCameraPopupCommand(0, IDM_CAM_PAUSE);
  const QImage paused = Grab(0);
  Fill(0, 5);
  EXPECT_EQ(Grab(0), paused);
  Save(v->grab(), "camera-window-paused.png");
  OnCameraPopupCommand(0, IDM_CAM_PAUSE);
  EXPECT_NE(Grab(0), paused);

  // No video with "No Video No Image": black.
  Camera[0].VideoPresent = false;
  shot = Grab(0);
  for (QPoint p : {QPoint(0, 0), QPoint(64, 48), QPoint(128, 95)}) EXPECT_EQ(shot.pixel(o + p), qRgb(0, 0, 0));
  Save(v->grab(), "camera-window-no-video.png");
  // Without it: the picture with the no-video icon.
  Ini("[OvinVideo]\nNo Video No Image=0\n[OvinBank]\nLobby Camera 1 On=YES\n");
  shot = Grab(0);
  EXPECT_EQ(shot.pixel(o.x() + 60, o.y() + 60), SourcePixel(Camera[0], 60, 61));
  EXPECT_EQ(shot.pixel(o.x() + 3, o.y() + 8), qRgb(255, 255, 0));
  Save(v->grab(), "camera-window-no-video-icon.png");
}

TEST_F(CameraViewTest, PopupAndTheFiveSliders) {
  CameraView* v = CameraViewOf(0);
  QMenu* popup = v->BuildPopup();
  QStringList labels;
  for (QAction* a : popup->actions()) labels << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(labels.join("|").toStdString(),
            "Global Adjust|Contrast|Brightness|Hue|Saturation|-|Show Record|Show Motion|Motion Sensitivity|"
            "Restore Size and Position|Pause Live Display|Show Active Zones");
  EXPECT_TRUE(popup->actions().value(0)->isChecked());
  EXPECT_TRUE(popup->actions().value(6)->isChecked());  // Show Record from its key
  popup->popup(v->mapToGlobal(QPoint(40, 40)));
  QApplication::processEvents();
  {
    QPixmap shot = parent_->grab();
    QPainter p(&shot);
    p.drawPixmap(QPoint(40, 40), popup->grab());
    p.end();
    Save(shot, "camera-window-popup.png");
  }
  popup->hide();
  delete popup;

  const std::pair<SliderKind, const char*> kinds[] = {{SliderKind::kContrast, "contrast"},
                                                      {SliderKind::kBrightness, "brightness"},
                                                      {SliderKind::kHue, "hue"},
                                                      {SliderKind::kSat, "saturation"},
                                                      {SliderKind::kMotion, "motion"}};
  for (const auto& [kind, name] : kinds) {
    SliderDialog* d = ShowSliderDialog(kind, 0);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(ShowSliderDialog(kind, 1), nullptr);  // one per kind
    QApplication::processEvents();
    auto* value = d->findChild<QLineEdit*>("idc_173");
    auto* bar = d->findChild<QScrollBar*>("idc_187");
    ASSERT_NE(value, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(value->isReadOnly());
    EXPECT_EQ(d->findChild<QLabel*>("idc_233")->text().toStdString(), SliderSpecOf(kind).left);
    EXPECT_EQ(d->findChild<QLabel*>("idc_102")->text().toStdString(), SliderSpecOf(kind).right);
    Save(d->grab(), std::string("camera-slider-") + name + ".png");
  }
  SliderDialog* contrast = OpenSliderDialog(SliderKind::kContrast);
  EXPECT_EQ(contrast->windowTitle().toStdString(), "Adjust Image Contrast - Global");
  auto* value = contrast->findChild<QLineEdit*>("idc_173");
  auto* bar = contrast->findChild<QScrollBar*>("idc_187");
  EXPECT_EQ(value->text().toStdString(), "0.07");
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(SliderValue(SliderKind::kContrast), 69);
  EXPECT_EQ(bar->value(), 69);
  EXPECT_EQ(GlobalContrast, 69);  // applied live
  const std::string before = site_.ReadFile("C/WINNT/REDURE.INI");
  contrast->findChild<QPushButton*>("idc_103")->click();
  EXPECT_EQ(SliderValue(SliderKind::kContrast), 68);
  contrast->findChild<QPushButton*>("idc_2")->click();
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), before);
  EXPECT_EQ(OpenSliderDialog(SliderKind::kContrast), nullptr);

  SliderDialog* hue = OpenSliderDialog(SliderKind::kHue);
  hue->findChild<QScrollBar*>("idc_187")->triggerAction(QAbstractSlider::SliderPageStepSub);
  hue->findChild<QPushButton*>("idc_1")->click();
  EXPECT_EQ(GetPrivateProfileString("OvinVideo", "Global Hue", "", "REDURE.INI"), "-1");

  // The engine stop closes the rest with the camera windows; a kind opens
  // again after the next start.
  CloseAllCameraWindows();
  QApplication::processEvents();
  EXPECT_EQ(OpenSliderDialog(SliderKind::kMotion), nullptr);
  EXPECT_FALSE(SliderOpen(SliderKind::kMotion));
  InitChildData(true);
  CreateCameraWindows();
  EXPECT_NE(ShowSliderDialog(SliderKind::kMotion, 0), nullptr);
}

TEST_F(CameraViewTest, RepaintsAskedFromAnotherThreadAreCoalesced) {
  const QImage before = Grab(0);
  Fill(0, 3);
  std::thread engine([] {
    for (int k = 0; k < 1000; ++k) RequestCameraRepaint(0);
  });
  engine.join();
  QApplication::processEvents();
  EXPECT_NE(Grab(0), before);
}

TEST_F(CameraViewTest, PaintRacingTheSwapAndTheFreeIsClean) {
  {
    CameraDef& cam = Camera[0];
    std::lock_guard<std::mutex> g(cam.csImgBuf);
    cam.S617.Flags |= IMGF_BITMAP;
    cam.S617.bmpsize = cam.DVR.bmpsize;
  }
  std::atomic<bool> done{false};
  std::thread engine([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < end) CopyImageBuffers(0);
    DeleteCameraBuffers();
    done = true;
  });
  int paints = 0;
  while (!done || paints < 5) {
    (void)Grab(0);
    ++paints;
  }
  engine.join();
  EXPECT_GT(paints, 5);
  (void)Grab(0);  // after the free: the last picture stays, nothing is read
}

// The real engine on the driver stand-in in this process: the camera windows
// show what the engine delivers, and repaint as frames come.
class LiveCameraViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OffscreenApp();
    ResetImageViewForTesting();
    h_.AddCamera(1, 1);
    h_.AddCamera(2, 2);
    h_.Ini("OvinVideo", "Enable Bitmap Display", "1");
    ASSERT_TRUE(h_.Start()) << h_.error;
    parent_ = new QWidget;
    parent_->resize(300, 130);
    InstallCameraViews(parent_);
    InitChildData(true);
    CreateCameraWindows();
    parent_->show();
    ASSERT_TRUE(h_.WarmUp(1));
    ASSERT_TRUE(h_.WarmUp(2));
  }
  void TearDown() override {
    CloseAllCameraWindows();
    h_.Stop();
    RemoveCameraViews();
    delete parent_;
    DestroyChildData();
    ResetImageViewForTesting();
  }
  // The picture area of camera window i as drawn now, once the posted
  // repaints have run.
  QImage Picture(int i) {
    for (int k = 0; k < 5; ++k) QApplication::processEvents();
    CameraView* v = CameraViewOf(i);
    return v->grab(v->PictureRect()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  static bool Uniform(const QImage& img) {
    const QRgb first = img.pixel(0, 0);
    for (int y = 0; y < img.height() - 1; ++y)
      for (int x = 0; x < img.width() - 1; ++x)
        if (img.pixel(x, y) != first) return false;
    return true;
  }

  enginetest::EngineHarness h_;
  QWidget* parent_ = nullptr;
};

TEST_F(LiveCameraViewTest, ShownCamerasShowTheEnginesFrames) {
  ASSERT_TRUE(h_.StepPort(1, 2));
  ASSERT_TRUE(h_.StepPort(2, 2));
  const QImage first1 = Picture(0), first2 = Picture(1);
  EXPECT_FALSE(Uniform(first1));
  EXPECT_FALSE(Uniform(first2));
  Save(parent_->grab(), "camera-windows-live-1.png");

  // In step mode nothing changes the buffer between the paint and this copy:
  // the window holds the delivered bitmap turned upright, one row up.
  std::vector<uint8_t> bits;
  int w = 0, hgt = 0;
  ASSERT_TRUE(CopyCameraPicture(0, bits, w, hgt));
  int mismatches = 0;
  for (int y = 0; y + 1 < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bits.data() + (static_cast<size_t>(hgt - 2 - y) * w + x) * 3;
      mismatches += first1.pixel(x, y) != qRgb(p[2], p[1], p[0]);
    }
  EXPECT_EQ(mismatches, 0);

  // A second later the scene has moved on.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(h_.StepPort(1, 2));
  ASSERT_TRUE(h_.StepPort(2, 2));
  EXPECT_NE(Picture(0), first1);
  EXPECT_NE(Picture(1), first2);
  Save(parent_->grab(), "camera-windows-live-2.png");
}

}  // namespace
