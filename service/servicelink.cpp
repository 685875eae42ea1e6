/*
 * Turns a status report into the text of one notify datagram and sends it. The state chooses the
 * text; the wait hint is added for a pending start or stop, and the exit codes for a stop after an
 * error. The check point and the accepted controls are not sent.
 */
#include "service/servicelink.h"

#include "platform/sdnotify.h"
#include "platform/service.h"
#include "platform/text.h"

namespace {

// Milliseconds in, microseconds out: 3000 gives 3000000. The value is widened before the
// multiplication, since 5000000 ms would already overflow 32 bits.
std::string ExtendTimeout(uint32_t waitHintMs) {
  return plat::Format("EXTEND_TIMEOUT_USEC=%llu",
                      static_cast<unsigned long long>(waitHintMs) * 1000ull);
}

}  // namespace

std::string NotifyMessageOf(const ServiceStatus& status) {
  switch (status.currentState) {
    case plat::SERVICE_START_PENDING:
      return "STATUS=Start Pending\n" + ExtendTimeout(status.waitHint);
    case plat::SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case plat::SERVICE_PAUSE_PENDING:
      return "STATUS=Pause Pending";
    case plat::SERVICE_PAUSED:
      return "STATUS=Paused";
    case plat::SERVICE_CONTINUE_PENDING:
      return "STATUS=Continue Pending";
    case plat::SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stop Pending\n" + ExtendTimeout(status.waitHint);
    case plat::SERVICE_STOPPED: {
      if (status.win32ExitCode == 0) return "STATUS=Stopped";
      std::string text = plat::Format("STATUS=Stopped: Error %lu",
                                      static_cast<unsigned long>(status.win32ExitCode));
      // The specific code counts only beside this system code: 1066 with 1 gives "STATUS=Stopped:
      // Error 1066, Service Error 1".
      if (status.win32ExitCode == plat::ERROR_SERVICE_SPECIFIC_ERROR) {
        text += plat::Format(", Service Error %lu",
                             static_cast<unsigned long>(status.serviceSpecificExitCode));
      }
      return text;
    }
    default:
      return plat::Format("STATUS=State %lu", static_cast<unsigned long>(status.currentState));
  }
}

bool NotifySocketLink::Report(const ServiceStatus& status, uint32_t* error) {
  const int err = plat::NotifyServiceManager(NotifyMessageOf(status));
  *error = static_cast<uint32_t>(err);
  return err == 0;
}
