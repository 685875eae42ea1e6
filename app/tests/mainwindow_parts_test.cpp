// The main window's dialogs, skin and layout on Qt, offscreen, with
// screenshots in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

#include <cstdio>
#include <string>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/layout.h"
#include "app/mainproc.h"
#include "app/operatormenu.h"
#include "app/qt/clientarea.h"
#include "app/qt/mainwindow.h"
#include "app/qt/statusdialogs.h"
#include "app/skin.h"
#include "app/statusdialogs.h"
#include "app/statusline.h"
#include "capture/imageview.h"
#include "capture/qt/cameraview.h"
#include "capture/qt/videostatusdlg.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

namespace {

// ASSERT leaves only this helper, so a picture that cannot be saved is reported and the calling
// test goes on.
void Shot(QWidget& w, const char* name) { ASSERT_TRUE(testsupport::SaveScreenshot(w, name)) << name; }

class MainWindowPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is made, so this comes ahead of
    // everything else.
    testsupport::OffscreenApp();
    scm_.SetState("BankOVIN", plat::SERVICE_STOPPED);
    ResetMainProcForTesting();
    ResetEntryForTesting();
    ResetOperatorMenuForTesting();
    ResetStatusLineForTesting();
    ResetSkinForTesting();
    ResetLayoutForTesting();
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    // The folder must exist first, hence the .keep file above. The comm diagnostics test relies on
    // this directory for its data file.
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    // Collects the text in place of a real box, which would wait for an operator. The closure
    // holds the fixture, so TearDown takes it out again.
    SetDialogBoxForTesting([this](const std::string& text, const std::string& caption) {
      boxes_.push_back(caption + ": " + text);
    });
  }
  void TearDown() override {
    SetDialogBoxForTesting({});
    ResetMainProcForTesting();
    ResetEntryForTesting();
    ResetOperatorMenuForTesting();
    ResetSkinForTesting();
    ResetLayoutForTesting();
    // The capture switch lives outside the dialog, and the OK case leaves it on. Without this a
    // later test would start with it on.
    CommDiagApplyCapture(false);
  }
  // Replaces the whole file, so keys from an earlier call are gone. The rename puts the finished
  // text in place in one step, and no reader meets a half-written file.
  void Ini(const std::string& text) {
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(), site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  // The default tells a missing key from one that is there but empty.
  std::string Key(const char* section, const char* key) {
    return GetPrivateProfileString(section, key, "<none>", "REDURE.INI");
  }
  template <typename T>
  static T* Find(QWidget& d, int id) {
    // Controls carry their number in the object name, so id 112 is looked up as "idc_112". A wrong
    // type fails as well as a wrong number.
    T* w = d.findChild<T*>(QString("idc_%1").arg(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  // Grabbing paints the widget afresh, so pending updates are included without running the event
  // loop.
  static QColor Centre(QWidget& w) {
    const QImage i = w.grab().toImage();
    return i.pixelColor(i.width() / 2, i.height() / 2);
  }
  // A solid picture written as JPEG bytes under the name.
  void RedJpeg(const std::string& relative) {
    // The format is given to save explicitly, so the bytes are JPEG whatever extension the final
    // name has. The skin test uses this to put a JPEG under a PCX name.
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::string tmp = site_.Host("red-tmp.jpg");
    ASSERT_TRUE(red.save(QString::fromStdString(tmp), "JPG"));
    site_.WriteFile(relative, site_.ReadFile("red-tmp.jpg"));
  }

  testsupport::TempSiteRoot site_;
  plat::FakeServiceControl scm_;
  plat::ScopedServiceControlForTesting scopedScm_{&scm_};
  std::vector<std::string> boxes_;
};

TEST_F(MainWindowPartsTest, MonitorTcpipPortDialog) {
  Ini("[Transaction]\nTCPIP Events=1\n[TCPIP]\nDevice 1 Type=2\n");
  TcpipStateDialog d;
  d.show();
  EXPECT_EQ(d.windowTitle().toStdString(), "Current status of TCPIP Transaction Monitoring");
  EXPECT_TRUE(Find<QCheckBox>(d, 112)->isChecked());
  EXPECT_EQ(Find<QComboBox>(d, 214)->currentText().toStdString(), "ATM Link Converter");
  EXPECT_EQ(Find<QComboBox>(d, 214)->count(), 6);
  EXPECT_EQ(Find<QLabel>(d, 185)->text().toStdString(), "1");
  // Stepping back from device 1 stays at 1. Twenty steps forward would pass the end, and the
  // dialog holds at 16.
  Find<QPushButton>(d, 103)->click();
  EXPECT_EQ(d.Device(), 1);
  for (int k = 0; k < 20; ++k) Find<QPushButton>(d, 101)->click();
  EXPECT_EQ(d.Device(), 16);
  EXPECT_EQ(Find<QLabel>(d, 191)->text().toStdString(), "16");
  EXPECT_EQ(Find<QLineEdit>(d, 173)->maxLength(), 3);

  // The boxes in address order, which is not number order: 180 takes the fourth part and 178 the
  // fifth, as the saved 0D and 0E confirm.
  const int ids[6] = {173, 177, 179, 180, 178, 181};
  const char* parts[6] = {"a", "b", "c", "", "", ""};
  for (int k = 0; k < 6; ++k) Find<QLineEdit>(d, ids[k])->setText(parts[k]);
  Find<QPushButton>(d, 102)->click();
  EXPECT_EQ(boxes_, std::vector<std::string>{"Error: MAC Address Entries Invalid"});
  const char* good[6] = {"a", "b", "c", "d", "e", "f"};
  for (int k = 0; k < 6; ++k) Find<QLineEdit>(d, ids[k])->setText(good[k]);
  Find<QPushButton>(d, 102)->click();
  // Single digits are padded to two and put in capitals, so "a" is saved as 0A. The key names
  // device 16 because the dialog still stands there.
  EXPECT_EQ(Key("TCPIP", "Device 16 MAC Address"), "0A:0B:0C:0D:0E:0F");
  Shot(d, "dialog-tcpip-state.png");
}

TEST_F(MainWindowPartsTest, AdapterCommDiagAboutAndVideoStatus) {
  Ini("[Lan Monitoring]\nAdapter 0 Name=eth0\n");
  AdapterInfoDialog a;
  a.show();
  EXPECT_EQ(a.windowTitle().toStdString(), "TCPIP Monitoring Adapter Info");
  EXPECT_EQ(Find<QLabel>(a, 172)->text().toStdString(), "eth0");
  EXPECT_EQ(Find<QLabel>(a, 173)->text().toStdString(), "None");
  Shot(a, "dialog-adapter-info.png");

  {
    CommDiagDialog c;
    c.show();
    EXPECT_EQ(c.windowTitle().toStdString(), "Comm Diagnostics");
    EXPECT_EQ(Find<QLabel>(c, 185)->text().toStdString(), "Telephone Modem Statistics");
    Find<QPushButton>(c, 107)->click();
    for (int id : {191, 196, 199, 205}) EXPECT_EQ(Find<QLabel>(c, id)->text().toStdString(), "0");
    // The file lies in the current directory set by SetUp, and the button must remove it from
    // there.
    site_.WriteFile("C/BankOVIN_NT/IO_Data.TXT", "x\r\n");
    Find<QPushButton>(c, 108)->click();
    EXPECT_FALSE(plat::FileExists(site_.Host("C/BankOVIN_NT/IO_Data.TXT")));
    Find<QCheckBox>(c, 212)->setChecked(true);
    Shot(c, "dialog-comm-diag.png");
    Find<QPushButton>(c, 2)->click();  // Cancel: the capture stays off
    EXPECT_FALSE(CommDiagCaptureOn());
  }
  {
    // A fresh dialog for the OK case: ticking the box alone changes nothing, and button 1 is what
    // applies it.
    CommDiagDialog c;
    c.show();
    Find<QCheckBox>(c, 212)->setChecked(true);
    Find<QPushButton>(c, 1)->click();
    EXPECT_TRUE(CommDiagCaptureOn());
  }

  AboutDialog about;
  about.show();
  EXPECT_EQ(about.windowTitle().toStdString(), "About Bank Ovin");
  EXPECT_NE(about.findChild<QLabel*>("aboutText")->text().toStdString().find("OVIN HVX V11.06.4"),
            std::string::npos);
  Shot(about, "dialog-about.png");

  VideoStatusDialog video;
  video.show();
  Shot(video, "dialog-video-status.png");
}

TEST_F(MainWindowPartsTest, SkinDialogAndItsFileDialog) {
  RedJpeg("C/SKINS/RED.JPG");
  Ini("[Skin]\nEnabled=0\nFilename=C:\\SKINS\\RED.JPG\n");
  SkinDialog d;
  d.show();
  EXPECT_EQ(d.windowTitle().toStdString(), "Custom Skin");
  EXPECT_FALSE(Find<QCheckBox>(d, 101)->isChecked());
  EXPECT_EQ(Find<QLineEdit>(d, 102)->text().toStdString(), "C:\\SKINS\\RED.JPG");
  Shot(d, "dialog-custom-skin.png");

  // Browse opens in the box's file's folder; the choice comes back in
  // Windows form below the site root.
  std::string openedIn;
  SkinCalls calls;
  // Replaces the file dialog, which would wait for a choice. It takes and returns host paths,
  // while the edit box and the settings hold the Windows form.
  calls.pickFile = [&](const std::string& folder) -> std::optional<std::string> {
    openedIn = folder;
    return site_.Host("C/SKINS/RED.JPG");
  };
  SetSkinCalls(calls);
  Find<QPushButton>(d, 103)->click();
  // The folder is worked out from the text in the edit box: C:\SKINS\RED.JPG gives the host path
  // of C/SKINS.
  EXPECT_EQ(openedIn, site_.Host("C/SKINS"));
  EXPECT_EQ(SkinDialogFolder(), site_.Host("C/SKINS"));
  Find<QCheckBox>(d, 101)->setChecked(true);
  Find<QPushButton>(d, 1)->click();
  EXPECT_EQ(Key("Skin", "Enabled"), "1");
  EXPECT_EQ(Key("Skin", "Filename"), "C:\\SKINS\\RED.JPG");

  // The real file dialog was bypassed above, so it is built here to be looked at. It has no parent
  // to delete it, which leaves that to the test.
  QDialog* files = MakeSkinFileDialog(nullptr, site_.Host("C/SKINS"));
  EXPECT_EQ(files->windowTitle().toStdString(), "Skin Flename");
  files->resize(640, 420);
  files->show();
  QApplication::processEvents();
  Shot(*files, "dialog-skin-file.png");
  delete files;
}

TEST_F(MainWindowPartsTest, SkinLoadsPaintsAndReports) {
  // "none" with the skin on: black, and the switch goes off.
  Ini("[Skin]\nEnabled=1\nFilename=none\n");
  {
    MainWindow w(nullptr, {});
    w.show();
    QApplication::processEvents();
    EXPECT_EQ(Key("Skin", "Enabled"), "0");
    EXPECT_EQ(Centre(*w.Client()), QColor(Qt::black));
  }

  // JPEG bytes under a PCX name load; the skin shows behind the cameras.
  RedJpeg("C/SKINS/RED.PCX");
  Ini("[Skin]\nEnabled=1\nFilename=C:\\SKINS\\RED.PCX\n[OvinBank]\nLobby Camera 1 On=YES\n"
      "Lobby Camera 2 On=YES\n");
  {
    MainWindow w(nullptr, {});
    w.show();
    QApplication::processEvents();
    ASSERT_NE(LoadedSkin(), nullptr);
    // JPEG is lossy, so the red is tested with some room and not for an exact colour.
    EXPECT_GT(Centre(*w.Client()).red(), 240);
    EXPECT_LT(Centre(*w.Client()).green(), 20);
    // The camera data must be set up before the windows that show it, and the clean-up below goes
    // the other way round: windows first, then data.
    InitChildData(true);
    CreateCameraWindows();
    QApplication::processEvents();
    Shot(w, "main-window-skin.png");
    const QImage client = w.Client()->grab().toImage();
    EXPECT_GT(client.pixelColor(400, 400).red(), 240);
    EXPECT_EQ(client.pixelColor(60, 60), QColor(Qt::black));  // a camera without video
    EXPECT_EQ(client.pixelColor(60, 8), QColor(0, 0, 128));   // its caption
    CloseAllCameraWindows();
    DestroyChildData();
  }

  // The Skin command with messages: a missing file, then a cut JPEG.
  std::vector<std::string> texts;
  int frees = 0;
  // Keeps the program's own loader and replaces just the release, which still frees the bitmap but
  // is counted on the way.
  SkinLoader loader = ProgramSkinLoader();
  loader.free = [&](struct_LEAD_Bitmap* b) {
    ++frees;
    L_FreeBitmap(b);
  };
  SetSkinLoader(loader);
  MainWindow w(nullptr, {});
  w.show();
  SkinCalls calls;
  calls.runSkinDialog = [] { return true; };
  calls.messageBox = [&](const std::string& text, const std::string& caption) {
    texts.push_back(caption + ": " + text);
  };
  SetSkinCalls(calls);
  Ini("[Skin]\nEnabled=1\nFilename=C:\\SKINS\\MISSING.JPG\n");
  SkinCommand(nullptr);
  const std::string jpeg = site_.ReadFile("C/SKINS/RED.PCX");
  // Cuts shortly after the start-of-scan marker FF DA. The header in front stays whole, so reading
  // the file information passes and the load itself fails, with -7 where the missing file gave
  // -10.
  site_.WriteFile("C/SKINS/CUT.JPG", jpeg.substr(0, jpeg.find("\xFF\xDA") + 20));
  Ini("[Skin]\nEnabled=1\nFilename=C:\\SKINS\\CUT.JPG\n");
  SkinCommand(nullptr);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "C:\\SKINS\\MISSING.JPG: Error -10 - On Read of File Information",
                       "C:\\SKINS\\CUT.JPG: Error -7 - On Load Bitmap"}));
  // A failed load also turns the skin off in the settings, so the next start does not try the same
  // file again.
  EXPECT_EQ(Key("Skin", "Enabled"), "0");

  // Switched on by another program with nothing loaded: black, and the
  // window's destroy frees nothing.
  Ini("[Skin]\nEnabled=1\nFilename=C:\\SKINS\\RED.PCX\n");
  w.Client()->update();
  EXPECT_EQ(Centre(*w.Client()), QColor(Qt::black));
  // Remembers the count so far, since the earlier commands may have released bitmaps of their own.
  const int before = frees;
  w.DestroyMainWindow();
  EXPECT_EQ(frees, before);
}

