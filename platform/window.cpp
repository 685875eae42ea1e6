/*
 * Carries numbered messages between processes over local sequenced-packet sockets, one socket per
 * class name. A sender connects, writes one fixed 32-byte request and waits for a 16-byte answer
 * or the end of the connection. On the owner's side a listener thread accepts connections, checks
 * who sent the request and puts it in a queue, which the owner empties by polling, by waiting or
 * with a dispatch thread. A posted message is answered as soon as it is queued, a sent one only
 * after its handler returns or Reply is called. Queue, connections and descriptors are shared
 * under one mutex, and a class must be registered before messages can be taken or a dispatch
 * thread started.
 */
#include "platform/window.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/socketcore.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace plat {

namespace {

using detail::Deadline;
using detail::SocketAddress;

// Callers' timeouts go straight into Deadline, so both "wait forever" values must be the same
// number.
static_assert(kInfinite == detail::kWaitForever);

constexpr std::string_view kLockSuffix = detail::kOwnerLockSuffix;
constexpr std::string_view kFolderLeaf = "window";
// The socket's address must hold the name, also when it is reached through
// "/proc/self/fd/N/" because the site root is long.
constexpr size_t kMaxClassNameLength = 80;

// The packets. A request: magic, version, kind, message, reserved, wParam,
// lParam; an answer: magic, status, result. Little-endian, fixed widths.
constexpr uint32_t kRequestMagic = 0x4D57564Fu;  // "OVWM"
constexpr uint32_t kAnswerMagic = 0x4157564Fu;   // "OVWA"
// An owner drops a request of another version without an answer, so its sender gets kClosed. Raise
// this when the packet layout or the meaning of a field changes.
constexpr uint16_t kVersion = 1;
constexpr uint16_t kKindSend = 1;
constexpr uint16_t kKindPost = 2;
constexpr size_t kRequestSize = 32;
constexpr size_t kAnswerSize = 16;

// These numbers cross the socket between separately built programs, so existing values must keep
// their meaning. A sender turns a status it does not know into kError.
enum AnswerStatus : uint32_t {
  kAnswerHandled = 0,  // sent: handled, result follows; posted: queued
  kAnswerDenied = 1,
  kAnswerBusy = 2,
};

// How long a posted message may wait to be queued by a live owner.
constexpr uint32_t kPostTimeoutMs = 5000;
// A connection that has not sent its request in this time is dropped.
constexpr uint32_t kRequestWaitMs = 2000;
// Messages queued at most, and connections open at most, per owner.
constexpr size_t kMaxQueued = 256;
// One connection stays open for each sent message that awaits its answer, so this also limits how
// many senders can wait at once.
constexpr size_t kMaxConnections = 64;
constexpr int kListenBacklog = 16;
// Pause between connection attempts while the owner's backlog is full.
constexpr uint32_t kConnectRetryMs = 10;

using SteadyClock = std::chrono::steady_clock;

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Lowest byte first, whatever the machine's own order: 0x4D57564F is written as 4F 56 57 4D, which
// reads "OVWM" in a dump.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Starts at the highest byte and shifts it up: 4F 56 57 4D gives 0x4D, 0x4D57, 0x4D5756 and last
// 0x4D57564F.
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string WindowFolder() { return detail::RunFolder(kFolderLeaf); }

// The file name of a class: its name upper-cased, so that names differing
// only in case name one class.
std::string ClassKey(std::string_view className) { return ToUpper(className); }

// A failed send is ignored on purpose: the sender may be gone, and the owner must neither block on
// it nor be killed by SIGPIPE. A negative result travels as its 64-bit pattern and is cast back in
// ReadAnswer.
void SendAnswer(int fd, uint32_t status, int64_t result) {
  uint8_t packet[kAnswerSize];
  PutU32(packet, kAnswerMagic);
  PutU32(packet + 4, status);
  PutU64(packet + 8, static_cast<uint64_t>(result));
  (void)::send(fd, packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The classes whose messages the calling thread is handling just now: a
// handler that sent to its own class would wait for itself.
thread_local std::vector<std::string> t_dispatching;

// Works as a stack, because a handler may itself dispatch messages of another owner on the same
// thread. Scopes must end in reverse order, which holds while they are local variables.
class DispatchScope {
 public:
  explicit DispatchScope(const std::string& key) { t_dispatching.push_back(key); }
  ~DispatchScope() { t_dispatching.pop_back(); }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};

bool IsDispatchingOnThisThread(const std::string& key) {
  return std::find(t_dispatching.begin(), t_dispatching.end(), key) != t_dispatching.end();
}

// Connects to the owner of a class. Returns the socket, or -1 and *result.
int ConnectToOwner(std::string_view className, const Deadline& deadline, WindowResult* result) {
  SocketAddress addr;
  if (const int err = addr.Set(WindowFolder(), ClassKey(className)); err != 0) {
    *result = err == ENOENT ? WindowResult::kNotFound : WindowResult::kError;
    return -1;
  }
  // A new socket is made for each attempt, since the previous one is closed after its failure.
  for (;;) {
    const int fd = detail::NewSocket(AF_UNIX, SOCK_SEQPACKET);
    if (fd < 0) {
      *result = WindowResult::kError;
      return -1;
    }
    if (::connect(fd, addr.Addr(), addr.Len()) == 0) return fd;
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    switch (err) {
      case EINTR:
        continue;
      case EAGAIN:
        // The owner lives but its backlog is full: try again for a while.
        if (deadline.Passed()) {
          *result = WindowResult::kBusy;
          return -1;
        }
        // The pause keeps a full backlog from turning this loop into a busy wait. With a zero
        // timeout the deadline check above is expected to end the loop with kBusy instead.
        deadline.PauseAtMost(kConnectRetryMs);
        continue;
      case ENOENT:
      case ECONNREFUSED:
        *result = WindowResult::kNotFound;  // no socket, or its owner died
        return -1;
      case EACCES:
      case EPERM:
        *result = WindowResult::kAccessDenied;
        return -1;
      default:
        *result = WindowResult::kError;
        return -1;
    }
  }
}

// Reads the owner's answer, waiting until the deadline.
WindowResult ReadAnswer(int fd, const Deadline& deadline, int64_t* result) {
  for (;;) {
    const int rc = detail::PollOne(fd, POLLIN, deadline);
    if (rc < 0) return WindowResult::kError;
    if (rc == 0) return WindowResult::kTimeout;
    // One byte more than an answer: a sequenced-packet socket cuts a longer packet to the buffer,
    // so with exactly 16 bytes an overlong packet would pass the size check. Here it shows up as
    // 17.
    uint8_t packet[kAnswerSize + 1];
    const ssize_t n = ::recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0) {
      // The poll result can be stale or the call interrupted; the loop goes back to waiting
      // against the same deadline, so retries do not lengthen the wait.
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? WindowResult::kClosed : WindowResult::kError;
    }
    if (n == 0) return WindowResult::kClosed;
    if (static_cast<size_t>(n) != kAnswerSize || GetU32(packet) != kAnswerMagic) {
      return WindowResult::kError;
    }
    switch (GetU32(packet + 4)) {
      case kAnswerHandled:
        // Written only on kOk; after any other outcome the caller's variable keeps its old value.
        // Posting passes null here.
        if (result != nullptr) *result = static_cast<int64_t>(GetU64(packet + 8));
        return WindowResult::kOk;
      case kAnswerDenied:
        return WindowResult::kAccessDenied;
      case kAnswerBusy:
        return WindowResult::kBusy;
      default:
        return WindowResult::kError;
    }
  }
}

WindowResult Deliver(std::string_view className, uint16_t kind, uint32_t message,
                     uint64_t wParam, int64_t lParam, uint32_t timeoutMs, int64_t* result) {
  if (!IsValidWindowClassName(className)) return WindowResult::kBadName;
  // Only sending is refused. Posting to one's own class from a handler works, because the listener
  // thread confirms it without waiting for the handler.
  if (kind == kKindSend && IsDispatchingOnThisThread(ClassKey(className))) {
    return WindowResult::kError;
  }
  // One deadline covers both connecting and waiting for the answer, so time spent on a full
  // backlog is taken from the time left for the handler.
  const Deadline deadline(timeoutMs);
  WindowResult failure = WindowResult::kError;
  const int fd = ConnectToOwner(className, deadline, &failure);
  if (fd < 0) return failure;

  uint8_t packet[kRequestSize];
  PutU32(packet, kRequestMagic);
  PutU16(packet + 4, kVersion);
  PutU16(packet + 6, kind);
  PutU32(packet + 8, message);
  PutU32(packet + 12, 0);
  PutU64(packet + 16, wParam);
  PutU64(packet + 24, static_cast<uint64_t>(lParam));
  WindowResult r = WindowResult::kError;
  for (;;) {
    // A packet goes out whole or not at all on this socket type, so there is no partial write to
    // continue.
    if (::send(fd, packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT) ==
        static_cast<ssize_t>(sizeof packet)) {
      r = ReadAnswer(fd, deadline, result);
      break;
    }
    if (errno == EINTR) continue;
    // The owner may have refused at once and gone: its answer still waits.
    r = (errno == EPIPE || errno == ECONNRESET) ? ReadAnswer(fd, Deadline(0), result)
                                                : WindowResult::kError;
    // With a zero deadline a timeout only means that no answer was lying there. The peer is known
    // to be gone, so the caller is told "closed" and not that the owner was slow.
    if (r == WindowResult::kTimeout) r = WindowResult::kClosed;
    break;
  }
  ::close(fd);
  return r;
}

}  // namespace

const char* WindowResultName(WindowResult r) {
  switch (r) {
    case WindowResult::kOk: return "ok";
    case WindowResult::kNotFound: return "not found";
    case WindowResult::kTimeout: return "timeout";
    case WindowResult::kClosed: return "closed";
    case WindowResult::kAccessDenied: return "access denied";
    case WindowResult::kBusy: return "busy";
    case WindowResult::kInUse: return "in use";
    case WindowResult::kBadName: return "bad name";
    case WindowResult::kError: return "error";
  }
  return "?";
}

bool IsValidWindowClassName(std::string_view className) {
  if (className.empty() || className.size() > kMaxClassNameLength) return false;
  if (className == "." || className == "..") return false;
  for (char c : className) {
    const auto u = static_cast<unsigned char>(c);
    // The name becomes a file name, so separators and control characters are out. Bytes from 0x80
    // up are allowed.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  // Compared without case because ClassKey changes the case of the name before it is used as a
  // file name.
  return !EndsWithNoCase(className, kLockSuffix);
}

std::string WindowClassHostPath(std::string_view className) {
  if (!IsValidWindowClassName(className)) return {};
  return WindowFolder() + "/" + ClassKey(className);
}

bool FindWindowClass(std::string_view className) {
  if (!IsValidWindowClassName(className)) return false;
  WindowResult ignored = WindowResult::kError;
  // Connecting is the whole test. No request follows; the owner's listener reads the end of the
  // connection and drops it without queueing anything. An owner that denies access to its socket
  // counts as not found.
  const int fd = ConnectToOwner(className, Deadline(0), &ignored);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return ignored == WindowResult::kBusy;  // alive, only busy
}

WindowResult SendWindowMessage(std::string_view className, uint32_t message, uint64_t wParam,
                               int64_t lParam, uint32_t timeoutMs, int64_t* result) {
  return Deliver(className, kKindSend, message, wParam, lParam, timeoutMs, result);
}

WindowResult PostWindowMessage(std::string_view className, uint32_t message, uint64_t wParam,
                               int64_t lParam) {
  return Deliver(className, kKindPost, message, wParam, lParam, kPostTimeoutMs, nullptr);
}

// The owner's own user and root may send. The owner side passes its effective user id, taken once
// in Register.
bool IsPermittedSender(uid_t senderUid, uid_t ownerUid) {
  return senderUid == ownerUid || senderUid == 0;
}

// ---------------------------------------------------------------------------
// The owner

struct WindowClassOwner::Impl {
  // One accepted connection. Only the listener thread closes the socket;
  // Reply writes the answer and shuts it down, and the listener closes it
  // when it sees the end.
  struct Connection {
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    // Needed apart from uid, whose default 0 would look like root: a connection without
    // credentials must be refused whatever uid holds.
    bool hasCredentials = false;
    bool requestRead = false;  // a sent message waiting for its answer
    // Blocks a second answer in the time between the shutdown in ReplyLocked and the listener's
    // removal of the entry.
    bool answered = false;
    SteadyClock::time_point requestDeadline;
  };

  // Functions ending in "Locked" expect the caller to hold it. It is not recursive, so handlers
  // and the stopping of a worker must run without it.
  mutable std::mutex mu;  // everything below
  std::condition_variable changed;  // the queue, registration or the dispatch stop
  std::string className;
  std::string key;
  std::string socketPath;
  int lockFd = -1;
  int listenFd = -1;
  int wakeFd = -1;    // wakes the listener
  int notifyFd = -1;  // readable while the queue holds messages
  uid_t ownerUid = 0;
  bool registered = false;
  bool dispatchStop = false;
  // Starts at 1 because ticket 0 marks a message that takes no reply. Numbers are not reused
  // within a registration, so a late reply cannot reach a newer connection, as it could with
  // descriptors, which the system hands out again.
  uint64_t nextTicket = 1;
  std::map<uint64_t, Connection> connections;  // by ticket
  std::deque<WindowMessage> queue;
  std::function<bool(uid_t)> senderCheck;
  std::atomic<int> refused{0};

  Worker listener;
  Worker dispatcher;

  // Also cleans up a half-finished Register, as the wake descriptors still at -1 are skipped. The
  // listener must not be running, since it polls these descriptors without the lock. Senders still
  // waiting see their connection end and get kClosed.
  void ReleaseLocked() {
    for (auto& [ticket, c] : connections) ::close(c.fd);
    connections.clear();
    queue.clear();
    detail::StopListeningAsOwner(socketPath, &lockFd, &listenFd);
    for (int* fd : {&wakeFd, &notifyFd}) {
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    }
  }

  bool PopLocked(WindowMessage* out) {
    if (queue.empty()) return false;
    *out = queue.front();
    queue.pop_front();
    // Drained only with the last message, so a caller polling NotifyFd keeps being woken while
    // messages remain. Push and pop both hold the lock, so a wake for a new message cannot be lost
    // here.
    if (queue.empty()) detail::DrainWakeFd(notifyFd);
    return true;
  }

  void ReplyLocked(const WindowMessage& m, int64_t result) {
    if (!m.sent || m.ticket == 0) return;
    const auto it = connections.find(m.ticket);
    // The entry is gone when the sender timed out and hung up. Its message stays queued and is
    // still handled; only the result is dropped.
    if (it == connections.end() || it->second.answered) return;
    SendAnswer(it->second.fd, kAnswerHandled, result);
    it->second.answered = true;
    ::shutdown(it->second.fd, SHUT_RDWR);
  }

  void Dispatch(const WindowMessage& m, const Handler& handler) {
    int64_t result = 0;
    {
      // The handler runs without the lock, so it may call Reply or take further messages. If it
      // replies 7 itself and then returns 0, the sender gets 7, because the later answer finds the
      // connection answered or gone.
      DispatchScope scope(key);
      result = handler(m);
    }
    std::lock_guard<std::mutex> lock(mu);
    ReplyLocked(m, result);
  }

  // A request arrived on connection `ticket` (lock held). Returns false when
  // the connection is done with and is to be closed.
  bool OnRequestLocked(uint64_t ticket, Connection& c) {
    // The spare byte exposes overlong packets, as in ReadAnswer.
    uint8_t packet[kRequestSize + 1];
    const ssize_t n = ::recv(c.fd, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    // A closed peer gives n = 0 and fails the size test too, so the end of a connection needs no
    // case of its own.
    if (static_cast<size_t>(n) != kRequestSize || GetU32(packet) != kRequestMagic ||
        GetU16(packet + 4) != kVersion) {
      return false;  // the end, or not one of ours
    }
    const uint16_t kind = GetU16(packet + 6);
    if (kind != kKindSend && kind != kKindPost) return false;
    const bool permitted = c.hasCredentials && (senderCheck ? senderCheck(c.uid)
                                                            : IsPermittedSender(c.uid, ownerUid));
    if (!permitted) {
      refused.fetch_add(1);
      SendAnswer(c.fd, kAnswerDenied, 0);
      return false;
    }
    // Sent and posted messages share the limit: with 256 waiting, the next one is answered busy
    // and its sender has to try again.
    if (queue.size() >= kMaxQueued) {
      SendAnswer(c.fd, kAnswerBusy, 0);
      return false;
    }
    WindowMessage m;
    m.message = GetU32(packet + 8);
    m.wParam = GetU64(packet + 16);
    m.lParam = static_cast<int64_t>(GetU64(packet + 24));
    m.sent = kind == kKindSend;
    m.senderPid = c.pid;
    m.senderUid = c.uid;
    m.ticket = m.sent ? ticket : 0;
    queue.push_back(m);
    // Both signals are needed: the descriptor wakes event loops that poll, the condition variable
    // wakes WaitMessage and the dispatch thread.
    detail::WakeFd(notifyFd);
    changed.notify_all();
    if (!m.sent) {
      SendAnswer(c.fd, kAnswerHandled, 0);  // queued
      return false;
    }
    // From here the request deadline no longer applies. The connection stays open until it is
    // answered or the sender hangs up, however long the handler takes.
    c.requestRead = true;
    return true;
  }

  void AcceptLocked() {
    for (;;) {
      const int fd = detail::AcceptClient(listenFd);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN: no more waiting; anything else: try at the next wake
      }
      if (connections.size() >= kMaxConnections) {
        // The sender may not have written its request yet. Its send then fails with EPIPE, and
        // Deliver still finds this answer waiting and reports kBusy.
        SendAnswer(fd, kAnswerBusy, 0);
        ::close(fd);
        continue;
      }
      Connection c;
      c.fd = fd;
      ucred cred{};
      if (detail::PeerCredentials(fd, &cred)) {
        c.pid = cred.pid;
        c.uid = cred.uid;
        c.hasCredentials = true;
      }
      c.requestDeadline = SteadyClock::now() + std::chrono::milliseconds(kRequestWaitMs);
      connections.emplace(nextTicket++, c);
    }
  }

  void Listen(Worker& self) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> tickets;
    while (self.Running()) {
      int timeoutMs = -1;
      {
        std::lock_guard<std::mutex> lock(mu);
        // The lists are rebuilt in each round because connections come and go. Slots 0 and 1 are
        // fixed, and the two zero tickets keep both lists in step, so fds[i] belongs to
        // tickets[i].
        fds.assign({{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        tickets.assign(2, 0);
        const auto now = SteadyClock::now();
        for (const auto& [ticket, c] : connections) {
          // Waiting for a request: its data. Waiting for the answer: only
          // the end (always reported).
          fds.push_back({c.fd, static_cast<short>(c.requestRead ? 0 : POLLIN), 0});
          tickets.push_back(ticket);
          if (!c.requestRead) {
            // The cast drops the fraction, so 1 is added to avoid waking just before the deadline
            // and spinning: 1.4 ms left gives 2. A deadline passed by 3 ms gives -2, which becomes
            // 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  c.requestDeadline - now).count() + 1;
            const int ms = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
          }
        }
      }
      // Polled without the lock, so replies and message taking go on meanwhile. The timeout is the
      // nearest request deadline, or -1 when no connection still owes a request.
      const int rc = ::poll(fds.data(), fds.size(), timeoutMs);
      if (rc < 0 && errno != EINTR) break;
      std::lock_guard<std::mutex> lock(mu);
      if ((fds[0].revents & POLLIN) != 0) detail::DrainWakeFd(wakeFd);
      if (!self.Running()) break;
      // Connections accepted here are not in this round's lists; they are polled from the next
      // round on.
      if ((fds[1].revents & POLLIN) != 0) AcceptLocked();
      const auto now = SteadyClock::now();
      for (size_t i = 2; i < fds.size(); ++i) {
        // Looked up by ticket and not by a kept reference, since the map was unlocked during the
        // poll. Walking the lists instead of the map also allows erasing inside the loop.
        const auto it = connections.find(tickets[i]);
        if (it == connections.end()) continue;
        Connection& c = it->second;
        bool keep = true;
        // A hang-up is read as well, because a request written just before it may still be
        // waiting.
        if (!c.requestRead && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          keep = OnRequestLocked(tickets[i], c);
        } else if (c.requestRead && (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
          keep = false;  // answered, or the sender gave up
        } else if (!c.requestRead && now >= c.requestDeadline) {
          keep = false;  // connected and said nothing
        }
        if (!keep) {
          ::close(c.fd);
          connections.erase(it);
        }
      }
    }
  }
};

WindowClassOwner::WindowClassOwner() : impl_(std::make_unique<Impl>()) {}

WindowClassOwner::~WindowClassOwner() { Unregister(); }

WindowResult WindowClassOwner::Register(std::string_view className) {
  // An owner holds one class at a time. The old one is given up first, even if the new name then
  // proves bad or is in use.
  Unregister();
  if (!IsValidWindowClassName(className)) return WindowResult::kBadName;
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (detail::EnsureRunFolder(kFolderLeaf) != 0) return WindowResult::kError;
    const std::string folder = WindowFolder();
    s.key = ClassKey(className);
    s.socketPath = folder + "/" + s.key;
    // EWOULDBLOCK means that another owner holds the class. Other failures say nothing about an
    // owner and are reported as plain errors.
    if (const int err = detail::ListenAsOwner(folder, s.key, kListenBacklog, &s.lockFd,
                                              &s.listenFd);
        err != 0) {
      s.ReleaseLocked();
      return err == EWOULDBLOCK ? WindowResult::kInUse : WindowResult::kError;
    }
    s.wakeFd = detail::NewWakeFd();
    s.notifyFd = detail::NewWakeFd();
    if (s.wakeFd < 0 || s.notifyFd < 0) {
      s.ReleaseLocked();
      return WindowResult::kError;
    }
    s.className = std::string(className);
    s.ownerUid = ::geteuid();
    s.nextTicket = 1;
    s.refused = 0;
    s.registered = true;
  }
  Impl* impl = impl_.get();
  if (!s.listener.Start("window", [impl](Worker& self) { impl->Listen(self); })) {
    std::lock_guard<std::mutex> lock(s.mu);
    s.registered = false;
    s.ReleaseLocked();
    return WindowResult::kError;
  }
  // The listener may be in a poll without a timeout, so stopping it needs this wake. The lock
  // keeps wakeFd from being closed or replaced while it is written.
  s.listener.AddWaker([impl] {
    std::lock_guard<std::mutex> lock(impl->mu);
    detail::WakeFd(impl->wakeFd);
  });
  return WindowResult::kOk;
}

// The order matters: the dispatch thread ends first, then waiting callers are released, then the
// listener stops, and only then are the descriptors closed. Messages still queued are discarded.
// Calling it again, as the destructor may, does nothing more.
void WindowClassOwner::Unregister() {
  Impl& s = *impl_;
  StopDispatchThread();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.registered) return;
    s.registered = false;
    s.changed.notify_all();
  }
  // The lock must be free here, because both the waker and the listener's loop take it.
  s.listener.Stop();
  std::lock_guard<std::mutex> lock(s.mu);
  s.ReleaseLocked();
  s.className.clear();
}

bool WindowClassOwner::IsRegistered() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->registered;
}

const std::string& WindowClassOwner::ClassName() const { return impl_->className; }

// The descriptor stays this object's property and is only for polling. Callers must not read or
// close it: taking messages clears it, and Unregister closes it.
int WindowClassOwner::NotifyFd() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->registered ? impl_->notifyFd : -1;
}

