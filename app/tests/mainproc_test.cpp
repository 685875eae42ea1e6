// The engine start and stop order, the start-up timer and the Run, close and
// destroy handling, with every step replaced by a recording fake.
#include "app/mainproc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/bankovin_nt.h"
#include "common/enginelock.h"
#include "common/hostflags.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/service.h"
#include "runtime/recovery.h"
#include "testsupport/engine_recorder.h"
#include "testsupport/site_root.h"

namespace {

// No window exists behind this handle. The steps and window calls are fakes that at most compare
// it, so a non-null number is enough.
HWND const kWindow = reinterpret_cast<HWND>(0x1234);

// Engine steps and window calls share one list, so a test can check their order against each
// other. Beeps, boxes and killed timers are kept apart and do not disturb that list. The flag
// fields start at the opposite of what the tests expect, so a step that did not run shows up as a
// failure.
struct Recorder {
  std::vector<std::string> calls;
  // Flags seen by particular steps.
  bool shutDownAtInitFG = true;
  bool quietAtInitFG = false;
  bool barrierOpenAtWatchdogOn = true;
  bool barrierOpenAtNetTrans = false;
  bool shutDownAtFirstClose = false;
  bool runningAtLastClose = false;
  bool initFGResult = true;
  bool netTransResult = true;
  int attachedUsers = 0;
  // Window side.
  std::vector<std::pair<uint32_t, uint32_t>> beeps;
  std::vector<std::string> boxes;
  std::vector<int> boxAnswers;  // answers given in turn; IDOK/IDYES when used up
  // The first timer set gets id 7 and the next one 8, which lets a test tell the timer of one run
  // from that of the next.
  int nextTimerId = 7;
  std::vector<int> killedTimers;
  bool enabled = true;

