// The service's event thread: the engine's timers run there, one callback at
// a time, and stop when killed, also when a firing was already due; a message
// box is logged and answered at once.
#include "service/eventthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/hosthooks.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

std::atomic<int> g_calls{0};
std::atomic<int> g_running{0};
std::atomic<bool> g_overlap{false};
std::atomic<int> g_blockedCalls{0};
std::mutex g_mu;
std::condition_variable g_cv;
bool g_hold = false;
HWND const kWindow = reinterpret_cast<HWND>(0x10);

void Count(HWND, uint32_t) {
  if (++g_running > 1) g_overlap = true;
  ++g_calls;
  --g_running;
}

// Holds the loop in its first call until released.
void Block(HWND, uint32_t) {
  if (++g_running > 1) g_overlap = true;
  ++g_blockedCalls;
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.wait(lock, [] { return !g_hold; });
  --g_running;
}

void Release() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_hold = false;
  }
  g_cv.notify_all();
}

// Kills its own timer on its third call.
void KillSelfOnThird(HWND window, uint32_t id) {
  if (++g_calls == 3) HostKillTimer(window, id);
}

class EventThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_running = 0;
    g_overlap = false;
    g_blockedCalls = 0;
    g_hold = false;
    site_.WriteFile("C/IMG/.keep", "");
    ASSERT_TRUE(StartEventThread());
  }
  void TearDown() override {
    Release();
    StopEventThread();
  }
  testsupport::TempSiteRoot site_;
};

TEST_F(EventThreadTest, ATimerRepeatsUntilItIsKilled) {
  ASSERT_TRUE(HostSetTimer(kWindow, 1, 10, Count));
  ASSERT_TRUE(testsupport::WaitUntil([] { return g_calls >= 3; }, 30000));
  HostKillTimer(kWindow, 1);
  const int after = g_calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(g_calls, after);

  // Killed from inside its own callback.
  g_calls = 0;
  ASSERT_TRUE(HostSetTimer(kWindow, 2, 10, KillSelfOnThird));
  ASSERT_TRUE(testsupport::WaitUntil([] { return g_calls >= 3; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(g_calls, 3);
}

TEST_F(EventThreadTest, AKilledTimerThatWasDueNeverRuns) {
  g_hold = true;
  ASSERT_TRUE(HostSetTimer(kWindow, 1, 10, Block));
  ASSERT_TRUE(testsupport::WaitUntil([] { return g_blockedCalls == 1; }, 30000));
  // While the loop is held, the second timer falls due; it is killed first.
  ASSERT_TRUE(HostSetTimer(kWindow, 2, 10, Count));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  HostKillTimer(kWindow, 2);
  Release();
  HostKillTimer(kWindow, 1);  // returns once a running call has ended
  EXPECT_EQ(g_running, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(g_calls, 0);
  EXPECT_FALSE(g_overlap);
}

TEST_F(EventThreadTest, TimersOfSeveralOwnersRunOneAtATime) {
  for (uint32_t id = 1; id <= 4; ++id) ASSERT_TRUE(HostSetTimer(kWindow, id, 10, Count));
  ASSERT_TRUE(HostSetTimer(nullptr, 1, 10, Count));
  ASSERT_TRUE(testsupport::WaitUntil([] { return g_calls >= 40; }, 30000));
  for (uint32_t id = 1; id <= 4; ++id) HostKillTimer(kWindow, id);
  HostKillTimer(nullptr, 1);
  EXPECT_FALSE(g_overlap);
}

TEST_F(EventThreadTest, AMessageBoxIsLoggedAndAnsweredAtOnce) {
  EXPECT_EQ(HostMessageBox(nullptr, "Error opening COM2", "OVIN MUX", kMbOk | kMbIconStop), 1);
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("  Error: Error opening COM2"),
            std::string::npos);
}

TEST(EventThreadStoppedTest, WithoutTheThreadNoTimerIsSet) {
  EXPECT_FALSE(EventThreadRunning());
  EXPECT_FALSE(HostSetTimer(kWindow, 1, 10, Count));
}

}  // namespace