bool WindowClassOwner::TakeMessage(WindowMessage* out) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->registered && impl_->PopLocked(out);
}

bool WindowClassOwner::WaitMessage(WindowMessage* out, uint32_t timeoutMs) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mu);
  // Losing the registration also ends the wait, so false can mean either a timeout or an
  // unregistered class.
  auto ready = [&s] { return !s.registered || !s.queue.empty(); };
  if (timeoutMs == kInfinite) {
    s.changed.wait(lock, ready);
  } else {
    s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  return s.registered && s.PopLocked(out);
}

void WindowClassOwner::Reply(const WindowMessage& message, int64_t result) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->ReplyLocked(message, result);
}

int WindowClassOwner::DispatchPending(const Handler& handler) {
  int handled = 0;
  WindowMessage m;
  // Runs until the queue is empty, including messages that arrive while handlers work, so the
  // count can exceed what was queued at the start.
  while (TakeMessage(&m)) {
    impl_->Dispatch(m, handler);
    ++handled;
  }
  return handled;
}

bool WindowClassOwner::StartDispatchThread(Handler handler) {
  Impl& s = *impl_;
  if (!handler) return false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.registered || s.dispatcher.Started()) return false;
    s.dispatchStop = false;
  }
  Impl* impl = impl_.get();
  const bool started = s.dispatcher.Start("window-msgs", [impl, handler](Worker& self) {
    while (self.Running()) {
      WindowMessage m;
      {
        std::unique_lock<std::mutex> lock(impl->mu);
        impl->changed.wait(lock, [impl] {
          return impl->dispatchStop || !impl->registered || !impl->queue.empty();
        });
        // Stopping goes before queued messages: those left stay in the queue and can still be
        // taken while the class is registered.
        if (impl->dispatchStop || !impl->registered) return;
        impl->PopLocked(&m);
      }
      impl->Dispatch(m, handler);
    }
  });
  if (!started) return false;
  // The thread sleeps on the condition variable, so a stop request must change its predicate and
  // notify it. The flag is set under the lock, or it could fall between the thread's test and its
  // sleep and be missed.
  s.dispatcher.AddWaker([impl] {
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->dispatchStop = true;
    impl->changed.notify_all();
  });
  return true;
}

void WindowClassOwner::StopDispatchThread() {
  Impl& s = *impl_;
  if (!s.dispatcher.Started()) return;
  s.dispatcher.Stop();
}

int WindowClassOwner::RefusedSenders() const { return impl_->refused.load(); }

// The function replaces the user id rule completely, but senders without credentials are still
// refused before it is asked. An empty function brings the normal rule back.
void WindowClassOwner::SetSenderCheckForTesting(std::function<bool(uid_t senderUid)> check) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->senderCheck = std::move(check);
}

}  // namespace plat
