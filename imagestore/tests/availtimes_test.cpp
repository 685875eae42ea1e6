// Availability map, minute lists and transaction text files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "imagestore/storeformats.h"
#include "imagestore/tests/store_test_support.h"
#include "platform/dirsearch.h"
#include "platform/filewatch.h"
#include "platform/text.h"

namespace {

using storetest::Bytes;
using storetest::StoreTest;

// Does no range check, so the caller must know that four bytes exist at the offset. The cast to
// unsigned bytes keeps values from 0x80 up from being sign-extended.
uint32_t WordAt(const std::string& file, size_t offset) {
  return imstore::GetU32(reinterpret_cast<const uint8_t*>(file.data()) + offset);
}

// Words of a map file that are set, as (offset, word) pairs; Size and Ver
// are checked by the caller.
std::vector<std::pair<size_t, uint32_t>> SetWords(const std::string& file) {
  std::vector<std::pair<size_t, uint32_t>> out;
  // Starts behind the two header words and stops before an incomplete last word. Pairs come out in
  // rising offset, so expected lists must be in hour and minute order.
  for (size_t off = 8; off + 4 <= file.size(); off += 4)
    if (const uint32_t w = WordAt(file, off); w != 0) out.emplace_back(off, w);
  return out;
}

using Words = std::vector<std::pair<size_t, uint32_t>>;

// Plays the steps of a recording: set the clock, name a picture, then report it to the
// availability code with the stamp the naming returned. Tests that never set the clock expect
// 10:15 on 3 May 2004, so they depend on the start time that StoreTest provides.
class AvailTest : public StoreTest {
 protected:
  // Names and records a lobby picture of a camera at a time of 3 May 2004
  // (or of `day`).
  void Lobby(int camera, int hour, int min, int sec, int hund, int day = 3) {
    // The clock takes milliseconds, so 5 hundredths are passed as 50.
    SetClock(2004, 5, day, hour, min, sec, hund * 10);
    std::string name;
    _image_time_stamp stamp;
    // A failed ASSERT leaves only this helper: the picture is then not recorded, but the calling
    // test goes on.
    ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, static_cast<uint32_t>(camera), 0, 0, stamp),
              kImNameOk);
    // Comes after the naming because that makes the day folder, and the stamp must be the one the
    // name was built from.
    UpdateAvailTimes(camera, name, stamp);
  }

  // Alarm pictures need no StartAt before them, since the event map is read from disk for each
  // picture rather than loaded at start.
  void Alarm(int camera, int hour, int min, int sec, int hund) {
    SetClock(2004, 5, 3, hour, min, sec, hund * 10);
    std::string name;
    _image_time_stamp stamp;
    ASSERT_EQ(GetImFileName(name, kImTypeAlarm, 0, static_cast<uint32_t>(camera), 0, 0, stamp),
              kImNameOk);
    UpdateAvailEventTimes(camera, name, stamp);
  }

  // The clock must be set first, because the load picks the day's map by the current date.
  void StartAt(int day, int hour, int min) {
    SetClock(2004, 5, day, hour, min, 0, 0);
    UpdateAvailTimes(kAvailLoad);
  }

  void ExpectWholeMap(const std::string& file) {
    ASSERT_EQ(file.size(), imstore::kAvailTimesSize);
    EXPECT_EQ(WordAt(file, 0), 5768u);
    EXPECT_EQ(WordAt(file, 4), 1u);
  }
};

TEST_F(AvailTest, TwoLobbyPicturesInOneMinuteByteForByte) {
  StartAt(3, 10, 14);
  Lobby(1, 10, 15, 20, 5);
  Lobby(3, 10, 15, 40, 10);
  UpdateAvailTimes(kAvailSave);

  const std::string map = Read("D/IMG/L050304/TimeStamp.IDT");
  ExpectWholeMap(map);
  EXPECT_EQ(imstore::AvailWordOffset(10, 15), 2468u);
  // Camera n owns bit n-1, so cameras 1 and 3 give 1 + 4 = 5. The offset is written as a plain
  // number here to pin the file layout independently of AvailWordOffset.
  EXPECT_EQ(SetWords(map), (Words{{2468, 0x00000005}}));
  // Each entry reads hundredths, second, then the camera in two bytes: 05 14 01 00 is camera 1 at
  // 20.05 seconds.
  EXPECT_EQ(Bytes(Read("D/IMG/L050304/1015.IDT")),
            (std::vector<uint8_t>{0x05, 0x14, 0x01, 0x00, 0x0A, 0x28, 0x03, 0x00}));
}

