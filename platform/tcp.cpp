/*
 * Implements stream connections and a listener on IPv4 sockets, with every wait bounded by a
 * deadline. Recv and Send enter the shared socket state under its mutex, wait without holding it,
 * and leave again; Close depends on that pairing to know when the descriptor may be released.
 * Connect and Accept work on a new descriptor and hand it to the connection only once it is
 * established. Failures are reduced to a few results, with the errno kept in sysError.
 */
#include "platform/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "platform/socketcore.h"

namespace plat {

namespace {

using detail::AcceptStep;
using detail::Deadline;

// Time-outs are passed on unconverted, so the public constant must equal the internal one.
static_assert(kTcpWaitForever == detail::kWaitForever);
static_assert(kTcpSystemBacklog == SOMAXCONN);

// Errors that mean the connection is gone rather than that a call failed.
bool IsConnectionGone(int err) {
  // ETIMEDOUT here is the kernel giving the connection up, for instance after unanswered keepalive
  // probes; the caller's own time-out is reported as kTimeout without coming this way.
  return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ETIMEDOUT ||
         err == ESHUTDOWN;
}

// accept() errors that concern only the client being accepted (it gave up,
// or its network failed before it was taken): the next client may be fine.
bool IsAcceptRetryable(int err) {
  switch (err) {
    // EAGAIN covers a client that vanished between the wait and accept().
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    // Running out of descriptors (EMFILE) lands here: the client stays queued, so an immediate
    // retry would only fail again.
    default:
      return false;
  }
}

uint16_t PortOfSocket(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

TcpResult ResultOfAccept(AcceptStep step) {
  switch (step) {
    case AcceptStep::kAccepted: return TcpResult::kOk;
    case AcceptStep::kTimeout: return TcpResult::kTimeout;
    case AcceptStep::kCancelled: return TcpResult::kCancelled;
    // The steps are all listed and there is no default, so a compiler that checks switches can
    // point here when a step is added.
    case AcceptStep::kBegun:
    case AcceptStep::kRefused:
    case AcceptStep::kFailed: break;
  }
  return TcpResult::kError;
}

}  // namespace

const char* TcpResultName(TcpResult r) {
  switch (r) {
    case TcpResult::kOk: return "ok";
    case TcpResult::kTimeout: return "timeout";
    case TcpResult::kClosed: return "closed";
    case TcpResult::kCancelled: return "cancelled";
    case TcpResult::kRefused: return "refused";
    case TcpResult::kError: return "error";
  }
  return "?";
}

// ---------------------------------------------------------------------------
// Connection

struct TcpConnection::Impl : detail::SharedSocket {
  // While set, Enter turns new calls away, although the descriptor is still held for calls in
  // progress.
  bool shut = false;  // Shutdown has been called on this socket

  // Starts a receive or send: the descriptor, or -1 when closed or shut down.
  int Enter() {
    std::lock_guard<std::mutex> lock(mu);
    // A descriptor returned here must be paired with Leave, because Close waits for it; after -1
    // there is nothing to leave.
    return shut ? -1 : EnterLocked();
  }
  bool IsShut() {
    std::lock_guard<std::mutex> lock(mu);
    return shut;
  }

  void Adopt(int newFd) {
    std::lock_guard<std::mutex> lock(mu);
    AdoptLocked(newFd);
    shut = false;
  }

  // With mu held.
  TcpResult ShutdownLocked() {
    if (fd < 0 || shut) return TcpResult::kOk;
    // Set even if shutdown() then fails, for instance with ENOTCONN after a reset by the peer, so
    // later receives and sends get kClosed in either case.
    shut = true;
    if (::shutdown(fd, SHUT_RDWR) == 0) return TcpResult::kOk;
    sysError = errno;
    return errno == ENOTCONN ? TcpResult::kClosed : TcpResult::kError;
  }

  TcpResult Shutdown() {
    std::lock_guard<std::mutex> lock(mu);
    return ShutdownLocked();
  }

