#include "app/mainproc.h"

#include <mutex>
#include <utility>

#include "app/bankovin_nt.h"
#include "common/enginelock.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/text.h"
#include "runtime/recovery.h"

std::atomic<bool> bAppRunning{false};
std::atomic<int> StartUpTimerID{0};

namespace {

constexpr uint32_t kDefaultStartupSeconds = 4;
constexpr char kServiceBoxText[] = "Stop OVIN Video Service to continue.";

struct MainProcState {
  std::mutex mu;  // guards the two tables (set from the GUI thread or a test)
  bool stepsSet = false;
  EngineSteps steps;
  MainWindowCalls window;
  // The Run command's check mark. GUI thread only.
  bool runChecked = false;
};

MainProcState& S() {
  static MainProcState s;
  return s;
}

// A copy of the step table, so that a step may replace it (a test) without
// pulling it from under the running sequence.
EngineSteps Steps() {
  MainProcState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  if (!s.stepsSet) {
    s.steps = ProgramEngineSteps();
    s.stepsSet = true;
  }
  return s.steps;
}

MainWindowCalls Window() { return GetMainWindowCalls(); }

// Runs a step when its module is in the program.
template <typename F, typename... Args>
void Step(const F& f, Args&&... args) {
  if (f) f(std::forward<Args>(args)...);
}

int Box(const MainWindowCalls& w, const std::string& text, int type) {
  if (w.messageBox) return w.messageBox(text, type);
  return (type & MB_YESNO) ? IDYES : IDOK;
}

void MenuChanged(const MainWindowCalls& w) { Step(w.menuChanged); }

// The test before Run acts: the service in any state but stopped, or the
// engine lock held by another process (a service that has just started),
// both answer "the service runs". An answer of false leaves this process
// holding the engine lock.
bool ServiceBlocksRun() {
  if (IsOvinServiceRunningNow()) return true;
  return !AcquireEngineLock();
}

}  // namespace

void SetEngineSteps(EngineSteps steps) {
  MainProcState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.steps = std::move(steps);
  s.stepsSet = true;
}

MainWindowCalls GetMainWindowCalls() {
  MainProcState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.window;
}

void SetMainWindowCalls(MainWindowCalls calls) {
  MainProcState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.window = std::move(calls);
}

void StartApp(HWND window) {
  EngineSteps e = Steps();
  const MainWindowCalls w = Window();
  // The windowed recorder's own steps.
  e.CaptureFailed = [&w](HWND) {
    // The capture engine cannot run: two beeps and the program ends. Nothing
    // else was started, so nothing is stopped.
    Step(w.beep, 500u, 750u);
    Step(w.beep, 1000u, 750u);
    ReleaseEngineLock();
    Step(w.destroy);
  };
  e.RunMinimized = [&w](HWND) {
    if (bRunMinimized) Step(w.minimize);
  };
  e.StartUpTimer = [&w](HWND) {
    // A start-up timer still pending from an earlier run would end this
    // run's quiet period early: it goes first.
    const int pending = StartUpTimerID.exchange(0);
    if (pending != 0) Step(w.killTimer, pending);
    const int seconds = GetPrivateProfileInt("Global", "Startup Time",
                                             static_cast<int>(kDefaultStartupSeconds), kIni);
    const uint32_t ms = seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0u;
    if (w.setTimer) StartUpTimerID = w.setTimer(ms);
  };
  if (!RunEngineStart(window, e)) return;
  bAppRunning = true;  // 30
}

void StopApp(HWND window) {
  RunEngineStop(window, Steps());
  bAppRunning = false;  // 23
  ReleaseEngineLock();
}

void StartUpTime(HWND window, int timerId) {
  const MainWindowCalls w = Window();
  Step(w.killTimer, timerId);
  int expected = timerId;
  StartUpTimerID.compare_exchange_strong(expected, 0);
  StartUpTimeActive = false;
  if (GetPrivateProfileInt("OvinVideo", "Current Image", 0, kIni) != 0)
    Step(w.updateWindowTitle);
  if (GetPrivateProfileInt("Alarms", "Report Power Up", 0, kIni) != 0)
    LogAppError("DVR Started", 7, window);
}

