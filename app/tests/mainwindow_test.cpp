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
#include <QStatusBar>
#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "app/operatormenu.h"
#include "app/qt/passworddlg.h"
#include "app/skin.h"
#include "app/statusline.h"
#include "common/hosthooks.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/window.h"
#include "runtime/recovery.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"
#include "testsupport/wait.h"

namespace {

// ASSERT_TRUE ends just this helper when it fails: the calling test is marked as failed but still
// runs its remaining checks, so a picture that can't be written hides no other result.
void SaveScreenshot(QWidget& w, const char* name) {
  ASSERT_TRUE(testsupport::SaveScreenshot(w, name)) << name;
}

// The window with one of its menus dropped down (and the submenu at an entry
// of it, when given), drawn into one picture.
void SaveMenuScreenshot(MainWindow& w, const char* name, int popup = 0, int submenu = -1) {
  ASSERT_TRUE(testsupport::SaveMenuScreenshot(w, popup, name, submenu)) << name;
}

// Collects the command ids in drawing order, so a test can compare a whole menu bar with one list.
// It goes one submenu deep: for a popup inside a popup it takes the ids of the inner items and not
// that of the entry that opens them.
std::vector<int> MenuIds(const MainWindow& w) {
  std::vector<int> ids;
  for (QAction* top : w.menuBar()->actions()) {
    if (top->menu() == nullptr) continue;
    for (QAction* a : top->menu()->actions()) {
      if (a->isSeparator()) continue;
      if (a->menu() != nullptr) {
        // Inner items are not filtered for separators. An action without data would add 0 here,
        // because an empty QVariant converts to 0.
        for (QAction* b : a->menu()->actions()) ids.push_back(b->data().toInt());
        continue;
      }
      ids.push_back(a->data().toInt());
    }
  }
  return ids;
}

// The main window, the menus, the status line and the engine steps keep their state in globals, so
// each test starts from the resets in SetUp and gives the globals back in TearDown.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because Qt needs a QApplication before the first widget is made.
    testsupport::OffscreenApp();
    // Stopped is the state in which Run may start the engine. Tests that want the service's boxes
    // switch it to running themselves.
    scm_.SetState("BankOVIN", plat::SERVICE_STOPPED);
    ResetMainProcForTesting();
    ResetEntryForTesting();
    ResetOperatorMenuForTesting();
    ResetStatusLineForTesting();
    ResetSkinForTesting();
    // No engine module runs in these tests: every step only counts.
    EngineSteps e;
    // These steps capture the fixture and are stored in a global, so they must be taken out again
    // before the fixture dies; TearDown does that with an empty EngineSteps. Returning true
    // reports a successful start.
    e.bInitFG = [this](HWND) {
      ++starts_;
      return true;
    };
    e.CloseRecovery = [this](HWND) { ++stops_; };
    SetEngineSteps(e);
    // Starts the log empty, so text a test finds there was written during that test. The .keep
    // file below brings the folder into being, so that it can become the current directory.
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    LogAppError(::testing::UnitTest::GetInstance()->current_test_info()->name(), 7);
  }
  void TearDown() override {
    ResetMainProcForTesting();
    ResetEntryForTesting();
    ResetOperatorMenuForTesting();
    ResetSkinForTesting();
    // Drops the counting lambdas while the fixture they point to still exists.
    SetEngineSteps(EngineSteps{});
  }

  testsupport::TempSiteRoot site_;
  plat::FakeServiceControl scm_;
  // Declared after scm_, so it is destroyed first and the fake service is still there when the
  // scope ends.
  plat::ScopedServiceControlForTesting scopedScm_{&scm_};
  // Calls to the start and stop steps. Comparing both shows whether a command reached the engine
  // at all, and whether it did so more than once.
  int starts_ = 0;
  int stops_ = 0;
};

