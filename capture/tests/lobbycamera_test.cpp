// The lobby table, the scan thread's start and stop, the weekly schedule and
// the per-port video-good bits.
#include "capture/lobbycamera.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace {

using testsupport::EpochMs;

void ClearImageList() {
  std::lock_guard<std::mutex> lock(csImageList);
  for (ImageAction& e : ImageList) e = ImageAction{};
}

std::vector<ImageAction> Entries(int type) {
  std::vector<ImageAction> out;
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used && e.cType == type) out.push_back(e);
  return out;
}

// Waits (bounded) until the list holds n requests of the type.
bool WaitForEntries(int type, size_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (Entries(type).size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class LobbyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plat::MakeDirectories(site_.Host("C/IMG")));
    setenv("TZ", "UTC0", 1);
    tzset();
    ShutDownInProcess = false;
    SyncStart.Close();
    ClearImageList();
    for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    LogAppError(std::string("test ") + info->name(), 7);
  }

  void TearDown() override {
    CloseLobbyCameras();
    CloseAlarms();
    SyncStart.Close();
    ClearImageList();
    for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
    plat::ClearTestClock();
  }

  void Ini(const std::string& section, const std::string& key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key.c_str(), value.c_str(), "REDURE.INI"));
  }
  void LobbyOn(int camera, int port) {
    Ini("OvinBank", "Lobby Camera " + std::to_string(camera), std::to_string(port));
    Ini("OvinBank", "Lobby Camera " + std::to_string(camera) + " On", "yes");
    VideoPort[port - 1].Enabled = true;
  }
  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  testsupport::TempSiteRoot site_;
};

TEST_F(LobbyTest, ReadsTheLobbyTable) {
  Ini("OvinBank", "Lobby Camera 9", "4");
  Ini("OvinBank", "Lobby Camera 2 On", "YES");
  Ini("OvinBank", "Lobby Camera 3 On", "Yes");
  Ini("OvinBank", "Lobby Camera 4 On", "NO");
  Ini("OvinBank", "Lobby Camera 5 On", "1");  // only YES switches it on
  Ini("OvinBank", "Lobby Camera 6 Period Day", "30");
  ASSERT_TRUE(InitLobbyCameras(nullptr));

  EXPECT_EQ(CameraEbl.load(), (1u << 1) | (1u << 2));
  const struct {
    int camera;
    int port;
  } lobCam[] = {{1, 1}, {9, 4}, {32, 32}, {4, 4}, {0, 0}, {33, 0}, {-1, 0}};
  for (const auto& c : lobCam) EXPECT_EQ(LobCam(c.camera), c.port) << c.camera;

  // Camera 4 and camera 9 both on port 4: the lower number.
  EXPECT_EQ(PortToCamNbr(4), 4);
  EXPECT_EQ(PortToCamNbr(9), 0);  // camera 9 moved to port 4, none else names 9
  EXPECT_EQ(PortToCamNbr(1), 1);
  EXPECT_EQ(PortToCamNbr(33), 0);

  const LobbyCameraDef six = GetLobbyCamera(6);
  EXPECT_EQ(six.Timer, 7);
  EXPECT_EQ(six.DelayDay, 30);
  EXPECT_EQ(six.DelayNight, 120);
  EXPECT_EQ(six.Port, 6);

  // After the close the table is gone.
  EXPECT_TRUE(CloseLobbyCameras());
  EXPECT_EQ(LobCam(1), 0);
  EXPECT_EQ(PortToCamNbr(4), 0);
}

// The scan thread posts nothing before the start barrier, then one permanent
// lobby request per camera that is on, with the camera's port and number.
TEST_F(LobbyTest, StartPostsOnePermanentRequestPerLobbyCamera) {
  LobbyOn(2, 2);
  LobbyOn(5, 5);
  LobbyOn(7, 12);
  VideoPort[0].Enabled = true;  // camera 1 has video but lobby recording off
  ASSERT_TRUE(InitLobbyCameras(nullptr));
  EXPECT_TRUE(Entries(kPictLobby).empty());
  SyncStart.Open();
  ASSERT_TRUE(WaitForEntries(kPictLobby, 3));
  EXPECT_TRUE(CloseLobbyCameras());

  const std::vector<ImageAction> lobby = Entries(kPictLobby);
  ASSERT_EQ(lobby.size(), 3u);  // and no more once the thread has ended
  const struct {
    int port;
    uint32_t camera;
  } want[] = {{2, 2}, {5, 5}, {12, 7}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lobby[i].iChannel, want[i].port);
    EXPECT_EQ(lobby[i].lTeller, want[i].camera);
    EXPECT_EQ(lobby[i].iCount, -1);
    EXPECT_EQ(lobby[i].lBranch, 0u);
    EXPECT_EQ(lobby[i].pInfo, nullptr);
  }
}

