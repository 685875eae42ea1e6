// Starting the reboot-and-update service "RebootServer" (the program
// RestartAgent): the recorder's remote reboot, the kiosk panel and the
// upgrade installer ask for it the same way, and the service then closes the
// recorder, installs waiting updates and restarts the PC.
//
// The service manager is reached through platform/service.h: the start asks
// and returns at once (the service stops the asker's own programs, so a
// start that waited could never finish). Each step is tried even when the one
// before failed, and each failure is handed to `onError` with its text and
// error code:
//   "In OpenScManager"                   the service manager cannot be reached
//   "In OpenService for Reboot Server"   no such service
//   "In StartService for Reboot Server"  the start was refused
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

inline constexpr char kRebootServerName[] = "RebootServer";

using RebootServerErrorFn = std::function<void(std::string_view text, uint32_t code)>;

// True when the start was accepted (or the service runs already).
bool StartRebootServer(const RebootServerErrorFn& onError);