// Follows one window from the entry menu to the operator menu, checking the menu bar that Qt
// really holds and not just the model's tables. The two settings in the file give the HVX32 in the
// title.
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
  // Written as plain numbers, so a changed id constant fails here. The same list is expected of
  // the model's table in the operator menu tests, which ties the drawn menu to the model.
  EXPECT_EQ(MenuIds(w), (std::vector<int>{51698, 51683, 51701, 51703, 51716, 51715, 210, 189,
                                          51723, 51780, 51773, 51735, 51736, 51737, 51738, 51710,
                                          51726, 51777, 51778, 51781, 51704, 51697, 51702, 51734,
                                          51708, 51709, 900}));
  // An assertion and not an expectation, because the next lines use the pointer.
  ASSERT_NE(w.RunAction(), nullptr);
  EXPECT_TRUE(w.RunAction()->isCheckable());
  EXPECT_FALSE(w.RunAction()->isChecked());
  SaveMenuScreenshot(w, "main-window-operator-menu.png");
  const char* names[] = {"operation", "window", "config", "status", "help"};
  // The index is the popup's place in the menu bar, so the names must stay in menu order. The
  // string built for each file name lives until the call has returned, which keeps its c_str()
  // valid.
  for (int i = 0; i < 5; ++i)
    SaveMenuScreenshot(w, (std::string("main-window-menu-") + names[i] + ".png").c_str(), i);
  // Popup 1 is dropped down together with the submenu at its entry 3.
  SaveMenuScreenshot(w, "main-window-menu-images-in-each-row.png", 1, 3);
  EXPECT_EQ(w.ActionOf(IDM_RUN)->statusTip().toStdString(), "Start Bank OVIN Application");
  EXPECT_EQ(w.ActionOf(IDM_SKIN)->statusTip().toStdString(), "Setup Custom Skin for Application");
  EXPECT_TRUE(w.ActionOf(IDM_EXIT)->statusTip().isEmpty());
}

// With XPE Limit=1 one help item is missing from both menus and Configuration stands directly
// after Restore Defaults. The second half clicks items and compares the mark on screen with the
// key in the settings file.
TEST_F(MainWindowTest, LimitedMenusAndCheckMarksDrawnFromTheModel) {
  site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nXPE Limit=1\r\n[OvinComm]\r\nDisp Mux=1\r\n"
                                        "[OvinVideo]\r\nDisplay Format=7\r\n");
  MainWindow w(nullptr, {});
  w.show();
  EXPECT_EQ(w.ActionOf(IDM_HELP_USE), nullptr);
  OpenOperatorMenu();
  QApplication::processEvents();
  // Asked again because opening the operator menu loads other entries: the limit has to be applied
  // to each menu.
  EXPECT_EQ(w.ActionOf(IDM_HELP_USE), nullptr);
  const std::vector<int> ids = MenuIds(w);
  auto at = std::find(ids.begin(), ids.end(), IDM_RESTORE_DEFAULTS);
  ASSERT_NE(at, ids.end());
  EXPECT_EQ(*(at + 1), IDM_CONFIGURATION);
  EXPECT_TRUE(w.ActionOf(IDM_SHOW_MUX)->isChecked());
  // The file says 7, which has no item of its own and falls to six images in a row.
  EXPECT_TRUE(w.ActionOf(IDM_ROW_6)->isChecked());
  SaveMenuScreenshot(w, "main-window-menu-config-limited.png", 2);

  // A click: Qt flips the item first, the model decides, the mark follows it.
  w.ActionOf(IDM_LARGE_SIZE)->trigger();
  EXPECT_TRUE(w.ActionOf(IDM_LARGE_SIZE)->isChecked());
  // The first click finds no key, writes 1 and checks the item; the second writes 0 and clears it.
  // The file is read straight after each click, so the write can't be put off until exit.
  EXPECT_EQ(GetPrivateProfileString("OvinVideo", "Large Bitmap", "", "REDURE.INI"), "1");
  w.ActionOf(IDM_LARGE_SIZE)->trigger();
  EXPECT_FALSE(w.ActionOf(IDM_LARGE_SIZE)->isChecked());
  EXPECT_EQ(GetPrivateProfileString("OvinVideo", "Large Bitmap", "", "REDURE.INI"), "0");
  w.ActionOf(IDM_ROW_2)->trigger();
  EXPECT_TRUE(w.ActionOf(IDM_ROW_2)->isChecked());
  // The images-in-each-row items exclude each other, so choosing two has to take the mark off six.
  EXPECT_FALSE(w.ActionOf(IDM_ROW_6)->isChecked());
  // Qt's own flip of a plain checkable item would clear the mark here, so it has to be set again
  // from the model.
  w.ActionOf(IDM_ROW_2)->trigger();  // a checked item chosen again stays checked
  EXPECT_TRUE(w.ActionOf(IDM_ROW_2)->isChecked());
  // The test's own settings file had no such key, so the program has added it by this point.
  EXPECT_EQ(GetPrivateProfileString("Global", "HVX Version", "", "REDURE.INI"), "OVIN HVX V11.06.4");
}

