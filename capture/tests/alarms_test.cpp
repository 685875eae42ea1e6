// The alarm inputs: settings, level and debounce, logging and reporting, and
// the alarm recording through the picture request list.
#include "capture/alarms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "testsupport/engine_harness.h"
#include "common/hostflags.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "runtime/alertmsgs.h"
#include "runtime/alertmsgs_testing.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"

namespace {

void ClearImageList() {
  std::lock_guard<std::mutex> lock(csImageList);
  for (ImageAction& e : ImageList) e = ImageAction{};
}

struct ListEntry {
  int port;
  int type;
  uint32_t teller;
  int count;
};

std::vector<ListEntry> ListEntries() {
  std::vector<ListEntry> out;
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used) out.push_back({e.iChannel, e.cType, e.lTeller, e.iCount});
  return out;
}

// Plays the image-control thread's part for alarm pictures: takes every
// request of the ports it serves, moves the test clock on if asked, and
// releases the alarm scan as a handled alarm picture does.
class FakeImageSide {
 public:
  explicit FakeImageSide(uint32_t servedPorts = 0xFFFFFFFFu, int64_t advanceMs = 0)
      : servedPorts_(servedPorts), advanceMs_(advanceMs) {
    worker_.Start("fakeimage", [this](plat::Worker& self) { Run(self); });
  }
  ~FakeImageSide() { worker_.Stop(); }

  // Camera numbers of the alarm pictures served, in order.
  std::vector<uint32_t> Served() {
    std::lock_guard lk(mu_);
    return served_;
  }
  int ServedOf(uint32_t camera) {
    const std::vector<uint32_t> s = Served();
    return static_cast<int>(std::count(s.begin(), s.end(), camera));
  }

 private:
  void Run(plat::Worker& self) {
    while (self.Running()) {
      bool any = false;
      for (int port = 1; port <= 32; ++port) {
        if (!(servedPorts_ & (1u << (port - 1)))) continue;
        ImageAction e;
        int slot = 0;
        while (GetEventForCamera(port, e, slot)) {
          any = true;
          if (e.cType == kPictAlarm) {
            {
              std::lock_guard lk(mu_);
              served_.push_back(e.lTeller);
            }
            if (advanceMs_ != 0) plat::AdvanceTestClock(advanceMs_);
            ClearAlarmCamera(port);
          }
          ++slot;
        }
      }
      if (!any) self.WaitFor(1);
    }
  }

  const uint32_t servedPorts_;
  const int64_t advanceMs_;
  std::mutex mu_;
  std::vector<uint32_t> served_;
  plat::Worker worker_;
};

class AlarmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::MakeDirectories(site_.Host("C/IMG")));
    plat::SetTestTicks(100000);
    ShutDownInProcess = false;
    AlarmEventActive = false;
    ClearImageList();
    for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
    SetAlertObserverForTesting([this](int kind, const std::string& record, int code) {
      std::lock_guard lk(alertMu_);
      alerts_.push_back({kind, record, code});
    });
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    LogAppError(std::string("test ") + info->name(), 7);
  }

  void TearDown() override {
    SetAlarmIdleWaitForTesting({});
    CloseLobbyCameras();
    CloseAlarms();
    SetAlertObserverForTesting({});
    ClearImageList();
    for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
    AlarmEventActive = false;
    plat::ClearTestClock();
  }

  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key.c_str(), value.c_str(), "REDURE.INI"));
  }
  // Input n enabled with its cameras, duration and report switches.
  void Input(int n, const std::string& ports, int duration, bool activeHigh = true,
             const char* report = nullptr) {
    const std::string ch = "Ch " + std::to_string(n) + " ";
    Ini("Alarms", ch + "Enabled", "1");
    Ini("Alarms", ch + "Active High", activeHigh ? "1" : "0");
    Ini("Alarms", ch + "Ports", ports);
    Ini("Alarms", ch + "Duration", std::to_string(duration));
    if (report) Ini("Alarms", ch + report, "1");
  }
  void EnablePorts(std::initializer_list<int> ports) {
    for (int p : ports) VideoPort[p - 1].Enabled = true;
  }
  // The lobby table (with the scan thread parked at the closed start barrier)
  // gives the alarm scan its camera ports.
  void Start() {
    SyncStart.Close();
    InitAlarms(nullptr);
    ASSERT_TRUE(InitLobbyCameras(nullptr));
  }

  int AlertsWith(const std::string& text) {
    std::lock_guard lk(alertMu_);
    int n = 0;
    for (const Alert& a : alerts_)
      if (a.kind == kAlertToLink && a.record.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  struct Alert {
    int kind;
    std::string record;
    int code;
  };
  testsupport::TempSiteRoot site_;
  std::mutex alertMu_;
  std::vector<Alert> alerts_;
};

TEST(AlarmHelpers, StrToBitsTakesCameraNumbers1To32) {
  const struct {
    const char* text;
    uint32_t mask;
  } cases[] = {
      {"3,5,40", (1u << 2) | (1u << 4)},
      {"1,32", 1u | (1u << 31)},
      {"", 0},
      {"0", 0},
      {"-1", 0},
      {"33", 0},
      {" 7", 1u << 6},        // leading blanks are skipped, as atoi does
      {"2,,4", (1u << 1) | (1u << 3)},
      {"6x,abc", 1u << 5},    // a token counts by its leading digits
      {"9,9", 1u << 8},
  };
  for (const auto& c : cases) {
    uint32_t mask = 0xDEADBEEF;
    StrToBits(c.text, mask);
    EXPECT_EQ(mask, c.mask) << '"' << c.text << '"';
  }
}

TEST(AlarmHelpers, TickCountDiffAcrossTheWrap) {
  EXPECT_EQ(TickCountDiff(1000, 2500), 1500u);
  EXPECT_EQ(TickCountDiff(0xFFFFF000u, 0x00000800u), 0x1800u);
  EXPECT_EQ(TickCountDiff(5, 5), 0u);
}

TEST_F(AlarmsTest, ReadsTheInputsFromTheIni) {
  Ini("Alarms", "Exclusive", "1");
  Input(1, "3,5,40", 20, /*activeHigh=*/true, "Report to Log");
  Ini("Alarms", "Ch 2 Enabled", "1");  // every other key at its default
  Ini("Alarms", "Ch 3 Report to Phone", "1");
  Ini("Alarms", "Ch 3 Report to LAN", "1");
  InitAlarms(nullptr);

  const AlCfg a1 = GetAlarmConfig(1);
  EXPECT_EQ(a1.Level, 1);
  EXPECT_EQ(a1.VideoCh, (1u << 2) | (1u << 4));
  EXPECT_EQ(a1.AlarmTime, 20u);
  EXPECT_EQ(a1.Flags, ALF_ENABLED | ALF_REPORT_LOG);

  const AlCfg a2 = GetAlarmConfig(2);
  EXPECT_EQ(a2.Level, 2);
  EXPECT_EQ(a2.VideoCh, 0u);
  EXPECT_EQ(a2.AlarmTime, 15u);
  EXPECT_EQ(a2.Flags, ALF_ENABLED);

  EXPECT_EQ(GetAlarmConfig(3).Flags, ALF_REPORT_PHONE | ALF_REPORT_LAN);
  EXPECT_EQ(GetAlarmConfig(4).Flags, 0);
  EXPECT_EQ(GetAlarmVideoState(), AVS_EXCLUSIVE);

  Ini("Alarms", "Exclusive", "0");
  InitAlarms(nullptr);
  EXPECT_EQ(GetAlarmVideoState(), 0);
}

// Reports of one input (sent at the given times), with "Report to LAN" so
// that every report taken is handed on as an alert.
TEST_F(AlarmsTest, LevelAndDebounce) {
  struct Report {
    uint32_t atMs;
    int input;
    int state;
  };
  const struct {
    const char* name;
    bool activeHigh;
    bool enabled;
    std::vector<Report> reports;
    int taken;
  } cases[] = {
      {"AL twice 500 ms apart, then 1500 ms after the first", true, true,
       {{0, 1, 1}, {500, 1, 1}, {1500, 1, 1}}, 2},
      {"exactly 1000 ms is still within the debounce", true, true,
       {{0, 1, 1}, {1000, 1, 1}}, 1},
      {"1001 ms is past it", true, true, {{0, 1, 1}, {1001, 1, 1}}, 2},
      {"an ignored report does not restart the debounce", true, true,
       {{0, 1, 1}, {900, 1, 1}, {1800, 1, 1}}, 2},
      {"AH with Active High set", true, true, {{0, 1, 2}, {5000, 1, 2}}, 0},
      {"an unknown state", true, true, {{0, 1, 3}, {5000, 1, 0}}, 0},
      {"AH without Active High", false, true, {{0, 1, 2}}, 1},
      {"AL without Active High", false, true, {{0, 1, 1}}, 0},
      {"inputs outside 1..4", true, true, {{0, 0, 1}, {5000, 5, 1}, {9000, -1, 1}}, 0},
      {"a disabled input", true, false, {{0, 1, 1}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lk(alertMu_);
      alerts_.clear();
    }
    Ini("Alarms", "Ch 1 Enabled", c.enabled ? "1" : "0");
    Ini("Alarms", "Ch 1 Active High", c.activeHigh ? "1" : "0");
    Ini("Alarms", "Ch 1 Report to LAN", "1");
    InitAlarms(nullptr);
    plat::SetTestTicks(500000);
    uint32_t at = 0;
    for (const Report& r : c.reports) {
      plat::AdvanceTestClock(r.atMs - at);
      at = r.atMs;
      MuxAlarmMsg(r.input, r.state, nullptr);
    }
    EXPECT_EQ(AlertsWith(" received"), c.taken);
  }
}

TEST_F(AlarmsTest, LogsAndReportsAsTheInputSays) {
  const struct {
    const char* report;  // the switch set, or none
    const char* logged;  // the log line's level label and text, or none
    int alerts;          // alert code 1 records
  } cases[] = {
      {"Report to Log", "  Urgent Error: Alarm 1 received", 0},
      {"Report to LAN", "  Alarm Error: Alarm 1 received", 1},
      {"Report to Phone", "  Alarm Error: Alarm 1 received", 1},
      {nullptr, nullptr, 0},
  };
  EnablePorts({4});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report ? c.report : "none");
    {
      std::lock_guard lk(alertMu_);
      alerts_.clear();
    }
    for (const char* item : {"Report to Log", "Report to LAN", "Report to Phone"})
      Ini("Alarms", std::string("Ch 2 ") + item, "0");
    Input(2, "4", 15, true, c.report);
    InitAlarms(nullptr);
    LogAppError("before the report", 7);
    MuxAlarmMsg(2, 1, nullptr);
    const std::string log = Log();
    const std::string tail = log.substr(log.rfind("before the report"));
    if (c.logged) {
      EXPECT_NE(tail.find(std::string(c.logged) + "\r\n"), std::string::npos) << tail;
    } else {
      EXPECT_EQ(tail.find("received"), std::string::npos) << tail;
    }
    EXPECT_EQ(AlertsWith("Alarm 1 received"), c.alerts);
    {
      std::lock_guard lk(alertMu_);
      for (const Alert& a : alerts_)
        if (a.kind == kAlertToLink && a.record.find("received") != std::string::npos) {
          EXPECT_EQ(a.code, 1);
        }
    }
    // Recording starts whether or not the report is logged.
    EXPECT_TRUE(GetAlarmVideoState() & AVS_RECORDING);
    EXPECT_TRUE(GetAlarmConfig(2).Flags & ALF_RECORDING);
  }
}

