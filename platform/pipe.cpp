#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"

namespace plat {

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::string_view kLockSuffix = ".lock";
// Pause between connection attempts while the server is missing or busy.
constexpr uint32_t kConnectRetryMs = 10;

using SteadyClock = std::chrono::steady_clock;

// Time left of a wait, for poll(): -1 for ever, else milliseconds (0 when
// the deadline has passed).
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : forever_(timeoutMs == kPipeWaitForever),
        end_(SteadyClock::now() + std::chrono::milliseconds(forever_ ? 0 : timeoutMs)) {}
  int PollMs() const {
    if (forever_) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - SteadyClock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
  }
  bool Passed() const { return !forever_ && SteadyClock::now() >= end_; }

 private:
  bool forever_;
  SteadyClock::time_point end_;
};

// The pipe name without the "\\.\pipe\" prefix; empty when it is not valid.
std::string_view BareName(std::string_view name) {
  if (StartsWithNoCase(name, kPipePrefix)) name.remove_prefix(kPipePrefix.size());
  if (name.empty() || name == "." || name == "..") return {};
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return {};
  }
  if (name.size() >= kLockSuffix.size() &&
      name.substr(name.size() - kLockSuffix.size()) == kLockSuffix) {
    return {};
  }
  return name;
}

std::string PipeFolder() { return SiteRoot() + "/run/pipe"; }

// The folder of the sockets, mode 0700. Returns 0 or an errno.
int EnsurePipeFolder() {
  const std::string run = SiteRoot() + "/run";
  if (mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  const std::string folder = PipeFolder();
  if (mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A folder made earlier with a looser mode (by hand, say) is tightened.
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0700 &&
        chmod(folder.c_str(), 0700) != 0) {
      return errno;
    }
  }
  return 0;
}

// A socket address for a path. A path too long for sun_path is reached
// through the folder's descriptor (/proc/self/fd/N/NAME), which the kernel
// resolves like the folder itself.
class SocketAddress {
 public:
  SocketAddress() = default;
  ~SocketAddress() {
    if (dirFd_ >= 0) ::close(dirFd_);
  }
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // Returns 0 or an errno.
  int Set(const std::string& folder, std::string_view name) {
    std::string path = folder + "/" + std::string(name);
    if (path.size() >= sizeof(addr_.sun_path)) {
      dirFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd_ < 0) return errno;
      path = Format("/proc/self/fd/%d/", dirFd_) + std::string(name);
      if (path.size() >= sizeof(addr_.sun_path)) return ENAMETOOLONG;
    }
    std::memset(&addr_, 0, sizeof addr_);
    addr_.sun_family = AF_UNIX;
    std::memcpy(addr_.sun_path, path.data(), path.size());
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return 0;
  }
  const sockaddr* Addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t Len() const { return len_; }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  int dirFd_ = -1;
};

// Every message received on a connection carries the sender's credentials
// once SO_PASSCRED is on; the end of the connection carries none. That tells
// an empty message from the end.
void PrepareConnectedSocket(int fd, PipePeer* peer, bool* hasPeer) {
  const int on = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
    peer->pid = cred.pid;
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    *hasPeer = true;
  }
}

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

struct PipeConnection::Impl {
  mutable std::mutex mu;
  std::condition_variable idle;
  int fd = -1;
  int callsInProgress = 0;
  bool closing = false;
  PipePeer peer;
  bool hasPeer = false;
  std::atomic<int> sysError{0};
  // Open connections of the server that accepted this one (null for clients).
  std::shared_ptr<std::atomic<int>> serverCount;

  // Starts a read or write: the descriptor, or -1 when closed.
  int Enter() {
    std::lock_guard<std::mutex> lock(mu);
    if (fd < 0 || closing) return -1;
    ++callsInProgress;
    return fd;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu);
    if (--callsInProgress == 0) idle.notify_all();
  }

  void Adopt(int newFd, std::shared_ptr<std::atomic<int>> count) {
    std::lock_guard<std::mutex> lock(mu);
    fd = newFd;
    closing = false;
    hasPeer = false;
    peer = PipePeer{};
    PrepareConnectedSocket(fd, &peer, &hasPeer);
    serverCount = std::move(count);
    sysError = 0;
  }

  void Shutdown() {
    std::lock_guard<std::mutex> lock(mu);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  void Close() {
    std::unique_lock<std::mutex> lock(mu);
    if (fd < 0 || closing) {
      // Another thread is closing: wait until it is done.
      idle.wait(lock, [this] { return fd < 0; });
      return;
    }
    closing = true;
    ::shutdown(fd, SHUT_RDWR);
    idle.wait(lock, [this] { return callsInProgress == 0; });
    ::close(fd);
    fd = -1;
    closing = false;
    hasPeer = false;
    if (serverCount) {
      serverCount->fetch_sub(1);
      serverCount.reset();
    }
    idle.notify_all();
  }
};

