// Dates and times in tests.
#pragma once

#include <cstdint>

namespace testsupport {

// Milliseconds since 1970 of a UTC date and time.
int64_t EpochMs(int year, int mon, int day, int hour, int min, int sec, int ms = 0);

}  // namespace testsupport