TEST_F(MainWindowPartsTest, ScrollBarsMoveTheCameraWindows) {
  std::string ini = "[OvinVideo]\nDisplay Format=1\n[OvinBank]\n";
  for (int n = 1; n <= 8; ++n) ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
  Ini(ini);
  MainWindow w(nullptr, {});
  // A desktop too low for eight cameras forces the vertical bar. It is set before the window is
  // shown, and the frame must then fit into its 300 pixels.
  w.SetDesktopSizeForTesting(QSize(640, 300));
  w.show();
  QApplication::processEvents();
  InitChildData(true);
  CreateCameraWindows();
  ResizeMainWindow(nullptr);
  QApplication::processEvents();
  EXPECT_TRUE(VertScroll.active);
  EXPECT_EQ(VertScroll.Inc, 115);
  EXPECT_TRUE(w.Client()->VerticalBar()->isVisible());
  EXPECT_FALSE(w.Client()->HorizontalBar()->isVisible());
  EXPECT_LE(w.frameGeometry().height(), 300);
  Shot(w, "main-window-scroll-bars.png");

  CameraView* first = CameraViewOf(0);
  ASSERT_NE(first, nullptr);
  const int y0 = first->y();
  // One single step moves the camera up by Inc, 115 pixels, while Pos counts steps and so reads 1.
  w.Client()->VerticalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(first->y(), y0 - 115);
  EXPECT_EQ(VertScroll.Pos, 1);
  // Brings the cameras back to where they stood before scrolling, so y is y0 again.
  ResetScroll(nullptr);
  EXPECT_EQ(first->y(), y0);
  CloseAllCameraWindows();
  DestroyChildData();
}

}  // namespace
