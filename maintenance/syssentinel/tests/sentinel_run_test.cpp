// The watchdog program itself, started as the recorder starts it, on a fast
// clock and with its restarts going to a dry-run file of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "maintenance/common/tests/test_signing.h"
#include "platform/pipe.h"
#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;

class SentinelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/IMG/.keep", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    setenv("OVIN_POWER_DRYRUN", site_.Host("power.log").c_str(), 1);
  }
  void Start(const char* speedUp) {
    setenv("OVIN_SENTINEL_SPEEDUP", speedUp, 1);
    run_ = std::async(std::launch::async, [this] {
      int code = -1;
      plat::RunProgramAndWait(OVIN_SYSSENTINEL_PATH, {}, 60000, &code, site_.Host("C/BankOVIN_NT"));
      return code;
    });
    ASSERT_EQ(pipe_.Connect("SysSentinelPipe", 20000), plat::PipeResult::kOk);
  }
  int End() {
    pipe_.WriteMessage(std::string("3\n\0", 3), 1000);
    return run_.get();
  }
  std::string Read(const char* rel) const {
    return fs::exists(site_.Host(rel)) ? site_.ReadFile(rel) : std::string();
  }

  testsupport::TempSiteRoot site_;
  testsupport::EnvGuard dry_{"OVIN_POWER_DRYRUN"};
  testsupport::EnvGuard speed_{"OVIN_SENTINEL_SPEEDUP"};
  plat::PipeConnection pipe_;
  std::future<int> run_;
};

TEST_F(SentinelRunTest, ASignedRunOnceProgramOverItsTimeIsKilledAndDeleted) {
  testsigning::TestSigner signer;
  signer.Trust(site_.Host("keys"));
  site_.WriteExecutable("C/BankOVIN_NT/OvinRunOnceSUP", "#!/bin/sh\necho started > sup.txt\nsleep 20\n");
  signer.SignFile(site_.Host("C/BankOVIN_NT/OvinRunOnceSUP"));
  site_.WriteFile("C/WINNT/REDURE.INI", "[Status Report]\r\nDebug SYSSENTINEL Task=1\r\n");
  // 10 s of the program's time are 100 ms here.
  Start("100");
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return !fs::exists(site_.Host("C/BankOVIN_NT/OvinRunOnceSUP")); }, 20000));
  EXPECT_EQ(End(), 0);
  EXPECT_EQ(Read("C/BankOVIN_NT/sup.txt"), "started\n");
  EXPECT_FALSE(fs::exists(site_.Host("C/BankOVIN_NT/OvinRunOnceSUP.SIG")));
  const std::string log = Read("C/IMG/OVINERR.TXT");
  EXPECT_NE(log.find("Status: SysSentinel Task: Ver 2.05 Start\r\n"), std::string::npos);
  const size_t starting = log.find("Status: Starting File C:\\BankOVIN_NT\\OvinRunOnceSUP.EXE\r\n");
  const size_t killed = log.find("Status: Had to abruptly terminate OVIN Run Once SUP Task\r\n");
  ASSERT_NE(starting, std::string::npos) << log;
  ASSERT_NE(killed, std::string::npos) << log;
  EXPECT_LT(starting, killed);
  EXPECT_NE(log.find("Status: SysSentinel Task: Normal End\r\n"), std::string::npos);
  EXPECT_EQ(Read("power.log"), "");
}

TEST_F(SentinelRunTest, ADriveDirtyOnThreeHourlyChecksRestartsThePc) {
  site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nSM Time=100000\r\n");
  site_.WriteFile("C/BankOVIN_NT/ChkDirtyBit.BAT",
                  "if [ \"$1\" = C ]; then echo 'NOT Dirty' > DirtyBitStatus.TXT;"
                  " else echo Dirty > DirtyBitStatus.TXT; fi\n");
  // An hour of the program's time is a second here.
  Start("3600");
  std::atomic<bool> beating{true};
  std::thread heart([&] {
    while (beating) {
      pipe_.WriteMessage(std::string("1\n\0", 3), 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool rebooted = testsupport::WaitUntil(
      [&] { return Read("power.log").find("reboot") != std::string::npos; }, 30000);
  beating = false;
  heart.join();
  ASSERT_TRUE(rebooted);
  EXPECT_EQ(End(), 0) << Read("C/IMG/OVINERR.TXT");
  EXPECT_EQ(Read("power.log"), "reboot SysSentinel\n");
  const std::string log = Read("C/IMG/OVINERR.TXT");
  EXPECT_NE(log.find("Status: SysSentinel Task: Dirty Bit Set on D - Restart\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Dirty Bit Set on C"), std::string::npos);
}

// A recorder that stops before its first heartbeat reached the watchdog
// leaves it waiting for its first connection; in a dry run it still ends once
// its site is gone.
TEST_F(SentinelRunTest, AWatchdogNoRecorderReachedEndsOnceItsSiteIsGone) {
  setenv("OVIN_SENTINEL_SPEEDUP", "100", 1);  // periods of 50 ms
  const pid_t pid = plat::StartProgram(OVIN_SYSSENTINEL_PATH, {}, site_.Host("C/BankOVIN_NT"));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(testsupport::WaitUntil(
      [] { return fs::exists(plat::PipeHostPath("SysSentinelPipe")); }, 20000));
  // Ten periods with its site in place: it waits on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(plat::IsProgramRunning(pid));
  fs::remove_all(site_.Path());
  const bool ended =
      testsupport::WaitUntil([pid] { return !plat::IsProgramRunning(pid); }, 20000);
  if (!ended) plat::StopProgram(pid, 1000);
  EXPECT_TRUE(ended);
}

}  // namespace