PipeConnection::PipeConnection() : impl_(std::make_unique<Impl>()) {}

PipeConnection::~PipeConnection() {
  if (impl_) impl_->Close();
}

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : impl_(std::move(other.impl_)) {}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    if (impl_) impl_->Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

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
      if (err == 0) continue;
    } else {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        impl_->sysError = errno;
        return PipeResult::kError;
      }
      if (::connect(fd, addr.Addr(), addr.Len()) == 0) {
        impl_->Adopt(fd, nullptr);
        return PipeResult::kOk;
      }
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
    if (deadline.Passed() || timeoutMs == 0) {
      impl_->sysError = err;
      return PipeResult::kNotFound;
    }
    const int left = deadline.PollMs();
    const uint32_t pause =
        left < 0 ? kConnectRetryMs : std::min<uint32_t>(kConnectRetryMs, static_cast<uint32_t>(left));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
}

bool PipeConnection::IsOpen() const {
  if (!impl_) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->fd >= 0 && !impl_->closing;
}

PipeIo PipeConnection::ReadMessage(std::span<char> buf, uint32_t timeoutMs) {
  return ReadMessage(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()),
                     timeoutMs);
}

PipeIo PipeConnection::ReadMessage(std::span<uint8_t> buf, uint32_t timeoutMs) {
  PipeIo io;
  if (!impl_) {
    io.result = PipeResult::kClosed;
    return io;
  }
  const int fd = impl_->Enter();
  if (fd < 0) {
    io.result = PipeResult::kClosed;
    return io;
  }
  const Deadline deadline(timeoutMs);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, deadline.PollMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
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

PipeIo PipeConnection::WriteMessage(std::span<const uint8_t> data, uint32_t timeoutMs) {
  PipeIo io;
  if (!impl_) {
    io.result = PipeResult::kClosed;
    return io;
  }
  const int fd = impl_->Enter();
  if (fd < 0) {
    io.result = PipeResult::kClosed;
    return io;
  }
  const Deadline deadline(timeoutMs);
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      io.bytes = static_cast<size_t>(n);
      io.fullSize = data.size();
      io.result = PipeResult::kOk;
      break;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN) {
      impl_->sysError = err;
      io.result = ResultOfSendError(err);
      break;
    }
    // The peer's queue is full: wait until it reads, or for the end.
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, deadline.PollMs());
    if (rc < 0 && errno != EINTR) {
      impl_->sysError = errno;
      io.result = PipeResult::kError;
      break;
    }
    if (rc == 0) {
      io.result = PipeResult::kTimeout;
      break;
    }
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

std::optional<PipePeer> PipeConnection::Peer() const {
  if (!impl_) return std::nullopt;
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->fd < 0 || !impl_->hasPeer) return std::nullopt;
  return impl_->peer;
}

int PipeConnection::SysError() const { return impl_ ? impl_->sysError.load() : 0; }

// ---------------------------------------------------------------------------
// Server

struct PipeServer::Impl {
  mutable std::mutex mu;
  std::condition_variable idle;
  int listenFd = -1;
  int wakeFd = -1;   // eventfd, made readable by Cancel
  int lockFd = -1;   // holds the flock on NAME.lock
  std::string socketPath;
  int maxInstances = 1;
  int callsInProgress = 0;
  bool closing = false;
  std::atomic<bool> cancelled{false};
  std::atomic<int> sysError{0};
  std::shared_ptr<std::atomic<int>> openCount = std::make_shared<std::atomic<int>>(0);

  void ReleaseLocked() {
    if (listenFd >= 0) {
      ::close(listenFd);
      listenFd = -1;
      // Removed while the lock is still held, so no newer server's socket
      // can be taken for ours.
      ::unlink(socketPath.c_str());
    }
    if (wakeFd >= 0) {
      ::close(wakeFd);
      wakeFd = -1;
    }
    if (lockFd >= 0) {
      ::close(lockFd);  // releases the flock
      lockFd = -1;
    }
  }
};

PipeServer::PipeServer() : impl_(std::make_unique<Impl>()) {}

