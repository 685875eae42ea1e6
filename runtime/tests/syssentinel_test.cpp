// The restart actions and the watchdog link: RestartPC for every reason
// against fake power and service managers, the heartbeat thread against a
// pipe server standing in for the watchdog task, the multiplexer watchdog
// commands through the engine hooks, and the warning page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hostflags.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/window.h"
#include "runtime/enginehooks.h"
#include "runtime/syssentinel.h"
#include "runtime/syssentinel_testing.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// The multiplexer hooks are plain functions with no object behind them, so what they record lives
// at namespace scope. Reads and writes of gMux hold this lock.
std::mutex gMuxMu;
std::vector<std::string> gMux;

// A command is kept as its text, a space and the number, so "HR" with 1 is recorded as "HR 1".
// Returning true reports the send as successful.
bool FakeSendMuxMsg(std::string_view command, int number) {
  std::lock_guard<std::mutex> lk(gMuxMu);
  gMux.push_back(std::string(command) + " " + std::to_string(number));
  return true;
}
void FakeResetMux() {
  std::lock_guard<std::mutex> lk(gMuxMu);
  gMux.push_back("ResetMux");
}
// Hands back a copy taken under the lock, so a test can compare it without holding the lock.
std::vector<std::string> MuxCalls() {
  std::lock_guard<std::mutex> lk(gMuxMu);
  return gMux;
}

// Gives a test a temporary site with fake power and service managers and recorded multiplexer
// calls. "Power Up" starts at 1, the mark of an active run, and tests read it back to see whether
// RestartPC accepted the restart and cleared it to 0.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The placeholder makes the folder C/IMG exist, which is where Log() reads the error log from.
    site_.WriteFile("C/IMG/.keep", "");
    site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nPower Up=1\r\n");
    services_.SetState("RebootServer", plat::SERVICE_STOPPED);
    {
      std::lock_guard<std::mutex> lk(gMuxMu);
      gMux.clear();
    }
    MuxHooks mux;
    mux.SendMuxMsg = FakeSendMuxMsg;
    mux.ResetMux = FakeResetMux;
    SetMuxHooks(mux);
  }
  // Empty hooks replace the fakes, so nothing run after this test still records into gMux.
  void TearDown() override { SetMuxHooks({}); }

  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  // The default "-" tells a missing key from one that holds "0", which is how a test shows that a
  // key was not written.
  std::string Ini(const char* section, const char* key) {
    return GetPrivateProfileString(section, key, "-", "REDURE.INI");
  }
  void SetIni(const char* section, const char* key, const char* value) {
    WritePrivateProfileString(section, key, value, "REDURE.INI");
  }

  // The order of these members matters: a scoped override takes the address of the fake declared
  // before it, and as members are destroyed in reverse, the override ends before its fake does.
  testsupport::TempSiteRoot site_;
  plat::FakePower power_;
  plat::ScopedPowerForTesting scopedPower_{&power_};
  plat::FakeServiceControl services_;
  plat::ScopedServiceControlForTesting scopedServices_{&services_};
};

// Reasons 2, 4, 5 and 6 go to the power manager, reason 1 starts the RebootServer service instead,
// and 0, 3 and 7 leave the run as it was. The five that act are the ones that clear "Power Up".
TEST_F(RestartTest, EachReasonLogsItsLineAndActs) {
  struct Case {
    int reason;
    const char* line;   // "" for none
    bool reboot;
    bool agent;
    const char* powerUp;
  };
  const Case cases[] = {
      {0, "", false, false, "1"},
      {1, "  Status: System Reboot by Remote Request\r\n", false, true, "0"},
      {2, "  Status: Windows Restart by Request\r\n", true, false, "0"},
      {3, "", false, false, "1"},  // "Remote Control" is "none"
      {4, "  Error: System Reboot - No Activity\r\n", true, false, "0"},
      {5, "  Status: Clean Memory Reboot\r\n", true, false, "0"},
      {6, "  Status: Error forced a Windows restart\r\n", true, false, "0"},
      {7, "", false, false, "1"},
  };
  // The address merely serves as a non-null window. Reason 3 does nothing with a null one, so
  // passing a window here shows that the unset "Remote Control" is what stops it.
  int dummyWindow = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A case that restarts leaves 0 behind, so the mark is set again before the next one.
    SetIni("Global", "Power Up", "1");
    // The log and the list of power calls grow through the loop. Their sizes before the call let
    // the checks look at what this reason added.
    const size_t logBefore = Log().size();
    const size_t rebootsBefore = power_.Calls().size();
    services_.SetState("RebootServer", plat::SERVICE_STOPPED);
    services_.ClearCalls();
    RestartPC(&dummyWindow, c.reason);
    const std::string added = Log().substr(logBefore);
    // A reason without a line must add nothing at all, while an expected line is searched for
    // within the added text, so whatever stands before it does not matter.
    if (*c.line == '\0')
      EXPECT_EQ(added, "");
    else
      EXPECT_NE(added.find(c.line), std::string::npos) << added;
    EXPECT_EQ(power_.Calls().size() - rebootsBefore, c.reboot ? 1u : 0u);
    const std::vector<std::string> calls = services_.Calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "start RebootServer") != calls.end(), c.agent);
    EXPECT_EQ(Ini("Global", "Power Up"), c.powerUp);
    // "Report Reboot" is not set under [Alarms] here, so it must not appear under [Global] either.
    EXPECT_EQ(Ini("Global", "Report Reboot"), "-");
  }
  // Every restart reset the multiplexers first.
  EXPECT_EQ(MuxCalls(), std::vector<std::string>(5, "ResetMux"));
}

