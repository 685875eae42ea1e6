// The shared start and stop sequence with every step replaced by a recorder:
// the order it runs is the order it publishes for the hosts' tests, and the
// module table leaves the hosts' steps to them.
#include "engine/enginesteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/hostflags.h"
#include "testsupport/engine_recorder.h"
#include "testsupport/site_root.h"

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x2345);

struct Seen {
  std::vector<std::string> calls;
  bool initFG = true;
};

// Every member, the host's too, recording its name (and argument); every
// step handed the window expects this one.
EngineSteps Recording(Seen& s) {
  auto record = [&s](const std::string& call) { s.calls.push_back(call); };
  EngineSteps e = enginetest::RecordingEngineSteps(record, kWindow);
  enginetest::AddRecordingWindowSteps(e, record, kWindow);
  e.bInitFG = [&s](HWND) {
    s.calls.push_back("bInitFG");
    return s.initFG;
  };
  e.CaptureFailed = [&s](HWND) { s.calls.push_back("CaptureFailed"); };
  e.StartUpTimer = [&s](HWND) { s.calls.push_back("StartUpTimer"); };
  return e;
}

class EngineStepsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SyncStart.Close();
    ShutDownInProcess = false;
    StartUpTimeActive = false;
  }
  testsupport::TempSiteRoot site_;
  Seen seen_;
};

TEST_F(EngineStepsTest, TheSequencesRunInThePublishedOrder) {
  const EngineSteps e = Recording(seen_);
  ASSERT_TRUE(RunEngineStart(kWindow, e));
  EXPECT_EQ(seen_.calls, enginetest::OrderNames(kEngineStartOrder));
  EXPECT_TRUE(SyncStart.IsOpen());
  EXPECT_TRUE(StartUpTimeActive);
  EXPECT_FALSE(ShutDownInProcess);
  seen_.calls.clear();
  RunEngineStop(kWindow, e);
  EXPECT_EQ(seen_.calls, enginetest::OrderNames(kEngineStopOrder));
  EXPECT_FALSE(SyncStart.IsOpen());
  EXPECT_TRUE(ShutDownInProcess);
}

TEST_F(EngineStepsTest, TheServiceOrderMovesAFewStepsAndRunsNoWindows) {
  EngineSteps e = Recording(seen_);
  e.ChangeDirectory = [this](HWND) { seen_.calls.push_back("ChangeDirectory"); };
  e.ReportDirectory = [this](HWND) { seen_.calls.push_back("ReportDirectory"); };
  e.VersionRecord = [this](HWND) { seen_.calls.push_back("VersionRecord"); };
  // The service has no windows.
  e.SetUpMenu = e.CreateCameraWindows = e.ResizeMainWindow = e.RestoreDesktop = e.RunMinimized =
      e.SaveDesktop = nullptr;
  e.CloseAllCameraWindows = nullptr;
  ASSERT_TRUE(RunEngineStart(kWindow, e, EngineOrder::kService));
  EXPECT_EQ(seen_.calls,
            enginetest::OrderNames(kServiceStartOrder));
  seen_.calls.clear();
  RunEngineStop(kWindow, e, EngineOrder::kService);
  EXPECT_EQ(seen_.calls,
            enginetest::OrderNames(kServiceStopOrder));
  EXPECT_FALSE(SyncStart.IsOpen());

  // The windowed order never calls the service's own steps.
  seen_.calls.clear();
  ASSERT_TRUE(RunEngineStart(kWindow, e));
  EXPECT_EQ(std::count(seen_.calls.begin(), seen_.calls.end(), "ChangeDirectory") +
                std::count(seen_.calls.begin(), seen_.calls.end(), "VersionRecord"),
            0);

  // A capture engine that cannot run: the service has its recovery log.
  seen_.calls.clear();
  seen_.initFG = false;
  EXPECT_FALSE(RunEngineStart(kWindow, e, EngineOrder::kService));
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"ChangeDirectory", "InitRecovery",
                                                    "ReportDirectory", "bInitFG",
                                                    "CaptureFailed"}));
}

TEST_F(EngineStepsTest, ACaptureEngineThatCannotRunLeavesOnlyTheHostsAnswer) {
  seen_.initFG = false;
  EXPECT_FALSE(RunEngineStart(kWindow, Recording(seen_)));
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"bInitFG", "CaptureFailed"}));
  EXPECT_FALSE(SyncStart.IsOpen());
}

TEST_F(EngineStepsTest, TheModuleTableLeavesTheHostStepsEmpty) {
  const EngineSteps e = EngineModuleSteps();
  EXPECT_TRUE(e.bInitFG && e.InitRecovery && e.InitMuxChannel && e.InitImageCapture &&
              e.InitTCPIP && e.InitPipe && e.StartVideo && e.CloseMuxChannel && e.bCloseFG &&
              e.CloseRecovery && e.NbrOfAttachedUsers);
  EXPECT_FALSE(e.ChangeDirectory || e.ReportDirectory || e.VersionRecord);
  EXPECT_FALSE(e.CaptureFailed || e.SetUpMenu || e.InitChildData || e.CreateCameraWindows ||
               e.ResizeMainWindow || e.RestoreDesktop || e.RunMinimized || e.StartUpTimer ||
               e.SaveDesktop || e.CloseAllCameraWindows || e.DestroyChildData);
}

}  // namespace
