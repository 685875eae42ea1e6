// The recorder as a whole, in a temporary site on the offscreen platform:
// started with the auto-start word it records lobby pictures; a second start
// ends at once; an Exit sent from another process stops the engine and ends
// the program cleanly; after a kill the next start reports the power loss.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "testsupport/program_run.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

// Waits for a condition, at most 60 s; the waits end on the condition.
template <typename F>
bool WaitFor(F condition) {
  return testsupport::WaitUntil(condition, 60000, std::chrono::milliseconds(50));
}

class RecorderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two lobby cameras on two picture drives; no multiplexer and no
    // service manager.
    testsupport::WriteRecorderRunSite(site_);
    testsupport::SetQtChildEnvironment(site_);
  }
  void TearDown() override {
    if (pid_ > 0 && plat::IsProgramRunning(pid_)) ::kill(pid_, SIGKILL);
    unsetenv("LSAN_OPTIONS");
  }

  pid_t Start(const std::string& word) {
    return plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {word}, site_.Host("C/BankOVIN_NT"));
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  int Pictures() const { return testsupport::RecordedPictures(site_); }
  bool PowerUpIs(const char* value) const {
    return site_.ReadFile("C/WINNT/REDURE.INI").find(std::string("Power Up=") + value) !=
           std::string::npos;
  }

  testsupport::TempSiteRoot site_;
  pid_t pid_ = -1;
};

TEST_F(RecorderRunTest, AutoStartRecordsAndAnExitFromAnotherProgramEndsItCleanly) {
  pid_ = Start("KOTA");
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(WaitFor([&] { return Pictures() >= 2; })) << Log();
  EXPECT_TRUE(PowerUpIs("1"));

  int second = -1;
  ASSERT_EQ(plat::RunProgramAndWait(OVIN_BANKOVIN_NT_PATH, {"GUI"}, 60000, &second),
            plat::RunResult::kExited);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(plat::IsProgramRunning(pid_));

  EXPECT_EQ(plat::SendWindowMessage(lpszAppName, plat::WM_COMMAND, IDM_EXIT, 0,
                                    plat::kDefaultSendTimeoutMs, nullptr),
            plat::WindowResult::kOk);
  ASSERT_TRUE(WaitFor([&] { return !plat::IsProgramRunning(pid_); }));
  EXPECT_NE(Log().find("Status: Program Terminated"), std::string::npos) << Log();
  EXPECT_TRUE(PowerUpIs("0"));
  EXPECT_FALSE(plat::FindWindowClass(lpszAppName));

  // Killed while recording: the next start reports the power loss.
  pid_ = Start("KOTA");
  ASSERT_TRUE(WaitFor([&] { return PowerUpIs("1"); }));
  ASSERT_TRUE(WaitFor([&] { return plat::FindWindowClass(lpszAppName); }));
  ::kill(pid_, SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !plat::IsProgramRunning(pid_); }));
  EXPECT_EQ(Log().find("Power Restored"), std::string::npos);

  pid_ = Start("KOTA");
  ASSERT_TRUE(WaitFor([&] { return Log().find("Power Restored") != std::string::npos; }))
      << Log();
  // SIGTERM takes the destroy path as well.
  ASSERT_TRUE(WaitFor([&] { return plat::FindWindowClass(lpszAppName); }));
  ::kill(pid_, SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !plat::IsProgramRunning(pid_); }));
  EXPECT_TRUE(PowerUpIs("0"));
}

}  // namespace
