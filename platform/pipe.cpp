/*
 * Carries whole messages between local processes over Unix sequenced-packet sockets, which lie in
 * one folder under their pipe names. On the server side Create takes the name's lock and listens,
 * and Accept hands each new socket to a PipeConnection; a client's Connect keeps trying until a
 * server answers or the time is up. Reads and writes take the descriptor with Enter and give it
 * back with Leave, while Shutdown and Close may come from another thread. A server and its
 * accepted connections share a counter, raised by Accept and lowered when the connection closes,
 * which enforces the limit on instances.
 */
#include "platform/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/socketcore.h"
#include "platform/text.h"

namespace plat {

// Compares with the effective user, the one whose rights this process runs with, not the real one.
bool IsOwnUser(const PipePeer& peer) { return peer.uid == ::geteuid(); }

namespace {

using detail::AcceptStep;
using detail::Deadline;
using detail::SocketAddress;

// Callers' timeouts go to detail::Deadline unchanged, so both sides must use the same value for
// waiting forever.
static_assert(kPipeWaitForever == detail::kWaitForever);

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::string_view kLockSuffix = detail::kOwnerLockSuffix;
constexpr std::string_view kFolderLeaf = "pipe";
// Pause between connection attempts while the server is missing or busy.
constexpr uint32_t kConnectRetryMs = 10;

// The pipe name without the "\\.\pipe\" prefix; empty when it is not valid.
std::string_view BareName(std::string_view name) {
  // The prefix is optional and its case does not matter: "\\.\PIPE\abc" and "abc" both give "abc".
  // The rest keeps its spelling, and the result is a view into the caller's string.
  if (StartsWithNoCase(name, kPipePrefix)) name.remove_prefix(kPipePrefix.size());
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    // The name becomes one file name in the pipe folder. A separator would lead to another folder,
    // and a NUL would cut the path short.
    if (c == '/' || c == '\\' || c == '\0') return {};
  }
  // Such a name could be the lock file of another pipe.
  if (name.size() >= kLockSuffix.size() &&
      name.substr(name.size() - kLockSuffix.size()) == kLockSuffix) {
    return {};
  }
  return name;
}

std::string PipeFolder() { return detail::RunFolder(kFolderLeaf); }

// Every message received on a connection carries the sender's credentials
// once SO_PASSCRED is on; the end of the connection carries none. That tells
// an empty message from the end.
void PrepareConnectedSocket(int fd, PipePeer* peer, bool* hasPeer) {
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  ucred cred{};
  // When this fails, the flag keeps the false that Adopt gave it, and Peer() reports nothing.
  if (detail::PeerCredentials(fd, &cred)) {
    peer->pid = cred.pid;
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    *hasPeer = true;
  }
}

// A peer that has gone away is an ordinary end of the connection; any other error is a failure.
PipeResult ResultOfSendError(int err) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return PipeResult::kClosed;
    default:
      return PipeResult::kError;
  }
}

// accept() errors that leave the listener fine: the client gave up between
// poll and accept, or a signal came.
bool IsAcceptRetryable(int err) { return err == EAGAIN || err == ECONNABORTED || err == EINTR; }

// Accept gets kRefused when maxInstances connections are open, hence kBusy.
PipeResult ResultOfAccept(AcceptStep step) {
  switch (step) {
    case AcceptStep::kAccepted: return PipeResult::kOk;
    case AcceptStep::kTimeout: return PipeResult::kTimeout;
    case AcceptStep::kCancelled: return PipeResult::kCancelled;
    case AcceptStep::kRefused: return PipeResult::kBusy;
    case AcceptStep::kBegun:
    case AcceptStep::kFailed: break;
  }
  return PipeResult::kError;
}

}  // namespace

const char* PipeResultName(PipeResult r) {
  switch (r) {
    case PipeResult::kOk: return "ok";
    case PipeResult::kTruncated: return "truncated";
    case PipeResult::kTimeout: return "timeout";
    case PipeResult::kClosed: return "closed";
    case PipeResult::kCancelled: return "cancelled";
    case PipeResult::kBusy: return "busy";
    case PipeResult::kNotFound: return "not found";
    case PipeResult::kInUse: return "in use";
    case PipeResult::kBadName: return "bad name";
    case PipeResult::kError: return "error";
  }
  return "?";
}

std::string PipeHostPath(std::string_view name) {
  const std::string_view bare = BareName(name);
  if (bare.empty()) return {};
  return PipeFolder() + "/" + std::string(bare);
}

