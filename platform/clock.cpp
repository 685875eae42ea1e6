#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace plat {

namespace {

// The test clock. Readers only load atomics; the setters take gTestMu so that
// two of them at once cannot undo each other. Values are stored before the
// flag is raised, so a reader that sees the flag sees a value set for it.
std::mutex gTestMu;
std::atomic<bool> gTestActive{false};
std::atomic<int64_t> gTestEpochMs{0};
std::atomic<uint64_t> gTestTicks{0};

int64_t RealEpochMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t RealTicks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// Freezes both readings at their real values when the test clock is not on
// yet, so that setting one of them leaves the other consistent and still.
// Called with gTestMu held.
void ActivateTestClock() {
  if (gTestActive.load()) return;
  gTestEpochMs.store(RealEpochMs());
  gTestTicks.store(RealTicks());
}

// The zone of local times. tzset looks at the zone's file (a stat of
// /etc/localtime at least) every time it is called, and local times are read
// for every stored picture: it is called when TZ changed since the last call
// and otherwise at most once a second, so a changed zone takes effect within
// a second.
constexpr uint64_t kZoneCheckMs = 1000;

struct ZoneCheck {
  std::mutex mu;
  bool checked = false;
  bool hadTz = false;
  std::string tz;
  uint64_t at = 0;  // tick of the last check
  // The last second broken down into local time, under the zone of the last
  // check: the pictures of one second share it. A check that reads the zone
  // again drops it.
  bool haveLast = false;
  time_t lastSecond = 0;
  tm lastParts{};
};

ZoneCheck& Zone() {
  static ZoneCheck z;
  return z;
}

// Under z.mu.
void RefreshZoneLocked(ZoneCheck& z) {
  const uint64_t now = GetTickCount64();
  const char* tz = std::getenv("TZ");
  const bool same = z.checked && (tz != nullptr) == z.hadTz && (!tz || z.tz == tz);
  if (same && now - z.at < kZoneCheckMs) return;
  tzset();
  z.checked = true;
  z.hadTz = tz != nullptr;
  z.tz = tz ? tz : "";
  z.at = now;
  z.haveLast = false;
}

bool LocalParts(time_t t, tm& parts) {
  ZoneCheck& z = Zone();
  std::lock_guard lk(z.mu);
  RefreshZoneLocked(z);
  if (z.haveLast && z.lastSecond == t) {
    parts = z.lastParts;
    return true;
  }
  if (!localtime_r(&t, &parts)) return false;
  z.haveLast = true;
  z.lastSecond = t;
  z.lastParts = parts;
  return true;
}

}  // namespace

int64_t NowEpochMs() {
  if (gTestActive.load()) return gTestEpochMs.load();
  return RealEpochMs();
}

SystemTime ToSystemTime(int64_t epochMs, bool local) {
  // Floor division, so times before 1970 break down correctly too.
  int64_t secs = epochMs / 1000;
  int64_t ms = epochMs % 1000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  const time_t t = static_cast<time_t>(secs);
  tm parts{};
  if (local) {
    // Picks up a changed time zone (TZ or /etc/localtime) in a long-running
    // process; localtime_r alone keeps the zone it first read.
    if (!LocalParts(t, parts)) return SystemTime{};
  } else if (!gmtime_r(&t, &parts)) {
    return SystemTime{};
  }
  SystemTime st;
  st.year = parts.tm_year + 1900;
  st.month = parts.tm_mon + 1;
  st.dayOfWeek = parts.tm_wday;
  st.day = parts.tm_mday;
  st.hour = parts.tm_hour;
  st.minute = parts.tm_min;
  st.second = parts.tm_sec;
  st.milliseconds = static_cast<int>(ms);
  return st;
}

SystemTime GetLocalTime() { return ToSystemTime(NowEpochMs(), true); }

SystemTime GetSystemTime() { return ToSystemTime(NowEpochMs(), false); }

uint64_t GetTickCount64() {
  if (gTestActive.load()) return gTestTicks.load();
  return RealTicks();
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64() & 0xFFFFFFFFu); }

void SetTestClock(int64_t epochMs) {
  std::lock_guard lk(gTestMu);
  ActivateTestClock();
  gTestEpochMs.store(epochMs);
  gTestActive.store(true);
}

void SetTestTicks(uint64_t ticks) {
  std::lock_guard lk(gTestMu);
  ActivateTestClock();
  gTestTicks.store(ticks);
  gTestActive.store(true);
}

void AdvanceTestClock(int64_t ms) {
  std::lock_guard lk(gTestMu);
  ActivateTestClock();
  gTestEpochMs.fetch_add(ms);
  gTestTicks.fetch_add(static_cast<uint64_t>(ms));
  gTestActive.store(true);
}

void ClearTestClock() {
  std::lock_guard lk(gTestMu);
  gTestActive.store(false);
}

}  // namespace plat
