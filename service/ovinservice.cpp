/*
 * Assembles the table of engine steps, the modules' own plus those specific to the service, and
 * runs it through the engine sequence for a start and again for a stop. Both calls share one
 * static state, whose flags tell the stop how far the start got. Some steps lock that state
 * themselves, so its mutex is released before the sequence runs. A table set by a test replaces
 * the whole one until the reset.
 */
#include "service/ovinservice.h"

#include <mutex>

#include "capture/hc_video.h"
#include "capture/imageview.h"
#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "common/mainini.h"
#include "common/version.h"
#include "imagestore/diskusage.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {

constexpr char kDefaultCurrentDirectory[] = "C:\\BankOVIN_NT\\";
constexpr size_t kCurrentDirectoryMax = 119;
constexpr int kDefaultStartupSeconds = 4;

struct OvinServiceState {
  std::mutex mu;  // guards the fields below
  bool testSteps = false;
  EngineSteps steps;
  bool started = false;       // the whole start ran
  bool recoveryOpen = false;  // the recovery log was started
  int directoryError = 0;     // errno of a failed change of the working folder
  std::string directory;
  // The end of the start-up quiet period. Touched only by the start and the
  // stop, which never overlap.
  plat::Worker startUpTimer;
};

OvinServiceState& S() {
  static OvinServiceState state;
  return state;
}

// The wait is read in seconds: 4 becomes 4000 ms, and zero or a negative value becomes no wait. A
// stop during the wait returns before the flag is cleared or the power-up entry is written.
void StartUpTimerThread(plat::Worker& self) {
  const int seconds =
      GetPrivateProfileInt("Global", "Startup Time", kDefaultStartupSeconds, kIni);
  const uint32_t ms = seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0u;
  if (!self.WaitFor(ms)) return;  // the service stops first
  StartUpTimeActive = false;
  if (GetPrivateProfileInt("Alarms", "Report Power Up", 0, kIni) != 0)
    LogAppError("DVR Started", 7);
}

// The service's own steps, in the table beside the engine modules'.
void AddServiceSteps(EngineSteps& e) {
  e.ChangeDirectory = [](HWND) {  // 2
    OvinServiceState& s = S();
    const std::string dir =
        plat::Truncate(GetPrivateProfileString("OvinFile", "Current Directory",
                                               kDefaultCurrentDirectory, kIni),
                       kCurrentDirectoryMax);
    int error = 0;
    // Zero stands for success from here on, so whatever the call left in error is cleared;
    // ReportDirectory logs only a nonzero value.
    if (plat::SetCurrentDirectory(dir, &error)) error = 0;
    std::lock_guard<std::mutex> guard(s.mu);
    s.directory = dir;
    s.directoryError = error;
  };
  e.ReportDirectory = [](HWND window) {  // 4
    OvinServiceState& s = S();
    int error = 0;
    std::string dir;
    {
      // Copies both values so that the lock is not held while the entry is formatted and logged.
      std::lock_guard<std::mutex> guard(s.mu);
      error = s.directoryError;
      dir = s.directory;
    }
    if (error != 0) {
      LogAppError(
          plat::Format("Error %ld On Set Current Dir %s", static_cast<long>(error), dir.c_str()), 3,
          window);
    }
  };
  e.CaptureFailed = [](HWND) {  // 5
    HostBeep(500, 750);
    HostBeep(1000, 750);
  };
  e.VersionRecord = [](HWND) {  // 6-8
    bShowCameraViews = false;
    WritePrivateProfileString("Global", "HVX Version", kHvxVersionText, kIni);
    CaptureVersionInfo();
  };
  e.StartUpTimer = [](HWND) {  // 28
    OvinServiceState& s = S();
    // A thread that cannot be made is only logged; the step returns nothing, so the start goes on.
    // The 8 is a fixed value, not a code taken from Start.
    if (!s.startUpTimer.Start("ovin-startup", StartUpTimerThread)) {
      LogAppError(plat::Format("Error %lX On Create Start Up Timer Thread", 8L), 2);
    }
  };
  // The camera window records, without windows.
  e.InitChildData = [] { InitChildData(false); };  // 5
  e.DestroyChildData = [] { DestroyChildData(); };  // 21
}

// Returns a copy, so a start or stop in progress keeps its table even if a test sets another.
EngineSteps Steps() {
  OvinServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.testSteps ? s.steps : ServiceEngineSteps();
}

}  // namespace

EngineSteps ServiceEngineSteps() {
  EngineSteps e = EngineModuleSteps();
  // Comes after the module steps, so that the service's own replace whatever the modules put in
  // the same slots.
  AddServiceSteps(e);
  return e;
}

void SetServiceStepsForTesting(EngineSteps steps) {
  OvinServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.steps = std::move(steps);
  s.testSteps = true;
}

bool StartOvinService() {
  OvinServiceState& s = S();
  const EngineSteps e = Steps();
  {
    std::lock_guard<std::mutex> guard(s.mu);
    // Set before the sequence runs, because after a failed start this flag alone tells
    // StopOvinService that there is a log to close.
    s.recoveryOpen = true;  // the first steps of the service's order
  }
  // Runs without the lock: ChangeDirectory and ReportDirectory take the same mutex, which is not
  // recursive, and would deadlock under it.
  const bool ok = RunEngineStart(nullptr, e, EngineOrder::kService);
  std::lock_guard<std::mutex> guard(s.mu);
  s.started = ok;
  return ok;  // 30
}

void StopOvinService() {
  OvinServiceState& s = S();
  s.startUpTimer.Stop();
  const EngineSteps e = Steps();
  bool started = false;
  bool recoveryOpen = false;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    started = s.started;
    recoveryOpen = s.recoveryOpen;
    // Read and cleared under one lock, so a second stop finds both false and runs no step.
    s.started = s.recoveryOpen = false;
  }
  if (started) {
    RunEngineStop(nullptr, e, EngineOrder::kService);
  } else if (recoveryOpen && e.CloseRecovery) {
    // The capture engine did not start: only the recovery log had been.
    ShutDownInProcess = true;
    e.CloseRecovery(nullptr);
  }
}

void ResetOvinServiceForTesting() {
  OvinServiceState& s = S();
  s.startUpTimer.Stop();
  std::lock_guard<std::mutex> guard(s.mu);
  s.testSteps = false;
  s.steps = EngineSteps{};
  s.started = s.recoveryOpen = false;
  s.directoryError = 0;
  s.directory.clear();
}

int GetSystemOS() { return 5; }