// ---------------------------------------------------------------------------
// Connection

struct PipeConnection::Impl : detail::SharedSocket {
  PipePeer peer;
  bool hasPeer = false;
  // Open connections of the server that accepted this one (null for clients).
  std::shared_ptr<std::atomic<int>> serverCount;

  // Takes ownership of newFd. A count that is passed in must already include this connection,
  // since Close takes one off. The old peer data is wiped first, so a failed lookup cannot leave
  // the previous peer's identity behind.
  void Adopt(int newFd, std::shared_ptr<std::atomic<int>> count) {
    std::lock_guard<std::mutex> lock(mu);
    AdoptLocked(newFd);
    hasPeer = false;
    peer = PipePeer{};
    PrepareConnectedSocket(fd, &peer, &hasPeer);
    serverCount = std::move(count);
  }

  void Shutdown() {
    std::lock_guard<std::mutex> lock(mu);
    // The descriptor stays open, so a thread that is polling it wakes up and still holds a valid
    // number. Only Close gives the number back.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Hands the base two steps: a shutdown, which wakes a thread waiting on the socket, and the
  // clean-up of what belongs to this connection.
  void Close() {
    (void)SharedSocket::Close([this] { ::shutdown(fd, SHUT_RDWR); },
                              [this](int /*closeErr*/) {
                                hasPeer = false;
                                // Dropping the pointer along with the decrement keeps a second
                                // Close from lowering the count again.
                                if (serverCount) {
                                  serverCount->fetch_sub(1);
                                  serverCount.reset();
                                }
                              });
  }
};

PipeConnection::PipeConnection() : impl_(std::make_unique<Impl>()) {}

PipeConnection::~PipeConnection() {
  if (impl_) impl_->Close();
}

// The source is left without an Impl, which is why the other methods test impl_. Connect and
// PipeServer::Accept give such an object a new one.
PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : impl_(std::move(other.impl_)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// An open connection is dropped first, even when the name then proves bad. A missing folder, a
// missing socket and a busy server are all waited for; other errors end the call at once.
PipeResult PipeConnection::Connect(std::string_view name, uint32_t timeoutMs) {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->Close();
  const std::string_view bare = BareName(name);
  if (bare.empty()) {
    impl_->sysError = EINVAL;
    return PipeResult::kBadName;
  }
  SocketAddress addr;
  if (const int err = addr.Set(PipeFolder(), bare); err != 0) {
    // A missing folder means no server has started yet.
    if (err != ENOENT) {
      impl_->sysError = err;
      return PipeResult::kError;
    }
  }
  const Deadline deadline(timeoutMs);
  for (;;) {
    int err = 0;
    if (addr.Len() == 0) {
      // The folder was missing when the address was made: try again.
      err = addr.Set(PipeFolder(), bare);
      // The address is complete now, so the next round makes the actual connection attempt.
      if (err == 0) continue;
    } else {
      // Each attempt gets a new socket, since POSIX leaves the state of one unspecified after a
      // failed connect.
      const int fd = detail::NewSocket(AF_UNIX, SOCK_SEQPACKET);
      if (fd < 0) {
        impl_->sysError = errno;
        return PipeResult::kError;
      }
      if (::connect(fd, addr.Addr(), addr.Len()) == 0) {
        impl_->Adopt(fd, nullptr);
        return PipeResult::kOk;
      }
      // Saved before close, which may change errno.
      err = errno;
      ::close(fd);
      if (err == EINTR) continue;
    }
    // No socket, a socket nobody listens on (its server died), or a full
    // backlog: the server is missing or busy, so wait for it.
    if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN) {
      impl_->sysError = err;
      return PipeResult::kError;
    }
    // A timeout of 0 means no waiting between attempts. A busy server also ends as kNotFound;
    // SysError() tells the cases apart: EAGAIN for a full backlog, ENOENT or ECONNREFUSED for no
    // server.
    if (deadline.Passed() || timeoutMs == 0) {
      impl_->sysError = err;
      return PipeResult::kNotFound;
    }
    deadline.PauseAtMost(kConnectRetryMs);
  }
}

bool PipeConnection::IsOpen() const { return impl_ && impl_->IsOpen(); }

PipeIo PipeConnection::ReadMessage(std::span<char> buf, uint32_t timeoutMs) {
  return ReadMessage(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()),
                     timeoutMs);
}

