// The modem carrier end to end: the recorder's AT modem line against a
// scripted modem on a pseudo-terminal, a viewer speaking in packets through
// it to the link interpreter; the ring counts, the busy line, the choice of
// line, the line check; and the telephony texts.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/hostini.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/linkserver_common.h"
#include "remotelink/loginthrottle.h"
#include "remotelink/modemlink.h"
#include "remotelink/tapiinfo.h"
#include "remotelink/tests/link_test_support.h"
#include "remotelink/tests/modem_sim.h"
#include "runtime/diagtask.h"
#include "runtime/enginehooks.h"

namespace modemtest {
namespace {

namespace fs = std::filesystem;
using linktest::kSysopPassword;

const std::string kLogin = std::string("A,Default,SYSOP,") + kSysopPassword;

class ModemLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ModemLineTimings lt;
    lt.probeMs = 300;
    lt.guardMs = 50;
    lt.dtrDropMs = 20;
    lt.carrierPollMs = 50;
    lt.reopenMs = 50;
    plat::SetModemLineTimingsForTesting(lt);
    ModemTimings t;
    t.ackWaitMs = 1500;
    t.pollMs = 50;
    t.openRetryMs = 300;
    SetModemTimingsForTesting(t);
    fs::create_directories(root_.Host("dev"));
    link_.SetIni("Modem", "Enable", "1");
    link_.SetIni("Modem", "Line Device", "0");
    usersBefore_ = NbrOfAttachedUsers.load();
  }
  void TearDown() override {
    CloseModem();
    EXPECT_FALSE(ModemConnectionRunning());
    EXPECT_FALSE(ModemCommThreadRunning());
    plat::SetModemLineTimingsForTesting({});
    SetModemTimingsForTesting({});
    TAPIDebug = 0;
  }
  // Line n of host.ini is a link to the simulator's device.
  void Lines(std::initializer_list<ModemSim*> sims) {
    std::string ini = "[Modem]\n";
    int n = 0;
    for (ModemSim* sim : sims) {
      const std::string link = root_.Host("dev/modem" + std::to_string(n));
      fs::remove(link);
      fs::create_symlink(sim->Path(), link);
      ini += plat::Format("Line %d=%s\n", n, link.c_str());
      ++n;
    }
    root_.WriteFile("host.ini", ini);
  }
  void RePoint(int n, ModemSim& sim) {
    const std::string link = root_.Host("dev/modem" + std::to_string(n));
    fs::remove(link);
    fs::create_symlink(sim.Path(), link);
  }
  std::string Log() const { return root_.ReadFile("C/IMG/OVINERR.TXT"); }
  void Rings(ModemSim& sim, int n) {
    for (int i = 0; i < n; ++i) {
      sim.Ring();
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }
  // After the recorder set its modem up again: rings that come before the
  // set-up has ended go with its replies, so, as a caller does, it rings on,
  // one ring at a time after the first `rings`, until the recorder answers (a
  // loaded machine takes longer over the set-up). False when it never
  // answered.
  bool RingUntilAnswered(ModemSim& sim, int rings) {
    const int answers = sim.Count("ATA");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Rings(sim, rings);
    while (!sim.WaitFor("ATA", answers + 1, 2000)) {
      if (std::chrono::steady_clock::now() >= giveUp) return false;
      sim.Ring();
    }
    return true;
  }
  // Rings until the recorder answers and the call connects.
  Viewer& Call(ModemSim& sim, int rings) {
    Rings(sim, rings);
    if (!sim.WaitConnected()) {
      std::string seen;
      for (const auto& c : sim.Commands()) seen += c + "|";
      ADD_FAILURE() << "not connected; the modem saw " << seen << "\n" << Log();
      static Viewer none(nullptr);
      return none;
    }
    return *sim.CallViewer();
  }

  testsupport::TempSiteRoot root_;
  linktest::LinkSite link_{root_};
  int32_t usersBefore_ = 0;
  uint8_t seq_ = 1;
};

TEST_F(ModemLineTest, AViewerDialsInReadsAFileAndHangsUpMidReply) {
  std::string index(600, '\0');
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<char>('a' + i % 26);
  link_.Write("D/IMG/T050304.DTF", index);
  link_.SetIni("Modem", "Ring", "3");
  ModemSim sim;
  Lines({&sim});
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load()) << Log();
  EXPECT_EQ(sim.Commands(),
            (std::vector<std::string>{"ATZ", "ATE0V1Q0&C1&D2S0=0", "ATS7=60"}));
  EXPECT_TRUE(IsModemLineOK());
  EXPECT_TRUE(hooks::IsModemLineOK());