// With the list nearly full, the lobby requests that find no room are logged
// once each and not tried again.
TEST_F(LobbyTest, ARefusedLobbyRequestIsLoggedAndLost) {
  LobbyOn(2, 2);
  LobbyOn(5, 5);
  LobbyOn(7, 7);
  for (int i = 0; i < kImageListSize - 1; ++i)
    ASSERT_TRUE(ReqPicture(2, kPictTransaction, 0, 0, 0, 0, nullptr, 1));
  ASSERT_TRUE(InitLobbyCameras(nullptr));
  SyncStart.Open();
  ASSERT_TRUE(WaitForEntries(kPictLobby, 1));
  // The three requests are posted one after the other before the first tick.
  for (int i = 0; i < 20000 && Log().find("Lobby Cam 7") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(CloseLobbyCameras());
  const std::vector<ImageAction> lobby = Entries(kPictLobby);
  ASSERT_EQ(lobby.size(), 1u);
  EXPECT_EQ(lobby[0].lTeller, 2u);
  const std::string log = Log();
  EXPECT_NE(log.find("  Error: Image List Full. Lobby Cam 5 Request Lost.\r\n"), std::string::npos);
  EXPECT_NE(log.find("  Error: Image List Full. Lobby Cam 7 Request Lost.\r\n"), std::string::npos);
  EXPECT_EQ(log.find("Lobby Cam 2 Request Lost"), std::string::npos);
}

TEST_F(LobbyTest, ALobbyEntryOutsideThePortsIsRefusedAtLoad) {
  for (const char* port : {"-5", "0", "33"}) {
    SCOPED_TRACE(port);
    Ini("OvinBank", "Lobby Camera 1", port);
    Ini("OvinBank", "Lobby Camera 1 On", "YES");
    LobbyOn(2, 2);
    ASSERT_TRUE(InitLobbyCameras(nullptr));
    EXPECT_EQ(CameraEbl.load(), 1u << 1);
    EXPECT_EQ(LobCam(1), 1);
    SyncStart.Open();
    ASSERT_TRUE(WaitForEntries(kPictLobby, 1));
    EXPECT_TRUE(CloseLobbyCameras());
    SyncStart.Close();
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("Lobby Camera 1 Refused: Port ") + port + " Is Not 1..32"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Lobby Cam 1 Request Lost"), std::string::npos);
  }
}

// A stop wakes the thread from each of its waits: the close then ends within
// its grace period, which the result tells.
TEST_F(LobbyTest, StopWakesTheThreadAtTheStartBarrier) {
  ASSERT_TRUE(InitLobbyCameras(nullptr));
  EXPECT_TRUE(CloseLobbyCameras());
  // And it can be started again.
  ASSERT_TRUE(InitLobbyCameras(nullptr));
  EXPECT_TRUE(CloseLobbyCameras());
}

// The thread's tick runs the alarm scan; its wait for an alarm picture that
// never comes (2 s, longer than the close's grace) is cut short by the stop.
TEST_F(LobbyTest, StopWakesTheThreadWaitingForAnAlarmPicture) {
  plat::SetTestTicks(100000);
  Ini("Alarms", "Ch 1 Enabled", "1");
  Ini("Alarms", "Ch 1 Active High", "1");
  Ini("Alarms", "Ch 1 Ports", "3");
  VideoPort[2].Enabled = true;
  InitAlarms(nullptr);
  ASSERT_TRUE(InitLobbyCameras(nullptr));
  MuxAlarmMsg(1, 1, nullptr);
  SyncStart.Open();
  ASSERT_TRUE(WaitForEntries(kPictAlarm, 1));  // posted by the thread's first tick
  static_assert(kAlarmPictureWaitMs > kLobbyScanGraceMs);
  EXPECT_TRUE(CloseLobbyCameras());
  const std::vector<ImageAction> alarm = Entries(kPictAlarm);
  ASSERT_EQ(alarm.size(), 1u);
  EXPECT_EQ(alarm[0].iChannel, 3);
  EXPECT_EQ(alarm[0].lTeller, 3u);
}

TEST(Schedule, KeysAreWeekdayAndHour) {
  const struct {
    int day, hour;
    const char* key;
  } cases[] = {{0, 0, "SUN0"}, {1, 9, "MON9"},  {2, 10, "TUE10"}, {3, 15, "WED15"},
               {4, 12, "THU12"}, {5, 1, "FRI1"}, {6, 23, "SAT23"}};
  for (const auto& c : cases) EXPECT_EQ(SchedKey(c.day, c.hour), c.key);
}

// 5 September 2005 was a Monday.
TEST_F(LobbyTest, ScheduleByHourOfTheWeek) {
  const struct {
    const char* name;
    bool enabled;
    std::vector<std::string> on;  // keys set to 1
    int day, hour, min, sec, ms;  // a date in September 2005
    bool want;
  } cases[] = {
      {"schedule off: always on", false, {}, 5, 3, 0, 0, 0, true},
      {"Monday 09:30 with MON9", true, {"MON9"}, 5, 9, 30, 0, 0, true},
      {"first instant of the hour", true, {"MON9"}, 5, 9, 0, 0, 0, true},
      {"last instant of the hour", true, {"MON9"}, 5, 9, 59, 59, 999, true},
      {"the hour after", true, {"MON9"}, 5, 10, 0, 0, 0, false},
      {"the hour after with MON10", true, {"MON9", "MON10"}, 5, 10, 0, 0, 0, true},
      {"the hour before", true, {"MON9"}, 5, 8, 59, 59, 999, false},
      {"Sunday 09:30", true, {"MON9"}, 4, 9, 30, 0, 0, false},
      {"Saturday 23:59", true, {"SAT23"}, 10, 23, 59, 0, 0, true},
      {"Sunday midnight", true, {"SUN0"}, 11, 0, 0, 0, 0, true},
      {"keys in any case", true, {"wed14"}, 7, 14, 5, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WritePrivateProfileString("Schedule", nullptr, nullptr, "REDURE.INI");  // a fresh section
    Ini("Schedule", "Enabled", c.enabled ? "1" : "0");
    for (const std::string& key : c.on) Ini("Schedule", key, "1");
    Ini("Schedule", "MON11", "0");  // a key set to 0 is off
    plat::SetTestClock(EpochMs(2005, 9, c.day, c.hour, c.min, c.sec, c.ms));
    EXPECT_EQ(SchedOnTime(), c.want);
  }
}

// Every hour of the week on, then every hour off.
TEST_F(LobbyTest, ScheduleWholeWeek) {
  for (int value : {1, 0}) {
    Ini("Schedule", "Enabled", "1");
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h) Ini("Schedule", SchedKey(d, h), std::to_string(value));
    for (int d = 0; d < 7; ++d) {
      for (int h = 0; h < 24; ++h) {
        // 4 September 2005 was a Sunday.
        plat::SetTestClock(EpochMs(2005, 9, 4 + d, h, 30, 0, 0));
        ASSERT_EQ(plat::GetLocalTime().dayOfWeek, d);
        EXPECT_EQ(SchedOnTime(), value == 1) << SchedKey(d, h);
      }
    }
  }
}

TEST(VideoStatusBits, ChangedOnlyWhenTheBitMoves) {
  VideoStatus = 0;
  const struct {
    int port;
    bool good;
    bool changed;
    uint32_t after;
  } steps[] = {
      {3, true, true, 1u << 2},
      {3, true, false, 1u << 2},
      {3, false, true, 0},
      {3, false, false, 0},
      {32, true, true, 1u << 31},
      {40, false, true, 0},      // held to port 32
      {0, true, true, 1u},       // held to port 1
      {1, true, false, 1u},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(VideoStatusChanged(s.port, s.good), s.changed) << s.port << " " << s.good;
    EXPECT_EQ(VideoStatus.load(), s.after) << s.port << " " << s.good;
  }
  VideoStatus = 0;
}

}  // namespace
