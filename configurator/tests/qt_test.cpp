// The Qt windows, offscreen: the main window's menus (basic and advanced),
// the sheets and dialogs driven through their widgets, Cancel that leaves
// every file as it was, and a picture of each into <build>/screenshots/.
#include <QAbstractButton>
#include <QApplication>
#include <memory>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "configurator/alarmprop.h"
#include "configurator/cameraprop.h"
#include "configurator/qt/filedialog.h"
#include "configurator/qt/logindlg.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/schedprop.h"
#include "configurator/serialportprop.h"
#include "configurator/sitedef.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "testsupport/qt_modal.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Field;
using cfgtest::Shot;

class QtTest : public cfgtest::OffscreenQtTest {};

// Several tests lean on details here: camera 1 is the one switched on, with port 1, the version is
// above 12, and "Axis URL" supplies the path of the access address that the camera sheet builds.
constexpr char kProfile[] =
    "[Global]\nOVIN HVX=1\nHVX Version=OVIN HVX V12.01\nImage Card=S617\nNbr Image Card=2\n"
    "Video Channels=32\n[OvinBank]\nLast Remote View Lobby Camera=4\nLobby Camera 1 On=YES\n"
    "Lobby Camera 1=1\n[IP Camera]\nTypes Supported=Axis,Sony\nAxis URL=axis-cgi/mjpg\n";

TEST_F(QtTest, MainWindowMenusBasicAndAdvanced) {
  CfgSite s(kProfile);
  cfgqt::ConfigWindow w;
  EXPECT_EQ(w.windowTitle().toStdString(), "OVIN_Configuration - OVIN HVX Unit QZ");
  const char* names[] = {"operation", "video", "events", "site-data", "files", "help"};
  // The first pass pictures the basic menus; the command at its end switches to advanced for the
  // second pass.
  for (const char* form : {"basic", "advanced"}) {
    ASSERT_EQ(w.menuBar()->actions().size(), 6);
    for (int i = 0; i < 6; ++i) {
      // The Video menu with its Cameras popup open.
      EXPECT_TRUE(testsupport::SaveMenuScreenshot(w, i, std::string("config-menu-") + form + "-" + names[i] + ".png",
                                                  i == 1 ? 0 : -1));
    }
    w.OnCommand(51716);
  }
  // Two toggles, one per pass, lead from basic to advanced and back, so the stored flag is 0
  // again. The third one below stores 1.
  EXPECT_EQ(GetPrivateProfileString("Config", "Advanced Menu", "", cfg::kConfigIni), "0");
  // The toggle keeps the title and rebuilds the menu.
  EXPECT_EQ(w.windowTitle().toStdString(), "OVIN_Configuration - OVIN HVX Unit QZ");
  w.OnCommand(51716);
  EXPECT_EQ(GetPrivateProfileString("Config", "Advanced Menu", "", cfg::kConfigIni), "1");
  // Menu entries are found by the name "m" plus the command number. The lookup comes after the
  // toggle because the menu is built anew each time.
  const QAction* adv = w.findChild<QAction*>("m51716");
  ASSERT_NE(adv, nullptr);
  EXPECT_TRUE(adv->isChecked());
  EXPECT_NE(w.findChild<QAction*>("m51712"), nullptr);
}

