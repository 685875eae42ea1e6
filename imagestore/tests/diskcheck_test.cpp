// The disk check, the day clean-up and the day deletions on a temporary
// store: image drives as folders, ages set with utimensat, free space from a
// made-up source, a fake storage cleaner.
#include "imagestore/diskcheck.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/hostflags.h"
#include "imagestore/diskspace.h"
#include "platform/spawn.h"
#include "runtime/statusmon.h"
#include "store_test_support.h"

namespace {

using storetest::EpochMs;
using storetest::StoreTest;

constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// The test clock: Monday 3 May 2004 10:15 (UTC, the local time here).
const int64_t kNow = EpochMs(2004, 5, 3, 10, 15, 30, 70);

bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DiskCheckTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ClearStatusFlag(kStatusAllBits);
    SetIni("OvinFile", "External Trash Removal", "0");
    Space(100000, 50);
  }
  void TearDown() override {
    StoreTest::TearDown();
    SetDiskSpaceSourceForTesting({});
    AlarmEventActive = false;
    ClearStatusFlag(kStatusAllBits);
  }

  // Every drive reports freeMB free of 100000 MB... and pct percent; a
  // negative freeMB fails.
  void Space(int64_t freeMB, int pct) {
    SetDiskSpaceSourceForTesting([freeMB, pct](int, plat::DiskSpace* out) {
      if (freeMB < 0) return false;
      // Blocks of 1 MB: free = freeMB, total so that free/total = pct %.
      out->unitBytes = 1 << 20;
      out->availableUnits = static_cast<uint64_t>(freeMB);
      out->totalUnits = pct > 0 ? static_cast<uint64_t>(freeMB) * 100 / pct
                                : static_cast<uint64_t>(freeMB) * 1000 + 1000;
      return true;
    });
  }

  // Ages an entry (relative to the site root) to `daysAgo` days before now.
  void Age(const std::string& rel, double daysAgo) {
    const int64_t ms = kNow - static_cast<int64_t>(daysAgo * kDayMs);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, site_.Host(rel).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << rel;
  }
  // A lobby or event day folder with pictures in two hour folders and its
  // map, aged.
  void DayFolder(const std::string& rel, double daysAgo, int pictures = 3) {
    for (int i = 0; i < pictures; ++i) {
      site_.WriteFile(rel + "/10/1" + std::to_string(100000 + i) + ".PCX", "jpeg");
      site_.WriteFile(rel + "/23/2" + std::to_string(100000 + i) + ".PCX", "jpeg");
    }
    site_.WriteFile(rel + "/TimeStamp.IDT", std::string(5768, '\0'));
    for (int h = 0; h < 24; ++h) plat::MakeDirectories(site_.Host(rel + "/" + Two(h)));
    Age(rel, daysAgo);
  }
  // A teller day: the index with a whole header naming its own folder (or
  // `headerFolder`), pictures in the folder; aged.
  void TellerDay(const std::string& drive, const std::string& mmddyy, double daysAgo,
                 const std::string& headerFolder = "", size_t headerBytes = 42) {
    const std::string folderWin = drive + ":\\IMG\\T" + mmddyy;
    ImHeader h;
    h.PathName = headerFolder.empty() ? folderWin : headerFolder;
    h.wNextFile = 2;
    cImHeader packed{};
    ASSERT_TRUE(CvtHeaderNew2Old(h, packed));
    std::string bytes(reinterpret_cast<const char*>(packed.data()), packed.size());
    bytes.resize(headerBytes);
    const std::string rel = drive + "/IMG/T" + mmddyy;
    site_.WriteFile(rel + "/I000000.PCX", "jpeg");
    site_.WriteFile(rel + "/I000001.PCX", "jpeg");
    site_.WriteFile(rel + ".DTF", bytes);
    Age(rel, daysAgo);
    Age(rel + ".DTF", daysAgo);
  }
  static std::string Two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

  // One wake-up of the disk check for a picture type, waited for.
  void Check(int type) {
    const uint64_t before = DiskChecksDone();
    CheckImageStorage(type);
    ASSERT_TRUE(WaitUntil([&] { return DiskChecksDone() > before; }));
  }
  bool StorageBit() { return (std::stoul(SystemStatusStr(), nullptr, 16) & kStatusStorageError) != 0; }
  int Count(const std::string& what) {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(DiskCheckTest, MinimumFreeSpaceTable) {
  struct Case {
    const char* setting;
    bool alarm;
    int64_t freeMB;  // -1: the space cannot be read
    int pct;
    bool deletes;
  } cases[] = {
      {"500", false, 949, 50, true},  {"500", false, 950, 50, false},
      {"500", true, 474, 50, true},   {"500", true, 475, 50, false},
      {"2000", true, 999, 50, true},  {"2000", true, 1000, 50, false},
      {"2000", false, 1999, 50, true}, {"950", false, 5000, 0, true},  // percentage
      {"950", false, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " alarm " << c.alarm << " free " << c.freeMB
                                    << " pct " << c.pct);
    SetIni("OvinFile", "Minimum Avail Drive Space", c.setting);
    Reload();
    DayFolder("D/IMG/L042804", 5);
    Space(c.freeMB, c.pct);
    AlarmEventActive = c.alarm;
    const int before = Count("Deleted D:\\IMG\\L042804 to Save Image");
    Check(kImTypeLobby);
    EXPECT_EQ(!Exists("D/IMG/L042804"), c.deletes);
    EXPECT_EQ(Count("Deleted D:\\IMG\\L042804 to Save Image") - before, c.deletes ? 1 : 0);
    std::filesystem::remove_all(site_.Host("D/IMG/L042804"));
    LogAppError("next case", 7);
  }
}

TEST_F(DiskCheckTest, OneDayPerWakeOldestFirstFirstByNameOnATie) {
  DayFolder("D/IMG/L042904", 4.2);
  DayFolder("D/IMG/L042804", 4.1);  // the same date as L042904, first by name
  DayFolder("D/IMG/L050104", 6);
  DayFolder("E/IMG/L040104", 30);  // another drive: never touched
  DayFolder("D/IMG/E040104", 30);  // an event day: not a lobby day
  Space(100, 50);
  Check(kImTypeLobby);
  EXPECT_FALSE(Exists("D/IMG/L050104"));
  EXPECT_TRUE(Exists("D/IMG/L042804"));
  Check(kImTypeAlarm);
  EXPECT_FALSE(Exists("D/IMG/L042804"));
  EXPECT_TRUE(Exists("D/IMG/L042904"));
  Check(kImTypeLobbyNight);
  EXPECT_FALSE(Exists("D/IMG/L042904"));
  EXPECT_TRUE(Exists("E/IMG/L040104/10/1100000.PCX"));
  EXPECT_TRUE(Exists("D/IMG/E040104/TimeStamp.IDT"));
  EXPECT_FALSE(StorageBit());
  // Nothing left to delete: the storage bit and the pattern in the log.
  Check(kImTypeLobby);
  EXPECT_TRUE(StorageBit());
  EXPECT_EQ(Count("Need Disk Space. No Match D:\\IMG\\L*."), 1);
}

TEST_F(DiskCheckTest, TodaysLobbyFolderAloneGoesAndTheNextPictureMakesItAgain) {
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 3, 0, 0, stamp), kImNameOk);
  ASSERT_TRUE(Exists("D/IMG/L050304/10"));
  Space(10, 0);
  Check(kImTypeLobby);
  EXPECT_FALSE(Exists("D/IMG/L050304"));
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 3, 0, 0, stamp), kImNameOk);
  EXPECT_TRUE(Exists("D/IMG/L050304/10"));
  EXPECT_TRUE(Exists("D/IMG/L050304/23"));
}

