// The socket plumbing the local pipes, the TCP sockets and the window
// classes share; internal to the platform layer, not for the rest of the
// system.
//
// What is here: the time left of a wait as poll() takes it, the eventfd that
// wakes a blocked call, non-blocking descriptors that are never inherited by
// a child program, the private socket folders under $OVIN_ROOT/run with
// their addresses and single-owner listening sockets, and the two pieces of
// bookkeeping the socket classes are built on:
//   - SharedSocket, a connected socket that any thread may shut down or close
//     while others are in a call on it: Close waits until those calls have
//     returned before the descriptor is released, so it is never closed
//     under a thread that still uses it;
//   - ListenerCore, a listening socket whose Accept waits on the socket and
//     on an eventfd, so that Cancel and Close wake it at once.
// Each caller keeps its own result codes: these return errnos and outcomes
// of their own, which the callers translate.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace plat::detail {

// A time-out that waits for ever (the public kPipeWaitForever,
// kTcpWaitForever and kInfinite have this value).
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// The end of a wait that started at construction.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs);
  // Time left for poll(): -1 for ever, else milliseconds (0 when the
  // deadline has passed).
  int PollMs() const;
  bool Passed() const;
  // Sleeps pauseMs, or less when the deadline comes sooner.
  void PauseAtMost(uint32_t pauseMs) const;

 private:
  bool forever_;
  std::chrono::steady_clock::time_point end_;
};

// poll() on one descriptor until the deadline; a signal does not end the
// wait. >0 when ready, 0 on time-out, -1 with errno on failure.
int PollOne(int fd, short events, const Deadline& deadline);

// How a SendWaiting ended.
enum class SendStep {
  kSent,        // all the bytes went (a packet: the one send)
  kTimeout,     // the send queue stayed full until the deadline
  kSendFailed,  // send failed; *err tells the errno
  kWaitFailed,  // poll failed; *err tells the errno
};

// Sends data with MSG_NOSIGNAL (never SIGPIPE), waiting up to the deadline
// while the send queue is full; a signal does not end it. With `stream`, a
// partial send is followed by the rest; else one send is the whole of it (a
// packet). *sent (0 on entry) counts the bytes that went.
SendStep SendWaiting(int fd, std::span<const uint8_t> data, const Deadline& deadline, bool stream,
                     size_t* sent, int* err);

// A new non-blocking socket of the domain and type, closed on exec; -1 and
// errno on failure.
int NewSocket(int domain, int type);
// The next client of a listening socket, non-blocking and closed on exec;
// -1 and errno when there is none or accept failed.
int AcceptClient(int listenFd);

// A new non-blocking eventfd, closed on exec; -1 and errno on failure.
int NewWakeFd();
// Makes an eventfd readable; nothing for -1.
void WakeFd(int fd);
// Takes what has been signalled, so the eventfd stops being readable.
void DrainWakeFd(int fd);

// Credentials of the peer of a connected Unix socket, as the kernel saw them
// when the connection was made. False when the kernel gives none.
bool PeerCredentials(int fd, ucred* out);

// $OVIN_ROOT/run/LEAF, a folder of sockets.
std::string RunFolder(std::string_view leaf);
// Makes $OVIN_ROOT/run/LEAF with mode 0700, so that only programs of the
// recorder's own user reach the sockets in it. Returns 0 or an errno.
int EnsureRunFolder(std::string_view leaf);

// A socket address for a path. A path too long for sun_path is reached
// through the folder's descriptor (/proc/self/fd/N/NAME), which the kernel
// resolves like the folder itself.
class SocketAddress {
 public:
  SocketAddress() = default;
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // Returns 0 or an errno.
  int Set(const std::string& folder, std::string_view name);
  const sockaddr* Addr() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  // 0 until Set has succeeded.
  socklen_t Len() const { return len_; }

 private:
  sockaddr_un addr_{};
  socklen_t len_ = 0;
  int dirFd_ = -1;
};

// The ending of the lock file beside an owner's socket.
constexpr std::string_view kOwnerLockSuffix = ".lock";

// A listening SOCK_SEQPACKET socket at FOLDER/NAME that one owner at a time
// serves: the owner holds an flock on FOLDER/NAME.lock for as long as it
// lives, in this process or another. The kernel drops the lock when the
// owner ends however it ends, so a socket found at the path by the one who
// holds the lock was left by an owner that died, and is removed. Returns 0
// with *lockFd and *listenFd set, or an errno with nothing left held:
// EWOULDBLOCK when a live owner holds the name, EEXIST when something other
// than a socket is in the way.
int ListenAsOwner(const std::string& folder, std::string_view name, int backlog, int* lockFd,
                  int* listenFd);
// Undoes ListenAsOwner (either descriptor may be -1): the socket file is
// removed while the lock is still held, so no newer owner's socket can be
// taken for ours, and then the lock is released.
void StopListeningAsOwner(const std::string& socketPath, int* lockFd, int* listenFd);

// A connected socket shared by threads. A connection's Impl derives from it
// and keeps its own state beside these members, under the same mu.
struct SharedSocket {
  mutable std::mutex mu;  // the members below and the owner's own state
  std::condition_variable idle;  // no call in progress, or the close done
  int fd = -1;
  int callsInProgress = 0;
  bool closing = false;
  std::atomic<int> sysError{0};  // errno of the last failure

