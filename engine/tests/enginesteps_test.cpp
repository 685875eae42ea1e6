// The shared start and stop sequence with every step replaced by a recorder:
// the order it runs is the order it publishes for the hosts' tests, and the
// module table leaves the hosts' steps to them.
#include "engine/enginesteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/hostflags.h"
#include "testsupport/site_root.h"

namespace {

HWND const kWindow = reinterpret_cast<HWND>(0x2345);

struct Seen {
  std::vector<std::string> calls;
  bool initFG = true;
};

// Every member, the host's too, recording its name (and argument).
EngineSteps Recording(Seen& s) {
  EngineSteps e;
  auto rec = [&s](const char* name) { return [&s, name](auto&&...) { s.calls.push_back(name); }; };
  auto withCode = [&s](const char* name) {
    return [&s, name](HWND w, int code) {
      EXPECT_EQ(w, kWindow);
      s.calls.push_back(std::string(name) + " " + std::to_string(code));
    };
  };
  e.bInitFG = [&s](HWND) {
    s.calls.push_back("bInitFG");
    return s.initFG;
  };
  e.CaptureFailed = rec("CaptureFailed");
  e.SetUpMenu = rec("SetUpMenu");
  e.InitChildData = rec("InitChildData");
  e.CreateCameraWindows = rec("CreateCameraWindows");
  e.ResizeMainWindow = rec("ResizeMainWindow");
  e.RestoreDesktop = rec("RestoreDesktop");
  e.RunMinimized = rec("RunMinimized");
  e.InitRecovery = rec("InitRecovery");
  e.UpdateStatus = withCode("UpdateStatus");
  e.LogVideoProblem = withCode("LogVideoProblem");
  e.UpdateAvailTimes = [&s](int code) { s.calls.push_back("UpdateAvailTimes " + std::to_string(code)); };
  e.InitAlarms = rec("InitAlarms");
  e.NotifySysSentinel = withCode("NotifySysSentinel");
  e.InitMuxChannel = rec("InitMuxChannel");
  e.InitImageCapture = rec("InitImageCapture");
  e.InitLobbyCameras = rec("InitLobbyCameras");
  e.InitIllumCameras = rec("InitIllumCameras");
  e.InitOvinFile = rec("InitOvinFile");
  e.InitTranData = rec("InitTranData");
  e.InitTCPIP = rec("InitTCPIP");
  e.InitPipe = rec("InitPipe");
  e.InitModem = [&s](HWND, const char* name) { s.calls.push_back(std::string("InitModem ") + name); };
  e.InitNetTrans = [&s](HWND) {
    s.calls.push_back("InitNetTrans");
    return true;
  };
  e.StartUpTimer = rec("StartUpTimer");
  e.StartVideo = rec("StartVideo");
  e.SaveDesktop = rec("SaveDesktop");
  e.CloseNetTrans = rec("CloseNetTrans");
  e.ClosePipe = rec("ClosePipe");
  e.CloseModem = rec("CloseModem");
  e.CloseTCPIP = rec("CloseTCPIP");
  e.CloseImageCapture = rec("CloseImageCapture");
  e.CloseLobbyCameras = rec("CloseLobbyCameras");
  e.CloseCriticalSection = rec("CloseCriticalSection");
  e.bCloseFG = rec("bCloseFG");
  e.CloseLightLevel = rec("CloseLightLevel");
  e.CloseMuxChannel = rec("CloseMuxChannel");
  e.CloseOvinFile = rec("CloseOvinFile");
  e.CloseAlarms = rec("CloseAlarms");
  e.CloseRecovery = rec("CloseRecovery");
  e.CloseAllCameraWindows = rec("CloseAllCameraWindows");
  e.DestroyChildData = rec("DestroyChildData");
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
  EXPECT_EQ(seen_.calls, std::vector<std::string>(kEngineStartOrder.begin(), kEngineStartOrder.end()));
  EXPECT_TRUE(SyncStart.IsOpen());
  EXPECT_TRUE(StartUpTimeActive);
  EXPECT_FALSE(ShutDownInProcess);
  seen_.calls.clear();
  RunEngineStop(kWindow, e);
  EXPECT_EQ(seen_.calls, std::vector<std::string>(kEngineStopOrder.begin(), kEngineStopOrder.end()));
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
            std::vector<std::string>(kServiceStartOrder.begin(), kServiceStartOrder.end()));
  seen_.calls.clear();
  RunEngineStop(kWindow, e, EngineOrder::kService);
  EXPECT_EQ(seen_.calls,
            std::vector<std::string>(kServiceStopOrder.begin(), kServiceStopOrder.end()));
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
