// The service's event thread: what the windowed recorder's GUI thread does
// for the engine, done without windows. While it runs, the engine's host
// hooks (common/hosthooks.h) are the service's own:
//   - timers run on this thread, one callback at a time;
//   - a beep sounds on the PC speaker (platform/beep.h);
//   - a message box has nobody to answer it: its text is logged at level 3
//     and it is answered OK at once, so the engine never waits on it.
// It starts before the engine start and ends after the engine stop.
#pragma once

// Starts the thread and installs the hooks; false when the thread cannot
// run (the hooks are then left as they were).
bool StartEventThread();
// Removes the hooks and ends the thread; pending timers are dropped.
void StopEventThread();
bool EventThreadRunning();