PipeServer::~PipeServer() { Close(); }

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
  auto fail = [&s](int err, PipeResult r) {
    s.sysError = err;
    s.ReleaseLocked();
    return r;
  };
  if (const int err = EnsurePipeFolder(); err != 0) return fail(err, PipeResult::kError);

  const std::string folder = PipeFolder();
  const std::string lockPath = folder + "/" + std::string(bare) + std::string(kLockSuffix);
  s.lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (s.lockFd < 0) return fail(errno, PipeResult::kError);
  if (::flock(s.lockFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return fail(err, err == EWOULDBLOCK ? PipeResult::kInUse : PipeResult::kError);
  }

  // Holding the lock, any socket found at the path was left by a server that
  // died: remove it. Anything else there is not ours to remove.
  s.socketPath = folder + "/" + std::string(bare);
  struct stat st {};
  if (::lstat(s.socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(EEXIST, PipeResult::kError);
    if (::unlink(s.socketPath.c_str()) != 0) return fail(errno, PipeResult::kError);
  }

  SocketAddress addr;
  if (const int err = addr.Set(folder, bare); err != 0) return fail(err, PipeResult::kError);
  s.listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.listenFd < 0) return fail(errno, PipeResult::kError);
  if (::bind(s.listenFd, addr.Addr(), addr.Len()) != 0) {
    const int err = errno;
    ::close(s.listenFd);
    s.listenFd = -1;  // nothing bound, so nothing to unlink
    return fail(err, PipeResult::kError);
  }
  if (::listen(s.listenFd, maxInstances) != 0) return fail(errno, PipeResult::kError);
  s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wakeFd < 0) return fail(errno, PipeResult::kError);

  s.maxInstances = maxInstances;
  s.cancelled = false;
  s.closing = false;
  s.sysError = 0;
  // Connections of an earlier life of this object keep their own count.
  s.openCount = std::make_shared<std::atomic<int>>(0);
  return PipeResult::kOk;
}

bool PipeServer::IsOpen() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->listenFd >= 0 && !impl_->closing;
}

PipeResult PipeServer::Accept(PipeConnection& out, uint32_t timeoutMs) {
  Impl& s = *impl_;
  int listenFd = -1;
  int wakeFd = -1;
  std::shared_ptr<std::atomic<int>> count;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.cancelled || s.closing) return PipeResult::kCancelled;
    if (s.listenFd < 0) {
      s.sysError = EBADF;
      return PipeResult::kError;
    }
    if (s.openCount->load() >= s.maxInstances) {
      s.sysError = EBUSY;
      return PipeResult::kBusy;
    }
    listenFd = s.listenFd;
    wakeFd = s.wakeFd;
    count = s.openCount;
    ++s.callsInProgress;
  }
  out.Close();

  PipeResult result = PipeResult::kError;
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (s.cancelled) {
      result = PipeResult::kCancelled;
      break;
    }
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int rc = ::poll(p, 2, deadline.PollMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
      s.sysError = errno;
      result = PipeResult::kError;
      break;
    }
    if (rc == 0) {
      result = PipeResult::kTimeout;
      break;
    }
    if ((p[1].revents & POLLIN) != 0 || s.cancelled) {
      result = PipeResult::kCancelled;
      break;
    }
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      const int err = errno;
      // The client gave up between poll and accept, or a signal came.
      if (err == EAGAIN || err == ECONNABORTED || err == EINTR) continue;
      s.sysError = err;
      result = PipeResult::kError;
      break;
    }
    count->fetch_add(1);
    if (!out.impl_) out.impl_ = std::make_unique<PipeConnection::Impl>();
    out.impl_->Adopt(fd, count);
    result = PipeResult::kOk;
    break;
  }

  std::lock_guard<std::mutex> lock(s.mu);
  if (--s.callsInProgress == 0) s.idle.notify_all();
  return result;
}

void PipeServer::Cancel() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mu);
  s.cancelled = true;
  if (s.wakeFd >= 0) {
    const uint64_t one = 1;
    (void)!::write(s.wakeFd, &one, sizeof one);
  }
}

void PipeServer::Close() {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.closing) {
    s.idle.wait(lock, [&s] { return !s.closing; });
    return;
  }
  if (s.listenFd < 0 && s.lockFd < 0 && s.wakeFd < 0) return;
  s.closing = true;
  s.cancelled = true;
  if (s.wakeFd >= 0) {
    const uint64_t one = 1;
    (void)!::write(s.wakeFd, &one, sizeof one);
  }
  s.idle.wait(lock, [&s] { return s.callsInProgress == 0; });
  s.ReleaseLocked();
  s.closing = false;
  s.idle.notify_all();
}

int PipeServer::OpenConnections() const { return impl_->openCount->load(); }

int PipeServer::SysError() const { return impl_->sysError.load(); }

}  // namespace plat