TEST_F(QtTest, CameraSheetThroughItsWidgets) {
  CfgSite s(kProfile);
  auto sheet = cfg::DisplayCameraProperties();
  cfgqt::SheetDialog d(*sheet, false);
  ASSERT_EQ(d.Tabs()->count(), 4);
  EXPECT_EQ(d.Tabs()->tabText(0).toStdString(), "Camera 01");
  auto* apply = d.findChild<QPushButton*>("apply");
  auto* cancel = d.findChild<QPushButton*>("cancel");
  ASSERT_TRUE(apply && cancel);
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(Field<QLabel>(d, 0, cfg::kCamFps)->text().toStdString(), "30 FPS");
  auto* password = Field<QLineEdit>(d, 0, cfg::kCamPassword);
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  Shot(d, "config-camera-page-ip.png");

  auto* enabled = Field<QCheckBox>(d, 1, cfg::kCamEnabled);
  QTest::mouseClick(enabled, Qt::LeftButton);
  EXPECT_TRUE(apply->isEnabled());
  auto* port = Field<QLineEdit>(d, 1, cfg::kCamPort);
  // Without selecting first, the keys would be added to the port already in the field instead of
  // replacing it.
  port->selectAll();
  QTest::keyClicks(port, "17");
  auto* ip = Field<QAbstractButton>(d, 2, cfg::kCamIp);
  // Choosing IP for a camera swaps which fields can be used: the address opens and the port
  // closes.
  QTest::mouseClick(ip, Qt::LeftButton);
  EXPECT_TRUE(Field<QLineEdit>(d, 2, cfg::kCamAddress)->isEnabled());
  EXPECT_FALSE(Field<QLineEdit>(d, 2, cfg::kCamPort)->isEnabled());
  QTest::keyClicks(Field<QLineEdit>(d, 2, cfg::kCamAddress), "10.1.1.3");
  Field<QComboBox>(d, 2, cfg::kCamType)->setCurrentIndex(0);
  EXPECT_EQ(Field<QLineEdit>(d, 2, cfg::kCamAccess)->text().toStdString(), "http://10.1.1.3/axis-cgi/mjpg");

  // One Apply stores the changes of both pages. Pages count from 0 and cameras from 1, so page 1
  // ends up in the keys of camera 2 and page 2 in those of camera 3.
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_TRUE(s.prompter.shown.empty());
  EXPECT_EQ(cancel->text().toStdString(), "Close");
  EXPECT_FALSE(apply->isEnabled());
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 2"), "17");
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 2 On"), "YES");
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 3 IP"), "YES");
  EXPECT_EQ(s.Get("IP Camera", "Camera 3 Type"), "Axis");
  EXPECT_EQ(s.Get("IP Camera", "Camera 3 Access"), "http://10.1.1.3/axis-cgi/mjpg");
  EXPECT_EQ(s.Get("OvinBank", "Last Remote View Lobby Camera"), "2");

  // A refused value keeps the sheet open on its page and writes nothing.
  const std::string before = s.Redure();
  EXPECT_FALSE(Field<QLineEdit>(d, 1, cfg::kCamIllumLevel)->isEnabled());  // illumination not monitored
  auto* percent = Field<QLineEdit>(d, 1, cfg::kCamPercent);
  percent->selectAll();
  QTest::keyClicks(percent, "101");
  // Moves away from the page with the bad value, so that finding page 1 in front afterwards shows
  // the refusal brought it back.
  d.ShowPage(0);
  QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(d.Tabs()->currentIndex(), 1);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  // The 2 in the message is the number of the camera whose page was refused, not the port typed
  // above, which was 17.
  EXPECT_EQ(s.prompter.shown[0].text,
            "Motion percentage out of range for port 2!\nRange - Min 0 Max 100.\nValue was not saved!");
  EXPECT_EQ(s.Redure(), before);
}

TEST_F(QtTest, AnalogCameraPageBelowVersion12) {
  CfgSite s("[Global]\nHVX Version=OVIN HVX V11.06.4\n[OvinBank]\nLobby Camera 1 On=YES\n");
  auto sheet = cfg::DisplayCameraProperties();
  cfgqt::SheetDialog d(*sheet, false);
  // Below version 12 the page has no camera type field at all, so the lookup gives null rather
  // than a hidden widget. The frame rate shown is 12 instead of 30.
  EXPECT_EQ(d.FieldWidget(0, cfg::kCamType), nullptr);
  EXPECT_EQ(Field<QLabel>(d, 0, cfg::kCamFps)->text().toStdString(), "12 FPS");
  Shot(d, "config-camera-page-analog.png");
}

TEST_F(QtTest, CancelAfterVisitingEveryPageLeavesTheFilesAsTheyWere) {
  CfgSite s(kProfile);
  s.Site().WriteFile("C/BankOVIN_NT/SiteDef.DAT", "[Camera Names]\n1=Door\n");
  // Taken before the sheets are built, so a write while building or visiting a page would be
  // caught as well as one on Cancel.
  const cfgtest::FileWatch files(s.Site(), {"C/WINNT/REDURE.INI", "C/BankOVIN_NT/SiteDef.DAT"});
  std::vector<std::unique_ptr<cfg::Sheet>> sheets;
  sheets.push_back(cfg::DisplayCameraProperties());
  sheets.push_back(cfg::DisplayAlarmProperties());
  sheets.push_back(cfg::DisplaySchedProperties());
  sheets.push_back(cfg::DisplaySerialPortProperties());
  sheets.push_back(cfg::GenCamPropProc());
  for (auto& sheet : sheets) {
    cfgqt::SheetDialog d(*sheet, sheet->PageCount() == 1);
    for (size_t i = 0; i < sheet->PageCount(); ++i) d.ShowPage(i);
    // Gives the sheet a pending change, so that Cancel has something to drop. The first check box
    // found will do; a sheet without one is simply cancelled.
    if (auto* box = d.findChild<QCheckBox*>()) QTest::mouseClick(box, Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Rejected);
  }
  // Both files still there, with their bytes, inodes and times.
  EXPECT_TRUE(files.Untouched());
  EXPECT_TRUE(files.Changes().empty());
  // Unchanged files could also come from writing the same values back; the empty commit list rules
  // that out.
  EXPECT_TRUE(s.commits.empty());
}

