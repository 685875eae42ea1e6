#include "platform/filelock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace plat {

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::Lock(const std::string& lockHostPath, uint32_t timeoutMs) {
  Unlock();
  if (lockHostPath.empty()) return Result::kUnavailable;
  const int fd = ::open(lockHostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Result::kUnavailable;

  // flock has no time-out of its own: poll the non-blocking form with a short,
  // growing pause. Holders keep these locks for a single append or trim, so
  // the first tries nearly always succeed.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::microseconds(20);
  constexpr auto kLongestPause = std::chrono::microseconds(1000);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::kLocked;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      ::close(fd);
      return Result::kUnavailable;
    }
    if (Clock::now() >= deadline) {
      ::close(fd);
      return Result::kTimedOut;
    }
    std::this_thread::sleep_for(pause);
    if (pause < kLongestPause) pause *= 2;
  }
}

void FileLock::Unlock() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace plat