  void Add(std::string s) { calls.push_back(std::move(s)); }
  // Takes the scripted answers from the front. Once they are used up it agrees, so a test of a box
  // that comes back on OK must end its list with IDCANCEL or let the cause clear up.
  int Answer(int type) {
    if (!boxAnswers.empty()) {
      const int a = boxAnswers.front();
      boxAnswers.erase(boxAnswers.begin());
      return a;
    }
    return (type & MB_YESNO) ? IDYES : IDOK;
  }
};

// Every step recording its name (and argument), the window's steps too; the
// steps below also note the flags they see, and bInitFG and InitNetTrans
// answer what the test asks for.
EngineSteps RecordingSteps(Recorder& r) {
  // The closures hold the Recorder by reference, so it must outlive the installed steps. The
  // fixture's TearDown swaps the steps out before rec_ is destroyed.
  auto record = [&r](const std::string& call) { r.Add(call); };
  EngineSteps e = enginetest::RecordingEngineSteps(record, kWindow);
  // The plain recording steps go in first and the assignments below replace some of them. A
  // replacement that belongs to the start or stop order must add its own name, or the order
  // comparisons would miss it.
  enginetest::AddRecordingWindowSteps(e, record, kWindow);
  e.bInitFG = [&r](HWND w) {
    EXPECT_EQ(w, kWindow);
    r.Add("bInitFG");
    r.shutDownAtInitFG = ShutDownInProcess;
    r.quietAtInitFG = StartUpTimeActive;
    return r.initFGResult;
  };
  // Code 5 samples the start barrier and code 2 the shutdown flag. SaveDesktop writes the same
  // shutdown field, so a test reads the value left by whichever of the two ran last.
  e.NotifySysSentinel = [&r](HWND, int code) {
    r.Add("NotifySysSentinel " + std::to_string(code));
    if (code == 5) r.barrierOpenAtWatchdogOn = SyncStart.IsOpen();
    if (code == 2) r.shutDownAtFirstClose = ShutDownInProcess;
  };
  e.InitNetTrans = [&r](HWND) {
    r.Add("InitNetTrans");
    r.barrierOpenAtNetTrans = SyncStart.IsOpen();
    return r.netTransResult;
  };
  // The running flag must still be down here, as the engine counts as running only after its video
  // has started. This is checked in every test that gets this far.
  e.StartVideo = [&r] {
    r.Add("StartVideo");
    EXPECT_FALSE(bAppRunning);
  };
  e.SaveDesktop = [&r](HWND) {
    r.Add("SaveDesktop");
    r.shutDownAtFirstClose = ShutDownInProcess;
  };
  e.DestroyChildData = [&r] {
    r.Add("DestroyChildData");
    r.runningAtLastClose = bAppRunning;
  };
  // Left out of the recorded calls: it is a question asked by the close handling, not a step of a
  // sequence.
  e.NbrOfAttachedUsers = [&r] { return r.attachedUsers; };
  return e;
}

// destroy only records its name and does not lead to the destroy handling as a real window would.
// Tests that need what follows call OnDestroyMessage themselves.
MainWindowCalls RecordingWindow(Recorder& r) {
  MainWindowCalls w;
  w.window = kWindow;
  w.destroy = [&r] { r.Add("destroy"); };
  w.minimize = [&r] { r.Add("minimize"); };
  w.setTimer = [&r](uint32_t ms) {
    r.Add("SetTimer " + std::to_string(ms));
    return r.nextTimerId++;
  };
  // Kept out of calls because a restart kills the timer of the run before. Recorded there, it
  // would make the second start one entry longer than kStartOrder.
  w.killTimer = [&r](int id) { r.killedTimers.push_back(id); };
  w.messageBox = [&r](const std::string& text, int type) {
    r.boxes.push_back(text);
    return r.Answer(type);
  };
  w.beep = [&r](uint32_t f, uint32_t ms) { r.beeps.emplace_back(f, ms); };
  w.postQuit = [&r](int code) { r.Add("quit " + std::to_string(code)); };
  w.isEnabled = [&r] { return r.enabled; };
  return w;
}

// The windowed recorder's start in the shared sequence's order: its own
// steps show as the window calls they make (no minimising unless asked for;
// the start-up timer of 4 s).
std::vector<std::string> StartOrder() {
  // Turns the shared names into what the recorder really sees: RunMinimized is dropped,
  // StartUpTimer becomes "SetTimer 4000", and the other names stay as they are.
  std::vector<std::string> out;
  for (const std::string step : kEngineStartOrder) {
    if (step == "RunMinimized") continue;
    out.push_back(step == "StartUpTimer" ? "SetTimer 4000" : step);
  }
  return out;
}
const std::vector<std::string> kStartOrder = StartOrder();
const std::vector<std::string> kStopOrder = enginetest::OrderNames(kEngineStopOrder);

// The engine state, the installed steps and the window calls are global to the program, so they
// are reset on both sides of a test. Several tests end with the engine still running and rely on
// TearDown to clear that.
class MainProcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the service stopped, Run finds nothing in its way. Tests of the service question set
    // another state themselves.
    scm_.SetState("BankOVIN", plat::SERVICE_STOPPED);
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    // The log drops a line equal to the one before it, across tests too.
    LogAppError(::testing::UnitTest::GetInstance()->current_test_info()->name(), 7);
    ResetMainProcForTesting();
    ResetEntryForTesting();
    SetEngineSteps(RecordingSteps(rec_));
    SetMainWindowCalls(RecordingWindow(rec_));
  }
  void TearDown() override {
    ResetMainProcForTesting();
    ResetEntryForTesting();
    SetEngineSteps(EngineSteps{});
  }
  void WriteIni(std::string_view text) { site_.WriteFile("C/WINNT/REDURE.INI", text); }
  // A missing log reads as empty, so a test that looks for a line fails on its own expectation and
  // not on the file access.
  std::string ErrorLog() const {
    if (!plat::FileExists(site_.Host("C/IMG/OVINERR.TXT"))) return {};
    return site_.ReadFile("C/IMG/OVINERR.TXT");
  }

  testsupport::TempSiteRoot site_;
  Recorder rec_;
  plat::FakeServiceControl scm_;
  // Declared after scm_ and so destroyed before it, which ends the override while the fake it
  // points to still exists.
  plat::ScopedServiceControlForTesting scopedScm_{&scm_};
};

