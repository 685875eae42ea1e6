// TCP sockets for the link servers and their clients: a listener on every
// local IPv4 address and stream connections, on POSIX sockets.
//
// Listener. Open binds the port on every interface with SO_REUSEADDR (a
// restart finds the port free while connections of the last run still sit in
// TIME_WAIT; two live listeners on one port are still refused) and listens
// with the backlog given. Port 0 takes a free port, which Port() tells.
// Accept waits for a client up to a time-out; Cancel, from any thread, makes
// a blocked Accept and every later one return kCancelled.
//
// Connections. Recv returns what one receive call gets (at most the buffer);
// Send sends all the bytes given, resuming after a partial send or a signal,
// and never raises SIGPIPE. A send of no bytes is a send of length 0: no byte
// goes out. Shutdown ends both directions; it may be called from any thread
// at any time and wakes a blocked Recv or Send, which then return kClosed; the
// peer sees the end. Close shuts down, waits until calls in progress on other
// threads have returned and then releases the socket, so a descriptor is
// never closed under a thread that still uses it. No call throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// Wait for ever (still woken by Cancel, Shutdown and Close).
constexpr uint32_t kTcpWaitForever = 0xFFFFFFFFu;

enum class TcpResult {
  kOk = 0,
  kTimeout,    // nothing within the time given
  kClosed,     // the peer ended the connection, or this end was shut down or closed
  kCancelled,  // Accept: the listener was cancelled or closed
  kRefused,    // Connect: nobody listens there
  kError,      // any other failure; SysError() tells the errno
};

// Short English name of a result ("ok", "timeout", ...), for log lines.
const char* TcpResultName(TcpResult r);

// The step at which opening a listener failed.
enum class TcpOpenResult {
  kOk = 0,
  kSocketFailed,  // no socket could be made
  kBindFailed,    // the port is in use or may not be taken
  kListenFailed,
};

// Outcome of one receive or send.
struct TcpIo {
  TcpResult result = TcpResult::kError;
  size_t bytes = 0;  // bytes placed in the buffer / bytes sent
};

class TcpListener;

// The system's usual listen backlog (SOMAXCONN): the kernel caps it at its
// own limit.
constexpr int kTcpSystemBacklog = 4096;

class TcpConnection {
 public:
  TcpConnection();
  ~TcpConnection();  // Close
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Client side: connects to an IPv4 address in dotted form and a port,
  // waiting up to timeoutMs. kOk, kRefused, kTimeout or kError. A connection
  // this object held before is closed first.
  TcpResult Connect(std::string_view address, uint16_t port, uint32_t timeoutMs);

  bool IsOpen() const;

  // Turns keepalive probes on: the first after idleSeconds without traffic,
  // then every intervalSeconds; after `probes` unanswered ones the connection
  // counts as broken and a blocked Recv returns. False when refused.
  bool SetKeepAlive(int idleSeconds, int intervalSeconds, int probes);

  // One receive of at most buf.size() bytes, waiting up to timeoutMs for
  // data. kOk (bytes > 0), kTimeout, kClosed (the peer's end, a reset, or
  // this end shut down) or kError. An empty buffer returns kOk with 0 bytes.
  TcpIo Recv(std::span<uint8_t> buf, uint32_t timeoutMs = kTcpWaitForever);
  TcpIo Recv(std::span<char> buf, uint32_t timeoutMs = kTcpWaitForever);
  // Sends all of data, waiting up to timeoutMs while the send queue is full.
  // kOk (all bytes sent), kTimeout (bytes tells how many went), kClosed
  // (peer gone or this end shut down) or kError.
  TcpIo Send(std::span<const uint8_t> data, uint32_t timeoutMs = kTcpWaitForever);
  TcpIo Send(std::string_view data, uint32_t timeoutMs = kTcpWaitForever);

  // Ends both directions (once; a second call does nothing and returns
  // kOk). kOk, kClosed when the connection was already gone (reset by the
  // peer), kError. Any thread.
  TcpResult Shutdown();
  // Shutdown, waits for calls in progress, releases the socket. False when
  // the release failed; the socket is gone either way. Any thread; a closed
  // connection stays closed (and a second Close returns true).
  bool Close();

  // Local port of the connection; 0 when not connected.
  uint16_t LocalPort() const;
  // The peer's address as text, without the port ("127.0.0.1", "::1"); ""
  // when not connected.
  std::string PeerAddress() const;
  // errno of the last failure of this object (0 when none).
  int SysError() const;

 private:
  friend class TcpListener;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TcpListener {
 public:
  TcpListener();
  ~TcpListener();  // Close
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Listens on `port` of every local IPv4 address. A listener this object
  // held before is closed first.
  TcpOpenResult Open(uint16_t port, int backlog);
  bool IsOpen() const;
  // The port listened on (the one taken when 0 was asked); 0 when not open.
  uint16_t Port() const;

  // Waits up to timeoutMs for a client and hands the new connection to `out`
  // (whatever `out` held is closed first). kOk, kTimeout, kCancelled (after
  // Cancel or Close) or kError (a failed accept; SysError tells why).
  TcpResult Accept(TcpConnection& out, uint32_t timeoutMs = kTcpWaitForever);

  // From now on every Accept returns kCancelled, one blocked in a wait at
  // once. Any thread.
  void Cancel();
  // Cancel, waits for an Accept in progress, releases the socket. Accepted
  // connections stay open. Any thread.
  void Close();

  int SysError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