TEST_F(QtTest, SystemParametersAlarmScheduleAndTdiPages) {
  // The incomplete address "10.0.300" shows up on the alarm sheet as 44 in the third part (300 -
  // 256) and 255 in the missing fourth.
  CfgSite s(std::string(kProfile) + "[Version]\nNoticeRelay.EXE=2.0\n[Alarms]\nReport LAN Addr=10.0.300\n");
  {
    auto dlg = cfg::GenCamPropProc();
    cfgqt::SheetDialog d(*dlg, true);
    Shot(d, "config-system-parameters.png");
    auto* mono = Field<QAbstractButton>(d, 0, cfg::kGenMono);
    QTest::mouseClick(mono, Qt::LeftButton);
    QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s.Get("OvinVideo", "Color"), "NO");
  }
  {
    auto sheet = cfg::DisplayAlarmProperties();
    cfgqt::SheetDialog d(*sheet, false);
    ASSERT_EQ(d.Tabs()->count(), 9);
    EXPECT_EQ(Field<QLineEdit>(d, 0, cfg::kSysOctet3)->text().toStdString(), "44");
    EXPECT_EQ(Field<QLineEdit>(d, 0, cfg::kSysOctet4)->text().toStdString(), "255");
    Shot(d, "config-alarm-system.png");
    d.ShowPage(1);
    Shot(d, "config-alarm-input.png");
    auto* dur = Field<QLineEdit>(d, 1, cfg::kInDuration);
    dur->selectAll();
    QTest::keyClicks(dur, "900");
    d.ShowPage(5);
    Shot(d, "config-alarm-relay.png");
    QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The caution is a notice, not a refusal: the dialog closes as accepted and the 900 is stored.
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].caption, "CAUTION MESSAGE");
    EXPECT_EQ(s.Get("Alarms", "Ch 1 Duration"), "900");
  }
  {
    // The inner site gives the alarm sheet a different image card for the length of this block;
    // the blocks after it check the outer site again.
    CfgSite single("[Global]\nImage Card=Other\n");
    auto sheet = cfg::DisplayAlarmProperties();
    cfgqt::SheetDialog d(*sheet, false);
    d.ShowPage(3);
    Shot(d, "config-alarm-single-relay.png");
  }
  {
    auto sheet = cfg::DisplaySchedProperties();
    cfgqt::SheetDialog d(*sheet, false);
    Shot(d, "config-schedule-properties.png");
    d.ShowPage(4);
    // HourToCheckBox turns an hour into the id of its box. Page 4 is Wednesday, so the click on
    // hour 8 is stored as WED8=1, and an hour left alone is written as 0.
    QTest::mouseClick(Field<QCheckBox>(d, 4, cfg::HourToCheckBox(8)), Qt::LeftButton);
    Shot(d, "config-schedule-day.png");
    QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(s.Get("Schedule", "WED8"), "1");
    EXPECT_EQ(s.Get("Schedule", "WED9"), "0");
  }
  {
    auto sheet = cfg::DisplaySerialPortProperties();
    cfgqt::SheetDialog d(*sheet, false);
    EXPECT_EQ(d.Tabs()->count(), 8);
    // The list counts from 0 and the cameras from 1, so index 2 is stored as camera 3.
    Field<QComboBox>(d, 0, cfg::kTdiCamera)->setCurrentIndex(2);
    Shot(d, "config-tdi-port.png");
    QTest::mouseClick(d.findChild<QPushButton*>("ok"), Qt::LeftButton);
    EXPECT_EQ(s.Get("TDI Port", "Port 1 Camera"), "3");
  }
}

