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
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/rebootui/qt/rebootdialog.h"
#include "platform/power.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/qt_modal.h"
#include "testsupport/refusing_power.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

namespace {

// The panel with its button dialog drawn over it, as the screen shows them.
void SavePanel(PanelWindow& w, const char* name) {
  // Pending layout and paint events are handled first, so the picture shows the current state of
  // the buttons.
  QApplication::processEvents();
  QPixmap shot = w.grab();
  QPainter p(&shot);
  // The button dialog is a window of its own and is not part of what w.grab() draws, so it is
  // painted in at a fixed offset of 40 pixels.
  p.drawPixmap(40, 40, w.Buttons()->grab());
  // The painter has to let go of the pixmap before it is saved.
  p.end();
  EXPECT_TRUE(testsupport::SavePicture(shot, name));
}

// A wallpaper: a blue gradient written as a JPEG where the setting names it.
void WriteWallpaper(testsupport::TempSiteRoot& root) {
  QImage picture(320, 200, QImage::Format_RGB32);
  for (int y = 0; y < 200; ++y) {
    // Green runs from 40 to 139 and blue from 120 to 199, so both stay inside a colour channel's 0
    // to 255.
    for (int x = 0; x < 320; ++x) picture.setPixel(x, y, qRgb(20, 40 + y / 2, 120 + x / 4));
  }
  // QImage::save does not create folders; the marker file makes the one the picture goes into.
  root.WriteFile("C/OpsPanel/.keep", "");
  ASSERT_TRUE(picture.save(QString::fromStdString(root.Host("C/OpsPanel/wallpaper.JPG")), "JPG"));
}

// Opens maintenance mode through the access dialog.
void EnterMaintenance(PanelWindow& w) {
  // The callback is queued before the click, because the click opens a modal dialog and returns
  // only when that has closed. The zero timer then fires inside the dialog's own event loop.
  QTimer::singleShot(0, [] {
    auto* access = dynamic_cast<AccessDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(access, nullptr);
    access->Code()->setText("KOTA");
    // Accepting ends the dialog's loop, which lets the click below return to the caller.
    access->accept();
  });
  w.Buttons()->ButtonOf(102)->click();
}

// Ends the panel with the end code.
void EndPanel(PanelWindow& w) {
  // The panel must be in maintenance mode here: this first click only leaves that mode and asks
  // for no code. The second click opens the access dialog, where the queued callback types the end
  // code.
  w.Buttons()->ButtonOf(102)->click();
  QTimer::singleShot(0, [] {
    auto* access = dynamic_cast<AccessDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(access, nullptr);
    access->Code()->setText("HALTZED");
    access->accept();
  });
  w.Buttons()->ButtonOf(102)->click();
}

// Runs the event loop until the panel has closed.
void RunUntilClosed(PanelWindow& w) {
  // The rounds are limited, so a panel that never closes ends the loop too; callers have to check
  // isVisible() afterwards.
  for (int i = 0; i < 2000 && w.isVisible(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(OpsPanelWindows, BothModesAndTheDialogs) {
  // Qt needs the application object before the first widget is built.
  testsupport::OffscreenApp();
  testsupport::TempSiteRoot root;
  WriteWallpaper(root);

  PanelWindow w;
  ASSERT_TRUE(w.RegisterClass());
  w.resize(800, 600);
  w.show();
  w.Create();  // the button dialog opens from the event loop
  // Queued after Create, so the button dialog's opening comes first in the event loop. The steps
  // inside run in order, since each click that opens a modal dialog blocks until its callback has
  // closed it.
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
    // The click above has returned, so the access dialog is closed and its code already applied.
    EXPECT_TRUE(w.Model().Maintenance());
    EXPECT_EQ(w.Buttons()->ButtonOf(102)->text(), "Exit Maintenance");
    EXPECT_TRUE(w.Buttons()->ButtonOf(110)->isVisible());
    SavePanel(w, "opspanel_maintenance.png");
    // Rejecting the dialog leaves the code as it was; this step only takes the picture and checks
    // the title.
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
  // The window is hidden only after the last step of the queued callback, so this loop drives the
  // whole test.
  for (int i = 0; i < 2000 && w.isVisible(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_FALSE(w.isVisible());
}

// "Unit Shut Down" shows the shutdown tool's reboot dialog over the button
// dialog: Reboot and Shut Down go to the power interface, Cancel and Escape
// leave the panel in maintenance mode, a refusal shows its box.
TEST(OpsPanelWindows, UnitShutDownAsksThroughTheRebootDialog) {
  testsupport::OffscreenApp();
  testsupport::TempSiteRoot root;
  WriteWallpaper(root);
  plat::FakePower power;
  // Power requests go to the recording fake from here on, so a press of Reboot cannot restart the
  // machine running the test.
  plat::ScopedPowerForTesting scoped(&power);
  PanelWindow w;
  w.resize(800, 600);
  w.show();
  w.Create();
  QTimer::singleShot(0, [&] {
    EnterMaintenance(w);
    ASSERT_TRUE(w.Model().Maintenance());
    ASSERT_TRUE(w.Buttons()->ButtonOf(107)->isVisible());
    EXPECT_EQ(w.Buttons()->ButtonOf(107)->text(), "Unit Shut Down");

    // The list holds all requests since the start of the test, not just those of one case: the
    // fake is not cleared in between, so "shutdown" still expects the earlier reboot in front of
    // its poweroff.
    struct Case {
      const char* how;
      std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"cancel", {}},
        {"escape", {}},
        {"reboot", {"reboot OpsPanel"}},
        {"shutdown", {"reboot OpsPanel", "poweroff OpsPanel"}},
    };
    bool shot = false;
    for (const Case& c : cases) {
      // The handler must be set up before the click on 107, which does not return while the dialog
      // is open.
      testsupport::OnModal<rebootui::RebootDialog>([&](rebootui::RebootDialog* d) {
        EXPECT_EQ(d->parentWidget(), w.Buttons());
        // The pictures are taken once, in the "cancel" case, as the dialog looks the same in the
        // others.
        if (!shot) {
          shot = true;
          EXPECT_TRUE(testsupport::SaveScreenshot(*d, "opspanel_reboot_dialog.png"));
          QApplication::processEvents();
          // Panel, buttons and reboot dialog are three separate windows, so the joint picture is
          // put together from three grabs.
          QPixmap all = w.grab();
          QPainter p(&all);
          p.drawPixmap(40, 40, w.Buttons()->grab());
          p.drawPixmap(40 + w.Buttons()->width() / 2, 40 + w.Buttons()->height() / 3, d->grab());
          p.end();
          EXPECT_TRUE(all.save(QString::fromStdString(testsupport::ScreenshotFolder() +
                                                      "/opspanel_unit_shut_down.png")));
        }
        // Escape goes in as a key press, since it has no button; the other cases click the button
        // of that name.
        if (std::string(c.how) == "escape")
          QTest::keyClick(d, Qt::Key_Escape);
        else
          testsupport::ClickButton(d, c.how);
      });
      w.Buttons()->ButtonOf(107)->click();
      EXPECT_EQ(power.Calls(), c.calls) << c.how;
      EXPECT_TRUE(w.isVisible()) << c.how;
      EXPECT_TRUE(w.Buttons()->isVisible()) << c.how;
      EXPECT_TRUE(w.Model().Maintenance()) << c.how;
    }

    // A refused request: the "Restart Now" box, and the panel goes on.
    testsupport::RefusingPower refusing;
    // The refusing interface takes over from the recording one for the rest of this callback, so
    // the requests below do not add to power.Calls().
    plat::ScopedPowerForTesting scopedRefusing(&refusing);
    // Each refusal has its own error number, 1 for EPERM and 13 for EACCES on Linux, so a box that
    // showed a fixed number or the other request's text would fail.
    const std::pair<const char*, QString> refusals[] = {
        {"reboot", QString("Error %1 - in Exit Windows with Reboot").arg(EPERM)},
        {"shutdown", QString("Error %1 - in Exit Windows with Shutdown").arg(EACCES)},
    };
    for (const auto& [how, text] : refusals) {
      QString caption;
      QString shown;
      // C++17 does not let a lambda capture a structured binding by reference, hence the copy "how
      // = how".
      testsupport::OnModal<rebootui::RebootDialog>([&, how = how](rebootui::RebootDialog* d) {
        testsupport::ClickButton(d, how);
      });
      // This box opens after the reboot dialog has been answered but within the same click, so
      // both handlers are set up beforehand. The texts are copied out before accept closes the
      // box.
      testsupport::OnModal<QMessageBox>([&](QMessageBox* m) {
        caption = m->windowTitle();
        shown = m->text();
        m->accept();
      });
      w.Buttons()->ButtonOf(107)->click();
      EXPECT_EQ(caption, "Restart Now") << how;
      EXPECT_EQ(shown, text) << how;
    }
    EXPECT_EQ(refusing.calls, 2);
    EXPECT_TRUE(w.Model().Maintenance());
    // EndPanel relies on maintenance mode, which the line above has just confirmed.
    EndPanel(w);
  });
  // A limit for the whole test: after 30 s the event loops are told to exit, so an unanswered
  // dialog cannot hold it for good.
  QTimer::singleShot(30000, [] { QApplication::exit(1); });
  RunUntilClosed(w);
  EXPECT_FALSE(w.isVisible());
  // Still the reboot and the poweroff from the first part; neither the refusals nor the closing of
  // the panel added a request.
  EXPECT_EQ(power.Calls().size(), 2u);
}

TEST(OpsPanelWindows, TheLanDialog) {
  testsupport::OffscreenApp();
  testsupport::TempSiteRoot root;
  opspanel::NET_CFG t[opspanel::kMaxNetCfg];
  // The names carry their quotation marks inside the string, as the table holds them.
  t[0] = {true, "\"eth0\"", "Yes", "10.1.2.3", "255.255.255.0", "10.1.2.1"};
  t[1] = {true, "\"eth1\"", "No", "192.168.7.20", "255.255.255.0", "192.168.7.1"};
  opspanel::LanDialog model;
  model.Load(t);
  std::vector<std::string> refused;
  // Refusals arrive through this callback, so no modal box opens and Ok() can be called directly.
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
  // The refused edit does not block a change of interface. The row of eth0 says "Yes" for DHCP, so
  // its address boxes cannot be typed in.
  d.Interfaces()->setCurrentIndex(0);
  EXPECT_TRUE(d.Dhcp()->isChecked());
  EXPECT_FALSE(d.Box(102)->isEnabled());
}

}  // namespace
