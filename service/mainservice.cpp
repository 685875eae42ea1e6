#include "service/mainservice.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "common/enginelock.h"
#include "platform/sdnotify.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/termsignal.h"
#include "platform/text.h"
#include "runtime/recovery.h"
#include "service/eventthread.h"

namespace {

// Signal numbers as Linux has them (the platform layer catches them).
constexpr int kSigHup = 1;
constexpr int kSigInt = 2;
constexpr int kSigUsr1 = 10;
constexpr int kSigUsr2 = 12;
constexpr int kSigTerm = 15;

constexpr uint32_t kAcceptAll =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

struct ServiceState {
  // Guards the fields up to `life`.
  std::mutex mu;
  std::condition_variable changed;  // currentState or mainEnded changed
  ServiceManagerLink* link = nullptr;
  ServiceManagerLink* testLink = nullptr;
  ServiceEngine engine;
  bool registered = false;  // serviceStatusHandle
  uint32_t currentState = 0;
  bool runningService = false;  // the start thread was made; the engine is not stopped
  bool pauseService = false;
  bool mainEnded = false;    // ServiceMain has returned
  bool startFailed = false;  // the engine start said FALSE; the stop is due
  bool stopDone = false;     // StopService has run
  uint32_t stopError = 0;    // the codes the stop was made with
  uint32_t stopSpecific = 0;
  uint32_t finalError = 0;  // the codes of the stopped report
  uint32_t finalSpecific = 0;
  uint32_t reportError = 0;  // the system's code of the last refused report
  std::unique_ptr<plat::Event> terminateEvent;

  // Serialises the start thread's creation and join, and the stop: the stop
  // never runs beside the start, nor twice. The start thread never takes it.
  std::mutex life;
  std::thread threadHandle;
};

ServiceState& S() {
  static ServiceState state;
  return state;
}

void SetState(uint32_t state) {
  ServiceState& s = S();
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.currentState = state;
  }
  s.changed.notify_all();
}

// Waits for the start thread to end; life is held.
void JoinStartThread(ServiceState& s) {
  if (s.threadHandle.joinable() && s.threadHandle.get_id() != std::this_thread::get_id())
    s.threadHandle.join();
}

// The stop with the codes it is made for: none for a stop asked by the
// service manager, the specific code of a failed engine start.
void StopWith(uint32_t error, uint32_t specific) {
  ServiceState& s = S();
  std::lock_guard<std::mutex> life(s.life);
  ServiceEngine engine;
  bool started = false;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    if (s.stopDone) return;
    s.stopDone = true;
    s.stopError = error;
    s.stopSpecific = specific;
    engine = s.engine;
    started = s.runningService;
  }
  JoinStartThread(s);
  if (started) {
    if (engine.stop) engine.stop();
    ReleaseEngineLock();
  }
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.runningService = false;
    if (s.terminateEvent) s.terminateEvent->Set();
  }
}

// A failed engine start is stopped on the dispatcher thread like any stop.
void StopAfterFailedStart() {
  ServiceState& s = S();
  {
    std::lock_guard<std::mutex> guard(s.mu);
    if (!s.startFailed || s.stopDone) return;
  }
  StopWith(plat::ERROR_SERVICE_SPECIFIC_ERROR, kServiceErrorCaptureSetup);
}

bool Ended() {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.mainEnded;
}

// The dispatcher's loop: controls are taken once the start has been
// reported (the service manager sends none while the start is pending), and
// until ServiceMain has ended.
void Dispatch() {
  ServiceState& s = S();
  {
    std::unique_lock<std::mutex> lock(s.mu);
    s.changed.wait(lock, [&] {
      return s.mainEnded || (s.currentState != 0 && s.currentState != plat::SERVICE_START_PENDING);
    });
  }
  while (!Ended()) {
    StopAfterFailedStart();
    const int sig = plat::WaitForSignal(plat::kInfinite);
    if (Ended()) break;
    const uint32_t control = ControlOfSignal(sig);
    if (control != 0) ServiceCtrlHandler(control);
  }
}

}  // namespace

uint32_t ControlOfSignal(int signal) {
  switch (signal) {
    case kSigTerm:
    case kSigInt:
      return SERVICE_CONTROL_STOP;
    case kSigUsr1:
      return SERVICE_CONTROL_PAUSE;
    case kSigUsr2:
      return SERVICE_CONTROL_CONTINUE;
    case kSigHup:
    default:
      return 0;
  }
}

uint32_t CurrentServiceState() {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.currentState;
}

