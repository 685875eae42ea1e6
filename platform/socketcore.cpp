/*
 * Bounds blocking socket calls by a deadline and sets up Unix sockets that one owner at a time
 * serves. A Deadline fixes its end once, and each poll() asks it again for the time left, so
 * retries after signals or partial sends do not lengthen a wait. For a listener, the lock is taken
 * first, then a leftover socket is removed, then the new one is bound; teardown runs in the
 * opposite order. Accepting polls the listening socket together with an eventfd, through which
 * another thread can end the wait.
 */
#include "platform/socketcore.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/text.h"

namespace plat::detail {

using SteadyClock = std::chrono::steady_clock;

// forever_ must be declared before end_, since end_ is computed from it. With kWaitForever, end_
// is just the current time and is not consulted.
Deadline::Deadline(uint32_t timeoutMs)
    : forever_(timeoutMs == kWaitForever),
      end_(SteadyClock::now() + std::chrono::milliseconds(forever_ ? 0 : timeoutMs)) {}

int Deadline::PollMs() const {
  if (forever_) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(end_ - SteadyClock::now()).count();
  // The cast drops fractions, so with 0.4 ms left this gives 0 while Passed() is still false.
  if (left <= 0) return 0;
  // A uint32_t time-out can exceed what poll() takes: 3000000000 ms is cut to 2147483647.
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool Deadline::Passed() const { return !forever_ && SteadyClock::now() >= end_; }

void Deadline::PauseAtMost(uint32_t pauseMs) const {
  const int left = PollMs();
  const uint32_t pause =
      left < 0 ? pauseMs : std::min<uint32_t>(pauseMs, static_cast<uint32_t>(left));
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

int PollOne(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, deadline.PollMs());
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

SendStep SendWaiting(int fd, std::span<const uint8_t> data, const Deadline& deadline, bool stream,
                     size_t* sent, int* err) {
  for (;;) {
    // The send comes before any look at the deadline, so a time-out of 0 still sends what the
    // queue has room for. On a stream, if 4 of 10 bytes went, the next round offers 6 from offset
    // 4.
    const ssize_t n =
        ::send(fd, data.data() + *sent, data.size() - *sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      *sent += static_cast<size_t>(n);
      if (!stream || *sent >= data.size()) return SendStep::kSent;
      continue;  // a partial send: the rest follows
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      *err = errno;
      return SendStep::kSendFailed;
    }
    // The queue is full: wait until it drains, or for the end.
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, deadline.PollMs());
    // An interrupted poll passes both this test and the time-out test below, and the loop tries
    // the send again.
    if (rc < 0 && errno != EINTR) {
      *err = errno;
      return SendStep::kWaitFailed;
    }
    if (rc == 0) return SendStep::kTimeout;
  }
}

int NewSocket(int domain, int type) {
  return ::socket(domain, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

int AcceptClient(int listenFd) {
  return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

int NewWakeFd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void WakeFd(int fd) {
  if (fd < 0) return;
  // Writes add to the eventfd's counter, so several wakes before a drain merge into one.
  const uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

void DrainWakeFd(int fd) {
  // One read resets the whole counter; being non-blocking, it returns at once when nothing was
  // signalled.
  uint64_t count = 0;
  (void)!::read(fd, &count, sizeof count);
}

bool PeerCredentials(int fd, ucred* out) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  *out = cred;
  return true;
}

std::string RunFolder(std::string_view leaf) { return SiteRoot() + "/run/" + std::string(leaf); }

int EnsureRunFolder(std::string_view leaf) {
  const std::string run = SiteRoot() + "/run";
  if (::mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  const std::string folder = RunFolder(leaf);
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return errno;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path gives ENOTDIR even if it
    // points to a folder.
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    // A folder made earlier with a looser mode (by hand, say) is tightened.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
        ::chmod(folder.c_str(), 0700) != 0) {
      return errno;
    }
  }
  return 0;
}

SocketAddress::~SocketAddress() {
  if (dirFd_ >= 0) ::close(dirFd_);
}

int SocketAddress::Set(const std::string& folder, std::string_view name) {
  std::string path = folder + "/" + std::string(name);
  // The terminating zero needs a byte too: where sun_path holds 108 bytes, a path of 107 fits and
  // one of 108 takes the detour. The short path names dirFd_, so this object must live until bind
  // or connect has used the address.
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

int ListenAsOwner(const std::string& folder, std::string_view name, int backlog, int* lockFd,
                  int* listenFd) {
  const std::string socketPath = folder + "/" + std::string(name);
  // Taking err by value keeps the errno from before the cleanup calls. *listenFd must be -1 on
  // entry: a failure before the socket is made would otherwise close that descriptor and unlink a
  // live owner's socket.
  auto fail = [&](int err) {
    StopListeningAsOwner(socketPath, lockFd, listenFd);
    return err;
  };
  const std::string lockPath = socketPath + std::string(kOwnerLockSuffix);
  *lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (*lockFd < 0) return fail(errno);
  if (::flock(*lockFd, LOCK_EX | LOCK_NB) != 0) return fail(errno);

  // Holding the lock, any socket found at the path was left by an owner that
  // died: remove it. Anything else there is not ours to remove.
  struct stat st {};
  if (::lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(EEXIST);
    if (::unlink(socketPath.c_str()) != 0) return fail(errno);
  }

  SocketAddress addr;
  if (const int err = addr.Set(folder, name); err != 0) return fail(err);
  *listenFd = NewSocket(AF_UNIX, SOCK_SEQPACKET);
  if (*listenFd < 0) return fail(errno);
  if (::bind(*listenFd, addr.Addr(), addr.Len()) != 0) {
    // Saved first, as close() may change errno.
    const int err = errno;
    ::close(*listenFd);
    *listenFd = -1;  // nothing bound, so nothing to unlink
    return fail(err);
  }
  if (::listen(*listenFd, backlog) != 0) return fail(errno);
  return 0;
}

void StopListeningAsOwner(const std::string& socketPath, int* lockFd, int* listenFd) {
  if (*listenFd >= 0) {
    ::close(*listenFd);
    *listenFd = -1;
    ::unlink(socketPath.c_str());
  }
  // The lock file itself stays on disk. If it were unlinked, one program could hold the lock on
  // the removed file while another locked a new file of the same name.
  if (*lockFd >= 0) {
    ::close(*lockFd);  // releases the flock
    *lockFd = -1;
  }
}

// Runs without mu, so that Cancel can take it meanwhile; cancelled and sysError are atomic for
// this reason. One deadline covers all retries.
AcceptStep ListenerCore::Wait(int sockFd, int eventFd, uint32_t timeoutMs,
                              bool (*retryable)(int err), int* clientFd) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (cancelled) return AcceptStep::kCancelled;
    pollfd p[2] = {{sockFd, POLLIN, 0}, {eventFd, POLLIN, 0}};
    const int rc = ::poll(p, 2, deadline.PollMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
      sysError = errno;
      return AcceptStep::kFailed;
    }
    if (rc == 0) return AcceptStep::kTimeout;
    // Tested before the client, so a cancel wins when both are ready. The eventfd is not drained
    // here and stays readable for other waits.
    if ((p[1].revents & POLLIN) != 0 || cancelled) return AcceptStep::kCancelled;
    const int fd = AcceptClient(sockFd);
    if (fd < 0) {
      const int err = errno;
      if (retryable(err)) continue;
      sysError = err;
      return AcceptStep::kFailed;
    }
    *clientFd = fd;
    return AcceptStep::kAccepted;
  }
}

}  // namespace plat::detail
