#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::SystemTime;

// Every test leaves the real clock and the process's time zone as it found them.
class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      hadTz_ = true;
      oldTz_ = tz;
    }
  }
  void TearDown() override {
    plat::ClearTestClock();
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

struct Fields {
  int year, month, day, hour, minute, second, ms, dayOfWeek;
};

void ExpectFields(const SystemTime& st, const Fields& f) {
  EXPECT_EQ(st.year, f.year);
  EXPECT_EQ(st.month, f.month);
  EXPECT_EQ(st.day, f.day);
  EXPECT_EQ(st.hour, f.hour);
  EXPECT_EQ(st.minute, f.minute);
  EXPECT_EQ(st.second, f.second);
  EXPECT_EQ(st.milliseconds, f.ms);
  EXPECT_EQ(st.dayOfWeek, f.dayOfWeek);
}

TEST_F(ClockTest, LocalAndUtcBreakDownUnderEasternTime) {
  UseZone("EST5EDT");
  struct Case {
    const char* what;
    int64_t epochMs;
    Fields utc;
    Fields local;
  };
  const Case cases[] = {
      // Saturday 15 January 2005, 17:30:45.123 UTC; winter, UTC-5.
      {"winter", 1105810245123, {2005, 1, 15, 17, 30, 45, 123, 6}, {2005, 1, 15, 12, 30, 45, 123, 6}},
      // Monday 4 July 2005, 16:00 UTC; summer time, UTC-4.
      {"summer", 1120492800000, {2005, 7, 4, 16, 0, 0, 0, 1}, {2005, 7, 4, 12, 0, 0, 0, 1}},
      // Tuesday 29 February 2000, 03:04:05.999 UTC is still Monday the 28th in New York.
      {"leap day", 951793445999, {2000, 2, 29, 3, 4, 5, 999, 2}, {2000, 2, 28, 22, 4, 5, 999, 1}},
      // The last millisecond before 1970: a Wednesday.
      {"before 1970", -1, {1969, 12, 31, 23, 59, 59, 999, 3}, {1969, 12, 31, 18, 59, 59, 999, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFields(plat::ToSystemTime(c.epochMs, false), c.utc);
    ExpectFields(plat::ToSystemTime(c.epochMs, true), c.local);
  }
}

TEST_F(ClockTest, LocalTimeFollowsAZoneChange) {
  plat::SetTestClock(1105810245123);  // 17:30:45 UTC
  UseZone("UTC0");
  EXPECT_EQ(plat::GetLocalTime().hour, 17);
  UseZone("EST5EDT");
  EXPECT_EQ(plat::GetLocalTime().hour, 12);
  EXPECT_EQ(plat::GetSystemTime().hour, 17);
}

// A zone file of one fixed offset, as the time-zone database writes it.
std::string FixedZoneFile(int32_t offsetSeconds) {
  std::string z = "TZif";
  z.append(16, '\0');  // version 1 and the unused bytes
  auto be32 = [&z](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<char>(v >> shift));
  };
  // ut and std indicators, leap seconds, transitions, types, abbreviation bytes
  for (uint32_t count : {0u, 0u, 0u, 0u, 1u, 4u}) be32(count);
  be32(static_cast<uint32_t>(offsetSeconds));
  z.push_back('\0');  // not daylight time
  z.push_back('\0');  // abbreviation at 0
  z.append("XST", 4);
  return z;
}

// The unit's zone file changed while the process runs (a technician sets
// the zone): local times follow it within a second. The child gets a mount
// namespace of its own and lays zone files over /etc/localtime there; the
// machine's zone is never touched.
TEST_F(ClockTest, LocalTimeFollowsAChangedZoneFileWithinASecond) {
  char folder[] = "/tmp/ovin-zone-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  auto write = [&folder](const char* name, int32_t offset) {
    const std::string path = std::string(folder) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    const std::string bytes = FixedZoneFile(offset);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  };
  const std::string utc = write("utc", 0);
  const std::string east = write("east", 9 * 3600);
  const std::string west = write("west", -3 * 3600);
  ASSERT_FALSE(utc.empty() || east.empty() || west.empty());

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    auto lay = [](const std::string& file) {
      return mount(file.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) == 0;
    };
    if (!lay(utc)) _exit(77);
    unsetenv("TZ");
    plat::SetTestClock(1105810245123);  // 17:30:45 UTC
    if (plat::GetLocalTime().hour != 17) _exit(1);
    if (!lay(east)) _exit(77);
    plat::AdvanceTestClock(1000);
    if (plat::GetLocalTime().hour != 2) _exit(2);  // nine hours east
    if (!lay(west)) _exit(77);
    plat::AdvanceTestClock(1000);
    if (plat::GetLocalTime().hour != 14) _exit(3);
    if (plat::GetSystemTime().hour != 17) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  for (const std::string& f : {utc, east, west}) std::remove(f.c_str());
  rmdir(folder);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own for the child";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: first zone, 2: zone east, 3: zone west, 4: UTC";
}

TEST_F(ClockTest, TestClockSetsAndAdvancesBothReadings) {
  UseZone("EST5EDT");
  plat::SetTestClock(1105810245123);
  plat::SetTestTicks(5000);
  EXPECT_EQ(plat::NowEpochMs(), 1105810245123);
  EXPECT_EQ(plat::GetTickCount64(), 5000u);
  ExpectFields(plat::GetSystemTime(), {2005, 1, 15, 17, 30, 45, 123, 6});
  ExpectFields(plat::GetLocalTime(), {2005, 1, 15, 12, 30, 45, 123, 6});

  // Seven hours less 123 ms on: past midnight UTC, into Sunday.
  plat::AdvanceTestClock(7 * 3600 * 1000 - 123);
  EXPECT_EQ(plat::GetTickCount64(), 5000u + 7 * 3600 * 1000 - 123);
  ExpectFields(plat::GetSystemTime(), {2005, 1, 16, 0, 30, 45, 0, 0});
  ExpectFields(plat::GetLocalTime(), {2005, 1, 15, 19, 30, 45, 0, 6});
}

TEST_F(ClockTest, SettingOneReadingFreezesTheOther) {
  plat::SetTestClock(1000);
  const uint64_t ticks = plat::GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(plat::GetTickCount64(), ticks);
  plat::AdvanceTestClock(250);
  EXPECT_EQ(plat::GetTickCount64(), ticks + 250);
  EXPECT_EQ(plat::NowEpochMs(), 1250);
}

TEST_F(ClockTest, TickCountWrapsAtThirtyTwoBits) {
  plat::SetTestTicks(0xFFFFFFFFull - 10);
  EXPECT_EQ(plat::GetTickCount(), 0xFFFFFFFFu - 10);
  plat::AdvanceTestClock(20);
  EXPECT_EQ(plat::GetTickCount64(), 0x100000009ull);
  EXPECT_EQ(plat::GetTickCount(), 9u);
  // Elapsed time across the wrap, as unsigned 32-bit arithmetic gives it.
  EXPECT_EQ(plat::GetTickCount() - (0xFFFFFFFFu - 10), 20u);
}

TEST_F(ClockTest, ClearReturnsToTheRealClocks) {
  plat::SetTestClock(0);
  plat::SetTestTicks(0);
  plat::ClearTestClock();
  const int64_t real = static_cast<int64_t>(std::time(nullptr)) * 1000;
  EXPECT_NEAR(static_cast<double>(plat::NowEpochMs()), static_cast<double>(real), 60000.0);
  const uint64_t t1 = plat::GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint64_t t2 = plat::GetTickCount64();
  EXPECT_GT(t1, 0u);
  EXPECT_GE(t2, t1 + 20);
}

TEST_F(ClockTest, ConcurrentAdvancesAllCount) {
  constexpr int kThreads = 4;
  constexpr int kSteps = 1000;
  plat::SetTestClock(0);
  plat::SetTestTicks(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([] {
      for (int s = 0; s < kSteps; ++s) {
        plat::AdvanceTestClock(1);
        (void)plat::NowEpochMs();
        (void)plat::GetTickCount();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(plat::NowEpochMs(), kThreads * kSteps);
  EXPECT_EQ(plat::GetTickCount64(), static_cast<uint64_t>(kThreads * kSteps));
}

}  // namespace
