// OVIN_Service: the recorder engine run as a service, with no window.
//
// The process's main thread is the dispatcher: it runs `ServiceMain` on a
// thread of its own and then waits for the service manager's controls,
// which systemd sends as signals, and hands each to `ServiceCtrlHandler`:
//   SIGTERM, SIGINT   stop (systemd sends SIGTERM for a stop and at shutdown)
//   SIGUSR1           pause    (systemctl kill --kill-who=main -s SIGUSR1 UNIT)
//   SIGUSR2           continue
//   SIGHUP            nothing
// Every state change is reported through `SendStatusToSCM` on a link to the
// service manager (service/servicelink.h): systemd's notify socket, or
// nothing at all when the service runs in the foreground under another
// supervisor (--foreground).
//
// `ServiceMain` reports the start (three start-pending reports), takes the
// engine lock (common/enginelock.h: the windowed recorder records while it is
// held elsewhere, and the service then ends), creates the start thread, which
// runs the engine start once, and reports running at once; it then waits for
// the stop. The stop runs on the dispatcher thread inside the control
// handler: at most once, only after the start thread has ended, and only
// over an engine that was started. Pause and continue change the reported
// state and nothing else: the engine keeps recording. A pause during the
// engine start waits for the start to end.
//
// The process ends with status 0 after a clean stop and 1 after any error;
// the full code goes to the stopped report and the log.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "service/servicelink.h"

// The name under which the program registers with the dispatcher.
constexpr char SERVICE_NAME[] = "VideoServer";

// System error codes of the service host.
constexpr uint32_t ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;

// Service-specific exit codes (reported with the system code 1066).
constexpr uint32_t kServiceErrorCaptureSetup = 1;        // the capture engine did not start
constexpr uint32_t kServiceErrorApplicationRunning = 2;  // the windowed recorder records

// The engine start and stop that the host runs: StartOvinService and
// StopOvinService in the program, fakes in tests.
struct ServiceEngine {
  std::function<bool()> start;  // on the start thread; false: the capture engine failed
  std::function<void()> stop;   // on the thread that stops the service
};

// The process entry: the arguments after the program name. Returns the
// process's exit status.
int ServiceProgramMain(const std::vector<std::string>& args);

// The dispatcher's pieces, in the order the process runs them.
void ServiceMain();
void ServiceCtrlHandler(uint32_t control);
// One report; when the service manager refuses it, StopService runs and the
// answer is false.
bool SendStatusToSCM(uint32_t currentState, uint32_t win32ExitCode,
                     uint32_t serviceSpecificExitCode, uint32_t checkPoint, uint32_t waitHint);
// Creates the start thread (ServiceThread); false when it cannot be made.
bool InitService();
void ServiceThread();
// The engine stop (when the engine was started), then the end of ServiceMain's
// wait. At most once; waits for the start thread to end first.
void StopService();
void PauseService();
void ResumeService();
// The final report: stopped, with the exit code (and the specific code kept
// from the stop).
void terminate(uint32_t error);
// Writes "In <what>", a line end, "Error number: <error>" and a line end to
// the console.
void ErrorHandler(const char* what, uint32_t error);

// The control a signal stands for; 0 for none.
uint32_t ControlOfSignal(int signal);
// The state last reported.
uint32_t CurrentServiceState();

// The engine the service runs; the program sets StartOvinService and
// StopOvinService, a test its fakes. Set before ServiceProgramMain.
void SetServiceEngine(ServiceEngine engine);

// Tests: the link of the next ServiceProgramMain (null: the one the
// arguments and the environment choose), and the module's state reset.
void SetServiceLinkForTesting(ServiceManagerLink* link);
void ResetServiceForTesting();