  bool Close() {
    // The first step wakes calls blocked on the socket so that they can leave; without it, waiting
    // for them could last for ever. The second records a failed release and clears the flag for
    // the next connection.
    return SharedSocket::Close([this] { (void)ShutdownLocked(); },
                               [this](int closeErr) {
                                 if (closeErr != 0) sysError = closeErr;
                                 shut = false;
                               }) == 0;
  }
};

TcpConnection::TcpConnection() : impl_(std::make_unique<Impl>()) {}

TcpConnection::~TcpConnection() { impl_->Close(); }

// The attempt runs on a local descriptor that the object does not hold yet, so Shutdown or Close
// from another thread does not cut it short; it ends by itself or at the deadline.
TcpResult TcpConnection::Connect(std::string_view address, uint16_t port, uint32_t timeoutMs) {
  impl_->Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  // Host names are not resolved: "localhost" ends here with EINVAL.
  if (::inet_pton(AF_INET, text.c_str(), &addr.sin_addr) != 1) {
    impl_->sysError = EINVAL;
    return TcpResult::kError;
  }
  const int fd = detail::NewSocket(AF_INET, SOCK_STREAM);
  if (fd < 0) {
    impl_->sysError = errno;
    return TcpResult::kError;
  }
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    // An interrupted connect() carries on in the background just like one in progress, so both are
    // waited for rather than called again.
    if (err == EINPROGRESS || err == EINTR) {
      const int rc = detail::PollOne(fd, POLLOUT, Deadline(timeoutMs));
      if (rc < 0) {
        err = errno;
      } else if (rc == 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        // Writability only tells that the attempt is over; SO_ERROR tells how, 0 for connected or
        // an errno such as ECONNREFUSED.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    impl_->sysError = err;
    if (err == ECONNREFUSED) return TcpResult::kRefused;
    // Covers the deadline, turned into ETIMEDOUT above, as well as the kernel's own connect
    // time-out.
    if (err == ETIMEDOUT) return TcpResult::kTimeout;
    return TcpResult::kError;
  }
  impl_->Adopt(fd);
  return TcpResult::kOk;
}

bool TcpConnection::IsOpen() const { return impl_->IsOpen(); }

bool TcpConnection::SetKeepAlive(int idleSeconds, int intervalSeconds, int probes) {
  const int fd = impl_->Enter();
  if (fd < 0) return false;
  const int on = 1;
  // The chain stops at the first refused option, so errno belongs to that one; options set before
  // it stay in force.
  const bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
                  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
                  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds,
                               sizeof intervalSeconds) == 0 &&
                  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
  if (!ok) impl_->sysError = errno;
  impl_->Leave();
  return ok;
}

TcpIo TcpConnection::Recv(std::span<char> buf, uint32_t timeoutMs) {
  return Recv(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()), timeoutMs);
}

TcpIo TcpConnection::Recv(std::span<uint8_t> buf, uint32_t timeoutMs) {
  TcpIo io;
  const int fd = impl_->Enter();
  if (fd < 0) {
    io.result = TcpResult::kClosed;
    return io;
  }
  // Tested after Enter, so a closed connection still gives kClosed. It must not reach recv(),
  // whose 0 for an empty buffer would look like the peer's end.
  if (buf.empty()) {
    impl_->Leave();
    io.result = TcpResult::kOk;
    return io;
  }
  // One deadline serves all rounds, so signals and false wake-ups do not lengthen the wait.
  const Deadline deadline(timeoutMs);
  for (;;) {
    const int rc = detail::PollOne(fd, POLLIN, deadline);
    if (rc < 0) {
      impl_->sysError = errno;
      io.result = TcpResult::kError;
      break;
    }
    if (rc == 0) {
      io.result = TcpResult::kTimeout;
      break;
    }
    // Once this end is shut down, data still queued is not handed out.
    if (impl_->IsShut()) {
      io.result = TcpResult::kClosed;
      break;
    }
    // Another thread may have taken the data since the poll; MSG_DONTWAIT then gives EAGAIN and a
    // new wait instead of blocking past the deadline.
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      io.bytes = static_cast<size_t>(n);
      io.result = TcpResult::kOk;
      break;
    }
    if (n == 0) {
      io.result = TcpResult::kClosed;
      break;
    }
    const int err = errno;
    if (err == EINTR || err == EAGAIN) continue;
    impl_->sysError = err;
    io.result = IsConnectionGone(err) ? TcpResult::kClosed : TcpResult::kError;
    break;
  }
  impl_->Leave();
  return io;
}

TcpIo TcpConnection::Send(std::string_view data, uint32_t timeoutMs) {
  return Send(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      timeoutMs);
}