TEST_F(MainProcTest, StartRunsTheStepsInTheStartOrder) {
  StartApp(kWindow);
  EXPECT_EQ(rec_.calls, kStartOrder);
  // By the first step the shutdown flag is already down and the quiet period has begun. The
  // barrier is still closed at sentinel code 5 and open by InitNetTrans, so it opens between those
  // two.
  EXPECT_FALSE(rec_.shutDownAtInitFG);
  EXPECT_TRUE(rec_.quietAtInitFG);
  EXPECT_FALSE(rec_.barrierOpenAtWatchdogOn);
  EXPECT_TRUE(rec_.barrierOpenAtNetTrans);
  EXPECT_TRUE(SyncStart.IsOpen());
  EXPECT_TRUE(bAppRunning);
  EXPECT_EQ(StartUpTimerID, 7);
}

TEST_F(MainProcTest, StopRunsTheStepsInTheStopOrder) {
  StartApp(kWindow);
  // Drops the start's entries so that the comparison sees the stop sequence alone.
  rec_.calls.clear();
  StopApp(kWindow);
  EXPECT_EQ(rec_.calls, kStopOrder);
  EXPECT_TRUE(rec_.shutDownAtFirstClose);
  // The running flag stays up until DestroyChildData has run and is down once StopApp returns.
  EXPECT_TRUE(rec_.runningAtLastClose);
  EXPECT_FALSE(SyncStart.IsOpen());
  EXPECT_FALSE(bAppRunning);
  // Stopping leaves the start-up timer to fire.
  EXPECT_TRUE(rec_.killedTimers.empty());
}

TEST_F(MainProcTest, FailedCaptureSetUpBeepsTwiceAndEndsTheProgram) {
  rec_.initFGResult = false;
  // StartApp is called directly here, without the Run command that takes the lock. The test takes
  // it by hand to show that a failed start gives it back.
  ASSERT_TRUE(AcquireEngineLock());
  StartApp(kWindow);
  // Nothing after bInitFG runs: the start breaks off at once and asks for the window to be
  // destroyed.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"bInitFG", "destroy"}));
  EXPECT_EQ(rec_.beeps, (std::vector<std::pair<uint32_t, uint32_t>>{{500, 750}, {1000, 750}}));
  EXPECT_FALSE(bAppRunning);
  EXPECT_FALSE(EngineLockIsHeld());
  // The destroy handling that follows runs no stop sequence.
  rec_.calls.clear();
  OnDestroyMessage(kWindow);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"quit 0"}));
}

TEST_F(MainProcTest, FailedNetMonitorIsLoggedAndTheStartGoesOn) {
  rec_.netTransResult = false;
  StartApp(kWindow);
  // The sequence is complete although InitNetTrans answered false, so this failure costs a log
  // line and not the start.
  EXPECT_EQ(rec_.calls, kStartOrder);
  EXPECT_TRUE(bAppRunning);
  EXPECT_NE(ErrorLog().find("  Error: Unsuccesfull start of Net Monitoring"), std::string::npos);
}

TEST_F(MainProcTest, AutoStartMinimisesAtStepNine) {
  bRunMinimized = true;
  StartApp(kWindow);
  // Gives the position of a name in the calls. A missing name gives the size of the list, which
  // cannot satisfy both neighbour checks below.
  auto at = [&](const char* name) {
    return std::find(rec_.calls.begin(), rec_.calls.end(), name) - rec_.calls.begin();
  };
  EXPECT_EQ(at("minimize"), at("RestoreDesktop") + 1);
  EXPECT_EQ(at("InitRecovery"), at("minimize") + 1);
}

TEST_F(MainProcTest, StartUpTimeComesFromTheSettings) {
  WriteIni("[Global]\r\nStartup Time=9\r\n");
  StartApp(kWindow);
  // The setting is in seconds and the timer in milliseconds: 9 becomes 9000, where the unset value
  // gives 4000.
  EXPECT_NE(std::find(rec_.calls.begin(), rec_.calls.end(), "SetTimer 9000"), rec_.calls.end());
}

