/*
 * Turns caught signals into bytes in a pipe, so that ordinary code on the reading thread acts on
 * them. The handler writes the signal's number and WakeSignalWaiter writes 0;
 * TakeTerminationSignal skips zeros, while WaitForSignal returns them as a wake. Until the pipe
 * has been made, WaitForSignal returns 0 at once instead of waiting.
 */
#include "platform/termsignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>

namespace plat {

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  // The handler can run between a failed call and the check of its errno, so the value is put
  // back.
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe[1] >= 0) {
    const ssize_t n = ::write(g_pipe[1], &b, 1);
    (void)n;  // a full pipe has a signal waiting already
  }
  errno = saved;
}

void Catch(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

bool MakePipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    // O_NONBLOCK keeps the handler from hanging on a full pipe and lets ReadOne find it empty;
    // O_CLOEXEC keeps the pipe out of programs started with exec.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  });
  return g_pipe[0] >= 0;
}

// Reads one byte of the pipe without waiting; false when there is none.
bool ReadOne(unsigned char* b) {
  if (g_pipe[0] < 0) return false;
  for (;;) {
    const ssize_t n = ::read(g_pipe[0], b, 1);
    if (n == 1) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

int WatchTerminationSignals() {
  static std::once_flag once;
  if (!MakePipe()) return -1;
  std::call_once(once, [] {
    Catch(SIGINT);
    Catch(SIGTERM);
    Catch(SIGHUP);
  });
  return g_pipe[0];
}

int WatchServiceSignals() {
  static std::once_flag once;
  if (WatchTerminationSignals() < 0) return -1;
  std::call_once(once, [] {
    Catch(SIGUSR1);
    Catch(SIGUSR2);
  });
  return g_pipe[0];
}

int TakeTerminationSignal() {
  unsigned char b = 0;
  while (ReadOne(&b)) {
    if (b != 0) return b;
  }
  return 0;
}

int WaitForSignal(uint32_t timeoutMs) {
  if (g_pipe[0] < 0) return 0;
  using Clock = std::chrono::steady_clock;
  const bool forever = timeoutMs == 0xFFFFFFFFu;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A wake is a zero byte; a signal its number.
    unsigned char b = 0;
    if (ReadOne(&b)) return b;
    int wait = -1;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      // Whole milliseconds are counted, so with 0.4 ms left the wait is already over.
      if (left.count() <= 0) return 0;
      wait = static_cast<int>(left.count());
    }
    pollfd p{g_pipe[0], POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return 0;
  }
}

void WakeSignalWaiter() {
  if (!MakePipe()) return;
  const unsigned char b = 0;
  const ssize_t n = ::write(g_pipe[1], &b, 1);
  (void)n;
}

}  // namespace plat
