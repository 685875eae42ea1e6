// Tests of the status monitor: verdicts, the status word and its relays, the
// hourly pass, the status file and the video-problem decision.
#include "runtime/statusmon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/hostflags.h"
#include "common/lefields.h"
#include "platform/clock.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/alertmsgs_testing.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/syssentinel_testing.h"
#include "runtime/tests/relay_peer.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"
#include "testsupport/text_count.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EpochMs;

// --- Fakes of the engine hooks ---

std::mutex gMu;
std::vector<std::string> gSent;  // "RO 1": command and channel
std::atomic<uint32_t> gVideo{0};
int gNoCameraPort = 0;  // a port without a camera

bool FakeSend(std::string_view command, int number) {
  std::lock_guard<std::mutex> lk(gMu);
  gSent.push_back(std::string(command) + " " + std::to_string(number));
  return true;
}
// Relays 1..3 on channels 1, 2 and 17; relay 4 has none.
int FakeChannel(int relay) { return relay == 1 ? 1 : relay == 2 ? 2 : relay == 3 ? 17 : 0; }
int FakeCamera(int port) { return port >= 1 && port <= 32 && port != gNoCameraPort ? port : 0; }
bool FakeVideoChanged(int port, bool good) {
  const uint32_t bit = 1u << (port - 1);
  if (good) return (gVideo.fetch_or(bit) & bit) == 0;
  return (gVideo.fetch_and(~bit) & bit) != 0;
}

std::vector<std::string> TakeSent() {
  std::lock_guard<std::mutex> lk(gMu);
  return std::exchange(gSent, {});
}

constexpr int64_t kStart = 1125558000000;  // 2005-09-01 07:00:00 UTC, a Thursday

class StatusMonTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.Host("C/IMG"));
    fs::create_directories(site_.Host("C/BankOVIN_NT"));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    plat::SetTestClock(kStart);
    plat::SetTestTicks(1000000);
    SetMuxHooks({FakeSend, FakeChannel, nullptr, nullptr});
    SetCameraHooks({FakeCamera, FakeVideoChanged});
    SetSysSentinelForTesting({[this](HWND, int reason) {
      std::lock_guard<std::mutex> lk(gMu);
      restarts_.push_back(plat::GetTickCount64());
      reasons_.push_back(reason);
    }});
    StartUpTimeActive = false;
    SystemStatus = 0;
    gVideo = 0;
    gNoCameraPort = 0;
    UpdateStatus(nullptr, kStatusAllocate, 0);
    LogVideoProblem(nullptr, -1, false);
    TakeSent();
  }
  void TearDown() override {
    LogVideoProblem(nullptr, -2, false);
    UpdateStatus(nullptr, kStatusFree, 0);
    SendAlert(3, "", 0, 0, nullptr);
    SetMuxHooks({});
    SetCameraHooks({});
    SetSysSentinelForTesting({});
    SetAlertObserverForTesting({});
    SystemStatus = 0;
    plat::ClearTestClock();
  }
  static void SetIni(const char* section, const std::string& key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key.c_str(), value, "REDURE.INI"));
  }
  static void Pictures(int port, bool good, int n) {
    for (int i = 0; i < n; ++i) UpdateStatus(nullptr, good ? kStatusGoodPicture : kStatusBadPicture, port);
  }
  static bool CameraGood(int camera) {
    CameraStats c;
    return GetCamStatus(&c, camera) && (c.Status & 1);
  }
  // One second of the lobby thread, after moving the clocks on by ms.
  static void TickAfter(int64_t ms) {
    plat::AdvanceTestClock(ms);
    UpdateStatus(nullptr, kStatusTick, 0);
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  std::vector<int> Reasons() {
    std::lock_guard<std::mutex> lk(gMu);
    return reasons_;
  }

  testsupport::TempSiteRoot site_;
  testsupport::ScopedTz tz_{"UTC0"};
  std::vector<uint64_t> restarts_;
  std::vector<int> reasons_;
};

