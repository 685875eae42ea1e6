// The main window on Qt, offscreen: its two menus (with screenshots written
// to <build>/screenshots/), the Run check mark kept by the model, the password
// dialog, and an Exit sent by another program through the window class.
#include "app/qt/mainwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "app/qt/passworddlg.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/window.h"
#include "runtime/recovery.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"

// Qt's font set-up on the offscreen platform goes through fontconfig, which
// keeps a few blocks of its own past the end of the program; they are not
// this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

QApplication* App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "app_mainwindow_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

void SaveScreenshot(QWidget& w, const char* name) {
  ASSERT_TRUE(testsupport::SaveScreenshot(w, name)) << name;
}

// The window with its File menu dropped down, drawn into one picture.
void SaveMenuScreenshot(MainWindow& w, const char* name) {
  ASSERT_TRUE(testsupport::SaveMenuScreenshot(w, 0, name)) << name;
}

std::vector<int> MenuIds(const MainWindow& w) {
  std::vector<int> ids;
  for (QAction* top : w.menuBar()->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* a : top->menu()->actions())
      if (!a->isSeparator()) ids.push_back(a->data().toInt());
  }
  return ids;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    scm_.SetState("BankOVIN", plat::SERVICE_STOPPED);
    ResetMainProcForTesting();
    ResetEntryForTesting();
    // No engine module runs in these tests: every step only counts.
    EngineSteps e;
    e.bInitFG = [this](HWND) {
      ++starts_;
      return true;
    };
    e.CloseRecovery = [this](HWND) { ++stops_; };
    SetEngineSteps(e);
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    LogAppError(::testing::UnitTest::GetInstance()->current_test_info()->name(), 7);
  }
  void TearDown() override {
    ResetMainProcForTesting();
    ResetEntryForTesting();
    SetEngineSteps(EngineSteps{});
  }

  testsupport::TempSiteRoot site_;
  plat::FakeServiceControl scm_;
  plat::ScopedServiceControlForTesting scopedScm_{&scm_};
  int starts_ = 0;
  int stops_ = 0;
};

TEST_F(MainWindowTest, EntryAndOperatorMenus) {
  site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\n");
  MainWindow w(nullptr, {});
  w.show();
  w.FinishCreation();
  QApplication::processEvents();
  EXPECT_EQ(w.windowTitle().toStdString(), "OVIN XP Application - HVX32");
  EXPECT_EQ(w.menuBar()->objectName().toStdString(), "EntryMenu");
  EXPECT_EQ(MenuIds(w), (std::vector<int>{IDM_PASSWORD, IDM_EXIT, IDM_HELP_TOPICS, IDM_HELP_USE,
                                          IDM_ABOUT}));
  SaveMenuScreenshot(w, "main-window-entry-menu.png");

  OpenOperatorMenu();
  QApplication::processEvents();
  EXPECT_EQ(w.menuBar()->objectName().toStdString(), "BankOVIN_QZ");
  EXPECT_EQ(MenuIds(w), (std::vector<int>{IDM_RUN, IDM_EXIT, IDM_HELP_TOPICS, IDM_HELP_USE,
                                          IDM_ABOUT}));
  ASSERT_NE(w.RunAction(), nullptr);
  EXPECT_TRUE(w.RunAction()->isCheckable());
  EXPECT_FALSE(w.RunAction()->isChecked());
  SaveMenuScreenshot(w, "main-window-operator-menu.png");
}

TEST_F(MainWindowTest, RunCheckMarkFollowsTheEngineNotTheClick) {
  MainWindow w(nullptr, {});
  w.show();
  OpenOperatorMenu();
  std::vector<std::string> boxes;
  MainWindowCalls calls = GetMainWindowCalls();
  calls.messageBox = [&](const std::string& text, int) {
    boxes.push_back(text);
    return IDCANCEL;
  };
  SetMainWindowCalls(calls);

  scm_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  w.RunAction()->trigger();  // Qt checks the item before the command runs
  EXPECT_EQ(boxes, std::vector<std::string>{"Stop OVIN Video Service to continue."});
  EXPECT_FALSE(w.RunAction()->isChecked());
  EXPECT_EQ(starts_, 0);

  scm_.SetState("BankOVIN", plat::SERVICE_STOPPED);
  w.RunAction()->trigger();
  EXPECT_TRUE(w.RunAction()->isChecked());
  EXPECT_EQ(starts_, 1);
  w.RunAction()->trigger();
  EXPECT_FALSE(w.RunAction()->isChecked());
  EXPECT_EQ(stops_, 1);
}

