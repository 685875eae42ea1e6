/*
 * Turns UTC calendar fields into epoch milliseconds with timegm, so the result does not depend on
 * the machine's time zone.
 */
#include "testsupport/test_time.h"

#include <time.h>

namespace testsupport {

int64_t EpochMs(int year, int mon, int day, int hour, int min, int sec, int ms) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return static_cast<int64_t>(timegm(&t)) * 1000 + ms;
}

}  // namespace testsupport