TcpIo TcpConnection::Send(std::span<const uint8_t> data, uint32_t timeoutMs) {
  TcpIo io;
  const int fd = impl_->Enter();
  if (fd < 0) {
    io.result = TcpResult::kClosed;
    return io;
  }
  int err = 0;
  // io.bytes is filled in by the call itself, so a time-out still reports how much went out.
  switch (detail::SendWaiting(fd, data, Deadline(timeoutMs), true, &io.bytes, &err)) {
    case detail::SendStep::kSent:
      io.result = TcpResult::kOk;
      break;
    case detail::SendStep::kTimeout:
      io.result = TcpResult::kTimeout;
      break;
    case detail::SendStep::kSendFailed:
      impl_->sysError = err;
      io.result = IsConnectionGone(err) ? TcpResult::kClosed : TcpResult::kError;
      break;
    // A failed wait says nothing about the peer, so unlike a failed send it is not read as a
    // closed connection.
    case detail::SendStep::kWaitFailed:
      impl_->sysError = err;
      io.result = TcpResult::kError;
      break;
  }
  impl_->Leave();
  return io;
}

TcpResult TcpConnection::Shutdown() { return impl_->Shutdown(); }

bool TcpConnection::Close() { return impl_->Close(); }

uint16_t TcpConnection::LocalPort() const {
  // Takes the mutex directly instead of calling Enter, so the port can still be read after
  // Shutdown.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->fd >= 0 ? PortOfSocket(impl_->fd) : 0;
}

std::string TcpConnection::PeerAddress() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->fd < 0) return {};
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(impl_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (addr.ss_family == AF_INET) {
    raw = &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr;
  } else if (addr.ss_family == AF_INET6) {
    raw = &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
  } else {
    return {};
  }
  if (::inet_ntop(addr.ss_family, raw, text, sizeof text) == nullptr) return {};
  return text;
}

int TcpConnection::SysError() const { return impl_->sysError.load(); }

// ---------------------------------------------------------------------------
// Listener

struct TcpListener::Impl : detail::ListenerCore {
  uint16_t port = 0;

  // Also clears up after an Open that failed halfway, when only some descriptors exist; setting
  // them to -1 makes a second call harmless.
  void ReleaseLocked() {
    if (listenFd >= 0) ::close(listenFd);
    if (wakeFd >= 0) ::close(wakeFd);
    listenFd = -1;
    wakeFd = -1;
    port = 0;
  }
};

TcpListener::TcpListener() : impl_(std::make_unique<Impl>()) {}

TcpListener::~TcpListener() { Close(); }

TcpOpenResult TcpListener::Open(uint16_t port, int backlog) {
  Close();
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mu);
  auto fail = [&s](TcpOpenResult r) {
    // Saved first, because the close() calls in ReleaseLocked may change errno.
    s.sysError = errno;
    s.ReleaseLocked();
    return r;
  };
  s.listenFd = detail::NewSocket(AF_INET, SOCK_STREAM);
  if (s.listenFd < 0) return fail(TcpOpenResult::kSocketFailed);
  const int on = 1;
  // Has to precede bind(), which is where the option takes effect.
  if (::setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(TcpOpenResult::kSocketFailed);
  }
  s.wakeFd = detail::NewWakeFd();
  if (s.wakeFd < 0) return fail(TcpOpenResult::kSocketFailed);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(s.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(TcpOpenResult::kBindFailed);
  }
  if (::listen(s.listenFd, backlog) != 0) return fail(TcpOpenResult::kListenFailed);
  // Asked of the kernel rather than copied from the argument, which may be 0 for a free port.
  s.port = PortOfSocket(s.listenFd);
  s.OpenedLocked();
  return TcpOpenResult::kOk;
}

bool TcpListener::IsOpen() const { return impl_->IsOpen(); }

uint16_t TcpListener::Port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->port;
}

TcpResult TcpListener::Accept(TcpConnection& out, uint32_t timeoutMs) {
  Impl& s = *impl_;
  int listenFd = -1;
  int wakeFd = -1;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    const AcceptStep begun = s.BeginLocked(false, &listenFd, &wakeFd);
    if (begun != AcceptStep::kBegun) return ResultOfAccept(begun);
  }
  // Closed only once the listener has let the call begin: on a cancelled listener `out` keeps its
  // connection, but a time-out later finds it already closed.
  out.Close();

  int fd = -1;
  const AcceptStep step = s.Wait(listenFd, wakeFd, timeoutMs, IsAcceptRetryable, &fd);
  if (step == AcceptStep::kAccepted) out.impl_->Adopt(fd);
  s.End();
  return ResultOfAccept(step);
}

void TcpListener::Cancel() { impl_->Cancel(); }

void TcpListener::Close() {
  Impl& s = *impl_;
  s.Close([&s] { s.ReleaseLocked(); });
}

int TcpListener::SysError() const { return impl_->sysError.load(); }

}  // namespace plat