  // Answered at the third ring, not before.
  Rings(sim, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sim.Count("ATA"), 0);
  Viewer& v = Call(sim, 1);
  EXPECT_EQ(sim.Count("ATA"), 1);
  EXPECT_EQ(v.Request(1, kLogin).substr(0, 1), "\x06");
  EXPECT_EQ(v.Request(2, "O,1,*:\\IMG\\T050304.DTF"), "\x06,1,600");
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_ + 1);

  // A 256-byte reply: 255 bytes ending in ETB, then 1 ending in ETX, each
  // acknowledged.
  ASSERT_TRUE(v.Write(Packet(3, "R,1,256")));
  ASSERT_EQ(v.NextPacket(), AckPacket(3));
  Bytes first = v.NextPacket();
  ASSERT_EQ(first.size(), 260u);
  EXPECT_EQ(first[1], 3);  // after the replies to A and O
  EXPECT_EQ(first[258], kModemEtb);
  v.Write(AckPacket(3));
  Bytes second = v.NextPacket();
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[1], 4);
  EXPECT_EQ(second[4], kModemEtx);
  v.Write(AckPacket(4));
  std::string got(first.begin() + 3, first.end() - 2);
  got += static_cast<char>(second[3]);
  EXPECT_EQ(got, index.substr(0, 256));
  EXPECT_EQ(v.Request(4, "R,1,256"), index.substr(256, 256));
  EXPECT_EQ(v.Request(5, "R,1,256"), index.substr(512));

  // The caller hangs up in the middle of a reply.
  EXPECT_EQ(v.Request(6, "O,1,*:\\IMG\\T050304.DTF"), "\x06,2,600");
  ASSERT_TRUE(v.Write(Packet(7, "R,1,256")));
  ASSERT_EQ(v.NextPacket(), AckPacket(7));
  ASSERT_EQ(v.NextPacket().size(), 260u);
  sim.HangUp();
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        return NbrOfAttachedUsers.load() == usersBefore_ && !ModemConnectionRunning() &&
               !ModemCommThreadRunning();
      },
      5000));

  // The next call comes on a fresh device behind the same link.
  ModemSim next;
  RePoint(0, next);
  ASSERT_TRUE(next.WaitFor("ATS7=60"));
  EXPECT_TRUE(testsupport::WaitUntil([] { return IsModemLineOK(); }, 2000));
  Viewer& w = Call(next, 3);
  EXPECT_EQ(w.Request(1, kLogin).substr(0, 1), "\x06");
  EXPECT_EQ(w.Request(2, "Q"), "\x06");
  // The recorder hangs up and sets the modem up again.
  ASSERT_TRUE(next.WaitFor("ATH0"));
  ASSERT_TRUE(next.WaitFor("ATS7=60", 2));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return NbrOfAttachedUsers.load() == usersBefore_; },
                                     3000));

  // No carrier after the answer: the line waits for the next call.
  next.SetAnswer("NO CARRIER");
  ASSERT_TRUE(RingUntilAnswered(next, 3));
  ASSERT_TRUE(next.WaitFor("ATS7=60", 3));
  next.SetAnswer("CONNECT 9600");
  ASSERT_TRUE(RingUntilAnswered(next, 3));
  Viewer& x = Call(next, 0);
  EXPECT_EQ(x.Request(1, "Q"), "\x06");
  CloseModem();  // before the devices go, so no look for them outlives the test
}

