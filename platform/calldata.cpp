/*
 * Carries a call's bytes over one end of a non-blocking socket pair and lets a thread sleep on
 * that stream and on signals at once. A signal pairs an atomic flag with an eventfd: the
 * descriptor wakes poll, while the flag decides what is reported. Waiting and writing turn their
 * time-out into a fixed deadline, so interruptions and partial progress do not extend it. Closing
 * swaps the descriptor for -1, which later calls check first.
 */
#include "platform/calldata.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace plat {

namespace {

// Whole milliseconds left, rounded down and held at 0 once the deadline has passed, since poll
// takes a negative time-out as "wait for ever".
int PollMs(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      end - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

PollSignal::PollSignal() { fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

PollSignal::~PollSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void PollSignal::Set() {
  std::lock_guard lk(mu_);
  // Only a change from clear to set writes, so the eventfd count stays at 0 or 1 and the single
  // read in Reset empties it. The lock keeps flag and count in step.
  if (state_.exchange(true)) return;
  if (fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

void PollSignal::Reset() {
  std::lock_guard lk(mu_);
  if (!state_.exchange(false)) return;
  if (fd_ >= 0) {
    uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(fd_, &v, sizeof v);
  }
}

CallDataPort::~CallDataPort() { Close(); }

bool CallDataPort::MakePair(std::shared_ptr<CallDataPort>* a, std::shared_ptr<CallDataPort>* b) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
  *a = std::make_shared<CallDataPort>();
  *b = std::make_shared<CallDataPort>();
  (*a)->fd_ = fds[0];
  (*b)->fd_ = fds[1];
  return true;
}

bool CallDataPort::IsOpen() const { return fd_.load() >= 0; }

unsigned CallDataPort::Wait(uint32_t timeoutMs, bool watchData,
                            std::initializer_list<PollSignal*> signals) {
  std::vector<pollfd> fds;
  fds.reserve(signals.size() + 1);
  const int fd = fd_.load();
  if (watchData) {
    if (fd < 0) return kPortError;
    fds.push_back({fd, POLLIN, 0});
  }
  // A null signal becomes descriptor -1, which poll skips, yet it keeps its place: with {a, null,
  // b} and only b set, the result is 4 << 2 = 16.
  for (PollSignal* s : signals) fds.push_back({s ? s->fd_ : -1, POLLIN, 0});
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int r = ::poll(fds.data(), fds.size(), PollMs(end));
    if (r < 0) {
      if (errno == EINTR) continue;
      return kPortError;
    }
    unsigned out = 0;
    size_t i = 0;
    if (watchData) {
      // A hang-up or socket error also counts as readable, so the caller learns of it from its
      // next Read.
      if (fds[0].revents & POLLNVAL) out |= kPortError;
      else if (fds[0].revents) out |= kPortReadable;
      i = 1;
    }
    unsigned bit = kPortSignal0;
    for (PollSignal* s : signals) {
      if (s && s->IsSet()) out |= bit;
      bit <<= 1;
      ++i;
    }
    if (out != 0 || r == 0) return out;
    // A signal reset between its write and our look: wait again.
    if (PollMs(end) == 0) return 0;
  }
}

long CallDataPort::Read(std::span<uint8_t> into, int* err) {
  *err = 0;
  const int fd = fd_.load();
  if (fd < 0) {
    *err = EBADF;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *err = errno == EWOULDBLOCK ? EAGAIN : errno;
    return -1;
  }
}

bool CallDataPort::Write(std::span<const uint8_t> data, uint32_t timeoutMs, int* err) {
  *err = 0;
  const int fd = fd_.load();
  if (fd < 0) {
    *err = EBADF;
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a vanished far end into EPIPE rather than a process-killing SIGPIPE.
    // Bytes sent before a failure stay sent.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      *err = errno;
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, PollMs(end));
    if (r == 0) {
      *err = ETIMEDOUT;
      return false;
    }
    if (r < 0 && errno != EINTR) {
      *err = errno;
      return false;
    }
  }
  return true;
}

void CallDataPort::Purge() {
  const int fd = fd_.load();
  if (fd < 0) return;
  uint8_t buf[512];
  // Ends at EAGAIN once the queue is empty; a blocking descriptor would hang here.
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

void CallDataPort::Close() {
  // The exchange lets only one of several closers get the descriptor, so it is closed once.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace plat