// The timer takes a plain function that can't capture a fixture, so the count lives at namespace
// level. It is atomic so that it holds whichever thread runs the callback.
std::atomic<int> gEngineTicks{0};
void CountEngineTick(HWND, uint32_t) { ++gEngineTicks; }

// The engine's timers (the multiplexer's reply timer, the timed
// diagnostics) and boxes work in the windowed recorder, and go with it.
TEST_F(MainWindowTest, TheWindowRunsTheEnginesTimersAndBoxes) {
  // The counter outlives a test, so it is set back before use.
  gEngineTicks = 0;
  {
    // The window is never shown in this test: existing is enough for the timers to work. The inner
    // block ends its life before the last check.
    auto w = std::make_unique<MainWindow>(nullptr, std::vector<std::string>{});
    ASSERT_TRUE(HostSetTimer(nullptr, 1, 20, &CountEngineTick));
    // Leaves as soon as three ticks have come, and gives up after 500 rounds of 10 ms, about five
    // seconds, so a dead timer fails the test and doesn't hang it.
    for (int i = 0; i < 500 && gEngineTicks < 3; ++i) {
      QApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(gEngineTicks.load(), 3);
    HostKillTimer(nullptr, 1);
    // The count is taken after the kill, so ticks that came before it don't matter; a later one
    // would change the number during the pause.
    const int after = gEngineTicks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gEngineTicks.load(), after);
    // A box never holds up the engine thread that raised it; its text is logged.
    int answer = 0;
    // This thread sits in join and runs no events meanwhile, so a box that waited for the GUI
    // thread would hang here. The join also makes the plain int safe to read afterwards.
    std::thread([&] { answer = HostMessageBox(nullptr, "Ovin Mux Not Responding", "Message", 0); }).join();
    EXPECT_EQ(answer, 1);
    QApplication::processEvents();
    EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("Ovin Mux Not Responding"), std::string::npos);
  }
  // The window is gone: so are the timers.
  EXPECT_FALSE(HostSetTimer(nullptr, 1, 20, &CountEngineTick));
}