// Takes one message per call. What does not fit in buf is lost, not kept for the next call: a
// 100-byte message read into 64 bytes gives bytes 64, fullSize 100 and kTruncated. An empty
// message is kOk with 0 bytes, unlike the end of the connection, which is kClosed.
PipeIo PipeConnection::ReadMessage(std::span<uint8_t> buf, uint32_t timeoutMs) {
  PipeIo io;
  // Once Enter has given a descriptor, every way out must pass Leave below, so the loop ends with
  // break and not with return.
  const int fd = impl_ ? impl_->Enter() : -1;
  if (fd < 0) {
    io.result = PipeResult::kClosed;
    return io;
  }
  const Deadline deadline(timeoutMs);
  for (;;) {
    const int rc = detail::PollOne(fd, POLLIN, deadline);
    if (rc < 0) {
      impl_->sysError = errno;
      io.result = PipeResult::kError;
      break;
    }
    if (rc == 0) {
      io.result = PipeResult::kTimeout;
      break;
    }
    iovec iov{buf.data(), buf.size()};
    alignas(cmsghdr) unsigned char control[256];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC: the result is the length of the whole message even when
    // the buffer holds less of it.
    const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n < 0) {
      // Another thread reading this connection may have taken the message after the poll. The wait
      // starts over with the same deadline, so retries do not lengthen the timeout.
      if (errno == EINTR || errno == EAGAIN) continue;
      impl_->sysError = errno;
      io.result = (errno == ECONNRESET || errno == ENOTCONN) ? PipeResult::kClosed
                                                             : PipeResult::kError;
      break;
    }
    bool hadCredentials = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET) continue;
      if (c->cmsg_type == SCM_CREDENTIALS) {
        hadCredentials = true;
      } else if (c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are no part of a pipe message: a peer that sends some
        // must not leave them open in this process.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int passed = -1;
          // Copied out byte by byte, since CMSG_DATA is not guaranteed to be aligned for an int.
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          if (passed >= 0) ::close(passed);
        }
      }
    }
    if (n == 0 && !hadCredentials) {
      io.result = PipeResult::kClosed;  // the end of the connection
      break;
    }
    io.fullSize = static_cast<size_t>(n);
    io.bytes = std::min(io.fullSize, buf.size());
    io.result = (msg.msg_flags & MSG_TRUNC) != 0 || io.fullSize > buf.size()
                    ? PipeResult::kTruncated
                    : PipeResult::kOk;
    break;
  }
  impl_->Leave();
  return io;
}

PipeIo PipeConnection::WriteMessage(std::string_view data, uint32_t timeoutMs) {
  return WriteMessage(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      timeoutMs);
}

// fullSize is set only when the message was sent. A timeout leaves SysError() unchanged and the
// connection open, so the caller may try again.
PipeIo PipeConnection::WriteMessage(std::span<const uint8_t> data, uint32_t timeoutMs) {
  PipeIo io;
  const int fd = impl_ ? impl_->Enter() : -1;
  if (fd < 0) {
    io.result = PipeResult::kClosed;
    return io;
  }
  int err = 0;
  switch (detail::SendWaiting(fd, data, Deadline(timeoutMs), false, &io.bytes, &err)) {
    case detail::SendStep::kSent:
      io.fullSize = data.size();
      io.result = PipeResult::kOk;
      break;
    case detail::SendStep::kTimeout:
      io.result = PipeResult::kTimeout;
      break;
    // Only errors of the send itself can mean that the peer has gone; a failed wait is reported as
    // kError.
    case detail::SendStep::kSendFailed:
      impl_->sysError = err;
      io.result = ResultOfSendError(err);
      break;
    case detail::SendStep::kWaitFailed:
      impl_->sysError = err;
      io.result = PipeResult::kError;
      break;
  }
  impl_->Leave();
  return io;
}

void PipeConnection::Shutdown() {
  if (impl_) impl_->Shutdown();
}

void PipeConnection::Close() {
  if (impl_) impl_->Close();
}

// Returns a copy made under the lock, because Adopt and Close change these fields. The identity is
// the one read when the socket was adopted; after Close there is none.
std::optional<PipePeer> PipeConnection::Peer() const {
  if (!impl_) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->fd < 0 || !impl_->hasPeer) return std::nullopt;
  return impl_->peer;
}

int PipeConnection::SysError() const { return impl_ ? impl_->sysError.load() : 0; }

// ---------------------------------------------------------------------------
// Server

struct PipeServer::Impl : detail::ListenerCore {
  int lockFd = -1;  // holds the flock on NAME.lock
  std::string socketPath;
  int maxInstances = 1;
  // Shared, so that a connection that outlives the server can still lower the count.
  std::shared_ptr<std::atomic<int>> openCount = std::make_shared<std::atomic<int>>(0);