TEST_F(StatusMonTest, VerdictsOfGoodAndBadPictures) {
  Pictures(1, true, 6);
  EXPECT_FALSE(CameraGood(1));
  Pictures(1, true, 1);
  EXPECT_TRUE(CameraGood(1));
  EXPECT_EQ(CameraStatusStr(), "FFFFFFFE");
  Pictures(1, false, 3);
  EXPECT_TRUE(CameraGood(1));
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(SystemStatus.load(), 0);
  // The 4th bad picture: bad, video lost, "RO" to relays 1..3 (4 has no channel).
  Pictures(1, false, 1);
  EXPECT_FALSE(CameraGood(1));
  EXPECT_EQ(SystemStatus.load(), kStatusVideoLost);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RO 1", "RO 2", "RO 17"}));
  // Every further bad picture commands the relays again.
  Pictures(1, false, 1);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RO 1", "RO 2", "RO 17"}));
  CameraStats c;
  ASSERT_TRUE(GetCamStatus(&c, 1));
  EXPECT_EQ(c.GoodPics, 7);
  EXPECT_EQ(c.BadPics, 5);
  EXPECT_EQ(c.ConsecBad, 3);
  EXPECT_EQ(c.ConsecGood, 0);
  EXPECT_EQ(c.Last, kStart / 1000);

  // Nothing counts in the start-up period, nor for a port without a camera.
  ClearStatusFlag(kStatusAllBits);
  TakeSent();
  StartUpTimeActive = true;
  Pictures(2, true, 7);
  Pictures(1, false, 4);
  StartUpTimeActive = false;
  gNoCameraPort = 3;
  Pictures(3, true, 7);
  EXPECT_FALSE(CameraGood(2));
  EXPECT_FALSE(CameraGood(3));
  ASSERT_TRUE(GetCamStatus(&c, 2));
  EXPECT_EQ(c.GoodPics, 0);
  EXPECT_TRUE(TakeSent().empty());
  // Ports and cameras out of range.
  Pictures(0, false, 10);
  Pictures(99, false, 10);
  EXPECT_FALSE(GetCamStatus(&c, 0));
  EXPECT_FALSE(GetCamStatus(&c, 33));
}

TEST_F(StatusMonTest, RelaysFollowTheirMasksAndSwitches) {
  SetIni("Alarms", "Alarm Output Mask 1", "4");
  SetIni("Alarms", "Alarm Relay Enabled 3", "0");
  SetStatusFlag(kStatusLowLight);  // low light alone: not relay 1
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"RO 2"});
  SetStatusFlag(kStatusAlarmInput);  // an alarm input: relay 1 too
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RO 1", "RO 2"}));
  EXPECT_EQ(SystemStatusStr(), "000C");
  ClearStatusFlag(kStatusAllBits);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RF 1", "RF 2"}));
  EXPECT_EQ(SystemStatusStr(), "0000");
  // A clear that leaves a bit of relay 2's mask: no "RF" for it.
  SetIni("Alarms", "Alarm Output Mask 2", "8");
  SetStatusFlag(kStatusAlarmInput | kStatusLowLight);
  TakeSent();
  ClearStatusFlag(kStatusAlarmInput);
  EXPECT_EQ(TakeSent(), std::vector<std::string>{"RF 1"});
  // Without multiplexers nothing goes out, and the word still changes.
  SetMuxHooks({});
  SetStatusFlag(kStatusStorageError);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(SystemStatusStr(), "0009");
}

TEST_F(StatusMonTest, UnitCountsAndLogins) {
  for (int unit : {0, 39, -1, 1, 38, 38}) UpdateStatus(nullptr, kStatusUnitData, unit);
  SetIni("OvinBank", "Last Monitored Video", "0");
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  const std::string file = site_.ReadFile("C/BankOVIN_NT/STATUSLOG.DAT");
  ASSERT_EQ(file.size(), 152u + 38 * 8 + 10);
  EXPECT_EQ(lefield::GetI32(file, 152), 1);             // unit 1
  EXPECT_EQ(lefield::GetI32(file, 152 + 37 * 8), 2);    // unit 38
  EXPECT_EQ(lefield::GetI32(file, 152 + 8), 0);         // unit 2
}