  // Starts a call, mu held: the descriptor, or -1 when the socket is closed
  // or being closed. Every call started ends with Leave.
  int EnterLocked() {
    if (fd < 0 || closing) return -1;
    ++callsInProgress;
    return fd;
  }
  int Enter() {
    std::lock_guard<std::mutex> lock(mu);
    return EnterLocked();
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu);
    if (--callsInProgress == 0) idle.notify_all();
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(mu);
    return fd >= 0 && !closing;
  }
  // Takes a newly connected descriptor, mu held.
  void AdoptLocked(int newFd) {
    fd = newFd;
    closing = false;
    sysError = 0;
  }

  // Closes the socket for good. shutDown() ends both directions, which
  // wakes the calls in progress; once they have returned the descriptor is
  // closed and released(closeErr) clears the owner's state (closeErr is 0,
  // or close()'s errno). Both are called with mu held. A second closer waits
  // until the first is done. Returns closeErr (0 when there was nothing to
  // close).
  template <typename ShutDown, typename Released>
  int Close(ShutDown shutDown, Released released) {
    std::unique_lock<std::mutex> lock(mu);
    if (fd < 0 || closing) {
      // Another thread is closing: wait until it is done.
      idle.wait(lock, [this] { return fd < 0; });
      return 0;
    }
    closing = true;
    shutDown();
    idle.wait(lock, [this] { return callsInProgress == 0; });
    const int closeErr = ::close(fd) == 0 ? 0 : errno;
    fd = -1;
    closing = false;
    released(closeErr);
    idle.notify_all();
    return closeErr;
  }
};

// How a step of an Accept ended.
enum class AcceptStep {
  kBegun,      // Begin: the Accept is in progress
  kRefused,    // Begin: the owner serves no more clients just now
  kAccepted,   // Wait: a client was taken
  kTimeout,    // Wait: none came within the time given
  kCancelled,  // Cancel or Close
  kFailed,     // not open (EBADF), or poll or accept failed; sysError tells the errno
};

// A listening socket with the eventfd that wakes its Accept. A listener's
// Impl derives from it, as with SharedSocket.
struct ListenerCore {
  mutable std::mutex mu;  // the members below and the owner's own state
  std::condition_variable idle;  // no Accept in progress, or the close done
  int listenFd = -1;
  int wakeFd = -1;  // eventfd, made readable by Cancel and Close
  int callsInProgress = 0;
  bool closing = false;
  std::atomic<bool> cancelled{false};
  std::atomic<int> sysError{0};

  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(mu);
    return listenFd >= 0 && !closing;
  }
  // The socket is set up, mu held: Accept may serve.
  void OpenedLocked() {
    cancelled = false;
    closing = false;
    sysError = 0;
  }

  // An Accept goes in three steps. BeginLocked (mu held) checks that the
  // listener serves, and that the owner is not `full`: kCancelled, kFailed,
  // kRefused, or kBegun with the descriptors to wait on. After kBegun the
  // Accept counts as in progress until End, so a Close waits for it; what
  // the owner does with a client between Wait and End is done before the
  // listener can be released.
  AcceptStep BeginLocked(bool full, int* listenFdOut, int* wakeFdOut) {
    if (cancelled || closing) return AcceptStep::kCancelled;
    if (listenFd < 0) {
      sysError = EBADF;
      return AcceptStep::kFailed;
    }
    if (full) return AcceptStep::kRefused;
    *listenFdOut = listenFd;
    *wakeFdOut = wakeFd;
    ++callsInProgress;
    return AcceptStep::kBegun;
  }
  // Waits up to timeoutMs on the descriptors Begin gave for a client and
  // takes it into *clientFd: kAccepted, kTimeout, kCancelled or kFailed. An
  // accept that failed because of that client alone (retryable(errno) true)
  // is tried again.
  AcceptStep Wait(int sockFd, int eventFd, uint32_t timeoutMs, bool (*retryable)(int err),
                  int* clientFd);
  void End() {
    std::lock_guard<std::mutex> lock(mu);
    if (--callsInProgress == 0) idle.notify_all();
  }

  // From now on every Accept gives kCancelled, one blocked in Wait at once.
  void Cancel() {
    std::lock_guard<std::mutex> lock(mu);
    cancelled = true;
    WakeFd(wakeFd);
  }
  // Cancel, waits for an Accept in progress, then releaseLocked() (mu held)
  // releases the owner's descriptors. A second closer waits until the first
  // is done; nothing happens when nothing is open (an owner's other
  // descriptors, such as a lock file, are taken and released under mu
  // together with these two).
  template <typename Release>
  void Close(Release releaseLocked) {
    std::unique_lock<std::mutex> lock(mu);
    if (closing) {
      idle.wait(lock, [this] { return !closing; });
      return;
    }
    if (listenFd < 0 && wakeFd < 0) return;
    closing = true;
    cancelled = true;
    WakeFd(wakeFd);
    idle.wait(lock, [this] { return callsInProgress == 0; });
    releaseLocked();
    closing = false;
    idle.notify_all();
  }
};

}  // namespace plat::detail
