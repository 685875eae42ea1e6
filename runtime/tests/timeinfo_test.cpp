// Tests of the date, time and time-zone texts of the link.
#include "runtime/timeinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/power.h"
#include "platform/zoneinfo.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace {

using testsupport::EpochMs;
using testsupport::ScopedTz;

class TimeInfoTest : public testing::Test {
 protected:
  void SetUp() override { site_.WriteFile("C/IMG/.keep", ""); }
  void TearDown() override { plat::ClearTestClock(); }
  testsupport::TempSiteRoot site_;
  plat::FakeClockControl clock_;
  plat::ScopedClockControlForTesting useClock_{&clock_};
};

TEST_F(TimeInfoTest, DateTimeTextOfTheClockAndZone) {
  struct Case {
    const char* tz;
    int64_t utcMs;
    int kind;
    const char* expected;
  };
  const Case cases[] = {
      // Wednesday 5 March 2003, 07:08:09 Eastern Standard Time.
      {"America/New_York", EpochMs(2003, 3, 5, 12, 8, 9), 0, "P,3;3;5;2003;07;08;09;1;EST"},
      {"America/New_York", EpochMs(2003, 7, 16, 11, 8, 9), 0, "P,3;7;16;2003;07;08;09;2;EDT"},
      // UTC asked for, the zone fields still those of the zone in force.
      {"America/New_York", EpochMs(2003, 3, 5, 12, 8, 9), 1, "P,3;3;5;2003;12;08;09;1;EST"},
      // Southern hemisphere: daylight saving time in January.
      {"Australia/Sydney", EpochMs(2004, 1, 4, 23, 0, 0), 0, "P,1;1;5;2004;10;00;00;2;AEDT"},
      {"UTC", EpochMs(2003, 3, 5, 12, 8, 9), 0, "P,3;3;5;2003;12;08;09;0;UTC"},
      {"Asia/Kolkata", EpochMs(2003, 7, 16, 0, 0, 0), 0, "P,3;7;16;2003;05;30;00;0;IST"},
  };
  for (const Case& c : cases) {
    ScopedTz tz(c.tz);
    plat::SetTestClock(c.utcMs);
    std::string out = "old";
    GetDateTimeParamStr(out, "P", c.kind);
    EXPECT_EQ(out, c.expected) << c.tz << " kind " << c.kind;
  }
  for (int kind : {2, -1}) {
    std::string out = "as it was";
    GetDateTimeParamStr(out, "P", kind);
    EXPECT_EQ(out, "as it was") << kind;
  }
}

TEST_F(TimeInfoTest, SettingTheClockFromText) {
  ScopedTz tz("America/New_York");
  struct Case {
    const char* text;
    int kind;
    int result;
    const char* asked;  // nullptr: nothing asked
  };
  const Case cases[] = {
      {"5;1;2;2004;10;15;30", 0, 1, "set-time 2004-01-02 10:15:30"},
      // UTC, asked as the local time of the zone.
      {"5;1;2;2004;15;15;30", 1, 1, "set-time 2004-01-02 10:15:30"},
      // The weekday is not looked at; a non-number reads 0.
      {"x;1;2;2004;10;15;30", 0, 1, "set-time 2004-01-02 10:15:30"},
      // Empty fields are skipped: ";;" is one separator.
      {"5;;1;;2;2004;10;15;30;", 0, 1, "set-time 2004-01-02 10:15:30"},
      {"5;;2;2004;10;15;30", 0, 0, nullptr},  // six fields left
      {"5;1;2;2004;10;15", 0, 0, nullptr},
      {"5;1;2;2004;10;15;30", 2, 0, nullptr},
      {"5;13;2;2004;10;15;30", 0, 0, nullptr},
      {"5;4;31;2004;10;15;30", 0, 0, nullptr},
      {"5;2;29;2003;10;15;30", 0, 0, nullptr},
      {"0;2;29;2004;10;15;30", 0, 1, "set-time 2004-02-29 10:15:30"},
      {"5;1;2;2004;24;15;30", 0, 0, nullptr},
      {"5;1;2;2004;10;60;30", 0, 0, nullptr},
      {"5;1;2;2004;10;15;-1", 0, 0, nullptr},
      {"5;1;2;1979;10;15;30", 0, 0, nullptr},
      {"5;1;2;2100;10;15;30", 0, 0, nullptr},
      {"", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    plat::FakeClockControl fake;
    plat::ScopedClockControlForTesting use(&fake);
    EXPECT_EQ(SetDateTimeParamStr(c.text, c.kind), c.result) << c.text << " kind " << c.kind;
    const std::vector<std::string> expected =
        c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{};
    EXPECT_EQ(fake.Calls(), expected) << c.text;
  }
  // The clock refuses: 0, after asking.
  clock_.result = false;
  EXPECT_EQ(SetDateTimeParamStr("5;1;2;2004;10;15;30", 0), 0);
  EXPECT_EQ(clock_.Calls().size(), 1u);
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("Unable to set the clock"),
            std::string::npos);
}