TEST_F(ModemLineTest, ACallerThatNeverLogsInIsHungUp) {
  // The recorder has one line: a call that never logs in would hold it.
  linkserver::SetLoginTimeoutForTesting(800);
  ModemSim sim;
  Lines({&sim});
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load()) << Log();
  Viewer& v = Call(sim, 1);
  // A request other than a login does not stop the clock.
  EXPECT_EQ(v.Request(1, "s,1"), "\x15");
  ASSERT_TRUE(sim.WaitFor("ATH0"));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return !ModemConnectionRunning() && NbrOfAttachedUsers.load() == usersBefore_; }, 5000));
  // The line waits for the next call (rung until it is ready to answer),
  // and a caller who logs in stays.
  ASSERT_TRUE(sim.WaitFor("ATS7=60", 2));
  for (int i = 0; i < 20 && sim.Count("ATA") < 2; ++i) {
    sim.Ring();
    sim.WaitFor("ATA", 2, 200);
  }
  Viewer& w = Call(sim, 0);
  EXPECT_EQ(w.Request(1, kLogin).substr(0, 1), "\x06");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(w.Request(2, "s,1").substr(0, 1), "\x06");
  EXPECT_EQ(sim.Count("ATH0"), 1);
  EXPECT_EQ(w.Request(3, "Q"), "\x06");
  linkserver::SetLoginTimeoutForTesting(0);
  CloseModem();
}

TEST_F(ModemLineTest, ALoginAfterRepeatedFailuresOnTheLineIsAnsweredAfterItsDelay) {
  loginthrottle::ResetForTesting();
  for (int i = 0; i < 6; ++i)
    loginthrottle::LoginAnswered(loginthrottle::kModemPeer, false, nullptr);
  std::vector<uint32_t> owed;
  std::mutex owedMu;
  loginthrottle::SetDelayForTesting([&](uint32_t ms) {
    std::lock_guard lock(owedMu);
    owed.push_back(ms);
    return 0u;
  });
  ModemSim sim;
  Lines({&sim});
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load()) << Log();
  Viewer& v = Call(sim, 1);
  // The same answer as any login, after the delay the line owes (2 s).
  EXPECT_EQ(v.Request(1, kLogin).substr(0, 1), "\x06");
  {
    std::lock_guard lock(owedMu);
    EXPECT_EQ(owed, (std::vector<uint32_t>{2000}));
  }
  // The accepted login cleared the line.
  EXPECT_EQ(loginthrottle::DelayBeforeLogin(loginthrottle::kModemPeer), 0u);
  EXPECT_EQ(v.Request(2, "Q"), "\x06");
  CloseModem();
  loginthrottle::SetDelayForTesting({});
  loginthrottle::ResetForTesting();
}

TEST_F(ModemLineTest, AHangUpOrTheLinesCloseEndsALoginDelayAtOnceUnanswered) {
  // Each case owes a delay far longer than every bound of the test: only the
  // end of the call or the close of the line can end the wait in time.
  for (const bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "caller hangs up" : "line closes");
    loginthrottle::ResetForTesting();
    for (int i = 0; i < 10; ++i)
      loginthrottle::LoginAnswered(loginthrottle::kModemPeer, false, nullptr);
    std::atomic<int> owed{0};
    loginthrottle::SetDelayForTesting([&](uint32_t ms) {
      EXPECT_EQ(ms, loginthrottle::kMaxDelayMs);
      ++owed;
      return 120000u;
    });
    ModemSim sim;
    Lines({&sim});
    InitModem(nullptr, nullptr, "Bank OVIN");
    ASSERT_TRUE(ModemLinkInfo.TapiUp.load()) << Log();
    Viewer& v = Call(sim, 1);
    ASSERT_TRUE(v.Write(Packet(1, kLogin)));
    ASSERT_EQ(v.NextPacket(), AckPacket(1));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return owed.load() == 1; }, 5000));
    std::atomic<bool> closed{false};
    std::thread closer;
    if (hangUp) {
      sim.HangUp();
    } else {
      closer = std::thread([&] {
        CloseModem();
        closed = true;
      });
    }
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          return !ModemConnectionRunning() && NbrOfAttachedUsers.load() == usersBefore_ &&
                 (hangUp || closed.load());
        },
        10000));
    if (closer.joinable()) closer.join();
    // The login was never served: its right password did not clear the line.
    EXPECT_EQ(loginthrottle::DelayBeforeLogin(loginthrottle::kModemPeer),
              loginthrottle::kMaxDelayMs);
    CloseModem();
    loginthrottle::SetDelayForTesting({});
  }
  loginthrottle::ResetForTesting();
}