TEST_F(QtTest, AboutAndLogin) {
  CfgSite s(kProfile);
  std::string text;
  cfgqt::ConfigWindow::SetDialogObserver([&](QDialog& about) {
    about.adjustSize();
    EXPECT_TRUE(testsupport::SaveScreenshot(about, "config-about.png"));
    if (auto* label = about.findChild<QLabel*>("aboutText")) text = label->text().toStdString();
    // The accept is queued instead of called here, so it runs once the event loop takes over; a
    // direct call before a modal loop starts would not end that loop.
    QTimer::singleShot(0, &about, &QDialog::accept);
  });
  cfgqt::ConfigWindow w;
  w.OnCommand(900);
  // The observer is static and refers to a local variable of this test, so it has to be removed
  // before the test ends.
  cfgqt::ConfigWindow::SetDialogObserver({});
  // The profile names V12.01, so the version in this text does not come from the settings file.
  EXPECT_EQ(text, "OVIN Configurator Application\nOVIN HVX V11.06.4");

  cfgqt::LoginDialog login("127.0.0.1:5001");
  QTest::keyClicks(login.UserField(), "SYSOP");
  QTest::keyClicks(login.PasswordField(), "secret");
  EXPECT_EQ(login.PasswordField()->echoMode(), QLineEdit::Password);
  Shot(login, "config-login.png");
  EXPECT_EQ(login.User(), "SYSOP");
  // Taking the password hands it over and empties the field in the same call, so it can be fetched
  // once.
  EXPECT_EQ(login.TakePassword(), "secret");
  EXPECT_TRUE(login.PasswordField()->text().isEmpty());
}

TEST_F(QtTest, AnUnreadableFileIsReportedWhenItsDialogOpens) {
  CfgSite s("");
  // The length is given because a plain C string would end at the zero byte. 22 covers the section
  // line (11), the Enabled line (10) and the zero byte, which is what makes the file count as no
  // text file.
  s.Site().WriteFile("C/WINNT/REDURE.INI", std::string("[Schedule]\nEnabled=1\n\0\n", 22));
  const std::string before = s.Redure();
  bool opened = false;
  // Set up before RunSheet, which does not return until the dialog is closed; the handler closes
  // it from inside.
  testsupport::OnModal<cfgqt::SheetDialog>([&](cfgqt::SheetDialog* dlg) {
    opened = true;
    dlg->reject();
  });
  cfgqt::RunSheet(cfg::DisplaySchedProperties, false, nullptr);
  // The dialog opens in spite of the unreadable file. The problem is reported once and the file
  // keeps its bytes.
  EXPECT_TRUE(opened);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_NE(s.prompter.shown[0].text.find("cannot be read (not a text file)"), std::string::npos)
      << s.prompter.shown[0].text;
  EXPECT_EQ(s.Redure(), before);
}

TEST_F(QtTest, LocalFileDialogOffersMapPicturesInEitherCase) {
  CfgSite s("[Global]\n");
  s.Site().WriteFile("C/BankOVIN_NT/lobby.PCX", "pcx");
  s.Site().WriteFile("C/BankOVIN_NT/hall.jpg", "jpg");
  QStringList filters;
  QString folder;
  testsupport::OnModal<QFileDialog>([&](QFileDialog* dlg) {
    filters = dlg->nameFilters();
    folder = dlg->directory().absolutePath();
    dlg->selectFile("lobby.PCX");
    // QFileDialog::accept is protected, so it is called by name through the meta-object system.
    QMetaObject::invokeMethod(dlg, "accept");
  });
  std::string dest;
  ASSERT_TRUE(cfgqt::GetLocalFileName(nullptr, "Select Map", dest, true));
  EXPECT_EQ(dest, s.Site().Host("C/BankOVIN_NT") + "/lobby.PCX");
  // The dialog starts in the current directory, which is where the bare name "lobby.PCX" was
  // picked from.
  EXPECT_EQ(folder.toStdString(), QDir::currentPath().toStdString());
  ASSERT_EQ(filters.size(), 2);
  // The first brackets belong to the label; the second hold the patterns Qt uses. Both cases are
  // listed so that lobby.PCX and hall.jpg match where file names are case-sensitive.
  EXPECT_EQ(filters[0].toStdString(), "Map Files(*.PCX, *.JPG) (*.pcx *.PCX *.jpg *.JPG)");
  EXPECT_EQ(filters[1].toStdString(), "All Files(*.*) (*)");
  // Cancel: no file.
  testsupport::OnModal<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
  // Emptied first, so the path from the accepted run cannot be mistaken for a result of the
  // cancelled one.
  dest.clear();
  EXPECT_FALSE(cfgqt::GetLocalFileName(nullptr, "Select Map", dest, true));
  EXPECT_TRUE(dest.empty());
}

}  // namespace