  // Create's failure path also comes here before wakeFd exists, hence the test. Resetting it to -1
  // keeps a second call from closing a number that may since belong to another file.
  void ReleaseLocked() {
    detail::StopListeningAsOwner(socketPath, &lockFd, &listenFd);
    if (wakeFd >= 0) {
      ::close(wakeFd);
      wakeFd = -1;
    }
  }
};

PipeServer::PipeServer() : impl_(std::make_unique<Impl>()) {}

PipeServer::~PipeServer() { Close(); }

// A server already open in this object is closed first, even if the new name or limit is then
// refused. After a failure nothing of the new server stays open.
PipeResult PipeServer::Create(std::string_view name, int maxInstances) {
  Close();
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mu);
  const std::string_view bare = BareName(name);
  if (bare.empty()) {
    s.sysError = EINVAL;
    return PipeResult::kBadName;
  }
  if (maxInstances < 1) {
    s.sysError = EINVAL;
    return PipeResult::kError;
  }
  // The error code arrives as a value, so the closing done in ReleaseLocked cannot overwrite it.
  auto fail = [&s](int err, PipeResult r) {
    s.sysError = err;
    s.ReleaseLocked();
    return r;
  };
  if (const int err = detail::EnsureRunFolder(kFolderLeaf); err != 0) {
    return fail(err, PipeResult::kError);
  }
  const std::string folder = PipeFolder();
  // Set before listening starts, because ReleaseLocked needs the path if a later step fails.
  s.socketPath = folder + "/" + std::string(bare);
  if (const int err = detail::ListenAsOwner(folder, bare, maxInstances, &s.lockFd, &s.listenFd);
      err != 0) {
    // EWOULDBLOCK is what flock gives when someone else holds the lock without waiting for it: the
    // name has a live owner.
    return fail(err, err == EWOULDBLOCK ? PipeResult::kInUse : PipeResult::kError);
  }
  s.wakeFd = detail::NewWakeFd();
  if (s.wakeFd < 0) return fail(errno, PipeResult::kError);

  s.maxInstances = maxInstances;
  s.OpenedLocked();
  // Connections of an earlier life of this object keep their own count.
  s.openCount = std::make_shared<std::atomic<int>>(0);
  return PipeResult::kOk;
}

bool PipeServer::IsOpen() const { return impl_->IsOpen(); }

// Checks the limit under the lock, waits without it so that Cancel and Close can get in, then
// adopts the new socket. When the start is refused, out is left alone; once waiting begins, its
// old connection is closed, even if the wait then times out.
PipeResult PipeServer::Accept(PipeConnection& out, uint32_t timeoutMs) {
  Impl& s = *impl_;
  int listenFd = -1;
  int wakeFd = -1;
  std::shared_ptr<std::atomic<int>> count;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // With maxInstances 2 and two connections open, the call returns kBusy at once instead of
    // waiting for one to close.
    const AcceptStep begun =
        s.BeginLocked(s.openCount->load() >= s.maxInstances, &listenFd, &wakeFd);
    if (begun == AcceptStep::kRefused) s.sysError = EBUSY;
    if (begun != AcceptStep::kBegun) return ResultOfAccept(begun);
    // Kept for the whole call, so the connection is counted in the server life that accepted it
    // even if Create replaces openCount.
    count = s.openCount;
  }
  out.Close();

  int fd = -1;
  const AcceptStep step = s.Wait(listenFd, wakeFd, timeoutMs, IsAcceptRetryable, &fd);
  if (step == AcceptStep::kAccepted) {
    // Raised before Adopt, since from then on a Close of the connection may lower it.
    count->fetch_add(1);
    if (!out.impl_) out.impl_ = std::make_unique<PipeConnection::Impl>();
    out.impl_->Adopt(fd, count);
  }
  // Pairs with the successful BeginLocked, whatever the wait brought.
  s.End();
  return ResultOfAccept(step);
}

void PipeServer::Cancel() { impl_->Cancel(); }

void PipeServer::Close() {
  Impl& s = *impl_;
  s.Close([&s] { s.ReleaseLocked(); });
}

// Counts accepted connections that are not closed yet. Closing the server does not reset it; the
// next successful Create starts a new count at 0.
int PipeServer::OpenConnections() const { return impl_->openCount->load(); }

int PipeServer::SysError() const { return impl_->sysError.load(); }

}  // namespace plat
