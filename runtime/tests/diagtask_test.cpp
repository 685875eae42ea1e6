// Timed diagnostics with a host whose timer the test ticks by hand: the
// countdowns, the already-on and already-off texts, the restart of the trace
// file's countdown and the start and end lines of the network capture.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "runtime/debugview.h"
#include "runtime/diagtask.h"
#include "runtime/recovery.h"
#include "testsupport/fake_timers.h"
#include "testsupport/site_root.h"

namespace {

// Runs the timed switches against a temporary site and a fake timer host, so a countdown moves
// only when a test calls Ticks. The switches are globals that outlive a test, which is why
// TearDown puts each of them back.
class DiagTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(site_.Host("C/IMG"));
    std::filesystem::create_directories(site_.Host("C/BANKOVIN_NT"));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
    InitRecovery(nullptr);
    // InitRecovery writes its own start-up line to this log; removing the file afterwards leaves
    // only what the test itself provokes.
    std::filesystem::remove(site_.Host("C/IMG/OVINERR.TXT"));
  }
  void TearDown() override {
    // Ends whatever countdown a failed test left running, while the fake timers still exist.
    // Results are ignored because a switch that is already off answers false.
    for (int k = 0; k < 4; ++k) GenDebugInfo(nullptr, k, false, 0);
    TAPIDebug = 0;
    DebugLog(false);
    bCaptureData = false;
    CaptureNetTraffic = false;
    CloseRecovery(nullptr);
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  void Ticks(uint32_t id, int n) {
    for (int i = 0; i < n; ++i) timers_.Tick(id);
  }

  testsupport::TempSiteRoot site_;
  testsupport::FakeHostTimers timers_;
};

TEST_F(DiagTaskTest, MuxCaptureOnForAMinuteAndOffAgain) {
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagMuxCapture, true, 60));
  EXPECT_TRUE(bCaptureData.load());
  EXPECT_TRUE(timers_.Running(1103));
  EXPECT_EQ(timers_.PeriodOf(1103), 1000u);
  Ticks(1103, 10);
  // Each tick takes one second off: 60 less 10 ticks leaves 50.
  EXPECT_EQ(GenDebugStat(kDiagMuxCapture).Sec, 50);
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagMuxCapture, false, 0));
  EXPECT_FALSE(timers_.Running(1103));
  EXPECT_FALSE(bCaptureData.load());
  // An off request for a switch that is already off is refused and logged; it does not pass
  // silently.
  EXPECT_FALSE(GenDebugInfo(nullptr, kDiagMuxCapture, false, 0));
  EXPECT_NE(Log().find("  Error: Capture Data OFF Request while Capture Data OFF"),
            std::string::npos);
  // Switching off early leaves the kind ready for a new countdown, and a second on request during
  // that countdown is refused.
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagMuxCapture, true, 5));
  EXPECT_FALSE(GenDebugInfo(nullptr, kDiagMuxCapture, true, 5));
  EXPECT_NE(Log().find("Capture Data ON Request while Capture Data ON"), std::string::npos);
}

TEST_F(DiagTaskTest, ASecondTraceSwitchOnRestartsTheCountdown) {
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagTraceFile, true, 100));
  Ticks(1102, 3);
  // Unlike the mux capture, a second on request is accepted here. It replaces the 97 seconds still
  // left with 5, so four ticks leave the trace on and the fifth ends it.
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagTraceFile, true, 5));
  EXPECT_TRUE(DebugLogEbl.load());
  Ticks(1102, 4);
  EXPECT_TRUE(DebugLogEbl.load());
  Ticks(1102, 1);
  EXPECT_FALSE(DebugLogEbl.load());
  EXPECT_FALSE(timers_.Running(1102));
  // The ended countdown also gives up its timer id; 0 stands for no timer.
  EXPECT_EQ(GenDebugStat(kDiagTraceFile).TimerID, 0u);
}

TEST_F(DiagTaskTest, NetCaptureWritesItsStartAndEndLines) {
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagNetCapture, true, 3));
  EXPECT_TRUE(CaptureNetTraffic.load());
  const std::string file = plat::ToHostPath("NETCAP.TXT");
  std::string text = plat::ReadWholeFile(file).value_or("");
  EXPECT_NE(text.find("Start Capture"), std::string::npos) << text;
  EXPECT_EQ(text.find("End Capture"), std::string::npos);
  // Of the 3 seconds, two ticks leave the capture running; the third stops it and adds the end
  // line.
  Ticks(1104, 2);
  EXPECT_TRUE(CaptureNetTraffic.load());
  Ticks(1104, 1);
  EXPECT_FALSE(CaptureNetTraffic.load());
  text = plat::ReadWholeFile(file).value_or("");
  EXPECT_NE(text.find("End Capture"), std::string::npos) << text;
  EXPECT_FALSE(GenDebugInfo(nullptr, kDiagNetCapture, false, 0));
  EXPECT_NE(Log().find("Capture Net Traffic OFF Request while Net Capture OFF"),
            std::string::npos);
}

TEST_F(DiagTaskTest, TapiDebugAndTheEdges) {
  // Switched on elsewhere (the line's setting): already on.
  TAPIDebug = 1;
  EXPECT_FALSE(GenDebugInfo(nullptr, kDiagTapiDebug, true, 10));
  EXPECT_NE(Log().find("TAPI Debug ON Request while TAPI Debug ON"), std::string::npos);
  TAPIDebug = 0;
  // Zero seconds end at the first tick.
  EXPECT_TRUE(GenDebugInfo(nullptr, kDiagTapiDebug, true, 0));
  EXPECT_EQ(TAPIDebug.load(), 1);
  Ticks(1101, 1);
  EXPECT_EQ(TAPIDebug.load(), 0);
  // A timer that cannot be set: the text, and the switch left alone.
  timers_.FailSets(1);
  // The failed timer must not leave the debug switch on, since no tick would ever come to turn it
  // off.
  EXPECT_FALSE(GenDebugInfo(nullptr, kDiagTapiDebug, true, 10));
  EXPECT_EQ(TAPIDebug.load(), 0);
  EXPECT_NE(Log().find("Gen Debug Error: Failed to create TAPI Timer"), std::string::npos);
  // Unknown kinds: false and no line.
  const std::string before = Log();
  // The kinds run from 0 to 3, so 4 and -1 are the nearest values outside on either side.
  EXPECT_FALSE(GenDebugInfo(nullptr, 4, true, 10));
  EXPECT_FALSE(GenDebugInfo(nullptr, -1, true, 10));
  EXPECT_EQ(Log(), before);
  // A tick of no kind stops its timer.
  timers_.Fire(GenDebugTimer, 1234);
  // 1234 is none of the ids 1101 to 1104 used above, so the callback cannot match it to a
  // countdown and kills it, or it would go on firing.
  EXPECT_EQ(timers_.Kills(1234), 1);
  EXPECT_NE(Log().find("Unknown Gen Debug Timer"), std::string::npos);
}

}  // namespace
