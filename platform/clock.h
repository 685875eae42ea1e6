// The clock source of the system: local time, UTC and a monotonic millisecond
// count. Tests can set it; everything in the system reads time through here.
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

// A broken-down time, as the recorder's records use it.
struct SystemTime {
  int year = 0;        // full year, e.g. 2005
  int month = 0;       // 1..12
  int dayOfWeek = 0;   // 0 = Sunday
  int day = 0;         // 1..31
  int hour = 0;        // 0..23
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// Wall clock in milliseconds since 1970-01-01 UTC.
int64_t NowEpochMs();
// Local time (through the TZ rules of the process) and UTC.
SystemTime GetLocalTime();
SystemTime GetSystemTime();
// Breaks a wall-clock value down; local or UTC. Local time follows the zone of
// the moment (TZ, else /etc/localtime), re-read at each call. A value the C
// library cannot break down gives an all-zero SystemTime.
SystemTime ToSystemTime(int64_t epochMs, bool local);
// Monotonic milliseconds since an arbitrary start; never goes back.
uint64_t GetTickCount64();
uint32_t GetTickCount();

// Test control (thread-safe). While the test clock is on, both readings stand
// still: the wall clock reads the set value and the tick count its own set
// value, each moved only by AdvanceTestClock. The first of these calls turns
// it on and freezes the reading it does not set at its real value; a negative
// advance moves both back. ClearTestClock returns to the real clocks.
void SetTestClock(int64_t epochMs);
void SetTestTicks(uint64_t ticks);
void AdvanceTestClock(int64_t ms);  // moves both the wall clock and the ticks
void ClearTestClock();

}  // namespace plat
