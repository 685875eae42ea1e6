// The local pipe server of the remote link: the remote viewer's link commands
// over the message pipe "\\.\pipe\OvinHVXPipe" of the local machine.
//
// InitPipe starts the server thread (ServerPipe), which serves at most two
// connections at a time and starts one connection thread
// (processClientPipeMsg) per client. A connection thread makes the
// connection's record (RxLinkInit), takes each message (at most 256 bytes;
// a longer one is cut to its first 256) as one request, hands it to
// RxLinkCmd, writes exactly the reply it leaves as one message (a reply of no
// bytes is a message of length 0), and ends when the client goes away, sends
// an empty message, a transfer fails or RxLinkCmd asks to end; it always
// releases the record (RxLinkTerm).
//
// A client that connects while two connections are open is turned away: its
// connection ends at once, before any request of it is read, as a busy pipe
// refuses a client; the server goes on, and serves the next client once one
// of the two has closed. A failed wait for a client is logged and the server
// tries again after a short pause. The pipe is reachable from this machine
// only (the platform's pipe folder is private to the recorder's user); remote
// viewers use TCP.
//
// ClosePipe stops the server thread, removes the pipe, ends every open
// connection and joins every connection thread: once it returns, no request
// is served and no thread of this module runs.
//
// The Windows version class of Linux is 5, so the server always starts.
// Both functions belong to the engine's start and stop sequences and are not
// called from two threads at once.
#pragma once

#include <cstdint>

#include "common/types.h"

// The name of the link pipe.
inline constexpr char kOvinHvxPipeName[] = "\\\\.\\pipe\\OvinHVXPipe";
// Connections served at a time.
inline constexpr int kOvinHvxPipeInstances = 2;

// Starts the pipe server; window is handed on to RxLinkCmd and LogAppError.
// A thread that cannot be started is logged ("Error %LX On Create Pipe
// Thread", level 2) and leaves the link without the pipe.
void InitPipe(HWND window);

// Stops the pipe server and every pipe connection (see above). Does nothing
// when the server was never started.
void ClosePipe();

// --- Diagnostics and tests ---

// Waits up to waitMs until the server serves the pipe or has given up; true
// when it serves.
bool PipeServerListening(uint32_t waitMs);

// Connection threads that are still serving a pipe client (a turned-away
// client never has one).
int PipeConnectionThreads();