TEST_F(AvailTest, EachCamerasFirstPictureOfAMinuteRewritesTheMap) {
  StartAt(3, 9, 0);
  Lobby(2, 9, 15, 0, 0);
  // No save is requested anywhere in this test, so what is read here must have been written by the
  // picture itself. Camera 2 is bit 1, and camera 4 later adds 8 to make 0xA.
  EXPECT_EQ(SetWords(Read("D/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(9, 15), 0x2}}));
  // Another camera in the same minute: its bit is on the disk at once, so a
  // crash now loses no camera's minute.
  Lobby(4, 9, 15, 30, 0);
  EXPECT_EQ(SetWords(Read("D/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(9, 15), 0xA}}));
  // The same camera again in that minute changes nothing there.
  const std::string before = Read("D/IMG/L050304/TimeStamp.IDT");
  Lobby(4, 9, 15, 40, 0);
  EXPECT_EQ(Read("D/IMG/L050304/TimeStamp.IDT"), before);
  // An hour later at the same minute still counts as a new minute.
  Lobby(1, 10, 15, 0, 0);
  EXPECT_EQ(SetWords(Read("D/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(9, 15), 0xA}, {imstore::AvailWordOffset(10, 15), 0x1}}));
  EXPECT_EQ(Read("D/IMG/L050304/1015.IDT").size(), 4u);
  // The repeated picture of camera 4 left the map alone but still got its list entry: three
  // pictures of 4 bytes each.
  EXPECT_EQ(Read("D/IMG/L050304/0915.IDT").size(), 12u);
}

TEST_F(AvailTest, StartMakesTheMapAgreeWithTheMinuteLists) {
  // A crashed run left minute lists whose bits never reached the map.
  site_.WriteFile("D/IMG/L050304/0915.IDT", std::string("\x00\x00\x02\x00\x00\x00\x05\x00", 8));
  // The length is passed explicitly because the data begins with NUL bytes and would otherwise
  // become an empty string. Byte 0x20 is camera 32, the highest one, which maps to bit 31.
  site_.WriteFile("D/IMG/L050304/1001.IDT", std::string("\x00\x00\x20\x00", 4));
  site_.WriteFile("D/IMG/L050304/9999.IDT", std::string("\x00\x00\x01\x00", 4));  // no minute
  site_.WriteFile("D/IMG/L050304/1002.IDT", std::string("\x00\x00\x40\x00", 4));  // camera 64: none
  StartAt(3, 10, 14);
  // The map is read from disk straight after the start, so the load must also write what it
  // rebuilt. The 09:15 list names cameras 2 and 5, hence bits 1 and 4.
  EXPECT_EQ(SetWords(Read("D/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(9, 15), (1u << 1) | (1u << 4)},
                   {imstore::AvailWordOffset(10, 1), 1u << 31}}));
}

TEST_F(AvailTest, MapIsRewrittenInPlaceNeverReplaced) {
  StartAt(3, 9, 0);
  Lobby(1, 9, 1, 0, 0);
  struct stat before {};
  ASSERT_EQ(stat(site_.Host("D/IMG/L050304/TimeStamp.IDT").c_str(), &before), 0);
  Lobby(2, 9, 2, 0, 0);
  UpdateAvailTimes(kAvailSave);
  struct stat after {};
  ASSERT_EQ(stat(site_.Host("D/IMG/L050304/TimeStamp.IDT").c_str(), &after), 0);
  // An equal inode number shows that the same file was written again; a temporary file renamed
  // over the map would bring its own inode.
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Nothing but the map, the minute lists and the hour folders in the day folder.
  for (const plat::FindData& f : plat::FindFiles("D:\\IMG\\L050304\\*.*"))
    EXPECT_TRUE(f.isDirectory || plat::EndsWithNoCase(f.name, ".IDT")) << f.name;
}

TEST_F(AvailTest, FirstPictureAfterMidnightSavesYesterdayOnItsOwnDrive) {
  SetIni("OvinFile", "Drives", "2");
  Reload();
  StartAt(3, 23, 58);
  Lobby(2, 23, 59, 30, 0);  // day 3 lies on E:
  Lobby(5, 23, 59, 50, 0);
  // No save is requested between the two days: this picture alone has to make the store change
  // from the old map to the new one.
  Lobby(4, 0, 0, 10, 0, 4);  // day 4 lies on D:

  const std::string yesterday = Read("E/IMG/L050304/TimeStamp.IDT");
  ExpectWholeMap(yesterday);
  // Cameras 2 and 5 give 0x2 + 0x10 = 0x12, with nothing from the picture after midnight mixed in.
  EXPECT_EQ(SetWords(yesterday), (Words{{imstore::AvailWordOffset(23, 59), 0x12}}));
  const _AVAIL_TIMES now = CurrentLobbyAvailTimes();
  // The map in memory must have been emptied at the change of day, or yesterday's minutes would
  // appear in the new day's file.
  EXPECT_EQ(now.Hour[23].Min[59], 0u);
  EXPECT_EQ(now.Hour[0].Min[0], 0x8u);
  // The new day's first picture is on its map at once.
  EXPECT_EQ(SetWords(Read("D/IMG/L050404/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(0, 0), 0x8}}));

  Lobby(6, 0, 1, 0, 0, 4);
  EXPECT_EQ(SetWords(Read("D/IMG/L050404/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(0, 0), 0x8}, {imstore::AvailWordOffset(0, 1), 0x20}}));
  EXPECT_EQ(Read("D/IMG/L050404/0000.IDT").size(), 4u);
}

TEST_F(AvailTest, LoadAtStartReadsTheSettingsFirstAndKeepsTheMorning) {
  // The morning's map on E: (day 3 with two drives).
  SetIni("OvinFile", "Drives", "2");
  Reload();
  StartAt(3, 8, 0);
  Lobby(7, 8, 30, 0, 0);
  Lobby(7, 8, 31, 0, 0);
  ASSERT_EQ(SetWords(Read("E/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(8, 30), 0x40}, {imstore::AvailWordOffset(8, 31), 0x40}}));

  // A new start where the settings in memory are stale (one drive): the load
  // must read the INI before it looks for the map.
  SetIni("OvinFile", "Drives", "1");
  // Puts one drive into the settings in memory. The INI is then changed without a Reload, so
  // memory and file disagree when the next start begins.
  Reload();
  SetIni("OvinFile", "Drives", "2");
  // Ends the run, so that the following load counts as a new engine start and has to read the
  // settings again.
  CloseOvinFile();
  StartAt(3, 11, 0);
  // With the stale single drive the load would look on D:, find no map and leave this word zero.
  // Camera 7 is bit 6, hence 0x40.
  EXPECT_EQ(CurrentLobbyAvailTimes().Hour[8].Min[30], 0x40u);
  EXPECT_EQ(CurrentLobbyAvailTimes().Hour[8].Min[31], 0x40u);
  // Runs after the map load, as the order of an engine start allows, and must not lose what that
  // load brought in.
  InitOvinFile();
  Lobby(1, 11, 5, 0, 0);
  // The 11:05 picture rewrites the whole map, so the morning's words survive on disk only if they
  // were loaded into memory first.
  EXPECT_EQ(SetWords(Read("E/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(8, 30), 0x40},
                   {imstore::AvailWordOffset(8, 31), 0x40},
                   {imstore::AvailWordOffset(11, 5), 0x1}}));
}

TEST_F(AvailTest, StopAfterMidnightSavesToTheDayTheMapBelongsTo) {
  StartAt(3, 23, 50);
  Lobby(3, 23, 55, 0, 0);
  Lobby(9, 23, 55, 1, 0);
  // The new day's folder is made by hand so that a missing folder cannot be the reason why no map
  // appears there.
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("D/IMG/L050404")));
  // Midnight passes without a picture, so the map in memory still belongs to the 3rd when the save
  // comes.
  SetClock(2004, 5, 4, 0, 5, 0, 0);
  UpdateAvailTimes(kAvailSave);
  // Cameras 3 and 9 give 0x4 + 0x100 = 0x104.
  EXPECT_EQ(SetWords(Read("D/IMG/L050304/TimeStamp.IDT")),
            (Words{{imstore::AvailWordOffset(23, 55), 0x104}}));
  EXPECT_FALSE(Exists("D/IMG/L050404/TimeStamp.IDT"));
}

TEST_F(AvailTest, SaveWithoutDayFolderWritesNothing) {
  StartAt(3, 9, 0);
  UpdateAvailTimes(kAvailSave);
  // A save must not create the day folder just to store an empty map.
  EXPECT_FALSE(Exists("D/IMG/L050304"));
}

TEST_F(AvailTest, ShortMapIsTakenAsEmptyAndWrittenWhole) {
  ASSERT_EQ(CreateLSubDir("D:\\IMG\\L050304"), 0);
  // The filler is all ones, so taking over even part of the short file would show up as set bits.
  site_.WriteFile("D/IMG/L050304/TimeStamp.IDT", std::string(100, '\xFF'));
  StartAt(3, 9, 0);
  // This word lies at offset 8, inside the 100 bytes that were present, so zero proves that they
  // were discarded and not merely padded.
  EXPECT_EQ(CurrentLobbyAvailTimes().Hour[0].Min[0], 0u);
  Lobby(1, 9, 10, 0, 0);
  const std::string map = Read("D/IMG/L050304/TimeStamp.IDT");
  ExpectWholeMap(map);
  EXPECT_EQ(SetWords(map), (Words{{imstore::AvailWordOffset(9, 10), 0x1}}));
}

TEST_F(AvailTest, MapWithWrongSizeOrVersionWordIsCorrected) {
  ASSERT_EQ(CreateLSubDir("D:\\IMG\\L050304"), 0);
  std::string bad(imstore::kAvailTimesSize + 40, '\0');  // longer: only the first 5768 count
  imstore::PutU32(reinterpret_cast<uint8_t*>(bad.data()), 1234);
  imstore::PutU32(reinterpret_cast<uint8_t*>(bad.data()) + 4, 7);
  imstore::PutU32(reinterpret_cast<uint8_t*>(bad.data()) + imstore::AvailWordOffset(7, 0), 0x80);
  // This word starts right behind the 5768 bytes that belong to the map.
  imstore::PutU32(reinterpret_cast<uint8_t*>(bad.data()) + imstore::kAvailTimesSize, 0xFFFFFFFF);
  site_.WriteFile("D/IMG/L050304/TimeStamp.IDT", bad);
  StartAt(3, 9, 0);
  const _AVAIL_TIMES loaded = CurrentLobbyAvailTimes();
  EXPECT_EQ(loaded.Size, 5768u);
  EXPECT_EQ(loaded.Ver, 1u);
  // Correcting the header must keep the minute words. No minute list backs this bit of camera 8,
  // so it also shows that bringing the map into line with the lists does not clear bits.
  EXPECT_EQ(loaded.Hour[7].Min[0], 0x80u);
  // The corrected header is checked on disk only after this save; the checks above look at the
  // copy in memory.
  UpdateAvailTimes(kAvailSave);
  const std::string map = Read("D/IMG/L050304/TimeStamp.IDT");
  EXPECT_EQ(WordAt(map, 0), 5768u);
  EXPECT_EQ(WordAt(map, 4), 1u);
  EXPECT_EQ(WordAt(map, imstore::AvailWordOffset(7, 0)), 0x80u);
}

TEST_F(AvailTest, MinuteListWithTornEntryIsCutBeforeTheNextAppend) {
  StartAt(3, 10, 0);
  Lobby(1, 10, 15, 20, 5);
  std::string list = Read("D/IMG/L050304/1015.IDT");
  ASSERT_EQ(list.size(), 4u);
  // Leaves 6 bytes, which is not a multiple of 4. Appending behind them would shift each later
  // entry by two bytes and make its camera and time unreadable.
  site_.WriteFile("D/IMG/L050304/1015.IDT", list + "\x0A\x28");  // a torn second entry
  Lobby(3, 10, 15, 40, 10);
  EXPECT_EQ(Bytes(Read("D/IMG/L050304/1015.IDT")),
            (std::vector<uint8_t>{0x05, 0x14, 0x01, 0x00, 0x0A, 0x28, 0x03, 0x00}));
}

// Changes a minute list behind the store's back between two pictures and checks that the next
// entry goes to the file now at that path, with its current contents. Each change is tried with
// path watching allowed and with it forbidden, since the result must not depend on the watch.
TEST_F(AvailTest, MinuteListChangedWhileHeldIsSeenByTheNextEntry) {
  // Entries of cameras 1 and 2 at :20.05 and :21.05, then the change, then
  // camera 3's entry at :40.10.
  const std::vector<uint8_t> first{0x05, 0x14, 0x01, 0x00, 0x05, 0x15, 0x02, 0x00};
  const std::vector<uint8_t> other{0x00, 0x01, 0x07, 0x00};  // camera 7's entry
  const std::vector<uint8_t> third{0x0A, 0x28, 0x03, 0x00};
  // The first list is taken by value, so the shared expected entries stay unchanged between cases.
  auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::function<void(const std::string& relative)> change;
    bool settingsRead;  // a settings read between the change and the entry
    std::vector<uint8_t> want;
  };
  // After a removal only camera 3's entry is expected, because lost entries are not restored from
  // memory. After a replacement the foreign entry stays in front of it, and after a foreign append
  // all four entries remain in order.
  const Case cases[] = {
      {"removed", [this](const std::string& r) { ASSERT_EQ(::unlink(site_.Host(r).c_str()), 0); },
       false, third},
      {"removed, then the settings read", [this](const std::string& r) {
         ASSERT_EQ(::unlink(site_.Host(r).c_str()), 0);
       }, true, third},
      {"replaced by a rename", [this](const std::string& r) {
         site_.ReplaceFile(r, std::string("\x00\x01\x07\x00", 4));
       }, false, join(other, third)},
      {"an entry appended by another writer", [this](const std::string& r) {
         site_.WriteFile(r, Read(r) + std::string("\x00\x01\x07\x00", 4));
       }, true, join(join(first, other), third)},
  };
  for (const bool watch : {true, false}) {
    plat::SetPathWatchAllowedForTesting(watch);
    StartAt(3, 10, 0);
    // Each case gets its own minute, 11 to 14 in the first pass and 31 to 34 in the second, so no
    // case finds a list left by another.
    int minute = watch ? 10 : 30;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (watch ? " (watched)" : " (not watched)"));
      ++minute;
      const std::string list = "D/IMG/L050304/10" + std::to_string(minute) + ".IDT";
      Lobby(1, 10, minute, 20, 5);
      Lobby(2, 10, minute, 21, 5);
      // Confirms the starting content, so that a wrong result below can only come from the change
      // or the entry after it.
      ASSERT_EQ(Bytes(Read(list)), first);
      c.change(list);
      // The value is dropped; the call is made only so that a settings read falls between the
      // change and the next picture.
      if (c.settingsRead) GetPrivateProfileInt("OvinFile", "Drives", 0, "REDURE.INI");
      Lobby(3, 10, minute, 40, 10);
      EXPECT_EQ(Bytes(Read(list)), c.want);
    }
  }
  // Allows watching again for tests that run later in the same process.
  plat::SetPathWatchAllowedForTesting(true);
}

TEST_F(AvailTest, CodesOutsideTheCamerasDoNothing) {
  StartAt(3, 10, 0);
  // Valid cameras are 1 to 32, so 0 and 33 test both edges.
  for (int code : {0, 33, -3, 1000}) {
    SetClock(2004, 5, 3, 10, 20, 0, 0);
    std::string name;
    _image_time_stamp stamp;
    // The naming uses the valid camera 1, so the lobby day folder does exist and only the refused
    // code can explain the missing map and list.
    ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp), kImNameOk);
    UpdateAvailTimes(code, name, stamp);
    UpdateAvailEventTimes(code, name, stamp);
  }
  EXPECT_FALSE(Exists("D/IMG/L050304/TimeStamp.IDT"));
  EXPECT_FALSE(Exists("D/IMG/L050304/1020.IDT"));
  // No alarm picture was named, so this folder could only have come from the event update.
  EXPECT_FALSE(Exists("D/IMG/E050304"));
  const _AVAIL_TIMES map = CurrentLobbyAvailTimes();
  EXPECT_EQ(map.Hour[10].Min[20], 0u);
}

TEST_F(AvailTest, EventMapIsReadAndWrittenAtEveryAlarmPicture) {
  // The alarm tests start without a map load, and each picture must leave a complete map on disk
  // by itself.
  Alarm(2, 10, 15, 20, 5);
  std::string map = Read("D/IMG/E050304/TimeStamp.IDT");
  ExpectWholeMap(map);
  EXPECT_EQ(SetWords(map), (Words{{2468, 0x2}}));
  Alarm(5, 10, 15, 40, 10);
  Alarm(32, 11, 0, 0, 0);
  map = Read("D/IMG/E050304/TimeStamp.IDT");
  ExpectWholeMap(map);
  // Camera 5 adds 0x10 to the 0x2 read back from disk, giving 0x12. Camera 32 uses the top bit,
  // which an unsigned word must hold.
  EXPECT_EQ(SetWords(map), (Words{{2468, 0x12}, {imstore::AvailWordOffset(11, 0), 0x80000000}}));
  EXPECT_EQ(Bytes(Read("D/IMG/E050304/1015.IDT")),
            (std::vector<uint8_t>{0x05, 0x14, 0x02, 0x00, 0x0A, 0x28, 0x05, 0x00}));
  // The lobby map is not touched by alarm pictures.
  EXPECT_FALSE(Exists("D/IMG/L050304"));
}

TEST_F(AvailTest, ShortEventMapStartsEmpty) {
  ASSERT_EQ(CreateLSubDir("D:\\IMG\\E050304"), 0);
  // Ten bytes cover both header words and half of the first minute word, so any use of the
  // fragment would set bits at 00:00.
  site_.WriteFile("D/IMG/E050304/TimeStamp.IDT", std::string(10, '\xFF'));
  Alarm(1, 9, 0, 0, 0);
  const std::string map = Read("D/IMG/E050304/TimeStamp.IDT");
  ExpectWholeMap(map);
  EXPECT_EQ(SetWords(map), (Words{{imstore::AvailWordOffset(9, 0), 0x1}}));
}

// ---- Transaction text files ---------------------------------------------------

TEST_F(AvailTest, TransactionTextRecordsByteForByte) {
  // The tab, the byte 0xE9 and the 0x03 are outside 0x20..0x7E and must be dropped. An ETX kept
  // from the text would end the record early for a reader.
  UpdateTransDataFile(3, "B:12\tT:5\xE9S:77\x03");
  UpdateTransDataFile(12, "ABC");
  // The literals are split because a hex escape takes in all hex digits after it: without the
  // break, the unit's digit would become part of the STX.
  EXPECT_EQ(Read("D/IMG/T050304/T1015.IDT"),
            std::string("\x02" "3\x1C" "B:12T:5S:77\x03" "\x02" "12\x1C" "ABC\x03"));
  // The day's index was made on the way, empty.
  const std::string dtf = Read("D/IMG/T050304.DTF");
  // 42 bytes are the header alone: a text makes the index but adds no picture record to it.
  ASSERT_EQ(dtf.size(), 42u);
  // The folder name has 14 characters, and the explicit length of 15 includes its closing NUL in
  // the comparison.
  EXPECT_EQ(dtf.substr(0, 15), std::string("D:\\IMG\\T050304\0", 15));
}

TEST_F(AvailTest, TransactionTextKeepsAnExistingIndex) {
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, 3, 4, stamp), kImNameOk);
  const std::string dtf = Read("D/IMG/T050304.DTF");
  UpdateTransDataFile(1, "x");
  // Creating the index anew would lose the picture's record and set the numbering back, so the
  // bytes must be identical.
  EXPECT_EQ(Read("D/IMG/T050304.DTF"), dtf);
}

TEST_F(AvailTest, TextOfTheLastSecondBelongsToTheOldDay) {
  // Ten milliseconds before midnight: rounding the time up would put the text into the next day's
  // folder.
  SetClock(2004, 5, 3, 23, 59, 59, 990);
  UpdateTransDataFile(21, "late");
  EXPECT_EQ(Read("D/IMG/T050304/T2359.IDT"), std::string("\x02" "21\x1C" "late\x03"));
}

TEST_F(AvailTest, TornTextRecordIsCutBeforeTheNextAppend) {
  UpdateTransDataFile(3, "first");
  const std::string whole = Read("D/IMG/T050304/T1015.IDT");
  // This record has its STX, unit and FS but no ETX. The cut must go back to just behind the last
  // ETX, which keeps the whole record before it.
  site_.WriteFile("D/IMG/T050304/T1015.IDT", whole + "\x02" "4\x1C" "sec");
  UpdateTransDataFile(5, "third");
  EXPECT_EQ(Read("D/IMG/T050304/T1015.IDT"), whole + "\x02" "5\x1C" "third\x03");

  // With no ETX in the file there is no whole record to keep, so everything goes before the
  // append.
  site_.WriteFile("D/IMG/T050304/T1015.IDT", "\x02" "4\x1C" "torn");
  UpdateTransDataFile(6, "alone");
  EXPECT_EQ(Read("D/IMG/T050304/T1015.IDT"), std::string("\x02" "6\x1C" "alone\x03"));
}

// Text writers and picture naming both open the day's index, so this runs them at once to check
// that neither recreates it under the other and that texts do not mix.
TEST_F(AvailTest, TextWritersAndPictureNamingShareTheDay) {
  constexpr int kWriters = 4;
  constexpr int kTexts = 50;
  constexpr int kPictures = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([w] {
      // The writer number is captured by value, since the loop variable changes while the threads
      // run.
      for (int i = 0; i < kTexts; ++i) UpdateTransDataFile(10 + w, "B:1 T:2 S:" + std::to_string(i));
    });
  std::set<std::string> names;
  for (int i = 0; i < kPictures; ++i) {
    std::string name;
    _image_time_stamp stamp;
    ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, static_cast<uint32_t>(i), 0, stamp),
              kImNameOk);
    names.insert(name);
  }
  for (std::thread& t : writers) t.join();

  // A set drops duplicates, so a full count proves that no number was given out twice.
  EXPECT_EQ(names.size(), static_cast<size_t>(kPictures));
  // One header and 50 records make 42 + 1500 = 1542 bytes; a re-created index would be shorter.
  EXPECT_EQ(Read("D/IMG/T050304.DTF").size(), 42u + 30u * kPictures);
  // Every text record whole: STX, unit, FS, text, ETX, one after the other.
  const std::string texts = Read("D/IMG/T050304/T1015.IDT");
  size_t at = 0;
  int records = 0;
  while (at < texts.size()) {
    ASSERT_EQ(texts[at], '\x02') << at;
    const size_t etx = texts.find('\x03', at);
    ASSERT_NE(etx, std::string::npos);
    // A second STX before the ETX would mean that two records ran into each other. For the last
    // record the search returns npos, which is larger than any position, so the check still holds.
    EXPECT_EQ(texts.find('\x02', at + 1) > etx, true) << at;
    at = etx + 1;
    ++records;
  }
  // 4 writers with 50 texts each must leave 200 records, so none was overwritten or cut away as
  // torn.
  EXPECT_EQ(records, kWriters * kTexts);
}

TEST_F(AvailTest, NoTransactionDetailsWritesNothing) {
  SetIni("OvinFile", "Transaction Details", "0");
  // The changed INI value takes effect only once the settings are read again.
  Reload();
  UpdateTransDataFile(3, "B:12 T:5 S:77");
  // The setting is checked before the index is made, so neither the index nor the day folder may
  // appear.
  EXPECT_FALSE(Exists("D/IMG/T050304.DTF"));
  EXPECT_FALSE(Exists("D/IMG/T050304"));
}

}  // namespace
