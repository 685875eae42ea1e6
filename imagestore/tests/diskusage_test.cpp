// The disk-usage log, the program version record and the free-space
// readings, on a temporary site with a made-up space source.
#include "imagestore/diskusage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/filenames.h"
#include "imagestore/diskspace.h"
#include "platform/diskspace.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/dynlib.h"
#include "store_test_support.h"

namespace {

using storetest::StoreTest;

class DiskUsageTest : public StoreTest {
 protected:
  // The made-up source is taken out before the base teardown, so a reading made up by one test
  // cannot leak into the next.
  void TearDown() override {
    SetDiskSpaceSourceForTesting({});
    StoreTest::TearDown();
  }
  // Drive D: (today's with one image drive) reports `mb` free, or fails.
  void FreeMB(int64_t mb) {
    // The lambda outlives this call, so it holds mb by value. Drive numbers count from A: as 1,
    // which makes D: drive 4.
    SetDiskSpaceSourceForTesting([mb](int drive, plat::DiskSpace* out) {
      if (drive != 4 || mb < 0) return false;
      // With units of 1 MiB the unit count equals the megabytes, so the expected texts can be read
      // straight from the test steps.
      out->unitBytes = 1 << 20;
      out->availableUnits = static_cast<uint64_t>(mb);
      out->totalUnits = 100000;
      return true;
    });
  }
  std::string Usage(const char* key) {
    return GetPrivateProfileString("Image Drive Usage", key, "<none>", "OVIN_Disk_Usage.INI");
  }
};

TEST_F(DiskUsageTest, LowestOfTheDayAndAFailureReadAsHighest) {
  // The day key counts from zero: 31 days of January, 28 of February and 8 of March make the 67th
  // day, written as 066.
  SetClock(2005, 3, 8, 9, 0, 0, 0);  // day 66 of 2005
  struct Step {
    int64_t mb;  // -1: the measurement fails
    const char* min;
  } steps[] = {{5000, "5000"}, {4000, "4000"}, {4500, "4000"}, {-1, "4000"}};
  // The steps share one day and build on each other: 4000 replaces 5000, then neither the higher
  // 4500 nor the failure may raise or erase it.
  for (const Step& s : steps) {
    FreeMB(s.mb);
    LogDiskUsage();
    EXPECT_EQ(Usage("066 Date"), "03082005");
    EXPECT_EQ(Usage("066 Min"), s.min) << s.mb;
  }
  // A fresh day whose first measurement fails: "-1", replaced by the next.
  SetClock(2005, 3, 9, 9, 0, 0, 0);
  FreeMB(-1);
  LogDiskUsage();
  EXPECT_EQ(Usage("067 Date"), "03092005");
  EXPECT_EQ(Usage("067 Min"), "-1");
  FreeMB(3000);
  LogDiskUsage();
  EXPECT_EQ(Usage("067 Min"), "3000");
  // Logging on day 067 must leave the pair of the day before as it was.
  EXPECT_EQ(Usage("066 Min"), "4000");
}

TEST_F(DiskUsageTest, TheSameDayOfANewYearOverwritesItsPair) {
  FreeMB(2000);
  // February has 29 days here, so March 5 is the 65th day and gets key 064; in 2005 it is the 64th
  // and gets 063.
  SetClock(2004, 3, 5, 9, 0, 0, 0);  // leap year: day 64
  LogDiskUsage();
  EXPECT_EQ(Usage("064 Date"), "03052004");
  SetClock(2005, 3, 5, 9, 0, 0, 0);  // day 63
  LogDiskUsage();
  EXPECT_EQ(Usage("063 Date"), "03052005");
  FreeMB(7000);
  // The key 063 is found again but its date is a year old, so 7000 replaces 2000 although it is
  // higher. The minimum holds only within one date.
  SetClock(2006, 3, 5, 9, 0, 0, 0);
  LogDiskUsage();
  EXPECT_EQ(Usage("063 Date"), "03052006");
  EXPECT_EQ(Usage("063 Min"), "7000");
  EXPECT_EQ(Usage("064 Date"), "03052004");
  EXPECT_EQ(DayOfYear(2004, 12, 31), 365);
  EXPECT_EQ(DayOfYear(2005, 1, 1), 0);
  // A date that is not in the calendar gives -1, which cannot be mistaken for January 1 at 0.
  EXPECT_EQ(DayOfYear(2005, 2, 29), -1);
  EXPECT_EQ(DayOfYear(0, 0, 0), -1);
}

TEST_F(DiskUsageTest, FreeSpaceFromTheCounts) {
  int calls = 0;
  struct Case {
    uint64_t avail, total, unit;
    int failFirst;  // failed answers before this one
    uint32_t mb, pct, size;
  } cases[] = {
      {2048, 4096, 4096, 0, 8, 50, 16},
      {1, 3, 1 << 20, 0, 1, 33, 3},  // truncated
      {uint64_t(1) << 40, uint64_t(1) << 41, 4096, 0, kMaxDriveMB, 50, kMaxDriveMB},
      {100, 1000, 1 << 20, 1, 100, 10, 1000},  // the retry answers
      {100, 1000, 0, 0, kNoDriveSpace, 100, kNoDriveSpace},  // no block size, twice
      {100, 0, 4096, 0, kNoDriveSpace, 100, kNoDriveSpace},  // no blocks
      {100, 1000, 4096, 2, kNoDriveSpace, 100, kNoDriveSpace},
  };
  // In the first case 2048 units of 4096 bytes are 8 MB free, half of 4096 units or 16 MB. In the
  // third, 2^40 such units are 2^32 MB, one more than 32 bits hold, so the answer stops at
  // kMaxDriveMB.
  for (const Case& c : cases) {
    int failed = 0;
    // The source captures by reference, so it may only be called while this turn of the loop
    // lives; the next turn or the reset after the loop replaces it.
    SetDiskSpaceSourceForTesting([&](int, plat::DiskSpace* out) {
      ++calls;
      if (failed < c.failFirst) {
        ++failed;
        return false;
      }
      *out = {c.avail, c.total, c.unit};
      return true;
    });
    // The odd start value proves that the percentage is written even when the reading fails; it
    // then becomes 100.
    uint32_t pct = 12345;
    EXPECT_EQ(FreeDiskSpace(4, &pct), c.mb) << c.avail << "/" << c.total;
    EXPECT_EQ(pct, c.pct);
    // Starting the failures over makes GetDriveSize go through the same failed answers as
    // FreeDiskSpace did.
    failed = 0;
    EXPECT_EQ(GetDriveSize(4), c.size);
  }
  EXPECT_GT(calls, 0);

  // The real file system of the site's drive C:.
  SetDiskSpaceSourceForTesting({});
  plat::DiskSpace d;
  ASSERT_TRUE(plat::DriveSpace(site_.Host("C"), &d));
  uint32_t pct = 0;
  const uint32_t mb = FreeDiskSpace(3, &pct);
  EXPECT_NE(mb, kNoDriveSpace);
  // The two readings are taken one after the other on a live disk, so a small drift between them
  // is allowed.
  EXPECT_NEAR(static_cast<double>(mb), static_cast<double>(d.availableUnits * d.unitBytes >> 20),
              64.0);
  EXPECT_LE(pct, 100u);
  EXPECT_EQ(FreeDiskSpace(25, &pct), kNoDriveSpace);  // Y: has no folder
}

TEST(VersionText, FourNumbers) {
  struct Case {
    std::array<uint16_t, 4> v;
    const char* text;
  } cases[] = {{{11, 6, 0, 4}, "11.06.04"},
               {{2, 3, 100, 0}, "2.03 Test Build"},
               {{1, 2, 200, 5}, "1.02.05 Debug Build"},
               {{4, 0, 0, 0}, "4.00"}};
  // The second and fourth numbers get two digits, and a fourth of zero is left out. A third number
  // of 100 or 200 turns into the build words and is not printed itself.
  for (const Case& c : cases) EXPECT_EQ(VersionText(c.v), c.text);
}

TEST(FileNames, CutAtTheLastBackslashBeforeTheFirstDot) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  } cases[] = {{"C:\\Skins\\Blue.JPG", "C:\\Skins", "Blue.JPG"},
               {"Blue.JPG", "Blue.JPG", "Blue.JPG"},
               {"C:\\BANKOVIN_NT\\BankOVIN_NT.EXE", "C:\\BANKOVIN_NT", "BankOVIN_NT.EXE"},
               {"C:\\a.b\\map.jpg", "C:", "a.b\\map.jpg"},
               {"C:\\Skins\\Blue", "C:\\Skins", "Blue"},
               {"", "", ""}};
  // With no backslash before the first dot both functions return the whole input. In
  // "C:\a.b\map.jpg" the first dot belongs to the folder, so the cut falls right after "C:".
  for (const Case& c : cases) {
    EXPECT_EQ(GetPathFromFilename(c.path), c.folder) << c.path;
    EXPECT_EQ(RemovePathFromFilename(c.path), c.name) << c.path;
  }
}