TEST_F(MainProcTest, StartUpTimerEndsTheQuietPeriodAndReportsTheStart) {
  WriteIni("[Alarms]\r\nReport Power Up=1\r\n");
  StartApp(kWindow);
  ASSERT_TRUE(StartUpTimeActive);
  // Plays the timer message by hand with the id the fake gave out. The handler kills that timer,
  // clears the stored id to 0 and, with Report Power Up on, logs the start.
  StartUpTime(kWindow, 7);
  EXPECT_FALSE(StartUpTimeActive);
  EXPECT_EQ(rec_.killedTimers, std::vector<int>{7});
  EXPECT_EQ(StartUpTimerID, 0);
  EXPECT_NE(ErrorLog().find("  Status: DVR Started"), std::string::npos);
}

TEST_F(MainProcTest, TimerOfAStoppedRunStillFires) {
  WriteIni("[Alarms]\r\nReport Power Up=1\r\n");
  StartApp(kWindow);
  StopApp(kWindow);
  StartUpTime(kWindow, 7);
  EXPECT_NE(ErrorLog().find("DVR Started"), std::string::npos);
}

TEST_F(MainProcTest, NewStartCancelsTheTimerOfTheRunBefore) {
  StartApp(kWindow);
  StopApp(kWindow);
  StartApp(kWindow);
  // The first run's timer 7 outlived StopApp, and the second start kills it before it keeps the
  // new id 8.
  EXPECT_EQ(rec_.killedTimers, std::vector<int>{7});
  EXPECT_EQ(StartUpTimerID, 8);
  // The old timer, had it fired anyway, leaves the new one's id alone.
  StartUpTime(kWindow, 7);
  EXPECT_EQ(StartUpTimerID, 8);
}

TEST_F(MainProcTest, StartAndStopAlternate) {
  for (int i = 0; i < 3; ++i) {
    rec_.calls.clear();
    StartApp(kWindow);
    // Comparing the lengths is enough here, as the order has its own test. The rounds show that no
    // step is lost or doubled on a restart.
    EXPECT_EQ(rec_.calls.size(), kStartOrder.size());
    EXPECT_TRUE(SyncStart.IsOpen());
    StopApp(kWindow);
    EXPECT_FALSE(SyncStart.IsOpen());
  }
}

TEST_F(MainProcTest, EmptyStepsArePassedInTheirPlace) {
  EngineSteps e = RecordingSteps(rec_);
  // An empty InitNetTrans has no result to give. It must count as passed over and not as failed,
  // so the log may not mention Net Monitoring.
  e.InitMuxChannel = nullptr;
  e.InitNetTrans = nullptr;
  e.CloseMuxChannel = nullptr;
  SetEngineSteps(e);
  StartApp(kWindow);
  StopApp(kWindow);
  EXPECT_EQ(std::count(rec_.calls.begin(), rec_.calls.end(), "InitMuxChannel"), 0);
  EXPECT_TRUE(ErrorLog().find("Net Monitoring") == std::string::npos);
  EXPECT_FALSE(bAppRunning);
}

TEST_F(MainProcTest, RunTogglesTheEngineAndHoldsTheEngineLock) {
  OnRunCommand(kWindow);
  EXPECT_TRUE(RunChecked());
  EXPECT_TRUE(bAppRunning);
  EXPECT_TRUE(EngineLockIsHeld());
  // The same command stops a running engine and gives the lock back, without a question.
  OnRunCommand(kWindow);
  EXPECT_FALSE(RunChecked());
  EXPECT_FALSE(bAppRunning);
  EXPECT_FALSE(EngineLockIsHeld());
  EXPECT_TRUE(rec_.boxes.empty());
}