// Texts from worker threads are posted to the window and appear when its event loop runs. The test
// goes through that hand-over, the two indicator texts, the clearing by ticks, a worker that posts
// without pause, and a post after the window has gone.
TEST_F(MainWindowTest, StatusLineAndIndicatorFromOtherThreads) {
  site_.WriteFile("C/WINNT/REDURE.INI", "[OvinFile]\r\nClean Storage Active=1\r\n");
  auto w = std::make_unique<MainWindow>(nullptr, std::vector<std::string>{});
  w->show();
  OpenOperatorMenu();
  QApplication::processEvents();
  ASSERT_NE(w->StatusLine(), nullptr);
  EXPECT_EQ(w->StatusLine()->objectName().toStdString(), "idc_1000");
  // The idle indicator holds three blanks and not an empty text, which is why the later check
  // trims before comparing.
  EXPECT_EQ(w->StorageIndicator()->text().toStdString(), "   ");
  EXPECT_FALSE(w->StorageIndicator()->isEnabled());
  EXPECT_EQ(w->menuBar()->cornerWidget(Qt::TopRightCorner), w->StorageIndicator());

  // A worker's text returns at once while the GUI thread is busy (here: this
  // thread waits for the worker), and shows once the loop runs.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    UpdateStatusWnd("Drive D: Full");
    ShowCheckImageStorage(true);
    returned = true;
  });
  testsupport::WaitUntil([&] { return returned.load(); }, 10000);
  worker.join();
  EXPECT_TRUE(returned);
  // Still empty although the worker has finished: the text is waiting in the queue for the
  // processEvents call below.
  EXPECT_EQ(w->StatusLine()->text().toStdString(), "");
  QApplication::processEvents();
  EXPECT_EQ(w->StatusLine()->text().toStdString(), "Drive D: Full");
  EXPECT_EQ(w->StorageIndicator()->text().toStdString(), "Checking Storage - Internal");
  EXPECT_TRUE(w->StorageIndicator()->isEnabled());
  SaveScreenshot(*w, "main-window-status-line.png");

  // Emptying the file while the window is open shows that the setting is read at each call, not
  // kept from the start: the same call now gives the shorter text.
  site_.WriteFile("C/WINNT/REDURE.INI", "");
  std::thread([] { ShowCheckImageStorage(true); }).join();
  QApplication::processEvents();
  EXPECT_EQ(w->StorageIndicator()->text().toStdString(), "Checking Storage");
  std::thread([] { ShowCheckImageStorage(false); }).join();
  QApplication::processEvents();
  EXPECT_EQ(w->StorageIndicator()->text().trimmed().toStdString(), "");

  // The one-second timer clears the text at its sixth tick.
  for (int i = 0; i < 5; ++i) OneSecondTimer();
  EXPECT_EQ(w->StatusLine()->text().toStdString(), "Drive D: Full");
  // The ticks are called by hand on the GUI thread, so no real seconds pass and the label changes
  // without a run of the event loop.
  OneSecondTimer();
  EXPECT_EQ(w->StatusLine()->text().toStdString(), "");

  // A stop that joins a worker still posting never hangs, and posts made
  // after the window has gone are dropped.
  std::atomic<bool> stop{false};
  std::atomic<int> posts{0};
  std::thread poster([&] {
    while (!stop) {
      UpdateStatusWnd("busy");
      // Counted after the post has returned, so ten counted means ten complete posts.
      ++posts;
    }
  });
  // Stop it while it is posting: after it has posted, however slowly a loaded
  // machine lets the thread start.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return posts.load() >= 10; }, 10000));
  stop = true;
  // Joined before the events run, so that no new post can arrive while the queue is emptied.
  poster.join();
  QApplication::processEvents();
  EXPECT_EQ(w->StatusLine()->text().toStdString(), "busy");
  w.reset();
  std::thread([] { UpdateStatusWnd("after"); }).join();
  QApplication::processEvents();
  // Read from the model, since the label went with the window. It is still busy, so the late text
  // changed nothing.
  EXPECT_EQ(StatusLineText(), "busy");
}

// Qt flips the mark at the click, before the program knows whether the engine will start. The
// three clicks cover a refused start, a start and a stop, and the mark must match the engine after
// each.
TEST_F(MainWindowTest, RunCheckMarkFollowsTheEngineNotTheClick) {
  MainWindow w(nullptr, {});
  w.show();
  OpenOperatorMenu();
  std::vector<std::string> boxes;
  // Begins with the calls in force and replaces the box alone, so that the others, such as
  // menuChanged, go on working.
  MainWindowCalls calls = GetMainWindowCalls();
  calls.messageBox = [&](const std::string& text, int) {
    boxes.push_back(text);
    return IDCANCEL;
  };
  SetMainWindowCalls(calls);

  scm_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  w.RunAction()->trigger();  // Qt checks the item before the command runs
  EXPECT_EQ(boxes, std::vector<std::string>{"Stop OVIN Video Service to continue."});
  // The refusal starts nothing, so the mark Qt has just set must be taken off again.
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

// Object names are the control numbers as text; 1 and 9 are the Windows ids of the OK and Help
// buttons.
TEST_F(MainWindowTest, PasswordDialog) {
  PasswordDialog d;
  d.show();
  QApplication::processEvents();
  EXPECT_EQ(d.windowTitle().toStdString(), "OVIN System Access Password");
  EXPECT_EQ(d.PasswordBox()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.PasswordBox()->objectName().toStdString(), "172");
  auto* help = d.findChild<QPushButton*>("9");
  ASSERT_NE(help, nullptr);
  // Means something only after show(): before that, no child of the dialog counts as visible.
  EXPECT_FALSE(help->isVisible());
  d.PasswordBox()->setText("not the password");
  SaveScreenshot(d, "password-dialog.png");
  auto* ok = d.findChild<QPushButton*>("1");
  ASSERT_NE(ok, nullptr);
  ok->click();
  // 0 is QDialog::Rejected, so a wrong password does not end in an accepted dialog.
  EXPECT_EQ(d.result(), 0);
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("GUI Interface Startup"), std::string::npos);
}

