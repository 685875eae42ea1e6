// The storage cleaner as a program, on the real clock and the real creation
// times of 40 days made by the image store's code on two drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
constexpr int64_t kDay = 24LL * 3600 * 1000;

std::string DayName(char kind, int64_t t) {
  const plat::SystemTime s = plat::ToSystemTime(t, true);
  return plat::Format("%c%02d%02d%02d", kind, s.month, s.day, s.year % 100);
}

// Runs the built program, so unlike the in-process tests it has no injected clock, creation times
// or free space.
TEST(SweeperRunTest, OldDaysGoFromTodaysDriveDownToTheTellerMinimum) {
  testsupport::TempSiteRoot site;
  for (const char* d : {"C/IMG", "D/IMG", "E/IMG"}) site.WriteFile(std::string(d) + "/.keep", "");
  // Zero days put the event and lobby cut-offs at the moment of the run, and 999 switches the
  // teller age limit off. No real drive reaches the "DaysUsage" goal, so only the minimum of 3
  // stops the space pass.
  site.WriteFile("C/WINNT/REDURE.INI",
                 "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\nEventDays=0\r\nLobbyDays=0\r\n"
                 "Max Teller Days=999\r\nMin Teller Days=3\r\nDaysUsage=2000000000\r\n");
  ASSERT_TRUE(LoadOvinFileSettings());
  const int64_t now = plat::NowEpochMs();
  // Oldest first, so the creation times follow the days.
  for (int back = 39; back >= 0; --back) {
    // The test clock decides the names only; the files are really created now, in loop order, and
    // thus before the program's cut-off.
    plat::SetTestClock(now - back * kDay);
    for (int type : {kImTypeTransaction, kImTypeLobby, kImTypeAlarm}) {
      std::string name;
      _image_time_stamp stamp;
      ASSERT_EQ(GetImFileName(name, type, 1, 2, 3, 4, stamp), kImNameOk);
      std::ofstream(plat::ToHostPath(name)) << "jpeg";
    }
  }
  plat::ClearTestClock();
  // With two drives, even days of the month lie on D and odd ones on E.
  auto driveOf = [](int64_t t) { return plat::ToSystemTime(t, true).day % 2 == 0 ? "D/IMG" : "E/IMG"; };
  const std::string today = driveOf(now);
  const std::string other = today == "D/IMG" ? "E/IMG" : "D/IMG";
  auto list = [&](const std::string& drive) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(site.Host(drive))) out.insert(e.path().filename());
    return out;
  };
  // Taken before the run, to show that the other drive is left untouched.
  const std::set<std::string> otherBefore = list(other);

  int code = -1;
  ASSERT_EQ(plat::RunProgramAndWait(OVIN_SPACESWEEPER_PATH, {}, 60000, &code), plat::RunResult::kExited);
  EXPECT_EQ(code, 0);

  std::set<std::string> expected = {".keep", DayName('E', now), DayName('L', now)};
  int tellerDays = 0;
  for (int back = 0; back < 40 && tellerDays < 3; ++back) {
    // Steps day by day, since the drives do not strictly alternate: the 31st and the 1st after it
    // are both odd.
    if (driveOf(now - back * kDay) != today) continue;
    expected.insert(DayName('T', now - back * kDay));
    expected.insert(DayName('T', now - back * kDay) + ".DTF");
    // Today is the first of the three days kept.
    ++tellerDays;
  }
  EXPECT_EQ(list(today), expected);
  EXPECT_EQ(list(other), otherBefore);
  const std::string log = site.ReadFile("C/IMG/CheckImage.TXT");
  EXPECT_NE(log.find(" Start Check Image Space Ver 2.03\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Program Complete\r\n"), std::string::npos);
}

}  // namespace