TEST_F(DiskCheckTest, EveryWakeActsOnItsOwnType) {
  DayFolder("D/IMG/L042804", 5);
  TellerDay("D", "042704", 6);
  Space(10, 0);
  // A remote live picture that could not be written only logs.
  Check(kImTypeRemote);
  EXPECT_EQ(Count("Need Disk Space for Alt Imgage"), 1);
  EXPECT_TRUE(Exists("D/IMG/L042804"));
  EXPECT_TRUE(Exists("D/IMG/T042704.DTF"));
  // A teller picture next: a teller day goes, the lobby day stays.
  Check(kImTypeTransaction);
  EXPECT_FALSE(Exists("D/IMG/T042704.DTF"));
  EXPECT_FALSE(Exists("D/IMG/T042704"));
  EXPECT_TRUE(Exists("D/IMG/L042804"));
  EXPECT_EQ(Count("Deleted D:\\IMG\\T042704.DTF to Save Transaction"), 1);
  Check(kImTypeLobby);
  EXPECT_FALSE(Exists("D/IMG/L042804"));
}

TEST_F(DiskCheckTest, ATellerDayIsOnlyItsIndexAndItsOwnFolder) {
  // The header names a folder elsewhere: never taken.
  site_.WriteFile("C/WINNT/keep.txt", "x");
  TellerDay("D", "042704", 6, "C:\\WINNT");
  // The day folder of the next index is a link out of the image root.
  site_.WriteFile("outside/I000000.PCX", "keep");
  site_.WriteFile("D/IMG/T042804.DTF", site_.ReadFile("D/IMG/T042704.DTF"));
  ASSERT_EQ(::symlink(site_.Host("outside").c_str(), site_.Host("D/IMG/T042804").c_str()), 0);
  Age("D/IMG/T042804.DTF", 5);
  Space(10, 0);
  Check(kImTypeTransaction);
  EXPECT_FALSE(Exists("D/IMG/T042704"));
  EXPECT_FALSE(Exists("D/IMG/T042704.DTF"));
  EXPECT_TRUE(Exists("C/WINNT/keep.txt"));
  Check(kImTypeTransaction);
  EXPECT_TRUE(Exists("outside/I000000.PCX"));
  EXPECT_FALSE(Exists("D/IMG/T042804.DTF"));

  // A lobby day whose hour folder is a link: what it leads to stays.
  DayFolder("D/IMG/L042804", 5);
  std::filesystem::remove_all(site_.Host("D/IMG/L042804/11"));
  ASSERT_EQ(::symlink(site_.Host("outside").c_str(), site_.Host("D/IMG/L042804/11").c_str()), 0);
  // A lobby day that is itself a link is no day.
  ASSERT_EQ(::symlink(site_.Host("outside").c_str(), site_.Host("D/IMG/L010104").c_str()), 0);
  Check(kImTypeLobby);
  // The link went as a link; what it leads to stays.
  EXPECT_FALSE(Exists("D/IMG/L042804"));
  EXPECT_TRUE(Exists("outside/I000000.PCX"));
  EXPECT_TRUE(std::filesystem::is_symlink(site_.Host("D/IMG/L010104")));
  EXPECT_FALSE(StorageBit());
}