// Another thread plays the other program and finds the window by its class name. The owner is
// declared outside the inner block, so the window goes first and the class is unregistered last.
TEST_F(MainWindowTest, ExitSentByAnotherProgramStopsTheEngineAndEndsTheWindow) {
  plat::WindowClassOwner owner;
  ASSERT_EQ(owner.Register(lpszAppName), plat::WindowResult::kOk);
  {
    MainWindow w(&owner, {"VRIN_QUAL"});
    w.show();
    w.FinishCreation();
    // The posted Run starts the engine once the loop runs.
    for (int i = 0; i < 100 && !bAppRunning; ++i) QApplication::processEvents();
    // The loop above stops after 100 rounds, so an engine that never starts ends the test here.
    ASSERT_TRUE(bAppRunning);
    EXPECT_EQ(CurrentMenu(), MenuKind::kOperator);
    EXPECT_FALSE(bRunMinimized);

    // Stands at -1 until the send has returned, then holds its result code.
    std::atomic<int> sent{-1};
    // The send waits for its answer, and the answer needs this thread's event loop. Sending from
    // here would block the loop that has to reply, hence the second thread.
    std::thread sender([&] {
      int64_t result = 0;
      sent = static_cast<int>(plat::SendWindowMessage(lpszAppName, plat::WM_COMMAND, IDM_EXIT, 0,
                                                      plat::kDefaultSendTimeoutMs, &result));
    });
    testsupport::ProcessEventsUntil([&] { return sent != -1; }, 30000);
    sender.join();
    EXPECT_EQ(sent, static_cast<int>(plat::WindowResult::kOk));
    EXPECT_TRUE(w.Destroyed());
    EXPECT_FALSE(bAppRunning);
    EXPECT_EQ(stops_, 1);
  }
  owner.Unregister();
}

// Closing while the service runs raises a reminder box that may stay open for long. The program
// that asked for the close must not be kept waiting by it, so the answer has to go out first.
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
    // Were the answer sent only after the box had closed, this wait would end with no result or
    // with a failed one, and the flag would stay false.
    calls.messageBox = [&](const std::string& text, int) {
      // The box waits for its operator; the sender must have its answer by
      // now without anyone clicking.
      testsupport::WaitUntil([&] { return sent != -1; }, 30000, std::chrono::milliseconds(10));
      answeredBeforeBox = sent == static_cast<int>(plat::WindowResult::kOk);
      boxes.push_back(text);
      return IDOK;
    };
    SetMainWindowCalls(calls);

    std::thread sender([&] {
      sent = static_cast<int>(plat::SendWindowMessage(lpszAppName, plat::WM_DESTROY, 0, 0,
                                                      plat::kDefaultSendTimeoutMs, nullptr));
    });
    // Waits for the destroyed window and not for the answer, because the box still has to run
    // after the answer is out.
    testsupport::ProcessEventsUntil([&] { return w.Destroyed(); }, 30000);
    sender.join();
    EXPECT_TRUE(answeredBeforeBox);
    EXPECT_EQ(boxes, std::vector<std::string>{
                         "You will need to restart OVIN Service for changes to take effect"});
    // The engine was never started here, so closing must not call its stop step.
    EXPECT_EQ(stops_, 0);
  }
  owner.Unregister();
}

}  // namespace
