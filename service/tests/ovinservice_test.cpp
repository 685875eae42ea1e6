// The service's engine start and stop on the shared sequence, with every
// engine module replaced by a recorder: the service's order and how it
// differs from the windowed recorder's, the service's own steps (working
// folder, beeps, version key, the end of the quiet period) and what a stop
// closes after a capture engine that could not start.
#include "service/ovinservice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "platform/profile.h"
#include "testsupport/engine_recorder.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using Strings = std::vector<std::string>;

std::mutex g_mu;
Strings g_calls;
bool g_initFG = true;
std::vector<std::pair<uint32_t, uint32_t>> g_beeps;

void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_calls.push_back(call);
}
Strings Calls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_calls;
}

void RecordBeep(uint32_t f, uint32_t ms) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_beeps.emplace_back(f, ms);
}

// The service's table with each engine module (built or not) replaced by a
// recorder; the service's own steps stay, each also recorded.
EngineSteps RecordingServiceSteps() {
  const EngineSteps real = ServiceEngineSteps();
  EngineSteps e = enginetest::RecordingEngineSteps(Record);
  auto own = [](const char* name, std::function<void(HWND)> f) {
    return [name, f](HWND w) {
      Record(name);
      if (f) f(w);
    };
  };
  e.ChangeDirectory = own("ChangeDirectory", real.ChangeDirectory);
  e.ReportDirectory = own("ReportDirectory", real.ReportDirectory);
  e.CaptureFailed = own("CaptureFailed", real.CaptureFailed);
  e.VersionRecord = own("VersionRecord", real.VersionRecord);
  e.StartUpTimer = own("StartUpTimer", real.StartUpTimer);
  e.bInitFG = [](HWND) {
    Record("bInitFG");
    return g_initFG;
  };
  return e;
}

size_t At(const Strings& calls, const std::string& name) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), name) - calls.begin());
}

class OvinServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("C/IMG/.keep", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    site_.WriteFile("C/WINNT/REDURE.INI",
                    "[Global]\r\nStartup Time=1\r\n[Alarms]\r\nReport Power Up=1\r\n");
    g_calls.clear();
    g_beeps.clear();
    g_initFG = true;
    HostHooks hooks;
    hooks.beep = RecordBeep;
    SetHostHooks(hooks);
    SetServiceStepsForTesting(RecordingServiceSteps());
    cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    ResetOvinServiceForTesting();
    SetHostHooks(HostHooks{});
    std::filesystem::current_path(cwd_);
    SyncStart.Close();
    StartUpTimeActive = false;
    ShutDownInProcess = false;
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  testsupport::TempSiteRoot site_;
  std::filesystem::path cwd_;
};