// Hours and minutes of local time at a UTC instant in a zone.
std::string LocalHm(const std::string& zone, int64_t utcMs) {
  ScopedTz tz(zone.c_str());
  const plat::SystemTime t = plat::ToSystemTime(utcMs, true);
  return std::to_string(t.hour) + ":" + std::to_string(t.minute);
}

std::string ChosenZone(const plat::FakeClockControl& fake) {
  const std::vector<std::string> calls = fake.Calls();
  if (calls.size() != 1 || calls[0].rfind("set-zone ", 0) != 0) return "";
  return calls[0].substr(9);
}

const char kEastern[] =
    "300;Eastern Standard Time;0;Eastern Daylight Time;-60;"
    "0;11;0;1;2;0;0;0;"
    "0;3;0;2;2;0;0;0";

TEST_F(TimeInfoTest, ZoneTextChoosesAZoneOfItsRules) {
  {
    // The zone in force has the rules: it is the one asked for.
    ScopedTz tz("America/New_York");
    EXPECT_EQ(SetTimeZoneParamStr(kEastern), 1);
    EXPECT_EQ(clock_.Calls(), std::vector<std::string>{"set-zone America/New_York"});
  }
  {
    // India: no daylight saving time, 5:30 east of UTC all year.
    ScopedTz tz("UTC");
    plat::FakeClockControl fake;
    plat::ScopedClockControlForTesting use(&fake);
    EXPECT_EQ(SetTimeZoneParamStr("-330;India Standard Time;0;India Daylight Time;-60;"
                                  "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0"),
              1);
    const std::string zone = ChosenZone(fake);
    ASSERT_FALSE(zone.empty());
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 1, 15, 0, 0, 0)), "5:30") << zone;
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 7, 15, 0, 0, 0)), "5:30") << zone;
  }
  {
    // Eastern Australia: daylight saving time from the first Sunday of
    // October at 2:00 to the first Sunday of April at 3:00.
    ScopedTz tz("UTC");
    plat::FakeClockControl fake;
    plat::ScopedClockControlForTesting use(&fake);
    EXPECT_EQ(SetTimeZoneParamStr("-600;AUS Eastern Standard Time;0;AUS Eastern Daylight Time;-60;"
                                  "0;4;0;1;3;0;0;0;0;10;0;1;2;0;0;0"),
              1);
    const std::string zone = ChosenZone(fake);
    ASSERT_FALSE(zone.empty());
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 1, 15, 0, 0, 0)), "11:0") << zone;
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 7, 15, 0, 0, 0)), "10:0") << zone;
    // 6 October 2024, 2:00 standard time is 16:00 UTC the day before.
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 10, 5, 15, 59, 0)), "1:59") << zone;
    EXPECT_EQ(LocalHm(zone, EpochMs(2024, 10, 5, 16, 0, 0)), "3:0") << zone;
  }
}

TEST_F(TimeInfoTest, ZoneTextsThatSetNothing) {
  ScopedTz tz("America/New_York");
  const char* const refused[] = {
      // 20 fields
      "300;Eastern Standard Time;0;Eastern Daylight Time;-60;0;11;0;1;2;0;0;0;0;3;0;2;2;0;0",
      // month 13
      "300;Eastern Standard Time;0;Eastern Daylight Time;-60;0;13;0;1;2;0;0;0;0;3;0;2;2;0;0;0",
      // weekday 7, day 6, hour 24, a year given, a bias of 15 hours
      "300;E;0;D;-60;0;11;7;1;2;0;0;0;0;3;0;2;2;0;0;0",
      "300;E;0;D;-60;0;11;0;6;2;0;0;0;0;3;0;2;2;0;0;0",
      "300;E;0;D;-60;0;11;0;1;24;0;0;0;0;3;0;2;2;0;0;0",
      "300;E;0;D;-60;2024;11;0;1;2;0;0;0;0;3;0;2;2;0;0;0",
      "900;E;0;D;-60;0;11;0;1;2;0;0;0;0;3;0;2;2;0;0;0",
  };
  for (const char* text : refused) {
    TimeZoneRecord r;
    EXPECT_FALSE(ParseTimeZoneText(text, &r)) << text;
    EXPECT_EQ(SetTimeZoneParamStr(text), 0) << text;
  }
  // Rules that no zone has: 7 minutes west of UTC.
  EXPECT_EQ(SetTimeZoneParamStr("7;Odd;0;Odd Summer;-60;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0"), 0);
  EXPECT_TRUE(clock_.Calls().empty());
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("  Error: Time Zone Not Found: <-0007>0:07"),
            std::string::npos);
  // A zone that cannot be set.
  clock_.result = false;
  EXPECT_EQ(SetTimeZoneParamStr(kEastern), 0);
}