TEST_F(MainProcTest, RunWhileAnotherHostHoldsTheEngineLockAsksToStopTheService) {
  plat::FileLock other;  // another process's hold, as flock sees it
  // Shows that the lock can be had before the rival takes it. The service is stopped in this test,
  // so the boxes below come from the lock alone.
  ASSERT_TRUE(AcquireEngineLock());
  ReleaseEngineLock();
  ASSERT_EQ(other.Lock(EngineLockPath(), 0), plat::FileLock::Result::kLocked);
  // OK tests again and meets the same hold, which brings the second box. Cancel then gives up
  // without a single engine step.
  rec_.boxAnswers = {IDOK, IDCANCEL};
  OnRunCommand(kWindow);
  EXPECT_EQ(rec_.boxes, (std::vector<std::string>{"Stop OVIN Video Service to continue.",
                                                   "Stop OVIN Video Service to continue."}));
  EXPECT_FALSE(RunChecked());
  EXPECT_FALSE(bAppRunning);
  EXPECT_TRUE(rec_.calls.empty());

  // The other host has stopped: OK tests again and the engine starts.
  rec_.boxes.clear();
  rec_.boxAnswers = {};
  other.Unlock();
  OnRunCommand(kWindow);
  EXPECT_TRUE(rec_.boxes.empty());
  EXPECT_TRUE(bAppRunning);
  StopApp(kWindow);
}

TEST_F(MainProcTest, RunWhileTheServiceRunsRepeatsTheBoxUntilCancel) {
  // None of these four states is a full stop, so the pending and paused ones hold Run back just
  // like the running one.
  for (uint32_t state : {plat::SERVICE_RUNNING, plat::SERVICE_START_PENDING,
                         plat::SERVICE_STOP_PENDING, plat::SERVICE_PAUSED}) {
    scm_.SetState("BankOVIN", state);
    rec_.boxes.clear();
    rec_.boxAnswers = {IDOK, IDCANCEL};
    OnRunCommand(kWindow);
    EXPECT_EQ(rec_.boxes.size(), 2u) << state;
    EXPECT_FALSE(RunChecked());
    EXPECT_FALSE(bAppRunning);
    EXPECT_FALSE(EngineLockIsHeld());
    EXPECT_TRUE(rec_.calls.empty());
  }
}

TEST_F(MainProcTest, RunStartsOnceTheServiceHasStopped) {
  // Three queries take the three states in turn: running and stop pending bring one box each, and
  // stopped lets the engine start without a third.
  scm_.ScriptStates("BankOVIN", {plat::SERVICE_RUNNING, plat::SERVICE_STOP_PENDING,
                                 plat::SERVICE_STOPPED});
  rec_.boxAnswers = {IDOK, IDOK};
  OnRunCommand(kWindow);
  EXPECT_EQ(rec_.boxes, (std::vector<std::string>{"Stop OVIN Video Service to continue.",
                                                   "Stop OVIN Video Service to continue."}));
  EXPECT_EQ(rec_.calls, kStartOrder);
  EXPECT_TRUE(RunChecked());
}

TEST_F(MainProcTest, RunOnAUnitWithoutTheServiceLogsAndStarts) {
  // A service that is not installed cannot hold the engine. The failed open is logged and the
  // start goes ahead.
  scm_.Remove("BankOVIN");
  OnRunCommand(kWindow);
  EXPECT_NE(ErrorLog().find("  Error: Error 1060 In OpenService"), std::string::npos);
  EXPECT_TRUE(bAppRunning);
  StopApp(kWindow);
}

TEST_F(MainProcTest, ServiceManagerOutOfReachCountsAsStopped) {
  WriteIni("[OvinBank]\r\nService Name=VideoRec\r\n");
  // BankOVIN itself is stopped by SetUp, so a true answer proves that the name was taken from the
  // settings.
  scm_.SetState("VideoRec", plat::SERVICE_RUNNING);
  EXPECT_TRUE(IsOvinServiceRunningNow());
  scm_.FailNext(plat::FakeServiceControl::Call::kManager, plat::ERROR_DATABASE_DOES_NOT_EXIST);
  EXPECT_FALSE(IsOvinServiceRunningNow());
  EXPECT_NE(ErrorLog().find("Error 1065 In OpenScManager"), std::string::npos);
}