TEST_F(StatusMonTest, HourlyReportReachesTheLink) {
  relaytest::RelayPeer peer(site_, "C/BankOVIN_NT");
  peer.Install("mode=serve\n");
  SetIni("Alarms", "System Report to LAN", "1");
  SetIni("Alarms", "Report LAN Addr", "10.1.2.3");
  SetIni("Status Report", "Report Hours", "1");
  SendAlert(1, "", 0, 0, nullptr);
  // The pass is an hour after the tables were made, on the tick count.
  Pictures(1, true, 7);
  UpdateStatus(nullptr, kStatusTick, 0);
  TickAfter(3599999);
  UpdateStatus(nullptr, kStatusTick, 0);
  EXPECT_TRUE(peer.Messages().empty());
  EXPECT_TRUE(CameraGood(1));
  TickAfter(1);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return peer.Messages().size() == 1; }, 10000));
  EXPECT_EQ(peer.Messages()[0], "4,2,1,38,OVIN HVX V11.06.4,FFFFFFFE,0000\n\r");
  // The report resets the counters: every camera is bad, and the relays go off.
  EXPECT_FALSE(CameraGood(1));
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RF 1", "RF 2", "RF 17"}));
  // The report is not in the alert list.
  EXPECT_TRUE(ReadAlertList().empty());
  // The next one comes an hour later, not before.
  TickAfter(3599000);
  TickAfter(999);
  EXPECT_EQ(peer.Messages().size(), 1u);
  TickAfter(1);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return peer.Messages().size() == 2; }, 10000));
}

TEST_F(StatusMonTest, NoContactRebootOnlyInHourTwo) {
  SetIni("Status Report", "No Contact Auto Restart Hours", "24");
  // A wall clock moved 30 hours ahead (as the link may set it) forces nothing.
  plat::SetTestClock(kStart + 30 * 3600000LL);
  UpdateStatus(nullptr, kStatusTick, 0);
  plat::SetTestClock(kStart);
  // Hourly passes from 07:00 on: 24 hours later (07:00 the next day) the
  // reboot is due, and it is asked in the next hour 2.
  for (int h = 1; h <= 24; ++h) TickAfter(3600000);
  EXPECT_TRUE(Reasons().empty());
  for (int h = 25; h <= 42; ++h) TickAfter(3600000);  // up to 01:00
  EXPECT_TRUE(Reasons().empty());
  TickAfter(3600000);  // 02:00
  EXPECT_EQ(Reasons(), std::vector<int>{2});
  // Asked again at most every ten minutes while it has not happened.
  TickAfter(1000);
  TickAfter(5 * 60000);
  EXPECT_EQ(Reasons().size(), 1u);
  TickAfter(5 * 60000);
  EXPECT_EQ(Reasons().size(), 2u);
  TickAfter(3600000);  // 03:10
  EXPECT_EQ(Reasons().size(), 2u);
}

TEST_F(StatusMonTest, ALoginPostponesTheNoContactReboot) {
  SetIni("Status Report", "No Contact Auto Restart Hours", "24");
  for (int h = 1; h <= 23; ++h) TickAfter(3600000);
  UpdateStatus(nullptr, kStatusLoginAccepted, 0);
  for (int h = 24; h <= 43; ++h) TickAfter(3600000);  // through 02:00 of the next day
  EXPECT_TRUE(Reasons().empty());
  for (int h = 44; h <= 67; ++h) TickAfter(3600000);  // 02:00 a day later
  EXPECT_EQ(Reasons(), std::vector<int>{2});
}

// --- The status file ---

std::string Header(int cams, int units, const std::string& name, const std::string& sn) {
  std::string h(152, '\0');
  lefield::PutI32(h, 0, 2);
  lefield::PutI32(h, 4, cams);
  lefield::PutI32(h, 8, units);
  h.replace(12, name.size(), name);
  h.replace(92, sn.size(), sn);
  h.replace(112, 17, "OVIN HVX V11.06.4");
  return h;
}

std::string Camera(char verdict, int good, int bad, int32_t last) {
  std::string r(93, '\0');
  r[0] = verdict;
  lefield::PutI32(r, 1, good);
  lefield::PutI32(r, 5, bad);
  lefield::PutI32(r, 9, last);
  return r;
}

std::string TextStat(int entries, int size, int flags, int param1) {
  std::string r(10, '\0');
  lefield::PutU16(r, 0, static_cast<uint16_t>(entries));
  lefield::PutU16(r, 2, static_cast<uint16_t>(size));
  lefield::PutU16(r, 4, static_cast<uint16_t>(flags));
  lefield::PutU16(r, 8, static_cast<uint16_t>(param1));
  return r;
}

