// The storage cleaner in process: picture days made by the image store's own
// code on two drives, creation times given by the day in each name, the
// free space given by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "imagestore/diskspace.h"
#include "imagestore/ovinfile.h"
#include "maintenance/spacesweeper/sweeper.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/filelock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kDay = 24LL * 3600 * 1000;

// 2026-03-20 12:00 UTC: drive E with two drives (20 mod 2 = 0 -> D... see Drive()).
const int64_t kToday = testsupport::EpochMs(2026, 3, 20, 12, 0, 0);

// The folder name of a day's kind ("T031926").
std::string DayName(char kind, int64_t t) {
  const plat::SystemTime s = plat::ToSystemTime(t, true);
  return plat::Format("%c%02d%02d%02d", kind, s.month, s.day, s.year % 100);
}

class SweeperTest : public ::testing::Test {
 protected:
  // The 40 days are made once by the store and copied into each test's site.
  static void SetUpTestSuite() {
    testsupport::ScopedTz tz("UTC");
    // In memory: the store syncs every index and map it writes, and the ages
    // here come from the names, not from the file system.
    testsupport::EnvGuard tmp("TMPDIR");
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    templateSite_ = new testsupport::TempSiteRoot;
    WriteSettings(*templateSite_);
    ASSERT_TRUE(LoadOvinFileSettings());
    for (int back = 39; back >= 0; --back) MakeDay(kToday - back * kDay, 3);
    plat::ClearTestClock();
  }
  static void TearDownTestSuite() {
    delete templateSite_;
    templateSite_ = nullptr;
  }
  static void WriteSettings(const testsupport::TempSiteRoot& site) {
    for (const char* d : {"C/IMG", "D/IMG", "E/IMG"}) site.WriteFile(std::string(d) + "/.keep", "");
    site.WriteFile("C/WINNT/REDURE.INI",
                   "[OvinFile]\r\nDrives=2\r\nFile Folder=\\IMG\\\r\nFileExt=.JPG\r\n"
                   "EventDays=7\r\nLobbyDays=5\r\nMax Teller Days=30\r\nMin Teller Days=14\r\n"
                   "DaysUsage=8000\r\n");
  }

  void SetUp() override {
    tz_ = std::make_unique<testsupport::ScopedTz>("UTC");
    {
      testsupport::EnvGuard tmp("TMPDIR");
      if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
      site_ = std::make_unique<testsupport::TempSiteRoot>();
    }
    WriteSettings(*site_);
    for (const char* d : {"D/IMG", "E/IMG"})
      fs::copy(templateSite_->Host(d), site_->Host(d),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ASSERT_TRUE(LoadOvinFileSettings());
    plat::SetTestClock(kToday);
    options_.pauseMs = 0;
    options_.freeSpaceMB = [this](int) { return free_; };
    // A day's folders and index were made on that day, at noon.
    options_.creationTimeMs = [](const plat::HeldFolder&, std::string_view name) -> std::optional<int64_t> {
      if (name.size() < 7) return std::nullopt;
      const int mon = std::stoi(std::string(name.substr(1, 2)));
      const int day = std::stoi(std::string(name.substr(3, 2)));
      const int year = 2000 + std::stoi(std::string(name.substr(5, 2)));
      return testsupport::EpochMs(year, mon, day, 12, 0, 0);
    };
  }
  void TearDown() override {
    plat::ClearTestClock();
    site_.reset();
  }

  // A teller, a lobby and an event day at t, made by the store, with
  // `pictures` files each.
  static void MakeDay(int64_t t, int pictures) {
    plat::SetTestClock(t);
    std::string name;
    _image_time_stamp stamp;
    // The teller day: its index and folder by the store, with one picture
    // named by it; the others beside it.
    ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, 3, 4, stamp), kImNameOk);
    Touch(name);
    for (int i = 1; i < pictures; ++i) Touch(name.substr(0, name.size() - 10) + plat::Format("I%06d.JPG", i));
    for (int i = 0; i < pictures; ++i) {
      ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp), kImNameOk);
      Touch(name);
      ASSERT_EQ(GetImFileName(name, kImTypeAlarm, 0, 2, 0, 0, stamp), kImNameOk);
      Touch(name);
      plat::AdvanceTestClock(1000);
    }
  }
  static void Touch(const std::string& winName) {
    const std::string host = plat::ToHostPath(winName);
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host) << "jpeg";
  }
  // The drive folder of a day ("D/IMG", "E/IMG").
  static std::string Drive(int64_t t) {
    return plat::ToSystemTime(t, true).day % 2 == 0 ? "D/IMG" : "E/IMG";
  }
  std::set<std::string> Entries(const std::string& drive) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(site_->Host(drive))) out.insert(e.path().filename());
    out.erase(".keep");
    return out;
  }
  // The days of a kind on today's drive, as (days back from today).
  std::set<int> DaysLeft(char kind) {
    std::set<int> out;
    const std::set<std::string> entries = Entries(Drive(kToday));
    for (int back = 0; back < 40; ++back) {
      const int64_t t = kToday - back * kDay;
      if (Drive(t) != Drive(kToday)) continue;
      const std::string name = DayName(kind, t) + (kind == 'T' ? ".DTF" : "");
      if (entries.count(name)) {
        out.insert(back);
        if (kind == 'T') {
          EXPECT_TRUE(entries.count(DayName('T', t))) << name;
        }
      } else if (kind == 'T') {
        EXPECT_FALSE(entries.count(DayName('T', t))) << "folder without index " << name;
      }
    }
    return out;
  }
  static std::set<int> Range(int from, int to) {
    std::set<int> out;
    for (int i = from; i <= to; i += 2) out.insert(i);
    return out;
  }
  std::string Log() {
    const std::string p = site_->Host("C/IMG/CheckImage.TXT");
    return fs::exists(p) ? site_->ReadFile("C/IMG/CheckImage.TXT") : "";
  }
  void Set(const char* key, const char* value) {
    WritePrivateProfileString("OvinFile", key, value, "REDURE.INI");
  }

  static testsupport::TempSiteRoot* templateSite_;
  std::unique_ptr<testsupport::TempSiteRoot> site_;
  std::unique_ptr<testsupport::ScopedTz> tz_;
  sweeper::SweeperOptions options_;
  std::optional<uint64_t> free_ = 1000000;
};

