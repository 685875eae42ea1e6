// The reboot dialog IDD_REBOOT and the error box, as the shutdown tool
// ShutDown and the kiosk panel show them: the behaviour, free of any toolkit
// (the Qt dialog and box are in qt/rebootdialog.h).
//
// The dialog "Reboot or Shut Down OVIN System" has the buttons Reboot (101),
// Shut Down (102) and Cancel (2, also the Escape key and the close box); it
// ends with 300, 301 or 302. Reboot and Shut Down ask platform/power.h for a
// forced reboot or power-off; a refused request shows the error box
// "Error %ld - %s" (the system error code, the text) with the caption
// "Restart Now" and the text "in Exit Windows with Reboot" or "in Exit
// Windows with Shutdown".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rebootui {

inline constexpr int IDC_REBOOT = 101;
inline constexpr int IDC_SHUTDOWN = 102;
inline constexpr int IDC_CANCEL = 2;
inline constexpr int kRebootResult = 300;
inline constexpr int kShutDownResult = 301;
inline constexpr int kCancelResult = 302;

inline constexpr char kRebootDialogLabel[] = "Reboot or Shut Down OVIN System";

// The result a button ends the dialog with; 0 for any other control.
int RebootProc(int controlId);

enum class PowerAction { kNone, kReboot, kPowerOff };
PowerAction ActionOfResult(int result);

struct ErrorBox {
  std::string caption;
  std::string text;
};
// The box of ErrorHandler: "Error %ld - %s".
ErrorBox ErrorHandler(std::string_view caption, std::string_view text, long code);

// Asks for the action (forced: running programs are not asked); the box to
// show when the request was refused, with errno as its code.
std::optional<ErrorBox> DoPowerAction(PowerAction action, std::string_view reason);

// The shutdown privilege has no counterpart here: always granted.
bool EnablePrivilege(std::string_view name);
bool DisablePrivilege(std::string_view name);

}  // namespace rebootui