TEST_F(AlarmsTest, NoRecordingWithoutCamerasOrDuration) {
  Input(1, "40", 15);  // no camera in range
  Input(2, "3", 0);    // no duration
  InitAlarms(nullptr);
  MuxAlarmMsg(1, 1, nullptr);
  MuxAlarmMsg(2, 1, nullptr);
  EXPECT_EQ(GetAlarmVideoState() & AVS_RECORDING, 0);
  EXPECT_TRUE(GetAlarmConfig(1).Flags & ALF_DEBOUNCE);  // the reports were taken
  EXPECT_TRUE(GetAlarmConfig(2).Flags & ALF_DEBOUNCE);
}

// One input recording cameras 1 and 2 with the scan run once a second:
// every scan asks for one picture of each until a scan finds the period
// over; the next scan clears the alarm event flag. The tick count starts
// just below its wrap in one case.
TEST_F(AlarmsTest, AlarmReportRecordsItsCamerasForTheDuration) {
  const struct {
    uint64_t startTicks;
    int duration;
  } cases[] = {{100000, 15}, {0xFFFFF000u, 15}, {200000, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.startTicks);
    ClearImageList();
    Input(1, "1,2", c.duration);
    EnablePorts({1, 2});
    Start();
    FakeImageSide image;
    plat::SetTestTicks(c.startTicks);
    MuxAlarmMsg(1, 1, nullptr);
    EXPECT_EQ(GetAlarmConfig(1).StartTickTime, static_cast<uint32_t>(c.startTicks));

    // A period ends at the first scan more than `duration` s after the report.
    const int rounds = c.duration + 1;
    for (int k = 1; k <= rounds; ++k) {
      plat::AdvanceTestClock(1000);
      if (k == 5) MuxAlarmMsg(1, 1, nullptr);  // taken, but does not extend the period
      AlarmCamScan(nullptr);
      EXPECT_EQ(image.ServedOf(1), k);
      EXPECT_EQ(image.ServedOf(2), k);
      EXPECT_TRUE(AlarmEventActive);
    }
    EXPECT_EQ(GetAlarmVideoState() & AVS_RECORDING, 0);
    EXPECT_FALSE(GetAlarmConfig(1).Flags & ALF_RECORDING);

    plat::AdvanceTestClock(1000);
    AlarmCamScan(nullptr);
    EXPECT_FALSE(AlarmEventActive);
    const std::vector<uint32_t> served = image.Served();
    EXPECT_EQ(served.size(), static_cast<size_t>(2 * rounds));
    for (size_t i = 0; i + 1 < served.size(); i += 2) {  // camera order in each round
      EXPECT_EQ(served[i], 1u);
      EXPECT_EQ(served[i + 1], 2u);
    }
    EXPECT_TRUE(ListEntries().empty());
    CloseLobbyCameras();
  }
}

