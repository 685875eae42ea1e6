// The TCP server of the remote link: the remote viewer's link commands over a
// TCP port of every network interface.
//
// InitTCPIP starts the server thread (ServerTCPIP), which listens on
// [TCPIP] "Port" of "REDURE.INI" (default 5001, read at the start) with a
// backlog of 1 and starts one connection thread (processClientMsg) per
// client. A connection thread makes the connection's record (RxLinkInit),
// takes what one receive call brings (at most 256 bytes) as one request,
// hands it to RxLinkCmd, sends exactly the reply it leaves (a reply of no
// bytes sends nothing), and ends when the client goes away, a transfer fails
// or RxLinkCmd asks to end; it always releases the record (RxLinkTerm).
// There is no limit on the number of clients. Connections use keepalive, so
// a viewer that vanished without closing is noticed and its thread ends.
//
// When the socket, the bind (the port in use) or the listen fails, the
// failure is logged and the link is not reachable over TCP until the engine
// starts again. A failed accept is logged and the server tries again after a
// short pause.
//
// CloseTCPIP stops the server thread, shuts every open connection down and
// joins every connection thread: once it returns, no request is served and
// no thread of this module runs.
//
// Both functions belong to the engine's start and stop sequences and are not
// called from two threads at once.
#pragma once

#include <cstdint>

#include "common/types.h"

// Starts the TCP server; window is handed on to RxLinkCmd and LogAppError.
// A thread that cannot be started is logged ("Error %LX On Create TCPIP
// Thread", level 2) and leaves the link without TCP.
void InitTCPIP(HWND window);

// Stops the TCP server and every connection (see above). Does nothing when
// the server was never started.
void CloseTCPIP();

// --- Diagnostics and tests ---

// Waits up to waitMs until the server listens or has given up: the port it
// listens on ([TCPIP] "Port" 0 takes a free one), 0 when it does not listen.
uint16_t TCPIPListeningPort(uint32_t waitMs);

// Connection threads that are still serving a client.
int TCPIPConnectionThreads();

// Requests handed to the interpreter, and accepts that failed, since the
// process started.
uint64_t TCPIPRequestsServed();
uint64_t TCPIPAcceptFailures();
// Connections closed at once because "Max Connections" viewers were served.
uint64_t TCPIPConnectionsRefused();
