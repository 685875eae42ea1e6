// The kiosk panel's windows drawn offscreen, with pictures in
// <build>/screenshots/.
#include "admin/opspanel/qt/panelwindows.h"
#include "admin/opspanel/qt/landialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

// Qt's font set-up on the offscreen platform keeps a few blocks of
// fontconfig's to the end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication* App() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "opspanel_qt_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

// The panel with its button dialog drawn over it, as the screen shows them.
void SavePanel(PanelWindow& w, const char* name) {
  QApplication::processEvents();
  QPixmap shot = w.grab();
  QPainter p(&shot);
  p.drawPixmap(40, 40, w.Buttons()->grab());
  p.end();
  EXPECT_TRUE(shot.save(QString::fromStdString(testsupport::ScreenshotFolder() + "/" + name)));
}

TEST(OpsPanelWindows, BothModesAndTheDialogs) {
  App();
  testsupport::TempSiteRoot root;
  // A wallpaper: a blue gradient written as a JPEG where the setting names it.
  QImage picture(320, 200, QImage::Format_RGB32);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) picture.setPixel(x, y, qRgb(20, 40 + y / 2, 120 + x / 4));
  }
  root.WriteFile("C/OpsPanel/.keep", "");
  ASSERT_TRUE(picture.save(QString::fromStdString(root.Host("C/OpsPanel/wallpaper.JPG")), "JPG"));

  PanelWindow w;
  ASSERT_TRUE(w.RegisterClass());
  w.resize(800, 600);
  w.show();
  w.Create();  // the button dialog opens from the event loop
  QTimer::singleShot(0, [&] {
    SavePanel(w, "opspanel_normal.png");
    EXPECT_TRUE(w.Buttons()->ButtonOf(101)->isVisible());
    EXPECT_FALSE(w.Buttons()->ButtonOf(105)->isVisible());
    // Maintenance through the access dialog.
    QTimer::singleShot(0, [&] {
      auto* access = dynamic_cast<AccessDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(access, nullptr);
      access->Code()->setText("KOTA");
      EXPECT_TRUE(testsupport::SaveScreenshot(*access, "opspanel_access.png"));
      access->accept();
    });
    w.Buttons()->ButtonOf(102)->click();
    EXPECT_TRUE(w.Model().Maintenance());
    EXPECT_EQ(w.Buttons()->ButtonOf(102)->text(), "Exit Maintenance");
    EXPECT_TRUE(w.Buttons()->ButtonOf(110)->isVisible());
    SavePanel(w, "opspanel_maintenance.png");
    QTimer::singleShot(0, [&] {
      auto* change = dynamic_cast<NewPasswordDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(change, nullptr);
      EXPECT_EQ(change->windowTitle(), "Change Password");
      EXPECT_TRUE(testsupport::SaveScreenshot(*change, "opspanel_password.png"));
      change->reject();
    });
    w.Buttons()->ButtonOf(110)->click();
    // The end code closes the panel.
    w.Buttons()->ButtonOf(102)->click();
    QTimer::singleShot(0, [&] {
      auto* access = dynamic_cast<AccessDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(access, nullptr);
      access->Code()->setText("HALTZED");
      access->accept();
    });
    w.Buttons()->ButtonOf(102)->click();
  });
  // Runs until the end code has closed the button dialog and the panel.
  QTimer::singleShot(20000, [] { QApplication::exit(1); });
  for (int i = 0; i < 2000 && w.isVisible(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_FALSE(w.isVisible());
}

TEST(OpsPanelWindows, TheLanDialog) {
  App();
  testsupport::TempSiteRoot root;
  opspanel::NET_CFG t[opspanel::kMaxNetCfg];
  t[0] = {true, "\"eth0\"", "Yes", "10.1.2.3", "255.255.255.0", "10.1.2.1"};
  t[1] = {true, "\"eth1\"", "No", "192.168.7.20", "255.255.255.0", "192.168.7.1"};
  opspanel::LanDialog model;
  model.Load(t);
  std::vector<std::string> refused;
  LanConfigDialog d(model, [&](const std::string& r) { refused.push_back(r); });
  d.Interfaces()->setCurrentIndex(1);
  d.show();
  EXPECT_EQ(d.Box(105)->text(), "20");
  EXPECT_EQ(d.Box(113)->text(), "1");
  EXPECT_FALSE(d.Dhcp()->isChecked());
  EXPECT_TRUE(testsupport::SaveScreenshot(d, "opspanel_lan.png"));
  d.Box(105)->setText("255");
  d.Ok();
  EXPECT_EQ(refused, std::vector<std::string>{"IP Address Invalid"});
  EXPECT_TRUE(d.isVisible()) << "the dialog stays";
  d.Interfaces()->setCurrentIndex(0);
  EXPECT_TRUE(d.Dhcp()->isChecked());
  EXPECT_FALSE(d.Box(102)->isEnabled());
}

}  // namespace