// Each request goes to the port of its camera in the lobby table, with the
// camera number in the teller field and a count of 1.
TEST_F(AlarmsTest, AlarmRequestsUseTheLobbyPort) {
  Ini("OvinBank", "Lobby Camera 3", "7");
  Input(1, "3", 15);
  EnablePorts({7});
  Start();
  MuxAlarmMsg(1, 1, nullptr);
  std::thread scan([] { AlarmCamScan(nullptr); });
  std::vector<ListEntry> entries;
  for (int i = 0; i < 10000 && entries.empty(); ++i) {
    entries = ListEntries();
    if (entries.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ClearAlarmCamera(7);
  scan.join();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].port, 7);
  EXPECT_EQ(entries[0].type, kPictAlarm);
  EXPECT_EQ(entries[0].teller, 3u);
  EXPECT_EQ(entries[0].count, 1);
}

// In exclusive mode one scan goes on with back-to-back rounds until the
// period is over; here each picture takes 100 ms of the test clock.
TEST_F(AlarmsTest, ExclusiveModeRecordsBackToBack) {
  Ini("Alarms", "Exclusive", "1");
  Input(1, "1", 3);
  EnablePorts({1});
  Start();
  FakeImageSide image(0xFFFFFFFFu, 100);
  int pauses = 0;
  SetAlarmIdleWaitForTesting([&pauses](uint32_t) {
    ++pauses;
    return true;
  });
  MuxAlarmMsg(1, 1, nullptr);
  AlarmCamScan(nullptr);
  EXPECT_EQ(image.ServedOf(1), 31);  // pictures at 100 ms .. 3100 ms
  EXPECT_EQ(pauses, 0);              // rounds with a picture do not pause
  EXPECT_EQ(GetAlarmVideoState(), AVS_EXCLUSIVE);
  EXPECT_TRUE(AlarmEventActive);
}

