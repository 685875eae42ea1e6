// Local message pipes: the named pipes "\\.\pipe\NAME" of the recorder and
// its helper programs, on Unix SOCK_SEQPACKET sockets.
//
// Names. "\\.\pipe\NAME" (prefix without regard to case) and the bare NAME
// both name the socket $OVIN_ROOT/run/pipe/NAME; the folder is created with
// mode 0700, so only programs of the recorder's own user reach the pipes. The
// NAME is kept as spelt (Linux names are case-sensitive, so both ends must
// spell it alike); it must not be empty, "." or "..", hold '/' or '\', or end
// in ".lock" (the lock files live beside the sockets).
//
// Messages. One WriteMessage is one packet and one ReadMessage returns one
// packet whole, so message boundaries hold in both directions; a zero-length
// message is a message, told apart from the peer's end. A message longer than
// the reader's buffer is cut to the buffer and the rest is dropped; the read
// reports kTruncated with the full length. Writes never raise SIGPIPE.
//
// Servers. PipeServer::Create binds the name and holds an flock on
// "NAME.lock" beside the socket for as long as it lives: a second server of
// the same name, in this or another process, gets kInUse while the first
// lives; a socket file left behind by a server that died is removed. The
// server serves at most `maxInstances` connections at a time: while that many
// accepted connections are open, Accept returns kBusy at once (as creating one
// more pipe instance fails). Clients that connect meanwhile wait in the listen
// backlog (about maxInstances places) and are served by a later Accept; as far
// as such a client knows it is connected, and what it writes queues up for
// the server. When the backlog is full as well, a client's Connect keeps
// trying until its time-out. Closing the server leaves the connections it
// accepted open.
//
// Threads. Cancel (server) and Shutdown (connection) may be called from any
// thread at any time and wake a blocked Accept, ReadMessage or WriteMessage.
// Close may be called from any thread too: it wakes the other calls, waits
// until they have returned and then releases the socket. No call throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// Wait for ever (still woken by Cancel, Shutdown and Close).
constexpr uint32_t kPipeWaitForever = 0xFFFFFFFFu;

enum class PipeResult {
  kOk = 0,
  kTruncated,   // read: the message was longer than the buffer (rest dropped)
  kTimeout,     // nothing within the time given
  kClosed,      // the peer ended the connection, or this end was shut down / closed
  kCancelled,   // Accept: the server was cancelled or closed
  kBusy,        // Accept: maxInstances connections are open
  kNotFound,    // Connect: no server of that name within the time given
  kInUse,       // Create: another live server holds the name
  kBadName,     // the name is not a valid local pipe name
  kError,       // any other failure; SysError() tells the errno
};

// Short English name of a result ("ok", "timeout", ...), for log lines.
const char* PipeResultName(PipeResult r);

// Linux path of the socket of a pipe name; "" when the name is not valid.
std::string PipeHostPath(std::string_view name);

// Outcome of one read or write.
struct PipeIo {
  PipeResult result = PipeResult::kError;
  size_t bytes = 0;     // bytes placed in the buffer / bytes sent
  size_t fullSize = 0;  // read: length of the whole message (> bytes when kTruncated)
};

// Credentials of the process at the other end, as the kernel saw it when the
// connection was made.
struct PipePeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// True when the peer runs as this process's own (effective) user.
bool IsOwnUser(const PipePeer& peer);

class PipeServer;

// One end of a connection: made by PipeServer::Accept or Connect.
class PipeConnection {
 public:
  PipeConnection();
  ~PipeConnection();  // Close
  PipeConnection(PipeConnection&&) noexcept;
  PipeConnection& operator=(PipeConnection&&) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  // Client side: connects to the server of `name`. While the server is
  // missing (no socket, or one left by a dead server) or its backlog is full,
  // tries again every few milliseconds until timeoutMs has passed; 0 tries
  // once. kOk, kNotFound (time-out), kBadName or kError. A connection this
  // object held before is closed first.
  PipeResult Connect(std::string_view name, uint32_t timeoutMs);

  bool IsOpen() const;

  // Receives one message into buf, waiting up to timeoutMs for it.
  // kOk, kTruncated, kTimeout, kClosed or kError.
  PipeIo ReadMessage(std::span<uint8_t> buf, uint32_t timeoutMs = kPipeWaitForever);
  PipeIo ReadMessage(std::span<char> buf, uint32_t timeoutMs = kPipeWaitForever);
  // Sends data as one message, waiting up to timeoutMs while the peer's queue
  // is full. kOk (all bytes sent), kTimeout, kClosed (peer gone) or kError
  // (e.g. a message too large for the socket buffer).
  PipeIo WriteMessage(std::span<const uint8_t> data, uint32_t timeoutMs = kPipeWaitForever);
  PipeIo WriteMessage(std::string_view data, uint32_t timeoutMs = kPipeWaitForever);

  // Ends both directions: blocked and later reads and writes on this end
  // return kClosed, and the peer sees the end. Any thread.
  void Shutdown();
  // Shutdown, waits for calls in progress on other threads, releases the
  // socket. Any thread; a closed connection stays closed.
  void Close();

  // Credentials of the peer; nullopt when not connected.
  std::optional<PipePeer> Peer() const;
  // errno of the last failure of this object (0 when none).
  int SysError() const;

 private:
  friend class PipeServer;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class PipeServer {
 public:
  PipeServer();
  ~PipeServer();  // Close
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the server of `name`, serving at most maxInstances (1 or more)
  // connections at a time. kOk, kBadName, kInUse or kError (also for a
  // maxInstances below 1).
  PipeResult Create(std::string_view name, int maxInstances);
  bool IsOpen() const;

  // Waits up to timeoutMs for a client and hands the new connection to `out`
  // (whatever `out` held is closed first). kOk, kTimeout, kBusy, kCancelled
  // (after Cancel or Close) or kError.
  PipeResult Accept(PipeConnection& out, uint32_t timeoutMs = kPipeWaitForever);

  // From now on every Accept returns kCancelled, one blocked in a wait at
  // once. Any thread.
  void Cancel();
  // Cancel, waits for an Accept in progress, removes the socket file and
  // releases the name. Accepted connections stay open. Any thread.
  void Close();

  // Accepted connections that are still open.
  int OpenConnections() const;
  int SysError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace plat