TEST_F(MainProcTest, IdleDestroyWhileTheServiceRunsAnswersBeforeTheReminder) {
  scm_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  bool answered = false;
  MainWindowCalls w = RecordingWindow(rec_);
  w.messageBox = [&](const std::string& text, int) {
    // The message box would keep the sender of the destroy waiting until the operator reacts, so
    // the answer must have gone out before it opens.
    EXPECT_TRUE(answered) << "the sender still waits while the box is up";
    rec_.boxes.push_back(text);
    return IDOK;
  };
  SetMainWindowCalls(w);
  OnDestroyMessage(kWindow, [&] { answered = true; });
  EXPECT_EQ(rec_.boxes, std::vector<std::string>{
                            "You will need to restart OVIN Service for changes to take effect"});
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"quit 0"});
}

TEST_F(MainProcTest, ExitDestroysWithoutQuestions) {
  StartApp(kWindow);
  rec_.calls.clear();
  OnExitCommand(kWindow);
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"destroy"});
  EXPECT_TRUE(rec_.boxes.empty());
  rec_.calls.clear();
  // Stands in for the destroy message that the fake window does not send. The engine is still
  // running, so the stop sequence comes first and the quit last.
  OnDestroyMessage(kWindow);
  std::vector<std::string> expected = kStopOrder;
  expected.push_back("quit 0");
  EXPECT_EQ(rec_.calls, expected);
}

TEST_F(MainProcTest, CloseAsksEachQuestionInTurn) {
  rec_.attachedUsers = 2;
  StartApp(kWindow);
  rec_.calls.clear();
  // Yes to the users question leads on to the capture question, and No there keeps the engine
  // running. In the next round No to the first question ends it after one box.
  rec_.boxAnswers = {IDYES, IDNO};
  EXPECT_FALSE(OnCloseMessage(kWindow));
  ASSERT_EQ(rec_.boxes.size(), 2u);
  EXPECT_EQ(rec_.boxes[0],
            "There are 2 attached users. Shutting down will disconnect them. Continue to shut "
            "down HVX?");
  EXPECT_EQ(rec_.boxes[1],
            "Closing the application will stop all image capture. Are you sure you want to "
            "continue to shut down HVX?");
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_TRUE(bAppRunning);

  rec_.boxes.clear();
  rec_.boxAnswers = {IDNO};
  EXPECT_FALSE(OnCloseMessage(kWindow));
  EXPECT_EQ(rec_.boxes.size(), 1u);

  // The scripted answers are used up, so both questions are now answered Yes.
  rec_.boxes.clear();
  EXPECT_TRUE(OnCloseMessage(kWindow));
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"destroy"});
  StopApp(kWindow);
}

TEST_F(MainProcTest, CloseSkipsTheCaptureQuestionWhileADialogIsOpen) {
  CheckingStorageFlag = true;
  StartApp(kWindow);
  // A disabled main window means a dialog is open over it. That leaves out the capture question,
  // and with no attached users only the cleanup one remains.
  rec_.enabled = false;
  EXPECT_TRUE(OnCloseMessage(kWindow));
  EXPECT_EQ(rec_.boxes,
            std::vector<std::string>{"Currently doing disk cleanup. Continue to shut down HVX?"});
  StopApp(kWindow);
}

TEST_F(MainProcTest, CloseWithoutConfirmationDestroysAtOnce) {
  WriteIni("[Global]\r\nConfirm Close=0\r\n");
  rec_.attachedUsers = 3;
  StartApp(kWindow);
  rec_.calls.clear();
  EXPECT_TRUE(OnCloseMessage(kWindow));
  EXPECT_TRUE(rec_.boxes.empty());
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"destroy"});
  StopApp(kWindow);
}

TEST_F(MainProcTest, EndOfSessionStopsOnceAndTheDestroyAfterItDoesNotStopAgain) {
  StartApp(kWindow);
  rec_.calls.clear();
  OnEndSession(kWindow);
  EXPECT_EQ(rec_.calls, kStopOrder);
  EXPECT_NE(ErrorLog().find("  Status: End of Windows Session"), std::string::npos);
  rec_.calls.clear();
  bool answered = false;
  // The engine is already stopped, so the handler goes straight to the quit, yet it must still
  // answer its sender.
  OnDestroyMessage(kWindow, [&] { answered = true; });
  EXPECT_EQ(rec_.calls, std::vector<std::string>{"quit 0"});
  EXPECT_TRUE(answered);
}

}  // namespace