TEST_F(ModemLineTest, TheModemAnswersOnceAtTheRingOfTheSetting) {
  struct Case {
    const char* ring;
    int answeredAfter;  // rings
  } cases[] = {{"0", 1}, {"1", 1}, {"2", 2}, {"3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ring);
    link_.SetIni("Modem", "Ring", c.ring);
    ModemSim sim;
    Lines({&sim});
    InitModem(nullptr, nullptr, "Bank OVIN");
    ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
    for (int r = 1; r <= 4; ++r) {
      sim.Ring();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (r < c.answeredAfter) EXPECT_EQ(sim.Count("ATA"), 0) << r;
    }
    EXPECT_EQ(sim.Count("ATA"), 1);
    CloseModem();
  }
}

TEST_F(ModemLineTest, TheLayerAnswersAtTheRingsTheSettingSays) {
  // The answers the layer asks for, after the offer and each of four rings.
  struct Case {
    const char* ring;
    std::vector<int> answers;
  } cases[] = {{"0", {1, 2, 3, 4, 5}}, {"1", {1, 1, 1, 1, 1}}, {"2", {0, 0, 1, 2, 3}},
               {"3", {0, 0, 0, 1, 2}}};
  FakeLineInstall fake;
  fake.shared->devices = {{"fake", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
  uint32_t call = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ring);
    link_.SetIni("Modem", "Ring", c.ring);
    InitModem(nullptr, nullptr, "Bank OVIN");
    ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
    ++call;
    const std::string answer = "Answer " + std::to_string(call);
    std::vector<int> seen;
    fake.Emit(call, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_OFFERING, 0,
              plat::tapi::LINECALLPRIVILEGE_OWNER);
    seen.push_back(fake.Count(answer));
    for (uintptr_t r = 1; r <= 4; ++r) {
      fake.Emit(0, plat::tapi::LINE_LINEDEVSTATE, plat::tapi::LINEDEVSTATE_RINGING, 1, r);
      seen.push_back(fake.Count(answer));
    }
    EXPECT_EQ(seen, c.answers);
    CloseModem();
  }
  // A line refuses a second answer of a call: the layer logs it.
  EXPECT_NE(Log().find("Error: LINEERR_INVALCALLSTATE on lineAnswer, Ring 2."), std::string::npos)
      << Log();
}

TEST_F(ModemLineTest, ABusyDeviceIsTriedTwiceASecondApart) {
  ModemSim sim;
  Lines({&sim});
  plat::SerialPort holder;
  ASSERT_EQ(holder.Open(root_.Host("dev/modem0")), 0);
  InitModem(nullptr, nullptr, "Bank OVIN");
  EXPECT_FALSE(ModemLinkInfo.TapiUp.load());
  const std::string log = Log();
  EXPECT_NE(log.find("TAPI: Resource Unavailable, Retry # 1."), std::string::npos) << log;
  EXPECT_NE(log.find("TAPI: Resource Unavailable, Retry # 2."), std::string::npos);
  EXPECT_NE(log.find("TAPI: LINEERR_RESOURCEUNAVAIL on lineOpen."), std::string::npos);
  EXPECT_NE(log.find("Modem Error: Unable to Open Modem Channel"), std::string::npos);
  EXPECT_FALSE(IsModemLineOK());
  CloseModem();

  // Released before the second retry: the line is used.
  std::thread release([&] {
    testsupport::WaitUntil([&] { return Log().find("Retry # 1.", log.size()) != std::string::npos; },
                           5000);
    holder.Close();
  });
  InitModem(nullptr, nullptr, "Bank OVIN");
  release.join();
  EXPECT_TRUE(ModemLinkInfo.TapiUp.load());
  EXPECT_TRUE(mytapi().bWaitForCall);
  EXPECT_TRUE(sim.WaitFor("ATZ"));
  CloseModem();
}

TEST_F(ModemLineTest, TheLastAnsweringModemIsChosen) {
  link_.SetIni("Modem", "Line Device", "-1");
  link_.SetIni("Modem", "Carrier TO", "45");
  ModemSim a, b, silent(false);
  Lines({&a, &b, &silent});
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load()) << Log();
  EXPECT_EQ(mytapi().dwDevId, 1u);
  EXPECT_TRUE(b.WaitFor("ATZ"));
  EXPECT_TRUE(b.WaitFor("ATS7=45"));  // the carrier wait of the settings
  EXPECT_EQ(a.Count("ATZ"), 0);
  CloseModem();
}