// The setting is read from [Alarms] and handed on in [Global], beside the cleared "Power Up".
TEST_F(RestartTest, ReportRebootIsPassedOn) {
  SetIni("Alarms", "Report Reboot", "1");
  RestartPC(nullptr, 5);
  EXPECT_EQ(Ini("Global", "Report Reboot"), "1");
  EXPECT_EQ(Ini("Global", "Power Up"), "0");
}

// "Power Up" may go to 0 only once the restart has been accepted. If the power manager refuses or
// the service cannot be started, the run goes on and the mark has to stay 1.
TEST_F(RestartTest, AFailedRebootOrAgentStartLeavesTheRunMarkedActive) {
  power_.result = false;
  RestartPC(nullptr, 2);
  EXPECT_EQ(Ini("Global", "Power Up"), "1");
  EXPECT_NE(Log().find("  Error: Shutting down EC "), std::string::npos);

  // With the service gone, opening it fails with 1060 (no such service). The start is still tried
  // and fails with 6 (invalid handle), so both lines are expected.
  services_.Remove("RebootServer");
  RestartPC(nullptr, 1);
  EXPECT_EQ(Ini("Global", "Power Up"), "1");
  EXPECT_NE(Log().find("  Error: In OpenService for Reboot Server EC 1060\r\n"), std::string::npos);
  EXPECT_NE(Log().find("  Error: In StartService for Reboot Server EC 6\r\n"), std::string::npos);
}

TEST_F(RestartTest, HandOverClosesTheRecorderWindowAndStartsTheProgram) {
  // The script writes its first two arguments with a bar between them, which shows how the command
  // line was split: the quoted "a b" must arrive as one argument, giving "/host|a b".
  site_.WriteExecutable("C/BankOVIN_NT/remote.sh",
                        "#!/bin/sh\necho \"$1|$2\" > \"" + site_.Host("remote.txt") + "\"\n");
  SetIni("OvinFile", "Remote Control", "C:\\BankOVIN_NT\\remote.sh /host \"a b\"");
  // Registering this window class makes the test the recorder window that RestartPC is expected to
  // close.
  plat::WindowClassOwner recorder;
  ASSERT_EQ(recorder.Register("OVIN_HVX"), plat::WindowResult::kOk);

  RestartPC(nullptr, 3);  // the service: it records on
  EXPECT_EQ(Ini("Global", "Power Up"), "1");
  plat::WindowMessage m;
  EXPECT_FALSE(recorder.WaitMessage(&m, 100));

  int window = 0;
  RestartPC(&window, 3);
  ASSERT_TRUE(recorder.WaitMessage(&m, 5000));
  EXPECT_EQ(m.message, plat::WM_DESTROY);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(site_.Host("remote.txt")); }, 10000));
  // The shell creates the file before echo fills it, so its existence is not enough and the
  // content is waited for as well.
  ASSERT_TRUE(WaitUntil([&] { return site_.ReadFile("remote.txt") == "/host|a b\n"; }, 10000));
  EXPECT_EQ(Ini("Global", "Power Up"), "0");
  EXPECT_NE(Log().find("  Status: Transfer to Remote Control by Remote Request\r\n"), std::string::npos);
  // A hand-over ends the recorder but must not reboot the machine.
  EXPECT_TRUE(power_.Calls().empty());
}