TEST_F(MainWindowTest, PasswordDialog) {
  PasswordDialog d;
  d.show();
  QApplication::processEvents();
  EXPECT_EQ(d.windowTitle().toStdString(), "OVIN System Access Password");
  EXPECT_EQ(d.PasswordBox()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.PasswordBox()->objectName().toStdString(), "172");
  auto* help = d.findChild<QPushButton*>("9");
  ASSERT_NE(help, nullptr);
  EXPECT_FALSE(help->isVisible());
  d.PasswordBox()->setText("not the password");
  SaveScreenshot(d, "password-dialog.png");
  auto* ok = d.findChild<QPushButton*>("1");
  ASSERT_NE(ok, nullptr);
  ok->click();
  EXPECT_EQ(d.result(), 0);
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("GUI Interface Startup"), std::string::npos);
}

TEST_F(MainWindowTest, ExitSentByAnotherProgramStopsTheEngineAndEndsTheWindow) {
  plat::WindowClassOwner owner;
  ASSERT_EQ(owner.Register(lpszAppName), plat::WindowResult::kOk);
  {
    MainWindow w(&owner, {"VRIN_QUAL"});
    w.show();
    w.FinishCreation();
    // The posted Run starts the engine once the loop runs.
    for (int i = 0; i < 100 && !bAppRunning; ++i) QApplication::processEvents();
    ASSERT_TRUE(bAppRunning);
    EXPECT_EQ(CurrentMenu(), MenuKind::kOperator);
    EXPECT_FALSE(bRunMinimized);

    std::atomic<int> sent{-1};
    std::thread sender([&] {
      int64_t result = 0;
      sent = static_cast<int>(plat::SendWindowMessage(lpszAppName, plat::WM_COMMAND, IDM_EXIT, 0,
                                                      plat::kDefaultSendTimeoutMs, &result));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sent == -1 && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    EXPECT_EQ(sent, static_cast<int>(plat::WindowResult::kOk));
    EXPECT_TRUE(w.Destroyed());
    EXPECT_FALSE(bAppRunning);
    EXPECT_EQ(stops_, 1);
  }
  owner.Unregister();
}

TEST_F(MainWindowTest, DestroySentToTheIdleWindowIsAnsweredBeforeTheServiceReminder) {
  scm_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  plat::WindowClassOwner owner;
  ASSERT_EQ(owner.Register(lpszAppName), plat::WindowResult::kOk);
  {
    MainWindow w(&owner, {});
    w.show();
    std::atomic<int> sent{-1};
    bool answeredBeforeBox = false;
    std::vector<std::string> boxes;
    MainWindowCalls calls = GetMainWindowCalls();
    calls.messageBox = [&](const std::string& text, int) {
      // The box waits for its operator; the sender must have its answer by
      // now without anyone clicking.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (sent == -1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      answeredBeforeBox = sent == static_cast<int>(plat::WindowResult::kOk);
      boxes.push_back(text);
      return IDOK;
    };
    SetMainWindowCalls(calls);

    std::thread sender([&] {
      sent = static_cast<int>(plat::SendWindowMessage(lpszAppName, plat::WM_DESTROY, 0, 0,
                                                      plat::kDefaultSendTimeoutMs, nullptr));
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!w.Destroyed() && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    sender.join();
    EXPECT_TRUE(answeredBeforeBox);
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "You will need to restart OVIN Service for changes to take effect"});
    EXPECT_EQ(stops_, 0);
  }
  owner.Unregister();
}

}  // namespace
