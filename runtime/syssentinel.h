// The link to the watchdog task and the restart actions: its start, the
// heartbeat thread and pipe, the multiplexer's hardware watchdog, the
// activity marks of the engine, and the restart of the PC.
//
// Not built yet. Until it is, NotifySysSentinel does nothing (no task is
// started, no heartbeat is sent, no activity is marked), RestartPC restarts
// nothing and ShowNoOpWarning shows no page (the windowed recorder goes on).
#pragma once

#include "common/types.h"

// Codes of NotifySysSentinel.
inline constexpr int kSentinelStart = 1;     // engine start: task, pipe, heartbeat thread
inline constexpr int kSentinelStop = 2;      // engine stop: watchdog off, end message, pipe closed
inline constexpr int kSentinelVideo = 3;     // a picture was handled (video event)
inline constexpr int kSentinelDisk = 4;      // a picture file was deleted (disk event)
inline constexpr int kSentinelWatchdogOn = 5;  // just before the start barrier opens

void NotifySysSentinel(HWND window, int code);

// Restarts the PC for a reason 1..6 (1 through the reboot-and-update
// service), through platform/power.h once built.
void RestartPC(HWND window, int reason);

// The warning page shown when the primary multiplexer cannot be opened,
// which then ends the windowed recorder.
void ShowNoOpWarning(HWND window);