// Both viewer scripts write to the same file, and the first word, "own" or "host", tells which one
// ran. The host's entry carries an option, and the page has to follow it: "host --new" and then
// the path.
TEST_F(RestartTest, TheWarningPageOpensInTheConfiguredViewerOrTheHostsOne) {
  const std::string out = site_.Host("viewer.txt");
  site_.WriteExecutable("C/BankOVIN_NT/viewer.sh", "#!/bin/sh\necho \"own $*\" > \"" + out + "\"\n");
  site_.WriteExecutable("hostviewer.sh", "#!/bin/sh\necho \"host $*\" > \"" + out + "\"\n");
  site_.WriteFile("host.ini", "[Programs]\r\nHTML Viewer=" + site_.Host("hostviewer.sh") + " --new\r\n");
  // The page's folder is found without regard to case.
  const std::string page = site_.Host("C/BankOVIN_NT/UnitNoOP.HTM");

  ShowNoOpWarning(nullptr);  // the default viewer does not exist here
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out) && !site_.ReadFile("viewer.txt").empty(); }, 10000));
  EXPECT_EQ(site_.ReadFile("viewer.txt"), "host --new " + page + "\n");

  // Without this the second wait would be met at once by the first viewer's output.
  fs::remove(out);
  SetIni("OvinFile", "HTML Viewer", "C:\\BankOVIN_NT\\viewer.sh");
  ShowNoOpWarning(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out) && !site_.ReadFile("viewer.txt").empty(); }, 10000));
  EXPECT_EQ(site_.ReadFile("viewer.txt"), "own " + page + "\n");
}

// The heartbeat link against a pipe server in place of the watchdog task; a
// do-nothing "SysSentinel" program in the current folder is what is started.
class HeartbeatTest : public RestartTest {
 protected:
  void SetUp() override {
    // The base set-up writes REDURE.INI from scratch, so it has to run before settings are added
    // to it.
    RestartTest::SetUp();
    SetIni("Global", "Monitor Scan", "0");  // a heartbeat every second
    site_.WriteExecutable("C/BankOVIN_NT/SysSentinel",
                          "#!/bin/sh\necho started >> \"" + site_.Host("started.txt") + "\"\n");
    plat::SetCurrentDirectory("C:\\BankOVIN_NT");
    // The build's own SysSentinel beside the test program is not the one.
    SysSentinelForTesting t;
    // No program is put in this folder, so a search there finds nothing and the script in the
    // current folder is used.
    t.programFolder = site_.Host("empty");
    SetSysSentinelForTesting(t);
    SyncStart.Open();
  }
  void TearDown() override {
    // Stopping comes first, while the pipe, the settings and the hooks are still in place, and it
    // also covers a test that left early on a failed ASSERT. Some tests have already stopped the
    // link, so a second stop must do no harm.
    NotifySysSentinel(nullptr, kSentinelStop);
    SetSysSentinelForTesting({});
    SyncStart.Close();
    RestartTest::TearDown();
  }
  bool Accept() { return server_.Accept(peer_, 5000) == plat::PipeResult::kOk; }
  // Returns the message bytes, or the name of the pipe result if the read fails, so one comparison
  // can expect either a message or "closed".
  std::string Next(uint32_t timeoutMs = 5000) {
    char buf[40];
    const plat::PipeIo io = peer_.ReadMessage(std::span<char>(buf, sizeof buf), timeoutMs);
    if (io.result != plat::PipeResult::kOk) return plat::PipeResultName(io.result);
    return std::string(buf, io.bytes);
  }

  plat::PipeServer server_;
  plat::PipeConnection peer_;
};

// The length is given because the messages end in a NUL, which a string built from the bare
// literal would drop. "1" reports an event since the last heartbeat, "2" none, and "3" is the end
// message.
const std::string kOne("1\n\0", 3);
const std::string kTwo("2\n\0", 3);
const std::string kThree("3\n\0", 3);

TEST_F(HeartbeatTest, HeartbeatsTellEventsAndTheEndMessageComesLast) {
  ASSERT_EQ(server_.Create("SysSentinelPipe", 1), plat::PipeResult::kOk);
  NotifySysSentinel(nullptr, kSentinelStart);
  ASSERT_TRUE(Accept());
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(site_.Host("started.txt")); }, 5000));
  EXPECT_EQ(Next(), kTwo);  // nothing happened
  // An event is told once: the next heartbeat is "1", and the one after it falls back to "2".
  NotifySysSentinel(nullptr, kSentinelVideo);
  EXPECT_EQ(Next(), kOne);
  EXPECT_EQ(Next(), kTwo);
  NotifySysSentinel(nullptr, kSentinelDisk);
  EXPECT_EQ(Next(), kOne);
  // A modem line that is switched on but not yet built counts as down.
  SetIni("Modem", "Enable", "1");
  // The same video event that gave "1" above now gives "2", because the modem line counts as down.
  NotifySysSentinel(nullptr, kSentinelVideo);
  EXPECT_EQ(Next(), kTwo);

  const auto t0 = std::chrono::steady_clock::now();
  NotifySysSentinel(nullptr, kSentinelStop);
  // Stopping has to return in less than a second.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(Next(), kThree);
  EXPECT_EQ(Next(), "closed");
  EXPECT_EQ(Log(), "");
}

