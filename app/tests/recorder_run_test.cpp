// The recorder as a whole, in a temporary site on the offscreen platform:
// started with the auto-start word it records lobby pictures; a second start
// ends at once; an Exit sent from another process stops the engine and ends
// the program cleanly; after a kill the next start reports the power loss.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits for a condition, at most 60 s; the waits end on the condition.
template <typename F>
bool WaitFor(F condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class RecorderRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/WINNT/REDURE.INI",
                    "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\n"
                    "[OvinBank]\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
                    "Lobby Camera 2=17\r\nLobby Camera 2 On=YES\r\n"
                    "[Schedule]\r\nEnabled=0\r\n"
                    "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n");
    // No multiplexer: the primary port names a device that does not exist;
    // and no service manager: its command does not exist either.
    site_.WriteFile("host.ini", "[Serial]\r\nCOM2=" + site_.Path() +
                                    "/no-such-tty\r\n[Service]\r\nSystemctl=" + site_.Path() +
                                    "/no-such-systemctl\r\n");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    site_.WriteFile("C/IMG/.keep", "");
    site_.WriteFile("D/IMG/.keep", "");
    site_.WriteFile("E/IMG/.keep", "");
    // Qt's font set-up keeps a few blocks of fontconfig's to the end.
    site_.WriteFile("lsan.supp", "leak:libfontconfig.so\n");
    setenv("LSAN_OPTIONS", ("suppressions=" + site_.Host("lsan.supp")).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    if (pid_ > 0 && plat::IsProgramRunning(pid_)) ::kill(pid_, SIGKILL);
    unsetenv("LSAN_OPTIONS");
  }

  pid_t Start(const std::string& word) {
    return plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {word}, site_.Host("C/BankOVIN_NT"));
  }
  std::string Log() const {
    const std::string path = site_.Host("C/IMG/OVINERR.TXT");
    return fs::exists(path) ? site_.ReadFile("C/IMG/OVINERR.TXT") : std::string();
  }
  int Pictures() const {
    int n = 0;
    for (const char* drive : {"D/IMG", "E/IMG"})
      for (const auto& e : fs::recursive_directory_iterator(site_.Host(drive)))
        if (e.path().extension() == ".JPG") ++n;
    return n;
  }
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