TEST_F(StatusMonTest, StatusFileBytes) {
  site_.WriteFile("serial", "SN-4711  \n");
  site_.WriteFile("host.ini", "[System]\nSerial Number File=" + site_.Host("serial") + "\n");
  SetIni("OvinBank", "Last Monitored Video", "2");
  SetIni("OvinBank", "Last Monitored Data", "1");
  SetIni("OvinBank", "Bank Name", "First Branch");
  const int32_t t0 = static_cast<int32_t>(kStart / 1000);
  Pictures(1, true, 7);
  plat::AdvanceTestClock(5000);
  Pictures(2, true, 2);
  Pictures(2, false, 1);
  UpdateStatus(nullptr, kStatusUnitData, 1);
  SetStatusFlag(kStatusAlarmInput);
  TakeSent();

  const std::string unit1 = [&] {
    std::string u(8, '\0');
    lefield::PutI32(u, 0, 1);
    lefield::PutI32(u, 4, t0 + 5);
    return u;
  }();
  const std::string expectedBody = Header(2, 1, "First Branch", "SN-4711") +
                                   Camera('A', 7, 0, t0) + Camera('B', 2, 1, t0 + 5) + unit1;
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  // No alerts: the trailer carries the status word.
  EXPECT_EQ(site_.ReadFile("C/BankOVIN_NT/STATUSLOG.DAT"), expectedBody + TextStat(0, 0, 1, 0x04));
  // Written: the bits are cleared, the relays go off.
  EXPECT_EQ(SystemStatus.load(), 0);
  EXPECT_EQ(TakeSent(), (std::vector<std::string>{"RF 1", "RF 2", "RF 17"}));

  PostAlertLog("Thur Sept 1 07:00:05 2005, Disk trouble,0004");
  PostAlertLog("second");
  SetStatusFlag(kStatusLowLight);
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  const std::string first = "Thur Sept 1 07:00:05 2005, Disk trouble,0004";
  EXPECT_EQ(site_.ReadFile("C/BankOVIN_NT/STATUSLOG.DAT"),
            expectedBody + TextStat(1, static_cast<int>(first.size()), 2, 0x08) + first +
                TextStat(2, 6, 2, 0) + "second" + TextStat(2, 0, 1, 0));
  EXPECT_FALSE(fs::exists(site_.Host("C/BankOVIN_NT/STATUSLOG.DAT.tmp")));
}

TEST_F(StatusMonTest, StatusFileCountsAndFailures) {
  // 40 cameras and 50 units are held to the tables' 32 and 38; no serial: "?".
  site_.WriteFile("host.ini", "[System]\nSerial Number File=" + site_.Host("none") + "\n");
  SetIni("OvinBank", "Last Monitored Video", "40");
  SetIni("OvinBank", "Last Monitored Data", "50");
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  std::string file = site_.ReadFile("C/BankOVIN_NT/STATUSLOG.DAT");
  ASSERT_EQ(file.size(), 152u + 32 * 93 + 38 * 8 + 10);
  EXPECT_EQ(lefield::GetI32(file, 4), 32);
  EXPECT_EQ(lefield::GetI32(file, 8), 38);
  EXPECT_EQ(file.substr(92, 2), std::string("?\0", 2));
  EXPECT_EQ(file.substr(12, 8), std::string("Unknown\0", 8));
  // Negative counts write no records.
  SetIni("OvinBank", "Last Monitored Video", "-3");
  SetIni("OvinBank", "Last Monitored Data", "-1");
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  file = site_.ReadFile("C/BankOVIN_NT/STATUSLOG.DAT");
  EXPECT_EQ(file.size(), 152u + 10);
  EXPECT_EQ(lefield::GetI32(file, 4), 0);

  // A status file that cannot be written leaves the bits for the viewer.
  fs::remove(site_.Host("C/BankOVIN_NT/STATUSLOG.DAT"));
  fs::create_directories(site_.Host("C/BankOVIN_NT/STATUSLOG.DAT/x"));
  SetStatusFlag(kStatusStorageError);
  TakeSent();
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  EXPECT_EQ(SystemStatus.load(), kStatusStorageError);
  EXPECT_TRUE(TakeSent().empty());

  // No tables: no file, GetCamStatus false, every camera bad.
  UpdateStatus(nullptr, kStatusFree, 0);
  fs::remove_all(site_.Host("C/BankOVIN_NT/STATUSLOG.DAT"));
  UpdateStatus(nullptr, kStatusWriteFile, 0);
  EXPECT_FALSE(fs::exists(site_.Host("C/BankOVIN_NT/STATUSLOG.DAT")));
  CameraStats c;
  EXPECT_FALSE(GetCamStatus(&c, 1));
  EXPECT_EQ(CameraStatusStr(), "FFFFFFFF");
}

// --- Video problems ---

