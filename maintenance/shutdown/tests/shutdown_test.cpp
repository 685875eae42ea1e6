// The shutdown tool: its command word, the program itself on the dry-run
// power file, and the reboot dialog and error box offscreen (screenshots in
// <build>/screenshots/).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/rebootui/qt/rebootdialog.h"
#include "maintenance/shutdown/qt/shutdownwindow.h"
#include "maintenance/shutdown/shutdownword.h"
#include "platform/power.h"
#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/qt_modal.h"
#include "testsupport/refusing_power.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
using shutdowntool::Command;

// A failed ASSERT leaves only this helper; the calling test goes on with its next line.
void Screenshot(QWidget* w, const char* name) {
  const QPixmap shot = w->grab();
  ASSERT_FALSE(shot.isNull());
  ASSERT_TRUE(testsupport::SavePicture(shot, std::string(name) + ".png"));
}

TEST(ShutDownWord, TheArgumentsMakeOneWord) {
  struct Case {
    std::vector<std::string> args;
    Command command;
  };
  // {"\"", "ShutDown"} joins to a quote, a blank and the word; both leading characters are
  // skipped. {"reboot", "please"} stays one word with a blank in it, so it equals neither command.
  const Case cases[] = {
      {{"Reboot"}, Command::kReboot},     {{"SHUTDOWN"}, Command::kPowerOff},
      {{"reboot", "please"}, Command::kNothing}, {{}, Command::kDialog},
      {{"-reboot"}, Command::kReboot},    {{"\"", "ShutDown"}, Command::kPowerOff},
      {{"--"}, Command::kDialog},         {{"restart"}, Command::kNothing},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets show in a failure message where one argument ends and the next begins.
    for (const std::string& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(shutdowntool::CommandOf(c.args), c.command) << joined;
  }
}

// Runs the built program itself. The third case gets the usage reply from main before a
// QApplication exists, and must still exit with 0 and write no request.
TEST(ShutDownProgram, AWordActsAtOnceThroughThePowerInterface) {
  testsupport::TempSiteRoot site;
  testsupport::EnvGuard dry("OVIN_POWER_DRYRUN");
  testsupport::EnvGuard qpa("QT_QPA_PLATFORM");
  // Set before the program is started, so that the request goes into the log file and no display
  // is needed.
  setenv("OVIN_POWER_DRYRUN", site.Host("power.log").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {{{"Reboot"}, "reboot ShutDown\n"},
                        {{"SHUTDOWN"}, "poweroff ShutDown\n"},
                        {{"reboot", "please"}, ""}};
  for (const Case& c : cases) {
    // Removed before each run, so that the line of the case before cannot pass for this one's.
    fs::remove(site.Host("power.log"));
    // Starts at a value that fails the check below if no exit code is filled in.
    int code = -1;
    ASSERT_EQ(plat::RunProgramAndWait(OVIN_SHUTDOWN_PATH, c.args, 60000, &code), plat::RunResult::kExited);
    EXPECT_EQ(code, 0);
    // A missing file counts as an empty log, which is what a word without a request has to leave
    // behind.
    const std::string log = fs::exists(site.Host("power.log")) ? site.ReadFile("power.log") : "";
    EXPECT_EQ(log, c.line);
  }
}

class RebootDialogTest : public ::testing::Test {
 protected:
  // Widgets need a QApplication, so it is asked for before each test body builds its dialog.
  void SetUp() override { testsupport::OffscreenApp(); }
};

TEST_F(RebootDialogTest, EachWayOutEndsWithItsResult) {
  struct Case {
    const char* how;
    int result;
  };
  // The results are 300 for reboot, 301 for shutdown and 302 for cancel; Escape and closing the
  // dialog must count as cancel, never as a power request.
  const Case cases[] = {{"reboot", 300}, {"shutdown", 301}, {"cancel", 302}, {"escape", 302}, {"close", 302}};
  for (const Case& c : cases) {
    rebootui::RebootDialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    if (std::string(c.how) == "escape")
      QTest::keyClick(&d, Qt::Key_Escape);
    else if (std::string(c.how) == "close")
      d.close();
    else
      testsupport::ClickButton(&d, c.how);
    EXPECT_EQ(d.result(), c.result) << c.how;
  }
  rebootui::RebootDialog d;
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  EXPECT_EQ(d.findChild<QLabel*>("label")->text(), "Reboot or Shut Down OVIN System");
  EXPECT_TRUE(d.windowTitle().isEmpty());
  Screenshot(&d, "shutdown_reboot_dialog");
}

TEST_F(RebootDialogTest, TheDialogsChoiceIsCarriedOutAndCancelEndsTheProgram) {
  plat::FakePower power;
  // Puts the fake in place of the real power interface before a button is clicked; the machine
  // running the test would otherwise get the request.
  plat::ScopedPowerForTesting scoped(&power);
  shutdowntool::ShutDownWindow window;
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(window.windowTitle(), "ShutDown");
  Screenshot(&window, "shutdown_main_window");

  // Armed before RestartNowDialog, which returns only after the dialog has been answered. Each
  // handler serves one dialog, so it is set anew for each call.
  testsupport::OnModal([](QWidget* w) { testsupport::ClickButton(w, "reboot"); });
  EXPECT_EQ(rebootui::RestartNowDialog(&window, [] { ADD_FAILURE() << "not cancelled"; }, "ShutDown"), 300);
  testsupport::OnModal([](QWidget* w) { testsupport::ClickButton(w, "shutdown"); });
  EXPECT_EQ(rebootui::RestartNowDialog(&window, [] { ADD_FAILURE() << "not cancelled"; }, "ShutDown"), 301);
  EXPECT_EQ(power.Calls(), (std::vector<std::string>{"reboot ShutDown", "poweroff ShutDown"}));

  bool cancelled = false;
  testsupport::OnModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(rebootui::RestartNowDialog(&window, [&] { cancelled = true; }, "ShutDown"), 302);
  EXPECT_TRUE(cancelled);
  // Still the two requests from above: cancelling ran the callback and added none.
  EXPECT_EQ(power.Calls().size(), 2u);
}

// The interface refuses here, so the choice leads to a second modal widget, the error box, before
// RestartNowDialog returns.
TEST_F(RebootDialogTest, ARefusedRequestShowsItsErrorBox) {
  testsupport::RefusingPower power;
  plat::ScopedPowerForTesting scoped(&power);
  QString caption;
  QString text;
  testsupport::OnModal([&](QWidget* w) {
    testsupport::ClickButton(w, "reboot");
    // Set from within the first handler, after the click, so that it catches the error box and not
    // the reboot dialog.
    testsupport::OnModal([&](QWidget* box) {
      auto* m = qobject_cast<QMessageBox*>(box);
      ASSERT_NE(m, nullptr);
      caption = m->windowTitle();
      text = m->text();
      Screenshot(m, "shutdown_error_box");
      // Closes the box; without this the call under test would go on waiting for an answer.
      m->accept();
    });
  });
  // The result tells which button was chosen, not whether the request succeeded: it is 300
  // although the reboot was refused.
  EXPECT_EQ(rebootui::RestartNowDialog(nullptr, {}, "ShutDown"), 300);
  EXPECT_EQ(power.calls, 1);
  EXPECT_EQ(caption, "Restart Now");
  EXPECT_EQ(text, QString("Error %1 - in Exit Windows with Reboot").arg(EPERM));

  // Calls the action without a dialog, as RunShutDown does for a command word. Power-off is
  // refused with EACCES and reboot with EPERM, so the text must carry the error of its own
  // request.
  const rebootui::ErrorBox off = *rebootui::DoPowerAction(rebootui::PowerAction::kPowerOff, "x");
  EXPECT_EQ(off.text, "Error " + std::to_string(EACCES) + " - in Exit Windows with Shutdown");
}

}  // namespace
