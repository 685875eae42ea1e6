/*
 * Maps a button to a dialog result, the result to a power action, and a refused action to the text
 * of an error box. The steps share no state but errno, which carries the reason for a refusal from
 * the power call to the box.
 */
#include "maintenance/rebootui/rebootproc.h"

#include <cerrno>

#include "platform/power.h"
#include "platform/text.h"

namespace rebootui {

int RebootProc(int controlId) {
  switch (controlId) {
    case IDC_REBOOT: return kRebootResult;
    case IDC_SHUTDOWN: return kShutDownResult;
    case IDC_CANCEL: return kCancelResult;
    default: return 0;
  }
}

// Any result other than 300 and 301, such as 0 or Cancel, asks for nothing.
PowerAction ActionOfResult(int result) {
  switch (result) {
    case kRebootResult: return PowerAction::kReboot;
    case kShutDownResult: return PowerAction::kPowerOff;
    default: return PowerAction::kNone;
  }
}

// The precision in %.*s bounds the text, as a string_view need not end in a null. Code 1 gives
// "Error 1 - in Exit Windows with Reboot".
ErrorBox ErrorHandler(std::string_view caption, std::string_view text, long code) {
  return ErrorBox{std::string(caption),
                  plat::Format("Error %ld - %.*s", code, static_cast<int>(text.size()), text.data())};
}

std::optional<ErrorBox> DoPowerAction(PowerAction action, std::string_view reason) {
  switch (action) {
    case PowerAction::kReboot:
      // Cleared so that a refusal which sets no errno shows 0 and not a stale code.
      errno = 0;
      if (plat::GetPower().Reboot(reason)) return std::nullopt;
      return ErrorHandler("Restart Now", "in Exit Windows with Reboot", errno);
    case PowerAction::kPowerOff:
      errno = 0;
      if (plat::GetPower().PowerOff(reason)) return std::nullopt;
      return ErrorHandler("Restart Now", "in Exit Windows with Shutdown", errno);
    case PowerAction::kNone:
      break;
  }
  return std::nullopt;
}

bool EnablePrivilege(std::string_view) { return true; }
bool DisablePrivilege(std::string_view) { return true; }

}  // namespace rebootui