// One picture as image control handles it: counted, then asked about.
bool Picture(int port, bool good) {
  UpdateStatus(nullptr, good ? kStatusGoodPicture : kStatusBadPicture, port);
  return LogVideoProblem(nullptr, port, good);
}

TEST_F(StatusMonTest, FlickeringCameraLogsLittle) {
  int reports = 0;
  std::vector<int> reportedAt;
  int picture = 0;
  // 150 rounds of 7 good and 4 bad pictures: 300 changes, 300 verdicts.
  // Each round changes twice, at its first good and its first bad picture,
  // so the 250th change is the first bad picture of round 124.
  bool unstableBefore250 = false;
  for (int round = 0; round < 150; ++round) {
    for (int i = 0; i < 7; ++i, ++picture)
      if (Picture(1, true)) ++reports, reportedAt.push_back(picture);
    if (round == 124) unstableBefore250 = Log().find("Video Unstable") != std::string::npos;
    for (int i = 0; i < 4; ++i, ++picture) {
      if (Picture(1, false)) ++reports, reportedAt.push_back(picture);
      if (round == 124 && i == 0) {
        EXPECT_FALSE(unstableBefore250);
        EXPECT_NE(Log().find("Video Unstable on Port 01"), std::string::npos);
      }
    }
  }
  // The first good verdict (7th picture), the first bad one (11th), the next
  // good one (18th); the 4th report is held back with one line.
  EXPECT_EQ(reportedAt, (std::vector<int>{6, 10, 17}));
  const std::string log = Log();
  auto count = [&](const std::string& what) { return testsupport::CountOf(log, what); };
  EXPECT_EQ(count("  Urgent Error: Video Errors for Port 01 halted for today"), 1u);
  EXPECT_EQ(count("  Urgent Error: Video Unstable on Port 01"), 1u);

  // A new day resets the counts, not the flags: the last (held back) report
  // was a problem, so the next good verdict is reported, and a further good
  // picture is not.
  plat::AdvanceTestClock(24LL * 3600000);
  std::vector<int> nextDay;
  for (int i = 0; i < 10; ++i)
    if (Picture(1, true)) nextDay.push_back(i);
  EXPECT_EQ(nextDay, std::vector<int>{6});
}

TEST_F(StatusMonTest, FirstVerdictAfterStartIsReportedOnce) {
  std::vector<int> good, bad;
  for (int i = 0; i < 10; ++i)
    if (Picture(2, true)) good.push_back(i);
  EXPECT_EQ(good, std::vector<int>{6});
  // Every verdict is bad after the start: the first bad picture is reported.
  for (int i = 0; i < 10; ++i)
    if (Picture(5, false)) bad.push_back(i);
  EXPECT_EQ(bad, std::vector<int>{0});
  // A port without a camera, and the start-up period: never.
  gNoCameraPort = 7;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Picture(7, false));
  StartUpTimeActive = true;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Picture(9, false));
  StartUpTimeActive = false;
  // Without the table: never.
  LogVideoProblem(nullptr, -2, false);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(Picture(11, false));
}

// --- Threads ---

TEST_F(StatusMonTest, ThreadsCountReadSetAndWrite) {
  SetIni("Status Report", "Report Hours", "1");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // image control
    for (int i = 0; !stop; ++i) {
      const int port = 1 + i % 4;
      const bool good = (i / 4) % 16 < 12;
      UpdateStatus(nullptr, good ? kStatusGoodPicture : kStatusBadPicture, port);
      LogVideoProblem(nullptr, port, good);
    }
  });
  threads.emplace_back([&] {  // lobby thread
    while (!stop) TickAfter(60000);
  });
  threads.emplace_back([&] {  // link threads
    CameraStats c;
    while (!stop) {
      GetCamStatus(&c, 1);
      CameraStatusStr();
      UpdateStatus(nullptr, kStatusWriteFile, 0);
    }
  });
  for (uint16_t bit : {kStatusStorageError, kStatusMuxReplyTimeout, kStatusAlarmInput}) {
    threads.emplace_back([&, bit] {
      while (!stop) SetStatusFlag(bit);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (std::thread& t : threads) t.join();
  // The relays' last commands agree with the word.
  SetStatusFlag(0);
  const std::vector<std::string> sent = TakeSent();
  ASSERT_GE(sent.size(), 3u);
  const bool on = SystemStatus.load() != 0;
  for (size_t i = sent.size() - 3; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].substr(0, 2), on ? "RO" : "RF") << sent[i];
}

}  // namespace