TEST_F(ModemLineTest, DisabledOpensNothingAndTheCheckPasses) {
  link_.SetIni("Modem", "Enable", "0");
  link_.SetIni("Modem", "TAPI Debug", "1");
  FakeLineInstall fake;
  InitModem(nullptr, nullptr, "Bank OVIN");
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_FALSE(ModemLinkInfo.TapiUp.load());
  EXPECT_TRUE(IsModemLineOK());
  EXPECT_NE(Log().find("Modem:Modem Channel Not Enabled"), std::string::npos);
  CloseModem();
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ModemLineTest, TapiDebugLogsTheCallbacksAndALostLineFailsTheCheck) {
  link_.SetIni("Modem", "TAPI Debug", "1");
  FakeLineInstall fake;
  fake.shared->devices = {{"fake", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
  fake.Emit(7, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_OFFERING, 0,
            plat::tapi::LINECALLPRIVILEGE_OWNER);
  fake.Emit(0, plat::tapi::LINE_LINEDEVSTATE, plat::tapi::LINEDEVSTATE_RINGING, 1, 2);
  const std::string log = Log();
  EXPECT_NE(log.find("TAPI Message: LINE_CALLSTATE; LINECALLPRIVILEGE_OWNER; "
                     "LINECALLSTATE_OFFERING"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TAPI Message: LINE_LINEDEVSTATE; LINEDEVSTATE_RINGING; Ring Mode: 0x1, "
                     "Ring Count: 2"),
            std::string::npos);
  EXPECT_EQ(fake.Count("Answer 7"), 1);
  EXPECT_TRUE(IsModemLineOK());
  fake.shared->devStatusFlags = 0;
  EXPECT_FALSE(IsModemLineOK());
  EXPECT_NE(Log().find("Check Line found TAPI disconnected."), std::string::npos);
}

// A call on the fake line: offered, answered, connected on a socket pair.
Viewer* ConnectFakeCall(FakeLineInstall& fake, uint32_t call,
                        std::shared_ptr<plat::CallDataPort>* viewerEnd) {
  std::shared_ptr<plat::CallDataPort> ours;
  if (!plat::CallDataPort::MakePair(&ours, viewerEnd)) return nullptr;
  fake.shared->nextPort = ours;
  fake.Emit(call, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_OFFERING, 0,
            plat::tapi::LINECALLPRIVILEGE_OWNER);
  fake.Emit(call, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_CONNECTED);
  return nullptr;
}

TEST_F(ModemLineTest, TheStopWaitsForACallInTheMiddleOfAReply) {
  FakeLineInstall fake;
  fake.shared->devices = {{"fake", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
  std::shared_ptr<plat::CallDataPort> end;
  ConnectFakeCall(fake, 9, &end);
  Viewer v(end);
  // (At once: what the viewer sends before the comm thread runs is kept.)
  const std::string login = v.Request(1, kLogin);
  EXPECT_EQ(login.substr(0, 1), "\x06") << login << Log();
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_ + 1);
  // A reply the viewer never acknowledges: its sender waits (1.5 s a try).
  ASSERT_TRUE(v.Write(Packet(2, "s,1")));
  ASSERT_EQ(v.NextPacket(), AckPacket(2));
  ASSERT_FALSE(v.NextPacket().empty());
  const auto start = std::chrono::steady_clock::now();
  CloseModem();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(ModemConnectionRunning());
  EXPECT_FALSE(ModemCommThreadRunning());
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
  EXPECT_TRUE(fake.shared->shutdown);
}

TEST_F(ModemLineTest, AFullUploadPacketIsWrittenWhole) {
  link_.Write("C/WINNT/TRANDATA.INI", "old");
  FakeLineInstall fake;
  fake.shared->devices = {{"fake", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
  std::shared_ptr<plat::CallDataPort> end;
  ConnectFakeCall(fake, 12, &end);
  Viewer v(end);
  EXPECT_EQ(v.Request(1, kLogin).substr(0, 1), "\x06");
  EXPECT_EQ(v.Request(2, "o,1,C:\\WINNT\\TRANDATA.INI"), "\x06,1");
  // "W,1,247," and 247 bytes: a packet of the full 255.
  const std::string data(247, 'u');
  EXPECT_EQ(v.Request(3, "W,1,247," + data), "\x06,1");
  EXPECT_EQ(v.Request(4, "C"), "0");
  EXPECT_EQ(link_.Read("C/WINNT/TRANDATA.INI"), data);
  CloseModem();
}

TEST_F(ModemLineTest, ACallWithoutADataPortIsDropped) {
  FakeLineInstall fake;
  fake.shared->devices = {{"fake", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
  InitModem(nullptr, nullptr, "Bank OVIN");
  ASSERT_TRUE(ModemLinkInfo.TapiUp.load());
  fake.Emit(11, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_OFFERING, 0,
            plat::tapi::LINECALLPRIVILEGE_OWNER);
  fake.Emit(11, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_CONNECTED);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fake.Count("Drop 11") >= 1; }, 3000));
  EXPECT_NE(Log().find("Error getting modem handle for data transfer"), std::string::npos);
  // The line reports the end; the connection goes with it.
  fake.Emit(11, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_DISCONNECTED, 1);
  fake.Emit(11, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_IDLE);
  EXPECT_TRUE(testsupport::WaitUntil([] { return !ModemConnectionRunning(); }, 3000));
  EXPECT_EQ(fake.Count("Deallocate 11"), 1);
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
}

TEST(TapiTexts, ErrorNamesAndFlagLists) {
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000000u)), "");
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000001u)), "LINEERR_ALLOCATED");
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000004u)), "LINEERR Unused constant, ERROR!!");
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000031u)), "LINEERR Unused constant, ERROR!!");
  EXPECT_EQ(FormatLineError(plat::tapi::LINEERR_RESOURCEUNAVAIL), "LINEERR_RESOURCEUNAVAIL");
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000056u)), "LINEERR_NOMULTIPLEINSTANCE");
  EXPECT_EQ(FormatLineError(static_cast<int32_t>(0x80000057u)),
            "Unknown LINEERR_ code: 0x80000057");
  EXPECT_EQ(FormatLineError(5), "Unknown LINEERR_ code: 0x5");

  const char* const names[] = {"Nothing", "A", "B", "C"};
  std::string t;
  EXPECT_EQ(strBinaryArrayAppend(t, 0, names, 4), 7u);
  EXPECT_EQ(t, "Nothing");
  t.clear();
  strBinaryArrayAppend(t, 0x5, names, 4);
  EXPECT_EQ(t, "A, C");
  t.clear();
  strBinaryArrayAppend(t, 0x81, names, 4);
  EXPECT_EQ(t, "A, Unknown flags '0x80'");
  t.clear();
  strBinaryArrayAppend(t, 0x10, names, 4);
  EXPECT_EQ(t, "Unknown flags '0x10'");

  EXPECT_EQ(FormatLineCallback(1, 12, 1, 5, 0, 0), "LINE_REPLY; Request ID: 0x5; Successful reply!");
  EXPECT_EQ(FormatLineCallback(1, 2, 1, 0x4000, 0x20, 0),
            "LINE_CALLSTATE; LINECALLSTATE_DISCONNECTED: LINEDISCONNECTMODE_BUSY");
  EXPECT_EQ(FormatLineCallback(2, 21, 3, 4, 5, 6),
            "Unknown dwMsg: '0x15', dwDevice: '0x2', dwCallbackInstance: '0x3', dwParam1: '0x4', "
            "dwParam2: '0x5', dwParam3: '0x6'");
}

}  // namespace
}  // namespace modemtest