bool IsOvinServiceRunningNow() {
  plat::ServiceControl& scm = plat::GetServiceControl();
  uint32_t err = scm.OpenManager();
  if (err != plat::ERROR_SUCCESS) {
    LogAppError(plat::Format("Error %ld In OpenScManager", static_cast<long>(err)), 3);
    return false;
  }
  const std::string name = plat::Truncate(
      GetPrivateProfileString("OvinBank", "Service Name", "BankOVIN", kIni),
      plat::kMaxServiceNameLength);
  plat::ServiceHandle service;
  err = scm.Open(name, &service);
  if (err != plat::ERROR_SUCCESS) {
    LogAppError(plat::Format("Error %ld In OpenService", static_cast<long>(err)), 3);
    return false;
  }
  uint32_t state = 0;
  err = scm.QueryState(service, &state);
  if (err != plat::ERROR_SUCCESS) {
    LogAppError(plat::Format("Error %ld In OpenScManager", static_cast<long>(err)), 3);
    return false;
  }
  return state != plat::SERVICE_STOPPED;
}

bool RunChecked() { return S().runChecked; }

void OnRunCommand(HWND window) {
  const MainWindowCalls w = Window();
  while (ServiceBlocksRun()) {
    if (Box(w, kServiceBoxText, MB_OKCANCEL) != IDOK) break;
  }
  if (ServiceBlocksRun()) return;

  MainProcState& s = S();
  if (!s.runChecked) {
    s.runChecked = true;
    MenuChanged(w);
    StartApp(window);
  } else {
    s.runChecked = false;
    MenuChanged(w);
    StopApp(window);
  }
}

void OnExitCommand(HWND) { Step(Window().destroy); }

bool OnCloseMessage(HWND) {
  const MainWindowCalls w = Window();
  if (GetPrivateProfileInt("Global", "Confirm Close", 1, kIni) != 0) {
    const EngineSteps e = Steps();
    const int users = e.NbrOfAttachedUsers ? e.NbrOfAttachedUsers() : 0;
    const int question = MB_YESNO | MB_ICONQUESTION;
    if (users > 0) {
      const std::string text =
          "There are " + std::to_string(users) +
          " attached users. Shutting down will disconnect them. Continue to shut down HVX?";
      if (Box(w, text, question) != IDYES) return false;
    }
    if (CheckingStorageFlag) {
      if (Box(w, "Currently doing disk cleanup. Continue to shut down HVX?", question) != IDYES)
        return false;
    }
    const bool enabled = w.isEnabled ? w.isEnabled() : true;
    if (bAppRunning && enabled) {
      if (Box(w,
              "Closing the application will stop all image capture. Are you sure you want to "
              "continue to shut down HVX?",
              question) != IDYES)
        return false;
    }
  }
  Step(w.destroy);
  return true;
}

void OnDestroyMessage(HWND window, const std::function<void()>& answer) {
  const MainWindowCalls w = Window();
  bool answered = false;
  auto Answer = [&] {
    if (answered) return;
    answered = true;
    if (answer) answer();
  };
  if (bAppRunning) {
    StopApp(window);
  } else if (IsOvinServiceRunningNow()) {
    Answer();
    Box(w, "You will need to restart OVIN Service for changes to take effect", MB_OK);
  }
  if (GetPrivateProfileInt("Skin", "Enabled", 0, kIni) != 0) Step(w.freeSkin);
  Answer();
  Step(w.postQuit, 0);
}

void OnEndSession(HWND window) {
  if (!bAppRunning) return;
  LogAppError("End of Windows Session", 7, window);
  StopApp(window);
}

void ResetMainProcForTesting() {
  MainProcState& s = S();
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.runChecked = false;
    s.window = MainWindowCalls{};
  }
  bAppRunning = false;
  StartUpTimerID = 0;
  ShutDownInProcess = false;
  StartUpTimeActive = false;
  CheckingStorageFlag = false;
  SyncStart.Close();
  ReleaseEngineLock();
}
