// The signals that end a program (SIGINT, SIGTERM) and the end of a session
// (SIGHUP), turned into something a GUI loop can watch: a descriptor that
// becomes readable when one arrives. The handler only writes the signal's
// number into a pipe; the program acts on it on its own thread.
#pragma once

namespace plat {

// Installs the handlers (once per process) and returns the descriptor to
// watch, or -1 when the pipe cannot be made.
int WatchTerminationSignals();
// The number of the next signal that arrived, without waiting; 0 when none.
int TakeTerminationSignal();

}  // namespace plat
