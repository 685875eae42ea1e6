/*
 * Checks events, waits on several events, stoppable worker threads and a start barrier, using real
 * threads. Where a thread must already be blocked, the test polls WaitingThreads until the event
 * counts it and only then signals, which fixes the order without guessed sleeps. Results cross
 * threads in atomics, many of them preset to -100 to mean that the wait has not reported yet. The
 * worker tests run a body on the worker's own thread and look at what its wait returned once Stop
 * or an event ended it.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::Event;
using plat::kInfinite;
using plat::kWaitFailed;
using plat::kWaitTimeout;
using plat::StartBarrier;
using plat::WaitForEvents;
using plat::Worker;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Long enough never to run out on a loaded machine; a wait that does means a
// lost wake-up, and the test fails instead of hanging.
constexpr uint32_t kLong = 60000;

// Polls cond until it holds or 30 s have passed; returns the last result.
template <typename Cond>
bool Eventually(Cond cond) {
  const auto end = steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before the time, so one that already holds costs no sleep. It may be
  // called many times; a condition with side effects, such as one that tries to start a worker,
  // must stand being repeated until it succeeds.
  while (!cond()) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Threads each doing one Wait on an event, counting the waits that took it.
struct Waiters {
  std::vector<std::thread> threads;
  std::atomic<int> taken{0};
  std::atomic<int> timedOut{0};

  // The threads refer to the event and to this object, so both must stay alive until Join has
  // returned.
  void Start(Event& ev, int n) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&] { (ev.Wait(kLong) ? taken : timedOut).fetch_add(1); });
  }
  // Must run before the object is destroyed, because a std::thread that is still joinable ends the
  // program in its destructor.
  void Join() {
    for (auto& t : threads) t.join();
    threads.clear();
  }
};

TEST(EventTest, ManualStaysSetAutoIsTakenOnce) {
  struct Case {
    bool manual;
    bool initial;
    bool firstWait;
    bool secondWait;
  };
  const Case cases[] = {
      {true, true, true, true},    // manual: every wait passes until Reset
      {false, true, true, false},  // auto: the first wait takes it
      {true, false, false, false},
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
    Event ev(c.manual, c.initial);
    EXPECT_EQ(ev.IsSet(), c.initial);
    EXPECT_EQ(ev.Wait(0), c.firstWait);
    EXPECT_EQ(ev.Wait(0), c.secondWait);
    // IsSet looks without taking, so it agrees with the second wait: a manual event that was set
    // is still set, and an auto event has been used up by the first wait.
    EXPECT_EQ(ev.IsSet(), c.secondWait);
    ev.Set();
    EXPECT_TRUE(ev.IsSet());
    ev.Reset();
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.Wait(0));
  }
}

TEST(EventTest, PulseWithNoWaiterLeavesItReset) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    Event ev(manual, false);
    // A pulse is not remembered: with nobody waiting, a wait that begins afterwards finds nothing.
    ev.Pulse();
    EXPECT_FALSE(ev.IsSet());
    EXPECT_FALSE(ev.Wait(0));
    // A set event is reset by a pulse too.
    ev.Set();
    ev.Pulse();
    EXPECT_FALSE(ev.IsSet());
  }
}

TEST(EventTest, PulseReleasesAllWaitersOfManualEvent) {
  constexpr int kThreads = 5;
  Event ev(true, false);
  Waiters w;
  w.Start(ev, kThreads);
  // Every thread must be counted as waiting before the pulse, since a late one would miss it and
  // run into its time-out.
  ASSERT_TRUE(Eventually([&] { return ev.WaitingThreads() == kThreads; }));
  ev.Pulse();
  // Pulse takes the waiters off the list itself, so the count is 0 as soon as it returns, even if
  // the released threads have not run yet.
  EXPECT_EQ(ev.WaitingThreads(), 0);
  EXPECT_FALSE(ev.IsSet());
  w.Join();
  EXPECT_EQ(w.taken.load(), kThreads);
  EXPECT_EQ(w.timedOut.load(), 0);
}

TEST(EventTest, PulseReleasesExactlyOneWaiterOfAutoEvent) {
  constexpr int kThreads = 4;
  Event ev(false, false);
  Waiters w;
  w.Start(ev, kThreads);
  ASSERT_TRUE(Eventually([&] { return ev.WaitingThreads() == kThreads; }));
  ev.Pulse();
  EXPECT_FALSE(ev.IsSet());
  // As with the manual event, the list is already updated here: 4 waiters less the one released.
  EXPECT_EQ(ev.WaitingThreads(), kThreads - 1);
  ASSERT_TRUE(Eventually([&] { return w.taken.load() >= 1; }));
  // Let any wrongly released thread show up before counting.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(w.taken.load(), 1);
  // Each Set now releases one more of the remaining waiters.
  for (int i = 1; i < kThreads; ++i) ev.Set();
  w.Join();
  EXPECT_EQ(w.taken.load(), kThreads);
  EXPECT_EQ(w.timedOut.load(), 0);
  EXPECT_FALSE(ev.IsSet());
}

TEST(EventTest, SetOnAutoEventWithWaitersReleasesOneAndStaysReset) {
  Event ev(false, false);
  Waiters w;
  w.Start(ev, 2);
  ASSERT_TRUE(Eventually([&] { return ev.WaitingThreads() == 2; }));
  ev.Set();
  EXPECT_FALSE(ev.IsSet());  // handed to a waiter, not left set
  EXPECT_EQ(ev.WaitingThreads(), 1);
  // The first call has already been given to a waiter, so this one goes to the other thread rather
  // than being lost on an event that is still set.
  ev.Set();
  w.Join();
  EXPECT_EQ(w.taken.load(), 2);
}

TEST(EventTest, WaitTimesOutWithoutReturningEarly) {
  Event ev(false, false);
  const auto start = steady_clock::now();
  EXPECT_FALSE(ev.Wait(100));
  // Only the lower bound is checked, as a loaded machine may wake the thread late.
  EXPECT_GE(steady_clock::now() - start, milliseconds(100));
  EXPECT_EQ(ev.WaitingThreads(), 0);  // a timed-out waiter is gone from the list
  // A Set after the time-out is kept for the next waiter.
  ev.Set();
  EXPECT_TRUE(ev.IsSet());
  EXPECT_TRUE(ev.Wait(0));
}

TEST(EventTest, WaitWakesOnSet) {
  Event ev(false, false);
  std::atomic<bool> setDone{false};
  std::atomic<bool> sawSetFirst{false};
  std::atomic<bool> result{false};
  std::thread t([&] {
    result = ev.Wait(kLong);
    sawSetFirst = setDone.load();
  });
  ASSERT_TRUE(Eventually([&] { return ev.WaitingThreads() == 1; }));
  // Raised before the event is set, so a wait that returns because of Set must find it true. A
  // wait that returned too soon would read false.
  setDone = true;
  ev.Set();
  t.join();
  EXPECT_TRUE(result.load());
  EXPECT_TRUE(sawSetFirst.load());
}

// Two threads hand a turn back and forth through two auto-reset events. A
// lost wake-up leaves one of them waiting and the count short.
TEST(EventTest, PingPongLosesNoWakeUp) {
  constexpr int kRounds = 2000;
  Event ping(false, false);
  Event pong(false, false);
  // Lets the other thread leave if the main loop gives up early. It is manual, so it stays set
  // however late that thread looks.
  Event stopA(true, false);
  int rounds = 0;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Index 1 is ping. Both a stop, index 0, and a time-out end the thread.
      if (WaitForEvents({&stopA, &ping}, false, kLong) != 1) return;
      pong.Set();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    // The next ping is sent only after the pong for the last one, so neither auto event ever has
    // to hold two signals. That makes a missing round a lost wake-up and not a merged one.
    ping.Set();
    if (!pong.Wait(kLong)) break;
    ++rounds;
  }
  stopA.Set();
  other.join();
  EXPECT_EQ(rounds, kRounds);
}

TEST(WaitForEventsTest, WaitAnyReturnsFirstSetAndTakesOnlyThatOne) {
  // Events 0 and 1 are auto reset, 2 is manual.
  struct Case {
    bool set[3];
    int expected;
    bool after[3];
  };
  const Case cases[] = {
      {{false, true, true}, 1, {false, false, true}},
      {{true, true, false}, 0, {false, true, false}},
      {{false, false, true}, 2, {false, false, true}},
      {{false, false, false}, kWaitTimeout, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "expected " << c.expected);
    Event a(false, c.set[0]);
    Event b(false, c.set[1]);
    Event m(true, c.set[2]);
    // The lowest index among the set events wins. With b and m set the result is 1: b is taken and
    // m stays set. With a and b set the result is 0, and b keeps its signal for a later wait.
    EXPECT_EQ(WaitForEvents({&a, &b, &m}, false, 0), c.expected);
    EXPECT_EQ(a.IsSet(), c.after[0]);
    EXPECT_EQ(b.IsSet(), c.after[1]);
    EXPECT_EQ(m.IsSet(), c.after[2]);
  }
}

TEST(WaitForEventsTest, WaitAnyBlocksUntilOneIsSet) {
  Event a(false, false);
  Event b(false, false);
  std::atomic<int> result{-100};
  std::thread t([&] { result = WaitForEvents({&a, &b}, false, kLong); });
  ASSERT_TRUE(Eventually([&] { return b.WaitingThreads() == 1; }));
  b.Set();
  t.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(b.IsSet());
  EXPECT_EQ(a.WaitingThreads(), 0);  // unlinked from the event it did not get
  a.Set();
  EXPECT_TRUE(a.IsSet());  // nobody took it
}

TEST(WaitForEventsTest, WaitAllTakesNothingUntilAllAreSet) {
  Event a(false, true);
  Event m(true, false);
  Event c(false, true);
  // One unset event is enough to fail the whole wait, and the two auto events must not be used up
  // by the attempt.
  EXPECT_EQ(WaitForEvents({&a, &m, &c}, true, 0), kWaitTimeout);
  EXPECT_TRUE(a.IsSet());
  EXPECT_TRUE(c.IsSet());
  m.Set();
  // A completed wait-all returns 0 and not the index of an event. Only the auto events are reset
  // by it; the manual one stays set.
  EXPECT_EQ(WaitForEvents({&a, &m, &c}, true, 0), 0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_TRUE(m.IsSet());
  EXPECT_FALSE(c.IsSet());
}

TEST(WaitForEventsTest, WaitAllBlocksUntilTheLastIsSetAndTakesThemTogether) {
  Event a(false, false);
  Event b(false, false);
  std::atomic<int> result{-100};
  std::thread t([&] { result = WaitForEvents({&a, &b}, true, kLong); });
  ASSERT_TRUE(Eventually([&] { return a.WaitingThreads() == 1; }));
  a.Set();
  EXPECT_TRUE(a.IsSet());  // left set: the waiter cannot take half
  EXPECT_EQ(result.load(), -100);
  // Completes the pair. The waiting thread then takes both in one step, which is why neither is
  // set afterwards.
  b.Set();
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_FALSE(b.IsSet());
}

TEST(WaitForEventsTest, AutoEventGoesToWaitAnyBeforeItCompletesAWaitAll) {
  // The wait-all waiter came first, but it needs b too, so a goes to the
  // wait-any waiter; the wait-all waiter is then released by a later a.
  Event a(false, false);
  Event b(true, false);
  std::atomic<int> all{-100};
  std::atomic<int> any{-100};
  std::thread tAll([&] { all = WaitForEvents({&a, &b}, true, kLong); });
  ASSERT_TRUE(Eventually([&] { return a.WaitingThreads() == 1; }));
  std::thread tAny([&] { any = WaitForEvents({&a}, false, kLong); });
  // The count of 2 means both waits are in line for the same event before it is set.
  ASSERT_TRUE(Eventually([&] { return a.WaitingThreads() == 2; }));
  a.Set();
  tAny.join();
  EXPECT_EQ(any.load(), 0);
  EXPECT_FALSE(a.IsSet());
  // The first signal of a has been used by the wait-any thread, so b alone cannot complete the
  // wait-all. It is manual and stays set for the next signal of a.
  b.Set();
  EXPECT_EQ(all.load(), -100);
  a.Set();
  tAll.join();
  EXPECT_EQ(all.load(), 0);
  EXPECT_FALSE(a.IsSet());
  EXPECT_TRUE(b.IsSet());
}

TEST(WaitForEventsTest, WaitAllSeesAPulseOnlyWhenTheOthersAreSet) {
  Event a(true, false);
  Event b(true, false);
  std::atomic<int> result{-100};
  std::thread t([&] { result = WaitForEvents({&a, &b}, true, kLong); });
  ASSERT_TRUE(Eventually([&] { return a.WaitingThreads() == 1; }));
  a.Pulse();  // b is not set at that moment
  // The pulse did not complete the wait, so the waiter has to stay in line for the next one.
  EXPECT_EQ(a.WaitingThreads(), 1);
  b.Set();
  // Now b is set and stays so, and the moment of the pulse is enough to complete the wait,
  // although a itself is never left set.
  a.Pulse();
  t.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(a.IsSet());
}

TEST(WaitForEventsTest, TimesOutAndRefusesBadLists) {
  Event a(false, false);
  Event b(true, false);
  for (bool all : {false, true}) {
    const auto start = steady_clock::now();
    EXPECT_EQ(WaitForEvents({&a, &b}, all, 50), kWaitTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    // A wait that times out has to leave the list of every event it was on, in both modes;
    // otherwise a later Set could be handed to a waiter that is gone.
    EXPECT_EQ(a.WaitingThreads(), 0);
    EXPECT_EQ(b.WaitingThreads(), 0);
  }
  // An empty list and a null entry are reported as kWaitFailed, apart from a time-out, even though
  // the wait time is 0.
  EXPECT_EQ(WaitForEvents(std::span<Event* const>(), false, 0), kWaitFailed);
  EXPECT_EQ(WaitForEvents({&a, nullptr}, true, 0), kWaitFailed);
}

TEST(WaitForEventsTest, SameEventTwiceInOneWait) {
  Event a(false, false);
  std::atomic<int> result{-100};
  std::thread t([&] { result = WaitForEvents({&a, &a}, false, kLong); });
  // The thread counts as one waiter although it names the event twice.
  ASSERT_TRUE(Eventually([&] { return a.WaitingThreads() == 1; }));
  a.Set();
  t.join();
  // The index is that of the first place in the list.
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(a.WaitingThreads(), 0);
  a.Set();
  // One signal of an auto event satisfies both entries. Needing one for each would make this wait
  // impossible to complete.
  EXPECT_EQ(WaitForEvents({&a, &a}, true, 0), 0);
  EXPECT_FALSE(a.IsSet());
}

// ---------------------------------------------------------------------------

class WorkerTest : public testing::Test {
 protected:
  // The hook belongs to the class, not to one worker, and the tests install lambdas that refer to
  // their own locals. Clearing it keeps a later overrun from calling into a test that has ended.
  void TearDown() override { Worker::SetOverrunHook({}); }
};

TEST_F(WorkerTest, StopWakesAWaitingBodyAtOnce) {
  // Each body waits in a different way and reports what its wait returned.
  Event never(true, false);
  StartBarrier barrier;
  // The stop result depends on the call: Wait gives -1, which sets a stop apart from its 1 for the
  // event and 0 for a time-out, while WaitFor and WaitOpen just give false.
  struct Case {
    const char* name;
    std::function<int(Worker&)> wait;
    int stopResult;
  };
  const Case cases[] = {
      {"WaitFor", [](Worker& w) { return w.WaitFor(kInfinite) ? 1 : 0; }, 0},
      {"Wait", [&](Worker& w) { return w.Wait(never, kInfinite); }, -1},
      {"WaitOpen", [&](Worker& w) { return barrier.WaitOpen(w) ? 1 : 0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Worker w;
    std::atomic<int> seen{-100};
    ASSERT_TRUE(w.Start(c.name, [&](Worker& self) { seen = c.wait(self); }));
    EXPECT_TRUE(w.Running());
    // The body may not have reached its wait yet when this runs. The stop request must last, so
    // that a wait begun after it returns at once too.
    EXPECT_TRUE(w.Stop(milliseconds(kLong)));
    // Stop has joined the body, so its result is final and needs no polling.
    EXPECT_EQ(seen.load(), c.stopResult);
    EXPECT_FALSE(w.Running());
    EXPECT_FALSE(w.Started());
  }
}

TEST_F(WorkerTest, WaitTakesTheEventOrTimesOut) {
  Event ev(false, false);
  Event go(false, false);
  Worker w;
  std::atomic<int> first{-100};
  std::atomic<int> second{-100};
  ASSERT_TRUE(w.Start("waiter", [&](Worker& self) {
    first = self.Wait(ev, kLong);
    go.Set();
    second = self.Wait(ev, 20);
  }));
  ASSERT_TRUE(Eventually([&] { return ev.WaitingThreads() == 1; }));
  ev.Set();
  // Shows that the first wait has ended, so the event was taken and the second wait has nothing to
  // take.
  ASSERT_TRUE(go.Wait(kLong));
  // The second wait must run out by itself before Stop is called; a stop within its 20 ms would
  // make it return -1 instead of 0.
  EXPECT_TRUE(Eventually([&] { return second.load() != -100; }));
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 0);
  EXPECT_FALSE(ev.IsSet());
}

TEST_F(WorkerTest, WakersAreCalledOnStop) {
  // The body blocks on something only the waker can end, as a socket read
  // that shutdown() ends.
  Event blocked(true, false);
  std::atomic<int> wakerCalls{0};
  std::atomic<bool> bodyWoken{false};
  Worker w;
  // Added before Start and called by Stop. The body does not use the worker's own waits, so the
  // stop request alone would not wake it.
  w.AddWaker([&] {
    ++wakerCalls;
    blocked.Set();
  });
  ASSERT_TRUE(w.Start("blocked", [&](Worker&) { bodyWoken = blocked.Wait(kLong); }));
  EXPECT_TRUE(w.Stop(milliseconds(kLong)));
  EXPECT_EQ(wakerCalls.load(), 1);
  EXPECT_TRUE(bodyWoken.load());

  // The wakers belonged to that run: a second run does not call them.
  blocked.Reset();
  ASSERT_TRUE(w.Start("again", [](Worker& self) { self.WaitFor(kLong); }));
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(wakerCalls.load(), 1);
}

TEST_F(WorkerTest, OverrunIsReportedAndTheBodyStillJoined) {
  Event release(true, false);
  std::vector<std::string> reported;
  std::mutex mu;
  Worker::SetOverrunHook([&](const std::string& name) {
    {
      std::lock_guard lk(mu);
      reported.push_back(name);
    }
    release.Set();  // let the stubborn body end so Stop can join it
  });
  std::atomic<bool> bodyEnded{false};
  Worker w;
  ASSERT_TRUE(w.Start("stubborn", [&](Worker&) {
    release.Wait(kLong);  // ignores the stop request
    bodyEnded = true;
  }));
  // After 20 ms Stop calls the hook with the worker's name; the hook sets release, the body ends
  // and Stop joins it. A false result therefore means that the body was late, not that it is still
  // running.
  EXPECT_FALSE(w.Stop(milliseconds(20)));
  EXPECT_TRUE(bodyEnded.load());
  EXPECT_FALSE(w.Started());
  std::lock_guard lk(mu);
  EXPECT_EQ(reported, std::vector<std::string>{"stubborn"});
}

TEST_F(WorkerTest, NoOverrunReportForABodyThatEndsInTime) {
  std::atomic<int> reports{0};
  Worker::SetOverrunHook([&](const std::string&) { ++reports; });
  Worker w;
  ASSERT_TRUE(w.Start("quick", [](Worker& self) {
    // WaitFor gives false once a stop is asked for, which ends the loop.
    while (self.WaitFor(kLong)) {
    }
  }));
  EXPECT_TRUE(w.Stop(milliseconds(kLong)));
  EXPECT_EQ(reports.load(), 0);
}

TEST_F(WorkerTest, StartIsRefusedWhileRunningAndAllowedAfterStop) {
  std::atomic<int> runs{0};
  auto body = [&](Worker& self) {
    ++runs;
    self.WaitFor(kLong);
  };
  Worker w;
  EXPECT_TRUE(w.Stop());  // never started: nothing to do
  // An empty body is refused and leaves the worker free to be started.
  EXPECT_FALSE(w.Start("empty", nullptr));
  ASSERT_TRUE(w.Start("first", body));
  // The refused call must change nothing: the name stays "first" and its body never runs, so the
  // count ends at 2, for "first" and "third".
  EXPECT_FALSE(w.Start("second", body));
  EXPECT_EQ(w.Name(), "first");
  EXPECT_TRUE(w.Stop());
  EXPECT_TRUE(w.Stop());  // a second Stop is harmless
  ASSERT_TRUE(w.Start("third", body));
  EXPECT_TRUE(w.Running());
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(WorkerTest, BodyThatEndedByItselfCanBeStartedAgain) {
  std::atomic<int> runs{0};
  Worker w;
  ASSERT_TRUE(w.Start("once", [&](Worker&) { ++runs; }));
  ASSERT_TRUE(Eventually([&] { return runs.load() == 1; }));
  // The count of 1 shows that the body did its work, not that its thread has finished, so Start
  // may still be refused for a moment and is tried again. Only the call that succeeds adds a run.
  ASSERT_TRUE(Eventually([&] { return w.Start("twice", [&](Worker&) { ++runs; }); }));
  EXPECT_TRUE(w.Stop());
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(WorkerTest, StopFromTheBodyItselfDoesNotDeadlock) {
  // Both flags start true, so the false values expected below also prove that the body ran.
  std::atomic<bool> innerResult{true};
  std::atomic<bool> runningAfter{true};
  Worker w;
  ASSERT_TRUE(w.Start("self-stop", [&](Worker& self) {
    // A thread cannot join itself, so Stop called from the body returns false. It still marks the
    // worker as no longer running, and the Stop from outside does the join.
    innerResult = self.Stop();
    runningAfter = self.Running();
  }));
  EXPECT_TRUE(w.Stop(milliseconds(kLong)));
  EXPECT_FALSE(innerResult.load());
  EXPECT_FALSE(runningAfter.load());
}

TEST_F(WorkerTest, DestructorStopsTheBody) {
  std::atomic<int> seen{-100};
  // Declared outside the block, as the body uses both until the worker's destructor has stopped
  // and joined it.
  Event never(true, false);
  {
    Worker w;
    ASSERT_TRUE(w.Start("scoped", [&](Worker& self) { seen = self.Wait(never, kInfinite); }));
  }
  EXPECT_EQ(seen.load(), -1);
}

TEST(StartBarrierTest, OpeningReleasesEveryWaitingWorker) {
  constexpr int kWorkers = 4;
  StartBarrier barrier;
  std::atomic<int> passed{0};
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < kWorkers; ++i) {
    // A worker held by pointer keeps its address while the vector grows, which matters because a
    // running body holds a reference to it.
    workers.push_back(std::make_unique<Worker>());
    ASSERT_TRUE(workers.back()->Start("barrier", [&](Worker& self) {
      if (barrier.WaitOpen(self)) ++passed;
      // Keeps each body alive after it has passed, so the workers are still running when Stop is
      // called.
      self.WaitFor(kInfinite);
    }));
  }
  EXPECT_FALSE(barrier.IsOpen());
  EXPECT_EQ(passed.load(), 0);
  barrier.Open();
  EXPECT_TRUE(Eventually([&] { return passed.load() == kWorkers; }));
  EXPECT_TRUE(barrier.IsOpen());  // stays open for late comers
  for (auto& w : workers) EXPECT_TRUE(w->Stop());
  // Unchanged after the stops, so no worker was counted twice.
  EXPECT_EQ(passed.load(), kWorkers);
}

TEST(StartBarrierTest, TimedWait) {
  StartBarrier barrier;
  // This overload takes a time instead of a worker and gives false when the time runs out with the
  // barrier still closed.
  EXPECT_FALSE(barrier.WaitOpen(uint32_t{20}));
  barrier.Open();
  EXPECT_TRUE(barrier.WaitOpen(uint32_t{0}));
  // Passing does not use up the opening: a second wait of 0 ms succeeds as well, and only Close
  // shuts the barrier again.
  EXPECT_TRUE(barrier.WaitOpen(uint32_t{0}));
  barrier.Close();
  EXPECT_FALSE(barrier.IsOpen());
}

}  // namespace