TEST(ZoneRuleTest, RecordsBecomeRulesOfTheTzForm) {
  TimeZoneRecord r;
  ASSERT_TRUE(ParseTimeZoneText(kEastern, &r));
  EXPECT_EQ(ZoneRuleOf(r), "<-05>5<-04>4,M3.2.0/02:00:00,M11.1.0/02:00:00");
  EXPECT_TRUE(SameZoneRules(ZoneRuleOf(r), "EST5EDT,M3.2.0,M11.1.0"));
  EXPECT_FALSE(SameZoneRules(ZoneRuleOf(r), "EST5EDT,M3.2.0,M11.1.0/3"));
  EXPECT_FALSE(SameZoneRules(ZoneRuleOf(r), "CST6CDT,M3.2.0,M11.1.0"));
  EXPECT_TRUE(SameZoneRules("IST-5:30", "<+0530>-5:30"));
  EXPECT_TRUE(SameZoneRules("NZST-12NZDT,M9.5.0,M4.1.0/3", "<+12>-12<+13>-13,M9.5.0/2,M4.1.0/3"));
  EXPECT_FALSE(SameZoneRules("IST-5:30", "IST-5:30IDT"));
  EXPECT_FALSE(SameZoneRules("garbage", "garbage"));
  // Names outside printable ASCII are carried as '?', and choose nothing.
  ASSERT_TRUE(ParseTimeZoneText("-60;Mitteleurop\xE4ische Zeit;0;Sommer\x01;-60;"
                                "0;10;0;5;3;0;0;0;0;3;0;5;2;0;0;0",
                                &r));
  std::string name;
  wCpyToStr(name, r.StandardName, 32);
  EXPECT_EQ(name, "Mitteleurop?ische Zeit");
  wCpyToStr(name, r.DaylightName, 32);
  EXPECT_EQ(name, "Sommer?");
  EXPECT_EQ(ZoneRuleOf(r), "<+01>-1<+02>-2,M3.5.0/02:00:00,M10.5.0/03:00:00");
  // Names are cut at 32 characters.
  std::string longName(kEastern);
  longName.replace(4, 21, std::string(40, 'N'));
  ASSERT_TRUE(ParseTimeZoneText(longName, &r));
  wCpyToStr(name, r.StandardName, 32);
  EXPECT_EQ(name, std::string(32, 'N'));
}

TEST(ZoneDatabaseTest, ListsZoneFilesWithTheirRules) {
  const std::vector<plat::ZoneRuleEntry> zones = plat::ListZoneRules();
  ASSERT_GT(zones.size(), 300u);
  bool newYork = false;
  for (const plat::ZoneRuleEntry& z : zones) {
    EXPECT_NE(z.name.rfind("posix/", 0), 0u) << z.name;
    EXPECT_NE(z.name.rfind("right/", 0), 0u) << z.name;
    if (z.name == "America/New_York") newYork = z.rule == "EST5EDT,M3.2.0,M11.1.0";
  }
  EXPECT_TRUE(newYork);
  const std::vector<std::string> primary = plat::PrimaryZoneNames();
  EXPECT_NE(std::find(primary.begin(), primary.end(), "Asia/Kolkata"), primary.end());
  {
    ScopedTz tz("America/New_York");
    EXPECT_EQ(plat::ZoneInForce(), "America/New_York");
  }
  {
    ScopedTz tz("EST5EDT,M3.2.0,M11.1.0");  // a rule, no zone name
    EXPECT_EQ(plat::ZoneInForce(), "");
  }
  {
    ScopedTz tz("../../etc/passwd");
    EXPECT_EQ(plat::ZoneInForce(), "");
  }
}

}  // namespace