TEST_F(OvinServiceTest, TheServiceRunsTheSharedSequenceInItsOwnOrder) {
  bShowCameraViews = true;
  ASSERT_TRUE(StartOvinService());
  const Strings start = Calls();
  EXPECT_EQ(start, enginetest::OrderNames(kServiceStartOrder));
  // Against the windowed order: the working folder and the recovery log come
  // before the capture engine, the video-problem table and the availability
  // map before the status tables; there are no windows.
  EXPECT_LT(At(start, "InitRecovery"), At(start, "bInitFG"));
  EXPECT_LT(At(start, "UpdateAvailTimes -1"), At(start, "UpdateStatus 0"));
  const Strings windowed = enginetest::OrderNames(kEngineStartOrder);
  EXPECT_GT(At(windowed, "InitRecovery"), At(windowed, "bInitFG"));
  EXPECT_GT(At(windowed, "UpdateAvailTimes -1"), At(windowed, "UpdateStatus 0"));
  for (const char* window :
       {"SetUpMenu", "CreateCameraWindows", "ResizeMainWindow", "RestoreDesktop", "RunMinimized"})
    EXPECT_EQ(At(start, window), start.size()) << window;
  EXPECT_TRUE(SyncStart.IsOpen());
  EXPECT_FALSE(bShowCameraViews);  // no picture display
  EXPECT_EQ(GetPrivateProfileString("Global", "HVX Version", "", "REDURE.INI"),
            "OVIN HVX V11.06.4");

  g_calls.clear();
  StopOvinService();
  const Strings stop = Calls();
  EXPECT_EQ(stop, enginetest::OrderNames(kServiceStopOrder));
  const Strings windowedStop = enginetest::OrderNames(kEngineStopOrder);
  EXPECT_GT(At(windowedStop, "CloseAlarms"), At(windowedStop, "CloseOvinFile"));
  // The alarm inputs right after the status tables, the recovery log before
  // the image store, no layout and no camera windows.
  EXPECT_EQ(At(stop, "CloseAlarms"), At(stop, "UpdateStatus 1") + 1);
  EXPECT_LT(At(stop, "CloseRecovery"), At(stop, "CloseOvinFile"));
  EXPECT_EQ(At(stop, "SaveDesktop"), stop.size());
  EXPECT_EQ(At(stop, "CloseAllCameraWindows"), stop.size());
  EXPECT_FALSE(SyncStart.IsOpen());

  g_calls.clear();
  StopOvinService();  // nothing left to close
  EXPECT_TRUE(Calls().empty());
}

TEST_F(OvinServiceTest, ACaptureEngineThatCannotRunBeepsAndOnlyTheRecoveryLogIsClosed) {
  g_initFG = false;
  EXPECT_FALSE(StartOvinService());
  EXPECT_EQ(Calls(), (Strings{"ChangeDirectory", "InitRecovery", "ReportDirectory", "bInitFG",
                              "CaptureFailed"}));
  EXPECT_EQ(g_beeps, (std::vector<std::pair<uint32_t, uint32_t>>{{500, 750}, {1000, 750}}));
  g_calls.clear();
  StopOvinService();
  EXPECT_EQ(Calls(), Strings{"CloseRecovery"});
}

TEST_F(OvinServiceTest, TheWorkingFolderComesFromTheSettingsAndAMissingOneIsLogged) {
  site_.WriteFile("C/Work/.keep", "");
  WritePrivateProfileString("OvinFile", "Current Directory", "C:\\Work\\", "REDURE.INI");
  ASSERT_TRUE(StartOvinService());
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(site_.Host("C/Work")));
  StopOvinService();

  const std::filesystem::path before = std::filesystem::current_path();
  WritePrivateProfileString("OvinFile", "Current Directory", "C:\\NoSuchFolder\\", "REDURE.INI");
  g_calls.clear();
  ASSERT_TRUE(StartOvinService());
  EXPECT_NE(Log().find("  Error: Error 2 On Set Current Dir C:\\NoSuchFolder\\"), std::string::npos)
      << Log();
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(Calls().back(), "StartVideo");  // the start went on
  StopOvinService();
}

TEST_F(OvinServiceTest, TheQuietPeriodEndsOnItsThreadOrWithTheStop) {
  ASSERT_TRUE(StartOvinService());  // "Startup Time" 1 s
  EXPECT_TRUE(StartUpTimeActive);
  ASSERT_TRUE(testsupport::WaitUntil([] { return !StartUpTimeActive; }, 30000));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return Log().find("Status: DVR Started") != std::string::npos; }, 30000));
  StopOvinService();

  // Stopped before the period ends: the thread is woken and joined, so
  // nothing is logged after the stop.
  WritePrivateProfileString("Global", "Startup Time", "60", "REDURE.INI");
  std::filesystem::remove(site_.Host("C/IMG/OVINERR.TXT"));
  ASSERT_TRUE(StartOvinService());
  StopOvinService();
  EXPECT_TRUE(StartUpTimeActive);
  EXPECT_EQ(Log().find("DVR Started"), std::string::npos);
}

}  // namespace
