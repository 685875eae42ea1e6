// Events, waits with a time-out, the start barrier and worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;  // WaitForEvents given no events or a null one

// An event like the kernel's: manual reset (stays set until Reset) or auto
// reset (one waiter takes it and it resets). Pulse releases the current
// waiters (all of them when manual, one when auto) and leaves it reset; with
// no waiter it releases nothing, so the pulse is lost. An event must outlive
// every wait on it.
//
// All events share one process-wide lock: it guards every event's state and
// the lists of threads waiting on them, so a wait for several events sees
// their states at one moment and takes the auto-reset ones together, and a
// Set or Pulse hands the event straight to the waiters it releases (nothing is
// lost between a waiter's check and its sleep). Each waiting thread sleeps on
// a condition variable of its own. The lock is held only for a few pointer
// operations per waiter, never while a thread sleeps.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  void Pulse();
  bool IsSet() const;
  // Threads waiting on the event at this moment (for diagnostics and tests).
  int WaitingThreads() const;
  // True when the event was taken, false on time-out. kInfinite waits forever.
  bool Wait(uint32_t timeoutMs = kInfinite);

 private:
  friend int WaitForEvents(std::span<Event* const>, bool, uint32_t);
  struct Impl;      // the waiting machinery, in sync.cpp
  struct WaitNode;  // one waiting thread's link in this event's list

  const bool manual_;
  bool state_;                   // guarded by the process-wide event lock
  WaitNode* waitHead_ = nullptr;  // waiting threads, oldest first (same lock)
  WaitNode* waitTail_ = nullptr;
};

// Waits for several events. waitAll false: returns the index of the first
// event found set, in list order (only that one is taken when auto reset);
// waitAll true: returns 0 once all were set at one moment (auto-reset ones are
// all taken together). Returns kWaitTimeout on time-out, kWaitFailed for an
// empty list or a null entry. An event may appear more than once.
int WaitForEvents(std::span<Event* const> events, bool waitAll, uint32_t timeoutMs);
int WaitForEvents(std::initializer_list<Event*> events, bool waitAll, uint32_t timeoutMs);

// A worker thread with a keep-running flag. The body runs on its own thread
// and should loop while Running(); every wait in it goes through WaitFor or
// Wait, which a stop request wakes at once. Stop clears the flag, wakes the
// thread (and calls the wakers, e.g. to shut a socket down), waits up to the
// grace period for the body to end, and joins. A body that overran its grace
// period is reported through the overrun hook and then still joined, since a
// Linux thread cannot be killed safely.
//
// Start and Stop belong to the owner (a module's init and close) and are not
// called from two threads at once. A worker can be started again after Stop,
// or after its body ended by itself. Stop called by the body itself requests
// the stop and returns false at once; the owner's Stop joins later. The wakers
// belong to one run: Stop forgets them once the thread has been joined.
class Worker {
 public:
  Worker() = default;
  ~Worker();  // stops with a grace period of 2 s
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // False (and nothing started) while a previous run is still going, for an
  // empty body, or when no thread can be created. The name (up to 15
  // characters of it) is also given to the thread for ps and debuggers.
  bool Start(std::string name, std::function<void(Worker&)> body);
  // True while the thread should keep running.
  bool Running() const { return keepRunning_.load(); }
  bool Started() const { return thread_.joinable(); }
  // Sleeps up to ms; returns false at once when a stop is requested.
  bool WaitFor(uint32_t ms);
  // Waits for the event or a stop request: 1 when the event was taken, 0 on
  // time-out, -1 on a stop request.
  int Wait(Event& ev, uint32_t timeoutMs);
  // Called by Stop after the flag is cleared (on the stopping thread).
  void AddWaker(std::function<void()> waker);
  // Returns true when the body ended within the grace period.
  bool Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
  const std::string& Name() const { return name_; }

  // Called with the worker's name when a body overran its grace period, on
  // the stopping thread, before the join. An empty hook restores the default,
  // which writes one line to stderr.
  static void SetOverrunHook(std::function<void(const std::string&)> hook);

 private:
  void RequestStop();

  std::string name_;
  std::thread thread_;
  std::atomic<bool> keepRunning_{false};
  Event stopEvent_{true, false};
  std::mutex doneMu_;
  std::condition_variable doneCv_;
  bool done_ = false;
  std::mutex wakersMu_;
  std::vector<std::function<void()>> wakers_;
};

// The start barrier (`SyncStart`): a manual-reset event that threads wait on
// before doing anything; a worker's wait on it is cut short by a stop request.
class StartBarrier {
 public:
  void Open() { ev_.Set(); }
  void Close() { ev_.Reset(); }
  bool IsOpen() const { return ev_.IsSet(); }
  // True once the barrier is open; false when the worker is asked to stop first.
  bool WaitOpen(Worker& self) { return self.Wait(ev_, kInfinite) == 1; }
  bool WaitOpen(uint32_t timeoutMs) { return ev_.Wait(timeoutMs); }

 private:
  Event ev_{true, false};
};

}  // namespace plat
