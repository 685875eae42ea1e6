// The recorder and its watchdog as real processes, with restarts going to a
// dry-run file of the test's own and the watchdog on a fast clock (a minute
// of it is two seconds, six for the healthy recorder): a healthy recorder is never restarted and its exit
// ends the watchdog; a recorder killed or stopped is restarted after the
// silence limit; one started again in time keeps the PC up.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/pipe.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "testsupport/env_guard.h"
#include "testsupport/program_run.h"
#include "testsupport/site_root.h"
#include "testsupport/text_count.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// The recorder's window class and its Exit command.
constexpr char lpszAppName[] = "OVIN_HVX";
constexpr int IDM_EXIT = 210;

class RecorderWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/WINNT/REDURE.INI",
                    "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\nMonitor Scan=0\r\nSM Time=5\r\n"
                    "[OvinBank]\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
                    "[Schedule]\r\nEnabled=0\r\n"
                    "[Status Report]\r\nCheck Dirty Bit Hours=0\r\n"
                    "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n");
    testsupport::WriteNoDevicesHostIni(site_);
    for (const char* d : {"C/BankOVIN_NT/.keep", "C/IMG/.keep", "D/IMG/.keep", "E/IMG/.keep"})
      site_.WriteFile(d, "");
    testsupport::SetQtChildEnvironment(site_);
    setenv("OVIN_POWER_DRYRUN", site_.Host("power.log").c_str(), 1);
    setenv("OVIN_SENTINEL_SPEEDUP", "30", 1);
  }
  void TearDown() override {
    if (pid_ > 0 && plat::IsProgramRunning(pid_)) ::kill(pid_, SIGKILL);
    EndWatchdog();
  }

  pid_t Start() {
    return plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {"KOTA"}, site_.Host("C/BankOVIN_NT"));
  }
  std::string Read(const char* rel) const { return site_.ReadFile(rel); }
  std::string Log() const { return Read("C/IMG/OVINERR.TXT"); }
  bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }
  size_t Count(const std::string& text) const { return testsupport::CountOf(Log(), text); }
  void Exit() {
    ASSERT_EQ(plat::SendWindowMessage(lpszAppName, plat::WM_COMMAND, IDM_EXIT, 0,
                                      plat::kDefaultSendTimeoutMs, nullptr),
              plat::WindowResult::kOk);
    ASSERT_TRUE(WaitUntil([&] { return !plat::IsProgramRunning(pid_); }, 60000));
  }
  // A watchdog left without its recorder is ended the way a recorder ends
  // it (one that restarted the PC has ended with the dry run's restart).
  void EndWatchdog() {
    if (LogHas("SysSentinel Task: Normal End") || !LogHas("SysSentinel Task: Ver 2.05 Start") ||
        !Read("power.log").empty())
      return;
    plat::PipeConnection c;
    if (c.Connect("SysSentinelPipe", 5000) == plat::PipeResult::kOk)
      c.WriteMessage(std::string("3\n\0", 3), 1000);
    WaitUntil([&] { return LogHas("SysSentinel Task: Normal End"); }, 20000);
  }

  testsupport::TempSiteRoot site_;
  testsupport::EnvGuard lsan_{"LSAN_OPTIONS"};
  testsupport::EnvGuard dry_{"OVIN_POWER_DRYRUN"};
  testsupport::EnvGuard speed_{"OVIN_SENTINEL_SPEEDUP"};
  pid_t pid_ = -1;
};

TEST_F(RecorderWatchdogTest, AHealthyRecorderIsNeverRestartedAndItsExitEndsTheWatchdog) {
  // A watchdog minute of six seconds: a warning takes two minutes without a
  // heartbeat, far longer than a loaded machine ever holds back the
  // recorder's heartbeat of every second.
  setenv("OVIN_SENTINEL_SPEEDUP", "10", 1);
  pid_ = Start();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("SysSentinel Task: Ver 2.05 Start"); }, 60000)) << Log();
  // Three and a half of the watchdog's minutes with heartbeats.
  std::this_thread::sleep_for(std::chrono::seconds(21));
  Exit();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("SysSentinel Task: Normal End"); }, 20000)) << Log();
  EXPECT_FALSE(LogHas("Warning")) << Log();
  // (A watchdog slow to come up under load is reached by a later heartbeat.)
  EXPECT_FALSE(LogHas("SysSentinel Task: Unable to")) << Log();
  EXPECT_FALSE(LogHas("Unable to start SysSentinel Task"));
  EXPECT_LT(Log().find("SysSentinel Task: Ver 2.05 Start"), Log().find("Program Terminated"));
  EXPECT_EQ(Read("power.log"), "");
}

TEST_F(RecorderWatchdogTest, AKilledOrStoppedRecorderIsRestartedAfterTheSilenceLimit) {
  for (const int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    fs::remove(site_.Host("C/IMG/OVINERR.TXT"));
    fs::remove(site_.Host("power.log"));
    pid_ = Start();
    ASSERT_TRUE(WaitUntil([&] { return LogHas("SysSentinel Task: Ver 2.05 Start"); }, 60000));
    ASSERT_TRUE(WaitUntil([&] { return plat::FindWindowClass(lpszAppName); }, 60000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ::kill(pid_, sig);
    ASSERT_TRUE(WaitUntil([&] { return !Read("power.log").empty(); }, 60000)) << Log();
    for (int n = 1; n <= 5; ++n)
      EXPECT_TRUE(LogHas("SysSentinel Task: Warning " + std::to_string(n) + " Status Not OK"));
    EXPECT_TRUE(LogHas("SysSentinel Task: Windows Restart"));
    if (sig == SIGSTOP) ::kill(pid_, SIGKILL);
    ASSERT_TRUE(WaitUntil([&] { return !plat::IsProgramRunning(pid_); }, 60000));
    // The dry run's restart ended the watchdog: no second one.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(Read("power.log"), "reboot SysSentinel\n");
    plat::PipeConnection c;
    EXPECT_EQ(c.Connect("SysSentinelPipe", 0), plat::PipeResult::kNotFound);
  }
}

TEST_F(RecorderWatchdogTest, ARecorderStartedAgainInTimeKeepsThePcUp) {
  pid_ = Start();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("SysSentinel Task: Ver 2.05 Start"); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return plat::FindWindowClass(lpszAppName); }, 60000));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::kill(pid_, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !plat::IsProgramRunning(pid_); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return LogHas("Warning 1 Status Not OK"); }, 60000)) << Log();
  pid_ = Start();
  // The silence limit is six minutes, twelve seconds here: well past it.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(Read("power.log"), "");
  EXPECT_FALSE(LogHas("Windows Restart"));
  Exit();
  ASSERT_TRUE(WaitUntil([&] { return LogHas("SysSentinel Task: Normal End"); }, 20000)) << Log();
  EXPECT_EQ(Read("power.log"), "");
}

}  // namespace
