// The service's status reports to the service manager (`SendStatusToSCM`
// hands every report to a link). The notify link turns a report into one
// datagram on systemd's notify socket:
//
//   start pending      STATUS=Start Pending, EXTEND_TIMEOUT_USEC=<wait hint>
//   running            READY=1, STATUS=Running
//   pause pending      STATUS=Pause Pending
//   paused             STATUS=Paused
//   continue pending   STATUS=Continue Pending
//   stop pending       STOPPING=1, STATUS=Stop Pending, EXTEND_TIMEOUT_USEC=<wait hint>
//   stopped            STATUS=Stopped, or after an error
//                      STATUS=Stopped: Error <code>[, Service Error <code>]
//
// The quiet link (a service run in the foreground under another supervisor)
// accepts every report and sends nothing.
#pragma once

#include <cstdint>
#include <string>

// Service types, controls and accepted controls of a status report.
constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
constexpr uint32_t SERVICE_ACCEPT_STOP = 1;
constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 4;

// One status report.
struct ServiceStatus {
  uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

class ServiceManagerLink {
 public:
  virtual ~ServiceManagerLink() = default;
  // Hands the report on; false when the service manager refused it. *error
  // (never null) gets the system's error code of a refusal.
  virtual bool Report(const ServiceStatus& status, uint32_t* error) = 0;
};

// The datagram of a report, lines joined by '\n'.
std::string NotifyMessageOf(const ServiceStatus& status);

// Sends each report on the socket that NOTIFY_SOCKET names.
class NotifySocketLink : public ServiceManagerLink {
 public:
  bool Report(const ServiceStatus& status, uint32_t* error) override;
};

// Accepts every report and sends nothing.
class QuietLink : public ServiceManagerLink {
 public:
  bool Report(const ServiceStatus&, uint32_t* error) override {
    *error = 0;
    return true;
  }
};