bool SendStatusToSCM(uint32_t currentState, uint32_t win32ExitCode,
                     uint32_t serviceSpecificExitCode, uint32_t checkPoint, uint32_t waitHint) {
  ServiceState& s = S();
  ServiceStatus status;
  status.currentState = currentState;
  status.controlsAccepted = currentState == plat::SERVICE_START_PENDING ? 0 : kAcceptAll;
  status.win32ExitCode =
      serviceSpecificExitCode != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : win32ExitCode;
  status.serviceSpecificExitCode = serviceSpecificExitCode;
  status.checkPoint = checkPoint;
  status.waitHint = waitHint;
  ServiceManagerLink* link = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    link = s.link;
  }
  uint32_t error = 0;
  if (link != nullptr && link->Report(status, &error)) return true;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.reportError = error != 0 ? error : plat::ERROR_INVALID_HANDLE;
  }
  StopService();
  return false;
}

bool InitService() {
  ServiceState& s = S();
  std::lock_guard<std::mutex> life(s.life);
  {
    std::lock_guard<std::mutex> guard(s.mu);
    if (s.stopDone) return false;
  }
  try {
    s.threadHandle = std::thread(ServiceThread);
  } catch (...) {
    return false;
  }
  std::lock_guard<std::mutex> guard(s.mu);
  s.runningService = true;
  return true;
}

void ServiceThread() {
  ServiceState& s = S();
  std::function<bool()> start;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    start = s.engine.start;
  }
  if (!start || start()) return;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.startFailed = true;
  }
  plat::WakeSignalWaiter();
}

void StopService() { StopWith(0, 0); }

void PauseService() {
  // Nothing is suspended: a pause during the engine start lets it finish.
  ServiceState& s = S();
  std::lock_guard<std::mutex> life(s.life);
  JoinStartThread(s);
  std::lock_guard<std::mutex> guard(s.mu);
  s.pauseService = true;
}

void ResumeService() {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.pauseService = false;
}

void terminate(uint32_t error) {
  ServiceState& s = S();
  bool registered = false;
  uint32_t specific = 0;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.terminateEvent.reset();
    registered = s.registered;
    if (error == 0) {
      error = s.stopError;
      specific = s.stopSpecific;
      // A report the service manager refused stopped the service.
      if (error == 0 && specific == 0) error = s.reportError;
    }
    s.finalError = specific != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : error;
    s.finalSpecific = specific;
  }
  if (error != 0 && specific != kServiceErrorApplicationRunning) {
    std::string text = plat::Format(
        "Service Stopped: Error %lu",
        static_cast<unsigned long>(specific != 0 ? plat::ERROR_SERVICE_SPECIFIC_ERROR : error));
    if (specific != 0)
      text += plat::Format(", Service Error %lu", static_cast<unsigned long>(specific));
    LogAppError(text, 3);
  }
  if (registered) SendStatusToSCM(plat::SERVICE_STOPPED, error, specific, 0, 0);
  SetState(plat::SERVICE_STOPPED);
  std::lock_guard<std::mutex> life(s.life);
  JoinStartThread(s);
}

void ErrorHandler(const char* what, uint32_t error) {
  std::printf("In %s\n", what);
  std::printf("Error number: %lu\n", static_cast<unsigned long>(error));
  std::fflush(stdout);
}

// The code a failed start-pending report ends the service with.
uint32_t ReportError() {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.reportError;
}

void ServiceMain() {
  ServiceState& s = S();
  // 1: the control handler is the dispatcher's (Dispatch).
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.registered = true;
  }
  SetState(plat::SERVICE_START_PENDING);  // 2
  if (!SendStatusToSCM(plat::SERVICE_START_PENDING, 0, 0, 1, 5000)) return terminate(ReportError());
  {
    std::lock_guard<std::mutex> guard(s.mu);  // 3
    s.terminateEvent = std::make_unique<plat::Event>(true, false);
    if (s.stopDone) s.terminateEvent->Set();
  }
  if (!SendStatusToSCM(plat::SERVICE_START_PENDING, 0, 0, 2, 1000))
    return terminate(ReportError());  // 4
  if (!SendStatusToSCM(plat::SERVICE_START_PENDING, 0, 0, 3, 5000))
    return terminate(ReportError());  // 5

  // The windowed recorder and the service never record together: the engine
  // lock is held from here to the end of the stop.
  if (!AcquireEngineLock()) {
    LogAppError("OVIN Application Running - Service Not Started", 2);
    {
      std::lock_guard<std::mutex> guard(s.mu);
      s.stopDone = true;
      s.stopError = plat::ERROR_SERVICE_SPECIFIC_ERROR;
      s.stopSpecific = kServiceErrorApplicationRunning;
    }
    return terminate(0);
  }
  if (!InitService()) {  // 6
    ReleaseEngineLock();
    return terminate(ERROR_NOT_ENOUGH_MEMORY);
  }
  SetState(plat::SERVICE_RUNNING);  // 7, at once
  SendStatusToSCM(plat::SERVICE_RUNNING, 0, 0, 0, 0);

  plat::Event* terminateEvent = nullptr;  // 8
  {
    std::lock_guard<std::mutex> guard(s.mu);
    terminateEvent = s.terminateEvent.get();
  }
  terminateEvent->Wait(plat::kInfinite);
  terminate(0);  // 9
}