testsupport::TempSiteRoot* SweeperTest::templateSite_ = nullptr;

TEST_F(SweeperTest, AgePassesKeepDaysYoungerThanTheirLimitOnTodaysDriveOnly) {
  const std::set<std::string> otherDrive = Entries(Drive(kToday - kDay));
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  // A day made exactly at the cut-off goes: 7 days back for events.
  EXPECT_EQ(DaysLeft('E'), Range(0, 6));
  EXPECT_EQ(DaysLeft('L'), Range(0, 4));
  EXPECT_EQ(DaysLeft('T'), Range(0, 28));
  EXPECT_EQ(Entries(Drive(kToday - kDay)), otherDrive);
}

TEST_F(SweeperTest, TheSpacePassCountsAfterTheAgePassesAndNeverTakesToday) {
  Set("Max Teller Days", "999");
  Set("EventDays", "0");
  Set("LobbyDays", "0");
  free_ = 10;  // never enough
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('E'), std::set<int>{0});
  EXPECT_EQ(DaysLeft('L'), std::set<int>{0});
  EXPECT_EQ(DaysLeft('T'), Range(0, 26));  // 14 teller days, today among them

  Set("Min Teller Days", "0");
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('T'), std::set<int>{0});
}

TEST_F(SweeperTest, TheSpacePassStopsAtTheGoalOrWithoutAMeasure) {
  Set("Max Teller Days", "999");
  int measures = 0;
  options_.freeSpaceMB = [&](int) -> std::optional<uint64_t> {
    ++measures;
    return measures <= 3 ? 7000 : 9000;  // three days free the space needed
  };
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('T'), Range(0, 32));

  options_.freeSpaceMB = [](int) { return std::optional<uint64_t>(); };
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('T'), Range(0, 32));
}

// The measure the program uses by itself: the recorder's free space of
// today's drive, tried twice, capped, unreadable as no measure.
TEST_F(SweeperTest, TheSpacePassMeasuresTodaysDriveAsTheRecorderDoes) {
  struct SourceGuard {
    ~SourceGuard() { SetDiskSpaceSourceForTesting({}); }
  } guard;
  struct Case {
    plat::DiskSpace space;
    int failFirst;
    std::optional<uint64_t> mb;
  };
  const Case cases[] = {
      {{2048, 4096, 1 << 20}, 0, 2048},
      {{2048, 4096, 1 << 20}, 1, 2048},  // the retry answers
      {{2048, 4096, 1 << 20}, 2, std::nullopt},
      {{uint64_t(1) << 40, uint64_t(1) << 41, 4096}, 0, kMaxDriveMB},
      {{2048, 4096, 0}, 0, std::nullopt},  // no block size: no measure, not 0 MB
      {{2048, 0, 4096}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    int failed = 0;
    SetDiskSpaceSourceForTesting([&](int, plat::DiskSpace* out) {
      if (failed++ < c.failFirst) return false;
      *out = c.space;
      return true;
    });
    EXPECT_EQ(sweeper::DriveFreeMB(4), c.mb) << c.space.availableUnits << " " << c.failFirst;
  }

  // The program's own measure, on today's drive only.
  Set("Max Teller Days", "999");
  options_.freeSpaceMB = sweeper::DriveFreeMB;
  const int today = Drive(kToday) == "D/IMG" ? 4 : 5;
  std::vector<int> drives;
  SetDiskSpaceSourceForTesting([&](int drive, plat::DiskSpace*) {
    drives.push_back(drive);
    return false;
  });
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('T'), Range(0, 38)) << "an unreadable drive: the pass does nothing";
  EXPECT_EQ(drives, (std::vector<int>{today, today}));

  int measures = 0;
  drives.clear();
  SetDiskSpaceSourceForTesting([&](int drive, plat::DiskSpace* out) {
    drives.push_back(drive);
    *out = {++measures <= 3 ? 7000u : 9000u, 100000, 1 << 20};
    return true;
  });
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(DaysLeft('T'), Range(0, 32));
  EXPECT_EQ(drives, std::vector<int>(4, today));
}

