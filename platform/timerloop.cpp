/*
 * Runs periodic callbacks on one thread, with a mutex over the timer map and the state flags.
 * SetTimer and KillTimer change the map and wake the loop; Run picks the earliest due timer, calls
 * it unlocked, and sleeps in poll once nothing is due. Run and KillTimer meet through inCallback_,
 * current_ and idle_. Stop sets the flag, wakes and joins the thread, and only then closes the
 * descriptors that the thread polls.
 */
#include "platform/timerloop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/socketcore.h"

namespace plat {

namespace {

constexpr uint32_t kMinimumPeriodMs = 10;

}  // namespace

TimerLoop::~TimerLoop() { Stop(); }

bool TimerLoop::Start(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // thread_ stays joinable until Stop has joined it, so a second Start is refused until then.
  if (running_ || thread_.joinable()) return false;
  wakeFd_ = detail::NewWakeFd();
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (wakeFd_ < 0 || timerFd_ < 0) {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (timerFd_ >= 0) ::close(timerFd_);
    wakeFd_ = timerFd_ = -1;
    return false;
  }
  running_ = true;
  stopping_ = false;
  try {
    thread_ = std::thread([this, name] {
      // A longer name would make the call fail, not be shortened.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      Run();
    });
  } catch (...) {
    running_ = false;
    ::close(wakeFd_);
    ::close(timerFd_);
    wakeFd_ = timerFd_ = -1;
    return false;
  }
  // Run first needs mu_, which is held here, so no callback can run before threadId_ is set.
  threadId_ = thread_.get_id();
  return true;
}

void TimerLoop::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    timers_.clear();
  }
  detail::WakeFd(wakeFd_);
  // mu_ must be free here: Run takes it to see stopping_, so a join under the lock would never
  // end.
  thread_.join();
  std::lock_guard<std::mutex> lock(mu_);
  running_ = false;
  ::close(wakeFd_);
  ::close(timerFd_);
  wakeFd_ = timerFd_ = -1;
  threadId_ = {};
}

bool TimerLoop::Running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && !stopping_;
}

bool TimerLoop::OnLoopThread() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && std::this_thread::get_id() == threadId_;
}

bool TimerLoop::SetTimer(const void* owner, uint32_t id, uint32_t ms, Callback callback) {
  if (!callback) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_ || stopping_) return false;
    Timer& t = timers_[Key{owner, id}];
    t.period = std::chrono::milliseconds(ms < kMinimumPeriodMs ? kMinimumPeriodMs : ms);
    // The first call comes one full period from now, also when an existing timer is set again.
    t.due = Clock::now() + t.period;
    t.callback = std::move(callback);
    t.generation = nextGeneration_++;
  }
  detail::WakeFd(wakeFd_);
  return true;
}

void TimerLoop::KillTimer(const void* owner, uint32_t id) {
  std::unique_lock<std::mutex> lock(mu_);
  const Key key{owner, id};
  timers_.erase(key);
  // Waiting here would be the callback waiting for its own end.
  if (std::this_thread::get_id() == threadId_) return;  // from a callback
  idle_.wait(lock, [&] { return !(inCallback_ && current_ == key); });
  // The loop re-arms for the timers that are left at its next turn.
  const int fd = wakeFd_;
  lock.unlock();
  detail::WakeFd(fd);
}

void TimerLoop::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // Every timer that is due runs, earliest first; a timer set or killed by
    // a callback counts from then on.
    for (;;) {
      const Clock::time_point now = Clock::now();
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due <= now && (next == timers_.end() || it->second.due < next->second.due))
          next = it;
      }
      if (next == timers_.end() || stopping_) break;
      Timer& t = next->second;
      // All use of t ends before the unlock, as the callback may kill this timer and so destroy
      // the entry.
      t.due += t.period;
      // With a period of 100, due at 1000 and now 1250: 1100 has passed too, so the next turn is
      // 1350.
      if (t.due <= now) t.due = now + t.period;  // missed turns are not made up
      // A copy, so that the function outlives its map entry if it kills its own timer.
      Callback callback = t.callback;
      current_ = next->first;
      inCallback_ = true;
      lock.unlock();
      callback();
      // Dropped while unlocked, since destroying what it captured may run foreign code, and before
      // a waiting KillTimer is released.
      callback = nullptr;
      lock.lock();
      inCallback_ = false;
      idle_.notify_all();
    }
    if (stopping_) break;

    // Sleep until the next timer is due, or a change wakes the loop.
    itimerspec spec{};
    // With no timers spec stays zero, which disarms the timerfd; only a wake then ends the poll.
    if (!timers_.empty()) {
      Clock::time_point due = timers_.begin()->second.due;
      for (const auto& [key, t] : timers_) {
        if (t.due < due) due = t.due;
      }
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
      spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
      spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
      // An all-zero time would disarm the timer instead of firing it.
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    const int wakeFd = wakeFd_;
    const int timerFd = timerFd_;
    lock.unlock();
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {timerFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) > 0) {
      if (fds[0].revents & POLLIN) detail::DrainWakeFd(wakeFd);
      if (fds[1].revents & POLLIN) {
        // Reading clears the descriptor; otherwise poll would return at once each time. The count
        // is not needed, as Run compares due times itself.
        uint64_t expirations = 0;
        (void)!::read(timerFd, &expirations, sizeof expirations);
      }
    }
    lock.lock();
  }
}

}  // namespace plat