void ServiceCtrlHandler(uint32_t control) {
  ServiceState& s = S();
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      {
        std::lock_guard<std::mutex> guard(s.mu);
        if (s.currentState == plat::SERVICE_STOP_PENDING || s.currentState == plat::SERVICE_STOPPED)
          return;
      }
      SetState(plat::SERVICE_STOP_PENDING);
      SendStatusToSCM(plat::SERVICE_STOP_PENDING, 0, 0, 1, 5000);
      StopService();
      return;  // the stopped report follows from ServiceMain
    }
    case SERVICE_CONTROL_PAUSE: {
      bool act = false;
      {
        std::lock_guard<std::mutex> guard(s.mu);
        act = s.runningService && !s.pauseService;
      }
      if (act) {
        SendStatusToSCM(plat::SERVICE_PAUSE_PENDING, 0, 0, 1, 1000);
        PauseService();
        SetState(plat::SERVICE_PAUSED);
      }
      break;
    }
    case SERVICE_CONTROL_CONTINUE: {
      bool act = false;
      {
        std::lock_guard<std::mutex> guard(s.mu);
        act = s.runningService && s.pauseService;
      }
      if (act) {
        SendStatusToSCM(plat::SERVICE_CONTINUE_PENDING, 0, 0, 1, 1000);
        ResumeService();
        SetState(plat::SERVICE_RUNNING);
      }
      break;
    }
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> guard(s.mu);
    // A refused report has stopped the service meanwhile.
    if (s.currentState == plat::SERVICE_STOPPED || s.stopDone) return;
  }
  SendStatusToSCM(CurrentServiceState(), 0, 0, 0, 0);
}

void SetServiceEngine(ServiceEngine engine) {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.engine = std::move(engine);
}

void SetServiceLinkForTesting(ServiceManagerLink* link) {
  ServiceState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.testLink = link;
}

void ResetServiceForTesting() {
  ServiceState& s = S();
  {
    std::lock_guard<std::mutex> life(s.life);
    JoinStartThread(s);
    s.threadHandle = std::thread();
  }
  std::lock_guard<std::mutex> guard(s.mu);
  s.link = nullptr;
  s.testLink = nullptr;
  s.engine = ServiceEngine{};
  s.registered = false;
  s.currentState = 0;
  s.runningService = s.pauseService = s.mainEnded = s.startFailed = s.stopDone = false;
  s.stopError = s.stopSpecific = s.finalError = s.finalSpecific = s.reportError = 0;
  s.terminateEvent.reset();
  ReleaseEngineLock();
}

int ServiceProgramMain(const std::vector<std::string>& args) {
  ServiceState& s = S();
  bool foreground = false;
  for (const std::string& a : args) {
    if (a == "--foreground") foreground = true;
  }
  NotifySocketLink notifyLink;
  QuietLink quietLink;
  ServiceManagerLink* link = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.mu);
    link = s.testLink;
  }
  if (link == nullptr) {
    // Not started by the service manager, nor asked to run in the foreground:
    // the dispatcher cannot be reached.
    if (!foreground && plat::NotifySocketName().empty()) {
      ErrorHandler("StartServiceCtrlDispatcher", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
      // The lines above are the service's own; a person at a terminal also
      // reads what to do instead.
      std::fputs("OVIN_Service is run by systemd, as the unit scripts/install.sh installs "
                 "(BankOVIN.service by default);\nto run it without systemd: "
                 "OVIN_Service --foreground\n",
                 stderr);
      return 1;
    }
    link = foreground ? static_cast<ServiceManagerLink*>(&quietLink) : &notifyLink;
  }
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.link = link;
  }
  plat::WatchServiceSignals();
  StartEventThread();

  std::thread serviceMain([&s] {
    ServiceMain();
    {
      std::lock_guard<std::mutex> guard(s.mu);
      s.mainEnded = true;
    }
    s.changed.notify_all();
    plat::WakeSignalWaiter();
  });
  Dispatch();
  serviceMain.join();
  StopEventThread();

  std::lock_guard<std::mutex> guard(s.mu);
  s.link = nullptr;
  return s.finalError != 0 ? 1 : 0;
}
