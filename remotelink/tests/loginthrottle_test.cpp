// The failed-login throttle: the delays it owes per peer on a fake clock,
// what clears and forgets a peer, the bound of its table; and over the TCP
// server and the pipe that a throttled login is answered with the same bytes,
// under the peer's address or user, and that a stop ends the wait at once.
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"
#include "remotelink/loginthrottle.h"
#include "remotelink/tests/linkserver_test_support.h"

namespace {

namespace lt = loginthrottle;

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class LoginThrottleTest : public linktest::LinkTest {
 protected:
  void SetUp() override {
    lt::ResetForTesting();
    lt::SetClockForTesting([this] { return now_.load(); });
  }
  void TearDown() override {
    lt::SetClockForTesting({});
    lt::ResetForTesting();
  }
  void Fail(const std::string& peer, int times) {
    for (int i = 0; i < times; ++i) lt::LoginAnswered(peer, false, nullptr);
  }
  std::string Log() const { return link_.Read("C/IMG/OVINERR.TXT"); }

  std::atomic<uint64_t> now_{1000000};
};

TEST_F(LoginThrottleTest, FromTheSixthLoginTheDelayDoublesUpToThirtySeconds) {
  // failures so far -> the delay owed by the next login
  const std::vector<std::pair<int, uint32_t>> cases = {
      {0, 0},     {1, 0},     {4, 0},     {5, 1000},  {6, 2000},  {7, 4000},
      {8, 8000},  {9, 16000}, {10, 30000}, {11, 30000}, {40, 30000},
  };
  for (const auto& [failures, delay] : cases) {
    lt::ResetForTesting();
    Fail("10.0.0.1", failures);
    EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), delay) << failures << " failures";
    // Another peer owes nothing.
    EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.2"), 0u);
    EXPECT_EQ(lt::DelayBeforeLogin("::1"), 0u);
  }
  // An unknown peer is never throttled.
  Fail("", 10);
  EXPECT_EQ(lt::DelayBeforeLogin(""), 0u);
}

TEST_F(LoginThrottleTest, AThrottleIsLoggedOncePerBurstWithThePeerAndTheCount) {
  // Two peers in turn, so that the log's filter of repeated lines hides nothing.
  for (int i = 0; i < 12; ++i) {
    Fail("10.0.0.1", 1);
    Fail("fe80::1", 1);
  }
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Login Throttled: 10.0.0.1 5 Failed Logins"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "Login Throttled: fe80::1 5 Failed Logins"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "Login Throttled:"), 2u) << log;
}

TEST_F(LoginThrottleTest, AnAcceptedLoginClearsThePeerAndANewBurstIsLoggedAgain) {
  Fail("10.0.0.1", 7);
  Fail("10.0.0.2", 6);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 4000u);
  lt::LoginAnswered("10.0.0.1", true, nullptr);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 0u);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.2"), 2000u);  // the other peer keeps its count
  Fail("10.0.0.1", 4);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 0u);
  Fail("10.0.0.1", 1);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 1000u);
  EXPECT_EQ(Occurrences(Log(), "Login Throttled: 10.0.0.1 5 Failed Logins"), 2u) << Log();
  EXPECT_EQ(Occurrences(Log(), "Login Throttled: 10.0.0.2 5 Failed Logins"), 1u) << Log();
}

TEST_F(LoginThrottleTest, FailuresOlderThanTheWindowAreForgotten) {
  // Five failures a minute apart: throttled until the first leaves the window.
  const uint64_t start = now_.load();
  for (int i = 0; i < 5; ++i) {
    now_ = start + i * 60000ull;
    Fail("10.0.0.1", 1);
  }
  now_ = start + lt::kWindowMs - 1;
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 1000u);
  now_ = start + lt::kWindowMs;
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 0u);
  EXPECT_EQ(lt::PeersForTesting(), 1u);  // four failures still in the window
  // One more failure makes five in the window again; the burst goes on and
  // is not logged twice.
  Fail("10.0.0.1", 1);
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 1000u);
  EXPECT_EQ(Occurrences(Log(), "Login Throttled: 10.0.0.1"), 1u) << Log();
  // Once all have left it, the peer is gone from the table.
  now_ = now_.load() + lt::kWindowMs;
  EXPECT_EQ(lt::DelayBeforeLogin("10.0.0.1"), 0u);
  EXPECT_EQ(lt::PeersForTesting(), 0u);
}

TEST_F(LoginThrottleTest, TheTableHoldsAtMostItsBoundAndTheOldestMakesRoom) {
  for (size_t i = 0; i < lt::kMaxPeers; ++i) {
    now_ = now_.load() + 1;
    Fail(plat::Format("10.1.%zu.%zu", i / 256, i % 256), 5);
  }
  EXPECT_EQ(lt::PeersForTesting(), lt::kMaxPeers);
  now_ = now_.load() + 1;
  Fail("10.2.0.0", 1);
  EXPECT_EQ(lt::PeersForTesting(), lt::kMaxPeers);
  EXPECT_EQ(lt::DelayBeforeLogin("10.1.0.0"), 0u);     // the oldest was dropped
  EXPECT_EQ(lt::DelayBeforeLogin("10.1.0.1"), 1000u);  // the others stay
  EXPECT_EQ(lt::DelayBeforeLogin("10.1.0.255"), 1000u);
  Fail("10.2.0.0", 4);
  EXPECT_EQ(lt::DelayBeforeLogin("10.2.0.0"), 1000u);
}