// Exclusive mode with every request refused (the camera's port is off): the
// scan pauses between rounds instead of spinning, logs the loss once for the
// run of refusals, and still ends with the period.
TEST_F(AlarmsTest, ExclusiveModePausesWhenEveryRequestIsRefused) {
  Ini("Alarms", "Exclusive", "1");
  Input(1, "1,2", 3);
  Start();  // no port enabled
  std::vector<uint32_t> pauses;
  SetAlarmIdleWaitForTesting([&pauses](uint32_t ms) {
    pauses.push_back(ms);
    plat::AdvanceTestClock(ms);
    return true;
  });
  MuxAlarmMsg(1, 1, nullptr);
  // Run on a worker, so that a scan that spun without pausing (the test clock
  // would then never move) is ended by a stop instead of hanging the test.
  plat::Event ended(true, false);
  plat::Worker scan;
  ASSERT_TRUE(scan.Start("alarmscan", [&ended](plat::Worker& self) {
    AlarmCamScan(nullptr, &self);
    ended.Set();
  }));
  EXPECT_TRUE(ended.Wait(60000)) << "the scan never ended";
  scan.Stop();
  // Rounds at 0, 100, .. 3100 ms; a pause after each but the last.
  ASSERT_EQ(pauses.size(), 31u);
  for (uint32_t ms : pauses) EXPECT_EQ(ms, kAlarmIdlePassMs);
  EXPECT_EQ(GetAlarmVideoState(), AVS_EXCLUSIVE);
  EXPECT_NE(Log().find("  Error: Picture Queue Full. Alarm Pict Lost.\r\n"), std::string::npos);

  // A pause that reports a stop ends the scan at once.
  pauses.clear();
  SetAlarmIdleWaitForTesting([&pauses](uint32_t ms) {
    pauses.push_back(ms);
    return false;
  });
  plat::AdvanceTestClock(5000);
  MuxAlarmMsg(1, 1, nullptr);
  AlarmCamScan(nullptr);
  EXPECT_EQ(pauses.size(), 1u);
  EXPECT_TRUE(GetAlarmVideoState() & AVS_RECORDING);
}