TEST_F(DiskCheckTest, LocalCleanByAgeAndByTellerDays) {
  SetIni("OvinFile", "EventDays", "7");
  SetIni("OvinFile", "LobbyDays", "3");
  SetIni("OvinFile", "Min Teller Days", "14");
  SetIni("OvinFile", "DaysUsage", "8000");
  DayFolder("D/IMG/E042604", 7);   // exactly EventDays old: kept
  DayFolder("D/IMG/E042504", 8);   // a day older: goes
  DayFolder("D/IMG/L042904", 4);   // older than LobbyDays
  DayFolder("D/IMG/L043004", 3);   // kept
  DayFolder("E/IMG/E040104", 30);  // another drive
  for (int d = 1; d <= 16; ++d) TellerDay("D", "04" + Two(d) + "04", 40 - d);
  SetStatusFlag(kStatusAlarmInput | kStatusLowLight);
  Space(100, 50);  // short of DaysUsage: teller days go down to 14
  CleanImageStorageTask();
  EXPECT_TRUE(Exists("D/IMG/E042604"));
  EXPECT_FALSE(Exists("D/IMG/E042504"));
  EXPECT_FALSE(Exists("D/IMG/L042904"));
  EXPECT_TRUE(Exists("D/IMG/L043004"));
  EXPECT_TRUE(Exists("E/IMG/E040104"));
  EXPECT_FALSE(Exists("D/IMG/T040104.DTF"));
  EXPECT_FALSE(Exists("D/IMG/T040204.DTF"));
  EXPECT_TRUE(Exists("D/IMG/T040304.DTF"));
  EXPECT_EQ(NbrTellerDays("D:\\IMG\\"), 14);
  EXPECT_EQ(SystemStatusStr(), "0000");
  EXPECT_EQ(GetPrivateProfileString("OvinFile", "Clean Storage Active", "", "REDURE.INI"), "0");
  // 14 left with 14 the minimum: none goes however full the drive.
  Space(0, 0);
  CleanImageStorageTask();
  EXPECT_EQ(NbrTellerDays("D:\\IMG\\"), 14);
}

TEST_F(DiskCheckTest, AShortIndexHeaderEndsTheLoop) {
  SetIni("OvinFile", "Min Teller Days", "0");
  TellerDay("D", "042004", 10, "", 20);
  Space(100, 50);
  CleanImageStorageTask();
  EXPECT_EQ(Count("Header Info Bad in File D:\\IMG\\T042004.DTF"), 1);
  EXPECT_TRUE(Exists("D/IMG/T042004.DTF"));
  EXPECT_TRUE(Exists("D/IMG/T042004/I000000.PCX"));
}