class VersionRecordTest : public StoreTest {
 protected:
  void List(const std::string& text) { site_.WriteFile("C/WINNT/OvinFileList.INI", text); }
  std::string Version(const char* key) {
    return GetPrivateProfileString("Version", key, "<none>", "REDURE.INI");
  }
};

// A program file of `size` bytes of filler with the marker text at `at`.
std::string ProgramWith(const std::string& marker, size_t at, size_t size) {
  // The filler is mostly the marker's own first letter, so a search meets many false starts. The
  // marker overwrites bytes in place and must fit between its position and the end for the size to
  // hold.
  std::string bytes(size, 'O');
  for (size_t i = 0; i < size; i += 7) bytes[i] = static_cast<char>(i % 251);
  bytes.replace(at, marker.size(), marker);
  return bytes;
}

TEST_F(VersionRecordTest, ListedProgramsGetTheirVersionsOthersKeepTheirKeys) {
  const std::string tag = std::string("OVIN_FILE") + "VERSION=";
  // A marker across the reader's first block boundary.
  site_.WriteFile("C/BANKOVIN_NT/Marked",
                  ProgramWith(std::string(1, '\0') + tag + "2.3.100.0" + std::string(1, '\0'),
                              65536 - 10, 200000));
  // Only the reader's search text, and markers that are not whole.
  site_.WriteFile("C/BANKOVIN_NT/Plain.EXE",
                  ProgramWith(std::string(1, '\0') + tag + std::string(1, '\0') + tag + "1.2.3" +
                                  std::string(1, '\0') + tag + "1.2.3.99999" + std::string(1, '\0') +
                                  "x" + tag + "1.2.3.4" + std::string(1, '\0'),
                              100, 5000));
  // The value set beforehand shows whether a program without a whole marker leaves its key alone.
  SetIni("Version", "Plain.EXE", "9.99");
  // The count rules, not the entries: with zero apps File1 is not looked at and the INI stays the
  // same byte for byte.
  List("[General]\nNumber of Apps=0\n[Files]\nFile1=C:\\BANKOVIN_NT\\Marked.EXE\n");
  const std::string before = Read("C/WINNT/REDURE.INI");
  CaptureVersionInfo();
  EXPECT_EQ(Read("C/WINNT/REDURE.INI"), before);

  // The empty File2 must not end the list. Marked is stored without an extension yet listed as
  // Marked.EXE, and is still found.
  List("[General]\nNumber of Apps=4\n[Files]\nFile1=C:\\BANKOVIN_NT\\Marked.EXE\n"
       "File2=\nFile3=C:\\BANKOVIN_NT\\Plain.EXE\nFile4=C:\\BANKOVIN_NT\\Missing.EXE\n");
  CaptureVersionInfo();
  EXPECT_EQ(Version("Marked.EXE"), "2.03 Test Build");
  EXPECT_EQ(Version("Plain.EXE"), "9.99");
  EXPECT_EQ(Version("Missing.EXE"), "<none>");
}

TEST_F(VersionRecordTest, ATestProgramOfTheTreeCarriesTheBuildsVersion) {
  // This test program is built with the marker, and its file also holds
  // the reader's own search text: only the marker counts.
  std::array<uint16_t, 4> v{};
  const std::string self = plat::ProgramDirectory() + "/imagestore_tests";
  std::error_code ec;
  const std::string link = site_.Host("C/BANKOVIN_NT/imagestore_tests");
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("C/BANKOVIN_NT")));
  // The link puts the running test program under the site's drive C:, where a DOS path can reach
  // it.
  ASSERT_EQ(::symlink(self.c_str(), link.c_str()), 0);
  ASSERT_TRUE(GetAppVersion("C:\\BANKOVIN_NT\\imagestore_tests.EXE", v));
  EXPECT_EQ(v, (std::array<uint16_t, 4>{11, 6, 0, 4}));
}

}  // namespace
