// The signals that end a program (SIGINT, SIGTERM) and the end of a session
// (SIGHUP), turned into something a GUI loop can watch: a descriptor that
// becomes readable when one arrives. The handler only writes the signal's
// number into a pipe; the program acts on it on its own thread.
//
// The recorder service also takes its pause and continue controls as
// signals (SIGUSR1, SIGUSR2) and waits for them on its dispatcher thread.
#pragma once

#include <cstdint>

namespace plat {

// Installs the handlers (once per process) and returns the descriptor to
// watch, or -1 when the pipe cannot be made.
int WatchTerminationSignals();
// As WatchTerminationSignals, and also catches SIGUSR1 and SIGUSR2 (which
// would otherwise end the process).
int WatchServiceSignals();
// The number of the next signal that arrived, without waiting; 0 when none.
int TakeTerminationSignal();
// Waits up to timeoutMs (0xFFFFFFFF: for ever) for the next signal and
// returns its number; 0 on time-out, when WakeSignalWaiter was called, or
// when no handler is installed.
int WaitForSignal(uint32_t timeoutMs);
// Ends a WaitForSignal now or the next one (from any thread).
void WakeSignalWaiter();

}  // namespace plat