TEST_F(DiskCheckTest, CloseEndsARunningDeletion) {
  DayFolder("D/IMG/L042804", 5, 1500);
  Space(10, 0);
  CheckImageStorage(kImTypeLobby);
  ASSERT_TRUE(WaitUntil([] { return FileCleanUpActive.load(); }));
  const auto start = std::chrono::steady_clock::now();
  CloseOvinFile();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_TRUE(Exists("D/IMG/L042804/23"));
}

TEST_F(DiskCheckTest, StartWritesItsKeysAndCleansWhenExternal) {
  Space(5000, 50);
  SetIni("OvinFile", "External Trash Removal", "1");
  SetIni("OvinFile", "Trash CleanUp Program", "C:\\BANKOVIN_NT\\Missing.EXE");
  DayFolder("D/IMG/L040104", 30);
  Reload();
  EXPECT_EQ(GetPrivateProfileString("Global", "AppName", "", "REDURE.INI"), "OVIN");
  EXPECT_EQ(GetPrivateProfileString("OvinFile", "Image Drive Size", "", "REDURE.INI"), "10000");
  EXPECT_EQ(Count("Error 2 starting SpaceSweeper process, Use local clean."), 1);
  EXPECT_FALSE(Exists("D/IMG/L040104"));  // the local clean ran
  Space(-1, 0);
  Reload();
  EXPECT_EQ(GetPrivateProfileString("OvinFile", "Image Drive Size", "", "REDURE.INI"), "-1");
}

TEST_F(DiskCheckTest, TheStorageCleanerRunsAloneWhileItRuns) {
  SetIni("OvinFile", "External Trash Removal", "1");
  site_.WriteExecutable("C/BANKOVIN_NT/SpaceSweeper",
                        "#!/bin/sh\necho $$ > \"$OVIN_ROOT/sweeper.pid\"\n"
                        "echo run >> \"$OVIN_ROOT/sweeps\"\nsleep 2\n");
  DayFolder("D/IMG/L040104", 30);
  Reload();  // the start runs it
  ASSERT_TRUE(WaitUntil([&] { return Exists("sweeps"); }));
  // While it runs: a new day starts none, the disk check skips.
  CleanImageStorage();
  Space(10, 0);
  Check(kImTypeLobby);
  EXPECT_TRUE(Exists("D/IMG/L040104"));
  EXPECT_EQ(Read("sweeps"), "run\n");
  // Once it has ended, the next new day starts it again.
  const pid_t sweeper = static_cast<pid_t>(std::stol(Read("sweeper.pid")));
  ASSERT_TRUE(WaitUntil([&] { return !plat::IsProgramRunning(sweeper); }, 30000));
  CleanImageStorage();
  ASSERT_TRUE(WaitUntil([&] { return Read("sweeps") == "run\nrun\n"; }));
}

TEST_F(DiskCheckTest, ACleanerOutsideTheProgramFolderIsNotStarted) {
  SetIni("OvinFile", "External Trash Removal", "1");
  site_.WriteExecutable("C/IMG/Cleaner", "#!/bin/sh\necho run >> \"$OVIN_ROOT/ran\"\n");
  site_.WriteExecutable("C/BANKOVIN_NT/Cleaner", "#!/bin/sh\necho run >> \"$OVIN_ROOT/ran\"\n");
  for (const char* program : {"C:\\IMG\\Cleaner", "C:\\BANKOVIN_NT\\..\\IMG\\Cleaner",
                              "C:\\BANKOVIN_NT/../IMG/Cleaner", "/bin/true"}) {
    SCOPED_TRACE(program);
    SetIni("OvinFile", "Trash CleanUp Program", program);
    const int before = Count("Error 13 starting SpaceSweeper process, Use local clean.");
    LogAppError(program, 7);
    CleanImageStorage();
    EXPECT_EQ(Count("Error 13 starting SpaceSweeper process, Use local clean.") - before, 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Exists("ran"));
}

TEST(OldDateTest, ByTheCalendar) {
  struct Case {
    int y, m, d, days, oy, om, od;
  } cases[] = {{2004, 3, 1, 1, 2004, 2, 29}, {2005, 3, 1, 1, 2005, 2, 28},
               {2005, 1, 1, 7, 2004, 12, 25}, {2005, 3, 31, 30, 2005, 3, 1},
               {2004, 3, 31, 30, 2004, 3, 1}, {2004, 5, 3, 0, 2004, 5, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(OldDate(DosDate(c.y, c.m, c.d), c.days), DosDate(c.oy, c.om, c.od))
        << c.y << "-" << c.m << "-" << c.d << " - " << c.days;
  EXPECT_EQ(DosDate(2004, 5, 3), (24 << 9) + (5 << 5) + 3);
}

}  // namespace