TEST_F(LoginThrottleTest, TheWaitIsTheCarriersAndItsStopLeavesTheRequestUnserved) {
  Fail("10.0.0.1", 6);
  std::vector<uint32_t> waited;
  const auto wait = [&waited](bool stopped) {
    return [&waited, stopped](uint32_t ms) {
      waited.push_back(ms);
      return !stopped;
    };
  };
  EXPECT_TRUE(lt::WaitBeforeLogin("10.0.0.1", wait(false)));
  EXPECT_FALSE(lt::WaitBeforeLogin("10.0.0.1", wait(true)));
  EXPECT_TRUE(lt::WaitBeforeLogin("10.0.0.2", wait(true)));  // owes nothing: no wait
  EXPECT_EQ(waited, (std::vector<uint32_t>{2000, 2000}));
  // The test delay sees what is owed and sets what is waited.
  lt::SetDelayForTesting([](uint32_t owed) { return owed / 1000; });
  EXPECT_TRUE(lt::WaitBeforeLogin("10.0.0.1", wait(false)));
  lt::SetDelayForTesting([](uint32_t) { return 0u; });
  EXPECT_TRUE(lt::WaitBeforeLogin("10.0.0.1", wait(true)));  // nothing to wait: served
  lt::SetDelayForTesting({});
  EXPECT_EQ(waited, (std::vector<uint32_t>{2000, 2000, 2}));
}

}  // namespace

namespace linkservertest {
namespace {

namespace lt = loginthrottle;

const std::string kWrongLogin = "A,Default,SYSOP,NotTheRightWord";

class ThrottledServerTest : public LinkServerTest {
 protected:
  void SetUp() override {
    LinkServerTest::SetUp();
    lt::ResetForTesting();
    // The delays owed are recorded; none is waited.
    lt::SetDelayForTesting([this](uint32_t owed) {
      std::lock_guard lock(mu_);
      owed_.push_back(owed);
      return waitMs_.load();
    });
  }
  void TearDown() override {
    LinkServerTest::TearDown();
    lt::SetDelayForTesting({});
    lt::ResetForTesting();
  }
  std::vector<uint32_t> Owed() {
    std::lock_guard lock(mu_);
    return owed_;
  }
  std::string Log() const { return link_.Read("C/IMG/OVINERR.TXT"); }

  std::mutex mu_;
  std::vector<uint32_t> owed_;
  std::atomic<uint32_t> waitMs_{0};
};

TEST_F(ThrottledServerTest, OverTcpAThrottledLoginIsAnsweredWithTheSameBytes) {
  const uint16_t port = StartServers();
  for (int i = 0; i < 7; ++i) {
    TcpViewer v(port);
    EXPECT_EQ(v.Ask(kWrongLogin), linktest::Nak()) << "login " << i + 1;
    EXPECT_EQ(v.Next().kind, Got::kEnded);
  }
  // The sixth and seventh owed 1 s and 2 s; the first five nothing.
  EXPECT_EQ(Owed(), (std::vector<uint32_t>{1000, 2000}));
  // The right password is still taken, after its delay, and clears the address.
  {
    TcpViewer v(port);
    EXPECT_EQ(v.Ask(Login()), kLoginReply);
    EXPECT_EQ(v.Ask("Q"), linktest::Ack());
  }
  EXPECT_EQ(Owed(), (std::vector<uint32_t>{1000, 2000, 4000}));
  {
    TcpViewer v(port);
    EXPECT_EQ(v.Ask(kWrongLogin), linktest::Nak());
  }
  EXPECT_EQ(Owed().size(), 3u);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Login Throttled: 127.0.0.1 5 Failed Logins"), 1u) << log;
  EXPECT_EQ(log.find("NotTheRightWord"), std::string::npos);
}

TEST_F(ThrottledServerTest, OverThePipeThePeerIsItsUser) {
  StartServers();
  for (int i = 0; i < 6; ++i) {
    PipeViewer v;
    EXPECT_EQ(v.Ask(kWrongLogin), linktest::Nak()) << "login " << i + 1;
  }
  EXPECT_EQ(Owed(), (std::vector<uint32_t>{1000}));
  const std::string key = lt::PipePeer(static_cast<uint32_t>(::geteuid()));
  EXPECT_EQ(lt::DelayBeforeLogin(key), 2000u);
  EXPECT_NE(Log().find("Login Throttled: " + key + " 5 Failed Logins"), std::string::npos) << Log();
}

TEST_F(ThrottledServerTest, AStopDuringTheDelayEndsItAtOnceUnanswered) {
  std::atomic<int> overruns{0};
  plat::Worker::SetOverrunHook([&overruns](const std::string&) { ++overruns; });
  for (int i = 0; i < 5; ++i) lt::LoginAnswered("127.0.0.1", false, nullptr);
  // Far longer than the stop's grace for a connection thread (2 s).
  waitMs_ = 20000;
  const uint16_t port = StartServers();
  TcpViewer v(port);
  ASSERT_TRUE(v.Send(Login()));
  ASSERT_TRUE(Eventually([this] { return Owed().size() == 1; }));
  CloseTCPIP();
  // The connection thread ended within its grace, and the request was not served.
  EXPECT_EQ(overruns.load(), 0);
  EXPECT_EQ(v.Next().kind, Got::kEnded);
  plat::Worker::SetOverrunHook({});
}

}  // namespace
}  // namespace linkservertest
