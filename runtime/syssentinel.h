// The link to the watchdog task: its start, the heartbeat thread and pipe,
// the multiplexer's hardware watchdog, and the activity marks of the engine.
//
// Not built yet. Until it is, NotifySysSentinel does nothing: no task is
// started, no heartbeat is sent and no activity is marked.
#pragma once

#include "common/types.h"

// Codes of NotifySysSentinel.
inline constexpr int kSentinelStart = 1;     // engine start: task, pipe, heartbeat thread
inline constexpr int kSentinelStop = 2;      // engine stop: watchdog off, end message, pipe closed
inline constexpr int kSentinelVideo = 3;     // a picture was handled (video event)
inline constexpr int kSentinelDisk = 4;      // a picture file was deleted (disk event)
inline constexpr int kSentinelWatchdogOn = 5;  // just before the start barrier opens

void NotifySysSentinel(HWND window, int code);