// A port whose frames stopped: its alarm request outlives the wait and stays
// in the list; the scan does not post another for that port until it has
// been handled, so a dead camera holds one entry of the list, not one per
// scan. The other camera goes on recording.
TEST_F(AlarmsTest, AStalledPortHoldsOneRequest) {
  Input(1, "1,3", 60);
  EnablePorts({1, 3});
  Start();
  FakeImageSide image(1u << 0);  // port 3 is never served
  MuxAlarmMsg(1, 1, nullptr);
  for (int k = 1; k <= 4; ++k) {
    plat::AdvanceTestClock(1000);
    AlarmCamScan(nullptr);
  }
  EXPECT_EQ(image.ServedOf(1), 4);
  std::vector<ListEntry> entries = ListEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].port, 3);
  EXPECT_EQ(entries[0].type, kPictAlarm);

  // Once its frame comes and the request is handled, the port is asked again.
  ImageAction e;
  int slot = 0;
  ASSERT_TRUE(GetEventForCamera(3, e, slot));
  ClearAlarmCamera(3);
  std::thread scan([] {
    plat::AdvanceTestClock(1000);
    AlarmCamScan(nullptr);
  });
  // Camera 1 is served first; then the new request of port 3 appears.
  auto port3 = [] {
    for (const ListEntry& le : ListEntries())
      if (le.port == 3) return true;
    return false;
  };
  for (int i = 0; i < 10000 && !port3(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(port3());
  slot = 0;
  EXPECT_TRUE(GetEventForCamera(3, e, slot));
  ClearAlarmCamera(3);
  scan.join();
  EXPECT_EQ(image.ServedOf(1), 5);
}

// Reports and scans on two threads: however they interleave, the recording
// state stays consistent, and a report after the period has ended always
// starts a new one.
TEST_F(AlarmsTest, ReportsAndScansOnTwoThreadsKeepTheStateConsistent) {
  Input(1, "1", 1);
  Input(2, "2", 1);
  EnablePorts({1, 2});
  Start();
  FakeImageSide image;
  std::atomic<bool> done{false};
  std::thread scanner([&done] {
    while (!done) AlarmCamScan(nullptr);
  });
  for (int round = 0; round < 200; ++round) {
    plat::AdvanceTestClock(1001);
    MuxAlarmMsg(1 + round % 2, 1, nullptr);
    const uint16_t state = GetAlarmVideoState();
    const bool any = (GetAlarmConfig(1).Flags | GetAlarmConfig(2).Flags) & ALF_RECORDING;
    // An input that records implies the recording bit (a scan in between may
    // have ended both).
    if (any) {
      EXPECT_TRUE(state & AVS_RECORDING) << round;
    }
  }
  done = true;
  scanner.join();
  plat::AdvanceTestClock(5000);
  AlarmCamScan(nullptr);
  EXPECT_EQ(GetAlarmVideoState() & AVS_RECORDING, 0);
  MuxAlarmMsg(1, 1, nullptr);
  EXPECT_TRUE(GetAlarmVideoState() & AVS_RECORDING);
  EXPECT_TRUE(GetAlarmConfig(1).Flags & ALF_RECORDING);
}

// The whole road on the recording engine: an alarm report, the lobby scan
// thread's ticks asking for the alarm pictures, the image-control thread
// storing them as event pictures with their event map and minute list. The
// test clock moves 1 s per round (before the round's last picture, so the
// thread's end-of-period check sees it).
TEST(AlarmRecording, AlarmReportRecordsEventPicturesForTheDuration) {
  enginetest::EngineHarness h;
  plat::SetTestClock(enginetest::EpochMs(2004, 5, 3, 10, 15, 30, 70));
  plat::SetTestTicks(10'000'000);
  h.AddCamera(1, 1);
  h.AddCamera(2, 2);
  h.Ini("Alarms", "Ch 1 Enabled", "1");
  h.Ini("Alarms", "Ch 1 Active High", "1");
  h.Ini("Alarms", "Ch 1 Ports", "1,2");
  h.Ini("Alarms", "Ch 1 Duration", "2");
  ASSERT_TRUE(h.Start()) << h.error;
  ASSERT_TRUE(h.WarmUp(1));
  ASSERT_TRUE(h.WarmUp(2));

  auto alarmRequestOf = [](int port) {
    for (const ListEntry& e : ListEntries())
      if (e.type == kPictAlarm && e.port == port) return true;
    return false;
  };
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };

  MuxAlarmMsg(1, 1, nullptr);
  // Rounds at 1, 2 and 3 s after the report: the third finds the 2 s over.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(waitFor([&] { return alarmRequestOf(1); }));
    ASSERT_TRUE(h.StepPort(1));
    ASSERT_TRUE(waitFor([&] { return alarmRequestOf(2); }));
    plat::AdvanceTestClock(1000);
    ASSERT_TRUE(h.StepPort(2));
  }
  // The next tick finds no input recording and clears the alarm event flag.
  ASSERT_TRUE(waitFor([] { return !AlarmEventActive.load(); }));
  EXPECT_FALSE(alarmRequestOf(1));
  EXPECT_FALSE(alarmRequestOf(2));
  EXPECT_EQ(GetAlarmVideoState() & AVS_RECORDING, 0);

  // Camera 1 at 30.07, 31.07, 32.07 s; camera 2 one second later each.
  for (const char* name : {"1153007", "1153107", "1153207", "2153107", "2153207", "2153307"}) {
    const std::string pic = h.Read(std::string("D/IMG/E050304/10/") + name + ".PCX");
    ASSERT_GE(pic.size(), 2u) << name;
    EXPECT_EQ(pic.substr(0, 2), "\xFF\xD8") << name;
  }
  EXPECT_FALSE(h.Exists("D/IMG/E050304/10/1153307.PCX"));
  const std::string map = h.Read("D/IMG/E050304/TimeStamp.IDT");
  ASSERT_EQ(map.size(), 5768u);
  EXPECT_EQ(map.substr(8 + 240 * 10 + 4 * 15, 4), std::string("\x03\0\0\0", 4));
  const std::string minute = h.Read("D/IMG/E050304/1015.IDT");
  const std::string want = std::string("\x07\x1E\x01\0" "\x07\x1F\x02\0"
                                       "\x07\x1F\x01\0" "\x07\x20\x02\0"
                                       "\x07\x20\x01\0" "\x07\x21\x02\0", 24);
  EXPECT_EQ(minute, want);
  h.Stop();
  plat::ClearTestClock();
}

}  // namespace
