// The clock and the time zone as texts of the remote link.
//
// Date-time text: "weekday;month;day;year;hour;minute;second" (weekday 0 =
// Sunday; year "%04d", hour, minute and second "%02d"), followed by
// ";state;name" when the zone can be read: state 0 for a zone without
// daylight saving time, 1 standard time, 2 daylight saving time; name the
// abbreviation of the time in force ("EST", at most 32 characters).
//
// Time-zone text: 21 fields separated by ';': bias in minutes (UTC = local
// time + bias), standard name, standard bias, daylight name, daylight bias,
// then the change to standard time and the change to daylight time, eight
// fields each (year, month, weekday, day, hour, minute, second,
// milliseconds). A change is written in rule form: year 0, month 1..12, and
// day 1..5 meaning the first to fourth, or the last (5), given weekday of the
// month; month 0 in either change means no daylight saving time.
//
// Linux sets a zone by its name only, so a zone text chooses the zone of the
// machine's zone database whose rules of today are the text's rules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.h"

// The zone record of a time-zone text. Names are 32 wide characters,
// zero-filled.
struct TimeZoneRecord {
  int32_t Bias = 0;
  std::array<uint16_t, 32> StandardName{};
  plat::SystemTime StandardDate;
  int32_t StandardBias = 0;
  std::array<uint16_t, 32> DaylightName{};
  plat::SystemTime DaylightDate;
  int32_t DaylightBias = 0;
};

// Writes "<prefix>,<date-time text>" of the local time (kind 0) or of UTC
// (kind 1); any other kind leaves out as it was. The zone fields describe
// the zone in force, whatever the kind.
void GetDateTimeParamStr(std::string& out, std::string_view prefix, int kind);

// Sets the clock from a date-time text (without prefix; only its first seven
// fields are read, the weekday is ignored) as local time (kind 0) or UTC
// (kind 1). Empty fields are skipped, so ";;" counts as one separator. 1 when
// the clock was set; 0, with nothing asked, for a missing field, a kind other
// than 0 or 1, or a date or time that does not exist (month 1..12, day of
// that month, hour 0..23, minute and second 0..59, year 1980..2099); 0 too
// when the clock refused.
int SetDateTimeParamStr(std::string_view text, int kind);

// Sets the time zone from a time-zone text: 1 when a zone of the database
// with the text's rules was found and set. 0, with nothing asked, for a
// missing field, a field out of range or rules that no zone has ("Time Zone
// Not Found: <rules>" is logged); 0 too when setting the zone failed.
int SetTimeZoneParamStr(std::string_view text);

// Parses and checks a time-zone text into *record; false for a missing field
// or a value out of range (biases within 14 hours, months 0..12, weekdays
// 0..6, days 1..5 in a change that is used, hours, minutes, seconds and
// milliseconds in range, year 0).
bool ParseTimeZoneText(std::string_view text, TimeZoneRecord* record);
// The rules of a record in the form of the TZ variable, e.g.
// "<-05>5<-04>4,M3.2.0/02:00:00,M11.1.0/02:00:00".
std::string ZoneRuleOf(const TimeZoneRecord& record);
// Whether two rule texts in the form of the TZ variable describe the same
// offsets and changes (the abbreviations are not compared).
bool SameZoneRules(std::string_view a, std::string_view b);

// Copy at most max characters between text and the wide names of the zone
// record, stopping at the end of the source (a NUL ends it too); no
// terminator is added. Characters outside printable ASCII become '?'.
void wCpyFromStr(std::span<uint16_t> out, std::string_view text, size_t max);
void wCpyToStr(std::string& out, std::span<const uint16_t> wide, size_t max);