TEST_F(SweeperTest, ForeignHeadersAndLinkedFoldersAreLeftAlone) {
  Set("Max Teller Days", "999");
  Set("Min Teller Days", "0");
  free_ = 10;
  const std::string root = Drive(kToday);
  // The oldest teller day's index names the folder of another day.
  const int64_t oldest = kToday - (Drive(kToday - 39 * kDay) == root ? 39 : 38) * kDay;
  const int64_t victim = oldest + 10 * kDay;
  const std::string rootWin = root[0] + std::string(":\\IMG\\");
  std::string header(42, '\0');
  const std::string other = rootWin + DayName('T', victim);
  header.replace(0, other.size(), other);
  site_->WriteFile(root + "/" + DayName('T', oldest) + ".DTF", header);
  // An event day folder that is a link to a folder outside the store.
  site_->WriteFile("outside/keep.JPG", "x");
  fs::remove_all(site_->Host(root + "/" + DayName('E', oldest)));
  fs::create_directory_symlink(site_->Host("outside"), site_->Host(root + "/" + DayName('E', oldest)));

  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_TRUE(fs::exists(site_->Host(root + "/" + DayName('T', oldest) + ".DTF")));
  EXPECT_TRUE(fs::exists(site_->Host(root + "/" + DayName('T', oldest))));
  EXPECT_EQ(site_->ReadFile("outside/keep.JPG"), "x");
  EXPECT_TRUE(fs::is_symlink(site_->Host(root + "/" + DayName('E', oldest))));
  EXPECT_NE(Log().find(" Bad Header Path:" + other + "\r\n"), std::string::npos);
  // The victim itself went by its own index, like every other day but today.
  EXPECT_FALSE(fs::exists(site_->Host(root + "/" + DayName('T', victim))));
}

TEST_F(SweeperTest, TheLogTellsEachFolderAndDay) {
  // One event day beyond its age, nothing else.
  Set("LobbyDays", "100");
  Set("Max Teller Days", "999");
  Set("EventDays", "38");
  const int64_t old = Drive(kToday - 39 * kDay) == Drive(kToday) ? kToday - 39 * kDay : kToday - 38 * kDay;
  const std::string dayWin = Drive(kToday)[0] + std::string(":\\IMG\\") + DayName('E', old);
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  std::vector<std::string> texts;
  const std::string log = Log();
  for (size_t pos = 0; pos < log.size();) {
    const size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(pos, end - pos);
    texts.push_back(line.substr(line.find(' ', line.find(':') + 7) + 1));  // after the stamp
    pos = end + 2;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Start Check Image Space Ver 2.03",
                                             "Removed 3 Files from directory " + dayWin + "\\12",
                                             "Deleted directory " + dayWin, "Program Complete"}));
}

TEST_F(SweeperTest, ASecondRunWhileOneRunsEndsSilently) {
  fs::create_directories(site_->Host("run"));
  plat::FileLock held;
  ASSERT_EQ(held.Lock(site_->Host("run/SpaceSweeper.lock"), 0), plat::FileLock::Result::kLocked);
  Set("EventDays", "0");
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(DaysLeft('E'), Range(0, 38));
}

TEST_F(SweeperTest, ASettingTooLongForTheStoreStopsTheRun) {
  Set("EventDays", "0");
  Set("File Folder", ("\\" + std::string(60, 'X') + "\\").c_str());
  EXPECT_EQ(sweeper::SpaceSweeperMain(options_), 0);
  ASSERT_TRUE(LoadOvinFileSettings() == false);
  Set("File Folder", "\\IMG\\");
  ASSERT_TRUE(LoadOvinFileSettings());
  EXPECT_EQ(DaysLeft('E'), Range(0, 38));
}

}  // namespace