TEST_F(HeartbeatTest, ALateWatchdogIsReachedAndOneThatNeverComesIsLogged) {
  // The pipe appears half a second after the start, so the start has to keep trying for it instead
  // of giving up at the first failure.
  std::thread late([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server_.Create("SysSentinelPipe", 1);
  });
  NotifySysSentinel(nullptr, kSentinelStart);
  // Joining before Accept keeps server_ from being used by two threads at once.
  late.join();
  ASSERT_TRUE(Accept());
  EXPECT_EQ(Log(), "");
  NotifySysSentinel(nullptr, kSentinelStop);
  // The stop comes before the first heartbeat is due, so the end message is the first one read.
  EXPECT_EQ(Next(), kThree);
  server_.Close();

  const auto t0 = std::chrono::steady_clock::now();
  NotifySysSentinel(nullptr, kSentinelStart);
  // With no pipe to be found, the start itself waits at least a second before it logs the error.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_NE(Log().find("  Urgent Error: Unable to open SysSentinel Pipe\r\n"), std::string::npos);
  // The heartbeat tries again: a watchdog started later still hears it.
  plat::PipeServer later;
  ASSERT_EQ(later.Create("SysSentinelPipe", 1), plat::PipeResult::kOk);
  plat::PipeConnection c;
  ASSERT_EQ(later.Accept(c, 5000), plat::PipeResult::kOk);
  char buf[8];
  const plat::PipeIo io = c.ReadMessage(std::span<char>(buf, sizeof buf), 5000);
  EXPECT_EQ(std::string(buf, io.bytes), kTwo);
}

TEST_F(HeartbeatTest, NoWatchdogProgramIsOneUrgentLineAndNoLink) {
  fs::remove(site_.Host("C/BankOVIN_NT/SysSentinel"));
  // The pipe is offered all the same, so the timeout below shows that no connection is tried when
  // the program cannot be started.
  ASSERT_EQ(server_.Create("SysSentinelPipe", 1), plat::PipeResult::kOk);
  NotifySysSentinel(nullptr, kSentinelStart);
  EXPECT_EQ(server_.Accept(peer_, 2500), plat::PipeResult::kTimeout);
  // The text is compared from the first double space to the end of the log, which skips what
  // precedes the message and fails if a second line follows.
  EXPECT_EQ(Log().substr(Log().find("  ")), "  Urgent Error: Unable to start SysSentinel Task\r\n");
}

TEST_F(HeartbeatTest, AUnitOfTheHostSettingsIsStartedInPlaceOfTheProgram) {
  site_.WriteFile("host.ini", "[SysSentinel]\r\nUnit=SysSentinel\r\n");
  services_.SetState("SysSentinel", plat::SERVICE_STOPPED);
  ASSERT_EQ(server_.Create("SysSentinelPipe", 1), plat::PipeResult::kOk);
  NotifySysSentinel(nullptr, kSentinelStart);
  ASSERT_TRUE(Accept());
  const std::vector<std::string> calls = services_.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start SysSentinel"), calls.end());
  // The script would have left this file, so its absence shows that the service was started
  // instead of the program.
  EXPECT_FALSE(fs::exists(site_.Host("started.txt")));
}

// With "Trevanta" at 0 no command goes out, even with the watchdog enabled. At 1, "Enable
// Watchdog" decides whether "HR 1" is sent, while "HR 0" is sent either way.
TEST_F(HeartbeatTest, TheMultiplexerWatchdogFollowsTrevantaAndEnableWatchdog) {
  struct Case {
    const char* trevanta;
    const char* enable;
    std::vector<std::string> mux;
  };
  const Case cases[] = {{"0", "1", {}}, {"1", "0", {"HR 0"}}, {"1", "1", {"HR 1", "HR 0"}}};
  for (const Case& c : cases) {
    {
      // SetUp empties the record once per test, so it is emptied here for each case.
      std::lock_guard<std::mutex> lk(gMuxMu);
      gMux.clear();
    }
    SetIni("Global", "Trevanta", c.trevanta);
    SetIni("Alarms", "Enable Watchdog", c.enable);
    NotifySysSentinel(nullptr, kSentinelWatchdogOn);
    NotifySysSentinel(nullptr, kSentinelStop);
    EXPECT_EQ(MuxCalls(), c.mux) << c.trevanta << c.enable;
  }
}

}  // namespace
