// A thread that runs timers without a window: the stand-in for the window
// timers of a program that has no message loop (the recorder service). The
// thread sleeps in poll() on a timerfd armed for the next timer due and an
// eventfd that wakes it when the timers change or the loop is to end.
//
// Timers are set and killed from any thread, also from inside a callback.
// Callbacks run on the loop's thread, one at a time, and are called with no
// lock held. A timer that is killed never runs again: a firing that is due
// but has not started yet is dropped, and KillTimer called on another thread
// while its callback runs returns once that call has ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace plat {

class TimerLoop {
 public:
  using Callback = std::function<void()>;

  TimerLoop() = default;
  ~TimerLoop();  // Stop
  TimerLoop(const TimerLoop&) = delete;
  TimerLoop& operator=(const TimerLoop&) = delete;

  // Starts the thread (its name, up to 15 characters, shows in ps). False
  // when it runs already or the descriptors or the thread cannot be made.
  bool Start(const std::string& name);
  // Ends the thread and forgets every timer. Not from a callback.
  void Stop();
  bool Running() const;

  // Sets timer `id` of `owner` (or sets it again, with a new period): the
  // callback is called every `ms` milliseconds (10 at least) until the timer
  // is killed. False when the loop does not run.
  bool SetTimer(const void* owner, uint32_t id, uint32_t ms, Callback callback);
  void KillTimer(const void* owner, uint32_t id);
  // True on the loop's own thread.
  bool OnLoopThread() const;

 private:
  using Key = std::pair<const void*, uint32_t>;
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
    Callback callback;
    uint64_t generation = 0;
  };

  void Run();

  mutable std::mutex mu_;
  std::condition_variable idle_;  // a callback has ended
  std::map<Key, Timer> timers_;
  uint64_t nextGeneration_ = 1;
  bool running_ = false;
  bool stopping_ = false;
  bool inCallback_ = false;
  Key current_{nullptr, 0};  // the timer whose callback runs
  std::thread thread_;
  std::thread::id threadId_;
  int wakeFd_ = -1;
  int timerFd_ = -1;
};

}  // namespace plat
