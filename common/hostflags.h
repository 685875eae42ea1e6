// The process-wide flags and the start barrier that a host (the windowed
// recorder or the service) gives the engine. The host sets and clears them
// in its start and stop sequence; engine threads only read them, except
// where a flag's comment names a writer.
#pragma once

#include <atomic>

#include "platform/sync.h"

// Set at the first step of the engine stop and cleared at the first step of
// the start: while it is set no more pictures are served or requested.
extern std::atomic<bool> ShutDownInProcess;
// The quiet period after the start (until the start-up timer fires): good
// and bad pictures are not counted and video problems are not logged.
extern std::atomic<bool> StartUpTimeActive;
// A clean-up of the image storage is running (set by the image store).
extern std::atomic<bool> FileCleanUpActive;
// An alarm recording is running (set by the alarm scan, read by the disk check).
extern std::atomic<bool> AlarmEventActive;
// The disk check is running (set by the image store's disk-check thread).
extern std::atomic<bool> CheckingStorageFlag;

// The start barrier `SyncStart`: created closed by the host's start, opened
// once every module is set up; the engine's worker threads wait on it
// before doing anything. Closed again at the end of the stop.
extern plat::StartBarrier SyncStart;
