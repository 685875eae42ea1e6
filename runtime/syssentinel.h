// The recorder's ways of ending or handing over the running system, and its
// link to the watchdog task SysSentinel.
//
// Restarts. RestartPC restarts the PC for a reason:
//   1 "System Reboot by Remote Request"                 (7) the reboot-and-update
//                                                           service "RebootServer"
//   2 "Windows Restart by Request"                      (7) RestartNow
//   3 "Transfer to Remote Control by Remote Request"    (7) hand-over (below)
//   4 "System Reboot - No Activity"                     (3) RestartNow
//   5 "Clean Memory Reboot"                             (7) RestartNow
//   6 "Error forced a Windows restart"                  (7) RestartNow
// Before acting it writes [Global] "Power Up" = "0" (the coming restart is no
// power failure) and, when [Alarms] "Report Reboot" is set, [Global] "Report
// Reboot" = "1". Any other reason changes nothing; so does reason 3 while
// [OvinFile] "Remote Control" is "none" (any case), and reason 3 in the
// service (no window), which records on. A reboot or service start that
// fails writes "Power Up" = "1" again: the run goes on and is not clean.
// The hand-over posts WM_DESTROY to the recorder window "OVIN_HVX" (which
// stops the engine) and starts the "Remote Control" command line as an
// argument vector, never through a shell.
//
// Reboots go through platform/power.h, the service start through
// platform/service.h (common/rebootserver.h); the shutdown privilege has no
// counterpart here (EnablePrivilege and DisablePrivilege answer true).
//
// Watchdog link. NotifySysSentinel(window, code):
//   1 engine start: starts the watchdog task (the unit of host.ini
//     [SysSentinel] "Unit" when set, so the watchdog outlives the recorder's
//     own unit; else, or when that fails, the program SysSentinel of the
//     current folder or of the recorder's folder, never one along PATH),
//     connects to its pipe "SysSentinelPipe" (10 tries 100 ms apart, after
//     100 ms) and starts the heartbeat thread. No task: one level-1 line
//     "Unable to start SysSentinel Task" and nothing more.
//   2 engine stop: multiplexer watchdog off ("HR" 0 on a Trevanta unit), the
//     thread stopped (woken, 1.5 s grace, joined), "3\n\0" sent when the pipe
//     is open, the pipe closed.
//   3, 4 a picture stored / a picture file deleted: an event for the next
//     heartbeat.
//   5 just before the start barrier opens: "HR" 1 when [Global] "Trevanta"
//     and [Alarms] "Enable Watchdog" are both set.
// The heartbeat thread waits for the start barrier, then every [Global]
// "Monitor Scan" + 1 seconds (below 0 counts as 0) sends "1\n\0" when the
// modem line is in order and an event came since the last heartbeat, else
// "2\n\0"; each write waits at most 1 s. A pipe that did not open, or that
// ended, gets one connect try per heartbeat.
#pragma once

#include <string_view>

#include "common/types.h"
#include "platform/sync.h"

// Codes of NotifySysSentinel.
inline constexpr int kSentinelStart = 1;     // engine start: task, pipe, heartbeat thread
inline constexpr int kSentinelStop = 2;      // engine stop: watchdog off, end message, pipe closed
inline constexpr int kSentinelVideo = 3;     // a picture was handled (video event)
inline constexpr int kSentinelDisk = 4;      // a picture file was deleted (disk event)
inline constexpr int kSentinelWatchdogOn = 5;  // just before the start barrier opens

void NotifySysSentinel(HWND window, int code);

void RestartPC(HWND window, int reason);

// Resets the multiplexers and asks for a forced reboot; false when refused
// (logged "Shutting down EC n").
bool RestartNow();

// Resets the multiplexers and starts the service "RebootServer"; false when
// the start was refused.
bool StartRestartAgent();

bool EnablePrivilege(std::string_view name);
bool DisablePrivilege(std::string_view name);

// Logs "%s EC %d" (text, the system error code given) at level 3.
void HandleError(std::string_view text, int code);

// The body of the heartbeat thread that NotifySysSentinel(1) starts.
void SysSentinelThread(HWND window, plat::Worker& self);

// Shows the page "C:\BANKOVIN_NT\UnitNoOP.HTM" that tells that the unit is
// not operational, with the program of [OvinFile] "HTML Viewer" (an argument
// vector; the page given as its Linux path); when that program does not
// exist, with host.ini [Programs] "HTML Viewer" (default "xdg-open"). A
// failure to start is not reported.
void ShowNoOpWarning(HWND window);
