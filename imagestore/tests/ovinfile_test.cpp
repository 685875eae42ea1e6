// Day folders, drive rule, picture names and the day's transaction index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagestore/ovinfile.h"
#include "imagestore/storeformats.h"
#include "imagestore/tests/store_test_support.h"
#include "platform/paths.h"
#include "testsupport/text_count.h"

namespace {

using storetest::Bytes;
using storetest::StoreTest;

// Builds the 42 bytes that open an index: the folder name filled with NULs to 40, then the next
// picture number with its low byte first. For 2 the last two bytes are 02 00.
std::string Header(const std::string& pathName, uint16_t next) {
  std::string h = pathName;
  h.resize(40, '\0');
  h += static_cast<char>(next & 0xFF);
  h += static_cast<char>(next >> 8);
  return h;
}

// Asks for one transaction picture with fixed branch, teller and account, the values that the
// golden record below spells out. Each successful call uses up a number and adds a record.
int NameTeller(std::string& name, uint32_t seq = 77) {
  _image_time_stamp stamp;
  return GetImFileName(name, kImTypeTransaction, 12, 5, seq, 1234, stamp);
}

// ---- Drive of a day ----------------------------------------------------

struct DriveCase {
  int drives;
  int day;
  const char* drive;
  // The place of the letter in the alphabet, so C: is 3 and Z: is 26.
  int number;
};

class DriveRuleTest : public StoreTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveRuleTest, DayOfMonthPicksTheDrive) {
  const DriveCase c = GetParam();
  SetIni("OvinFile", "Drives", std::to_string(c.drives).c_str());
  // The store keeps the settings it loaded, so a changed drive count counts only after a reload.
  Reload();
  std::string text;
  EXPECT_EQ(DaysDriveLtr(c.day, &text), c.number);
  EXPECT_EQ(text, c.drive);
  std::string root;
  // SetPath must agree with DaysDriveLtr on the drive number, since it adds only the image folder
  // to the same choice.
  EXPECT_EQ(SetPath(c.day, &root), c.number);
  EXPECT_EQ(root, std::string(c.drive) + "\\IMG\\");
  // No image drives at all still means one drive to search, C: itself.
  EXPECT_EQ(MaxDrives(), c.drives == 0 ? 1 : c.drives);
}

// The day modulo the drive count is the step from D:. With 3 drives, day 5 leaves 2 and lands on
// F:, while day 6 leaves 0 and lands on D:. A count of 0 keeps every day on C:.
INSTANTIATE_TEST_SUITE_P(
    Drives, DriveRuleTest,
    ::testing::Values(DriveCase{0, 1, "C:", 3}, DriveCase{0, 31, "C:", 3},
                      DriveCase{1, 1, "D:", 4}, DriveCase{1, 30, "D:", 4},
                      DriveCase{2, 1, "E:", 5}, DriveCase{2, 3, "E:", 5},
                      DriveCase{2, 31, "E:", 5}, DriveCase{2, 2, "D:", 4},
                      DriveCase{2, 30, "D:", 4}, DriveCase{3, 3, "D:", 4},
                      DriveCase{3, 6, "D:", 4}, DriveCase{3, 1, "E:", 5},
                      DriveCase{3, 4, "E:", 5}, DriveCase{3, 2, "F:", 6},
                      DriveCase{3, 5, "F:", 6}, DriveCase{23, 22, "Z:", 26},
                      DriveCase{23, 23, "D:", 4}));

TEST_F(StoreTest, SetPathOfTodayUsesTheClock) {
  SetIni("OvinFile", "Drives", "2");
  Reload();
  SetClock(2004, 5, 31, 12, 0, 0, 0);
  std::string root;
  // Day 0 stands for today, so the root follows the test clock.
  SetPath(0, &root);
  EXPECT_EQ(root, "E:\\IMG\\");
  SetClock(2004, 6, 1, 0, 0, 0, 0);  // the 31st and the next 1st share E:
  SetPath(0, &root);
  EXPECT_EQ(root, "E:\\IMG\\");
  SetClock(2004, 6, 2, 0, 0, 0, 0);
  SetPath(0, &root);
  EXPECT_EQ(root, "D:\\IMG\\");
}

// ---- Transaction index, golden bytes ---------------------------------------

TEST_F(StoreTest, FirstTellerPicturesCreateTheIndexByteForByte) {
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000000.PCX");
  // Naming a picture also makes its day folder, so the caller can write the file at once.
  EXPECT_TRUE(plat::IsDirectory(site_.Host("D/IMG/T050304")));
  ASSERT_EQ(NameTeller(name, 78), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000001.PCX");

  // The header holds the number for the next picture, 2 after I000000 and I000001.
  const std::string header = Header("D:\\IMG\\T050304", 2);
  // The length is given because the text is full of NULs: 1 type byte, four numbers of 4 bytes, 4
  // time bytes and 9 for the name make 30.
  const std::string record0 = std::string(
      "\x01"                  // type
      "\x0C\x00\x00\x00"      // branch 12
      "\x05\x00\x00\x00"      // teller 5
      "\x4D\x00\x00\x00"      // sequence 77
      "\xD2\x04\x00\x00"      // account 1234
      "\x0F\x0A\x07\x1E"      // 10:15:30.07 as minute, hour, hundredths, second
      "I000000\x00\x00",
      30);
  std::string record1 = record0;
  // The sequence starts at byte 9, after the type, branch and teller. The name starts at 21, so
  // its last digit is byte 27.
  record1[9] = 78;
  record1[27] = '1';
  EXPECT_EQ(Bytes(Read("D/IMG/T050304.DTF")), Bytes(header + record0 + record1));
}

TEST_F(StoreTest, IndexRecordTakesTheTimeItIsWritten) {
  SetClock(2004, 5, 3, 23, 59, 59, 999);
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  const std::string dtf = Read("D/IMG/T050304.DTF");
  // One header of 42 bytes and one record of 30.
  ASSERT_EQ(dtf.size(), 72u);
  // The time sits at byte 17 of the record: minute 59, hour 23, hundredths 99, second 59. The 999
  // milliseconds are cut to 99 hundredths, not rounded up to 100.
  EXPECT_EQ(Bytes(dtf.substr(42 + 17, 4)), Bytes(std::string("\x3B\x17\x63\x3B", 4)));
}

TEST(StoreFormats, RecordsKeepTheirWidthsAndRefuseOverlongFields) {
  ImHeader h;
  // 39 characters are the longest that fit, because the 40th byte must stay a NUL.
  h.PathName = std::string(39, 'x');
  h.wNextFile = 0xABCD;
  cImHeader packed{};
  ASSERT_TRUE(CvtHeaderNew2Old(h, packed));
  EXPECT_EQ(packed[39], 0);
  EXPECT_EQ(packed[40], 0xCD);
  EXPECT_EQ(packed[41], 0xAB);
  ImHeader back;
  CvtHeaderOld2New(packed, back);
  EXPECT_EQ(back.PathName, h.PathName);
  EXPECT_EQ(back.wNextFile, 0xABCD);

  h.PathName = std::string(40, 'x');
  EXPECT_FALSE(CvtHeaderNew2Old(h, packed));
  // A refused header comes back as all zeros, so no half-filled bytes are left from the earlier
  // conversion.
  EXPECT_EQ(packed, cImHeader{});

  ImRecord r;
  r.cImType = 1;
  // Four different bytes reveal the byte order: the golden record has them as 1, 2, 3, 4, lowest
  // first.
  r.lImBranch = 0x04030201;
  r.lImAccount = 0xFFFFFFFF;
  r.ImTime = {1, 2, 3, 4};
  r.ImName = "I065534";
  cImRecord rec{};
  ASSERT_TRUE(CvtRecordNew2Old(r, rec));
  const std::vector<uint8_t> golden = {1,   1,   2,   3,   4,   0,   0,   0,   0,   0,
                                       0,   0,   0,   255, 255, 255, 255, 1,   2,   3,
                                       4,   'I', '0', '6', '5', '5', '3', '4', 0,   0};
  EXPECT_EQ(std::vector<uint8_t>(rec.begin(), rec.end()), golden);
  ImRecord again;
  CvtRecordOld2New(rec, again);
  EXPECT_EQ(again.ImName, "I065534");
  EXPECT_EQ(again.lImBranch, 0x04030201u);
  // Nine characters would fill the name field without room for its closing NUL.
  r.ImName = "I0000000X";
  EXPECT_FALSE(CvtRecordNew2Old(r, rec));
}

// ---- Names per picture type ----------------------------------------------

struct TypeCase {
  int type;
  uint32_t teller;  // camera for lobby and alarm pictures
  const char* name;
};

class PictureTypeTest : public StoreTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PictureTypeTest, NameFollowsTheType) {
  const TypeCase c = GetParam();
  std::string name;
  _image_time_stamp stamp;
  // The camera or teller goes in as the fourth argument, and the time used for the name comes back
  // in the stamp, so a caller can file the picture under the same moment.
  ASSERT_EQ(GetImFileName(name, c.type, 1, c.teller, 3, 0, stamp), kImNameOk);
  EXPECT_EQ(name, c.name);
  EXPECT_EQ(stamp.CDate.da_year, 2004);
  EXPECT_EQ(stamp.CDate.da_mon, 5);
  EXPECT_EQ(stamp.CDate.da_day, 3);
  EXPECT_EQ(stamp.CTime.ti_hour, 10);
  EXPECT_EQ(stamp.CTime.ti_min, 15);
  EXPECT_EQ(stamp.CTime.ti_sec, 30);
  EXPECT_EQ(stamp.CTime.ti_hund, 7);
}

// Types 0, 1 and 6 share the numbered T folder and its index. Types 2 and 4 go to L and 5 to E,
// where the hour 10 is a folder and 153007 is minute 15, second 30, hundredths 07 behind the
// camera's character.
INSTANTIATE_TEST_SUITE_P(
    Types, PictureTypeTest,
    ::testing::Values(TypeCase{1, 5, "D:\\IMG\\T050304\\I000000.PCX"},
                      TypeCase{0, 5, "D:\\IMG\\T050304\\I000000.PCX"},
                      TypeCase{6, 5, "D:\\IMG\\T050304\\I000000.PCX"},
                      TypeCase{2, 12, "D:\\IMG\\L050304\\10\\C153007.PCX"},
                      TypeCase{4, 1, "D:\\IMG\\L050304\\10\\1153007.PCX"},
                      TypeCase{2, 36, "D:\\IMG\\L050304\\10\\?153007.PCX"},
                      TypeCase{5, 35, "D:\\IMG\\E050304\\10\\Z153007.PCX"},
                      TypeCase{5, 10, "D:\\IMG\\E050304\\10\\A153007.PCX"}));

TEST_F(StoreTest, OtherTypesAreIndexedWithTheirTypeByte) {
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, 6, 0, 0, 0, 0, stamp), kImNameOk);
  const std::string dtf = Read("D/IMG/T050304.DTF");
  ASSERT_EQ(dtf.size(), 72u);
  // The first record starts right after the 42-byte header, and its first byte is the type.
  EXPECT_EQ(dtf[42], 6);
}

TEST_F(StoreTest, RemotePictureNameIgnoresDateAndMakesNothing) {
  std::string name;
  _image_time_stamp stamp;
  // A year that the clock does not show makes any write to the stamp visible.
  stamp.CDate.da_year = 1999;
  ASSERT_EQ(GetImFileName(name, kImTypeRemote, 0, 0, 3, 0, stamp), kImNameOk);
  EXPECT_EQ(name, "C:Usr0003.CMP");
  EXPECT_EQ(stamp.CDate.da_year, 1999);  // no stamp for type 3
  SetClock(2005, 1, 1, 0, 0, 0, 0);
  ASSERT_EQ(GetImFileName(name, kImTypeRemote, 0, 0, 3, 0, stamp), kImNameOk);
  EXPECT_EQ(name, "C:Usr0003.CMP");
  EXPECT_FALSE(Exists("D/IMG/T050304.DTF"));
  EXPECT_FALSE(Exists("D/IMG/T050304"));
}

TEST_F(StoreTest, LobbyDayGetsAllHourFolders) {
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 12, 0, 0, stamp), kImNameOk);
  // The first lobby picture of the day makes all 24 folders, not just that of the current hour 10.
  for (int h = 0; h < 24; ++h) {
    char hour[3];
    snprintf(hour, sizeof hour, "%02d", h);
    EXPECT_TRUE(plat::IsDirectory(site_.Host(std::string("D/IMG/L050304/") + hour))) << h;
  }
  EXPECT_FALSE(Exists("D/IMG/E050304"));
}

TEST_F(StoreTest, DayFolderWithMissingHourFolderIsRepaired) {
  // The day folder is there but holds only hour 09, so its presence alone must not be taken as
  // proof that hour 10 exists.
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("D/IMG/L050304/09")));
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 2, 0, 0, stamp), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\L050304\\10\\2153007.PCX");
  EXPECT_TRUE(plat::IsDirectory(site_.Host("D/IMG/L050304/10")));
}

TEST_F(StoreTest, MissingImageDriveFailsNaming) {
  SetIni("OvinFile", "Drives", "4");  // day 3 lies on G:, which does not exist
  Reload();
  std::string name;
  _image_time_stamp stamp;
  EXPECT_EQ(GetImFileName(name, kImTypeTransaction, 0, 0, 0, 0, stamp), kImNameStorage);
  EXPECT_EQ(GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp), kImNameStorage);
  EXPECT_EQ(GetImFileName(name, kImTypeAlarm, 0, 1, 0, 0, stamp), kImNameStorage);
  // Transaction pictures fail at the index file, lobby and alarm pictures at the day folder, so
  // the two kinds leave different log lines.
  EXPECT_NE(Log().find("Error create file:G:\\IMG\\T050304.DTF"), std::string::npos);
  EXPECT_NE(Log().find("Error Create SubDir:G:\\IMG\\L050304"), std::string::npos);
}

TEST_F(StoreTest, AFolderThatCannotBeMadeIsLoggedOnceAndTriedAgainLater) {
  SetIni("OvinFile", "Drives", "4");  // day 3 lies on G:, which does not exist
  Reload();
  auto count = [&](const std::string& text) { return testsupport::CountOf(Log(), text); };
  std::string name;
  _image_time_stamp stamp;
  for (int i = 0; i < 500; ++i) {
    // Every picture must still be told of the failure; only the log line is held back. The cameras
    // run from 1 to 32.
    ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 1 + i % 32, 0, 0, stamp), kImNameStorage);
    plat::AdvanceTestClock(10);  // half a second of pictures of 32 cameras
  }
  EXPECT_EQ(count("Error Create SubDir"), 1u) << Log();
  // Past the pause the folder is tried again; the same cause is not logged again.
  plat::AdvanceTestClock(10000);
  EXPECT_EQ(GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp), kImNameStorage);
  EXPECT_EQ(count("Error Create SubDir"), 1u);
  // The drive comes: the next try after the pause succeeds, and a later
  // failure is logged again.
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("G/IMG")));
  // Making the drive is not enough: the failed folder is not tried again until the pause is over.
  plat::AdvanceTestClock(10000);
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp), kImNameOk);
  EXPECT_TRUE(Exists("G/IMG/L050304/10"));
}

struct DriveNameCase {
  int drives;
  int day;
  const char* name;
};

class DriveNamingTest : public StoreTest, public ::testing::WithParamInterface<DriveNameCase> {};

TEST_P(DriveNamingTest, PicturesLandOnTheDrivesOfTheirDay) {
  const DriveNameCase c = GetParam();
  SetIni("OvinFile", "Drives", std::to_string(c.drives).c_str());
  Reload();
  // One minute, two seconds and 30 milliseconds become 010203, the last pair being hundredths.
  SetClock(2004, 5, c.day, 8, 1, 2, 30);
  std::string name;
  _image_time_stamp stamp;
  // The site has drives up to F:, which is enough for the 3-drive case of day 5.
  ASSERT_EQ(GetImFileName(name, kImTypeLobby, 0, 3, 0, 0, stamp), kImNameOk);
  EXPECT_EQ(name, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, DriveNamingTest,
    ::testing::Values(DriveNameCase{0, 3, "C:\\IMG\\L050304\\08\\3010203.PCX"},
                      DriveNameCase{1, 3, "D:\\IMG\\L050304\\08\\3010203.PCX"},
                      DriveNameCase{2, 3, "E:\\IMG\\L050304\\08\\3010203.PCX"},
                      DriveNameCase{2, 4, "D:\\IMG\\L050404\\08\\3010203.PCX"},
                      DriveNameCase{3, 5, "F:\\IMG\\L050504\\08\\3010203.PCX"}));

TEST_F(StoreTest, FileExtSettingNamesEveryPicture) {
  SetIni("OvinFile", "FileExt", ".JPG");
  // Both the numbered and the timed names take the extension from the settings loaded here.
  Reload();
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 0, 0, 0, 0, stamp), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000000.JPG");
  ASSERT_EQ(GetImFileName(name, kImTypeAlarm, 0, 4, 0, 0, stamp), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\E050304\\10\\4153007.JPG");
}

// One character has room for 36 cameras: digits for 0 to 9, then letters, so 12 is C and 35 is Z.
// Numbers outside that range, negative ones too, give a question mark.
TEST(StoreNames, CameraPrefix) {
  const std::vector<std::pair<int, const char*>> cases = {
      {0, "0"}, {9, "9"}, {10, "A"}, {12, "C"}, {35, "Z"}, {36, "?"}, {-1, "?"}, {1000, "?"}};
  for (const auto& [camera, prefix] : cases) {
    std::string text;
    ConvCam2PreFix(text, camera);
    EXPECT_EQ(text, prefix) << camera;
  }
}

// ---- Index recovery ------------------------------------------------------

TEST_F(StoreTest, NumberingContinuesAfterHighestPictureInExistingFolder) {
  // The folder has pictures but no index, so the numbering must come from the file names. The
  // highest full number is 5; had I12 counted, the next name would be I000013.
  site_.WriteFile("D/IMG/T050304/I000005.PCX", "jpeg");
  site_.WriteFile("D/IMG/T050304/I000002.JPG", "jpeg");
  site_.WriteFile("D/IMG/T050304/T1015.IDT", "x");
  site_.WriteFile("D/IMG/T050304/I12.PCX", "not a picture number");
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000006.PCX");
  const std::string dtf = Read("D/IMG/T050304.DTF");
  // Only the new picture gets a record. The pictures found in the folder raise the counter but are
  // not put into the index.
  ASSERT_EQ(dtf.size(), 72u);
  EXPECT_EQ(Bytes(dtf.substr(0, 42)), Bytes(Header("D:\\IMG\\T050304", 7)));
  EXPECT_EQ(dtf.substr(42 + 21, 9), std::string("I000006\0\0", 9));
}

TEST_F(StoreTest, TornLastRecordIsCutOnOpen) {
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  ASSERT_EQ(NameTeller(name), kImNameOk);
  const std::string before = Read("D/IMG/T050304.DTF");
  ASSERT_EQ(before.size(), 102u);
  // 17 bytes are less than the 30 of a record, as after a write that was broken off. The value 7F
  // occurs nowhere else in the index, so any leftover can be found.
  site_.WriteFile("D/IMG/T050304.DTF", before + std::string(17, '\x7F'));

  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000002.PCX");
  const std::string after = Read("D/IMG/T050304.DTF");
  // The new record starts at byte 102, where the torn one began. Appending behind the torn bytes
  // instead would shift every later record off its 30-byte grid.
  ASSERT_EQ(after.size(), 132u);
  EXPECT_EQ(after.substr(42, 60), before.substr(42, 60));
  EXPECT_EQ(after.substr(102 + 21, 9), std::string("I000002\0\0", 9));
  EXPECT_EQ(after.find('\x7F'), std::string::npos);
}

TEST_F(StoreTest, CounterLaggingTheRecordsNeverReusesAName) {
  std::string name;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NameTeller(name), kImNameOk);
  std::string dtf = Read("D/IMG/T050304.DTF");
  // The counter says 1 while the records reach I000002. The higher of the two wins, so the next
  // picture is 3 and the header is put right to 4.
  dtf[40] = 1;  // as if the header write of the last two pictures was lost
  site_.WriteFile("D/IMG/T050304.DTF", dtf);
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000003.PCX");
  EXPECT_EQ(Read("D/IMG/T050304.DTF")[40], 4);
}

TEST_F(StoreTest, EmptyIndexIsBadHeaderAndIsRebuiltPastExistingPictures) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(NameTeller(name), kImNameOk);
    // Naming does not write the picture itself, so the files are made here for the rebuild to
    // find.
    site_.WriteFile("D/IMG/T050304/I00000" + std::to_string(i) + ".PCX", "jpeg");
  }
  site_.WriteFile("D/IMG/T050304.DTF", "");
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000004.PCX");
  EXPECT_NE(Log().find("  Error: Bad Header Info"), std::string::npos);
  const std::string dtf = Read("D/IMG/T050304.DTF");
  // The rebuilt index has one record, that of the new picture. The four older records are gone,
  // but their numbers stay taken because the files are there.
  ASSERT_EQ(dtf.size(), 72u);
  EXPECT_EQ(Bytes(dtf.substr(0, 42)), Bytes(Header("D:\\IMG\\T050304", 5)));
}

TEST_F(StoreTest, IndexThatCannotBeOpenedIsLeftAlone) {
  // A folder in place of the index: not missing, so nothing is made anew.
  ASSERT_TRUE(plat::MakeDirectories(site_.Host("D/IMG/T050304.DTF")));
  std::string name;
  EXPECT_EQ(NameTeller(name), kImNameStorage);
  EXPECT_TRUE(plat::IsDirectory(site_.Host("D/IMG/T050304.DTF")));
  // The index is opened before the day folder is made, so a failure there leaves no folder behind.
  EXPECT_FALSE(Exists("D/IMG/T050304"));
  EXPECT_NE(Log().find("Error open file:D:\\IMG\\T050304.DTF"), std::string::npos);
}

TEST_F(StoreTest, StoredFolderNameIsIgnoredForTheIndexOwnFolder) {
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  std::string dtf = Read("D/IMG/T050304.DTF");
  // The header names a foreign folder but keeps a usable counter of 1. The counter is kept, while
  // the folder is worked out from the index's own path and written back.
  site_.WriteFile("D/IMG/T050304.DTF", Header("C:\\WINNT", 1) + dtf.substr(42));
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I000001.PCX");
  EXPECT_NE(Log().find("Bad Header Path:C:\\WINNT"), std::string::npos);
  EXPECT_EQ(Bytes(Read("D/IMG/T050304.DTF").substr(0, 42)), Bytes(Header("D:\\IMG\\T050304", 2)));
}

using testsupport::CountOf;

TEST_F(StoreTest, PictureNumberNeverWraps) {
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  std::string dtf = Read("D/IMG/T050304.DTF");
  // FE FF is 65534, the last number that can be given out. The counter then stands at 65535, which
  // means full, as one more step would wrap a 16-bit value to 0 and reuse I000000.
  dtf[40] = '\xFE';
  dtf[41] = '\xFF';
  site_.WriteFile("D/IMG/T050304.DTF", dtf);
  ASSERT_EQ(NameTeller(name), kImNameOk);
  EXPECT_EQ(name, "D:\\IMG\\T050304\\I065534.PCX");
  const std::string full = Read("D/IMG/T050304.DTF");
  EXPECT_EQ(full.size(), 102u);
  EXPECT_EQ(static_cast<uint8_t>(full[40]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(full[41]), 0xFF);

  // A failed call must leave the caller's name as it was, and the second failure must not repeat
  // the log line.
  name = "unchanged";
  EXPECT_EQ(NameTeller(name), kImNameStorage);
  EXPECT_EQ(NameTeller(name), kImNameStorage);
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(Read("D/IMG/T050304.DTF"), full);
  EXPECT_EQ(CountOf(Log(), "Transaction Index Full:D:\\IMG\\T050304.DTF"), 1u);
}

// ---- Settings that do not fit ---------------------------------------------

struct SettingsCase {
  const char* folder;
  const char* ext;
  const char* drives;
  // Whether the three settings together are accepted; one that does not fit makes the whole store
  // refuse to name pictures.
  bool usable;
};

class SettingsTest : public StoreTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, SettingsTooLongForTheFieldsAreRefusedNotCut) {
  const SettingsCase c = GetParam();
  SetIni("OvinFile", "File Folder", c.folder);
  SetIni("OvinFile", "FileExt", c.ext);
  SetIni("OvinFile", "Drives", c.drives);
  EXPECT_EQ(LoadOvinFileSettings(), c.usable);
  InitOvinFile();
  std::string root;
  // The folder is made even for refused settings, so that a failed name below comes from the
  // refusal and not from a missing folder.
  SetPath(3, &root);
  ASSERT_TRUE(plat::MakeDirectories(plat::ToHostPath(root)));
  EXPECT_EQ(GetOvinFileSettings().usable, c.usable);
  EXPECT_EQ(Log().find("Program Flow Error: Image Store Setting Refused") != std::string::npos,
            !c.usable);
  std::string name;
  _image_time_stamp stamp;
  const int r = GetImFileName(name, kImTypeTransaction, 0, 0, 0, 0, stamp);
  const int lobby = GetImFileName(name, kImTypeLobby, 0, 1, 0, 0, stamp);
  if (c.usable) {
    EXPECT_EQ(r, kImNameOk);
  } else {
    EXPECT_EQ(r, kImNameStorage);
    // The refusal covers the timed names too, not only those that go through the index.
    EXPECT_EQ(lobby, kImNameStorage);
  }
}

// The longest name is 2 for the drive, 27 for the folder, 18 for "L050304\10\C153007" and 4 for
// the extension, 51 in all. One more folder letter needs a shorter extension. D: to Z: are 23
// letters, so 24 drives are refused.
INSTANTIATE_TEST_SUITE_P(
    Fit, SettingsTest,
    ::testing::Values(
        SettingsCase{"\\IMG\\", ".PCX", "1", true},
        // 27 characters with a 4-character extension make 51-character names.
        SettingsCase{"\\ABCDEFGHIJKLMNOPQRSTUVWXY\\", ".PCX", "1", true},
        SettingsCase{"\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\", ".PCX", "1", false},
        SettingsCase{"\\ABCDEFGHIJKLMNOPQRSTUVWXYZ\\", ".PC", "1", true},
        SettingsCase{"\\IMG\\", ".JPEG", "1", false},
        SettingsCase{"\\IMG\\", ".PCX", "23", true},
        SettingsCase{"\\IMG\\", ".PCX", "24", false},
        SettingsCase{"\\IMG\\", ".PCX", "-1", false}));

// ---- Remote names ----------------------------------------------------------

struct MapCase {
  const char* requested;
  const char* mapped;
};

class MapFilePathTest : public StoreTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapFilePathTest, MapsViewerNamesToDiskPaths) {
  SetIni("OvinFile", "Drives", "2");
  Reload();
  // The old text shows that the result is always set, even for a name that is only passed through.
  std::string out = "previous";
  MapFilePath(out, GetParam().requested);
  EXPECT_EQ(out, GetParam().mapped);
}

// With 2 drives May 3 lies on E: and May 4 on D:. A viewer name carries the hour behind the
// camera, so C10153007 becomes 10\C153007. This applies only to the "*:" drive; a D: given
// outright becomes C: and the rest is kept. Extensions are matched without regard to case but
// returned as written.
INSTANTIATE_TEST_SUITE_P(
    Names, MapFilePathTest,
    ::testing::Values(
        MapCase{"*:\\IMG\\L050304\\C10153007.PCX", "E:\\IMG\\L050304\\10\\C153007.PCX"},
        MapCase{"*:\\IMG\\E050404\\A23595999.pcx", "D:\\IMG\\E050404\\23\\A595999.pcx"},
        MapCase{"*:\\IMG\\T050304.DTF", "E:\\IMG\\T050304.DTF"},
        MapCase{"*:\\IMG\\T050304\\I000001.PCX", "E:\\IMG\\T050304\\I000001.PCX"},
        MapCase{"*:\\IMG\\L050304\\1015.IDT", "E:\\IMG\\L050304\\1015.IDT"},
        MapCase{"*:\\IMG\\L050404\\TimeStamp.idt", "D:\\IMG\\L050404\\TimeStamp.idt"},
        MapCase{"D:\\IMG\\T050304.DTF", "C:\\IMG\\T050304.DTF"},
        MapCase{"d:\\IMG\\L050304\\C10153007.PCX", "C:\\IMG\\L050304\\C10153007.PCX"},
        MapCase{"C:\\winnt\\REDURE.INI", "C:\\WINNT\\REDURE.INI"},
        MapCase{"C:\\Windows\\SiteDef.DAT", "C:\\WINNT\\SiteDef.DAT"},
        MapCase{"C:\\WINDOWSX\\a.ini", "C:\\WINDOWSX\\a.ini"},
        MapCase{"*:\\IMG\\T050304\\I000001.JPG", "*:\\IMG\\T050304\\I000001.JPG"},
        // A folder holding an upper-case L, T or E: the day is the letter
        // that is followed by six digits.
        MapCase{"*:\\TELLER\\L050304\\C10153007.PCX", "E:\\TELLER\\L050304\\10\\C153007.PCX"},
        // Names whose shape does not fit are passed through.
        MapCase{"", ""}, MapCase{":", ":"}, MapCase{".", "."}, MapCase{"*:.PCX", "*:.PCX"},
        MapCase{"*:L1.PCX", "*:L1.PCX"}, MapCase{"*:\\IMG\\L05.PCX", "*:\\IMG\\L05.PCX"},
        MapCase{"*:\\IMG\\L0503X4\\C10153007.PCX", "*:\\IMG\\L0503X4\\C10153007.PCX"},
        MapCase{"*:\\IMG\\L050304.PCX", "*:\\IMG\\L050304.PCX"},
        MapCase{"*:\\IMG\\L050304\\C1015.PCX", "*:\\IMG\\L050304\\C1015.PCX"},
        MapCase{"*:\\IMG\\L050304\\C1x153007.PCX", "*:\\IMG\\L050304\\C1x153007.PCX"},
        MapCase{"*:\\IMG\\L050304C10153007.PCX", "*:\\IMG\\L050304C10153007.PCX"},
        MapCase{"*:\\IMG\\L050304\\\\10153007.PCX", "*:\\IMG\\L050304\\\\10153007.PCX"},
        MapCase{"*:\\IMG\\L050304\\10\\C153007.PCX", "*:\\IMG\\L050304\\10\\C153007.PCX"},
        MapCase{"*:\\img\\x.DTF", "*:\\img\\x.DTF"},
        MapCase{"*:\\IMG\\L050304\\C10153007.PCX.OLD", "*:\\IMG\\L050304\\C10153007.PCX.OLD"}));

TEST(StoreNames, CheckForWinDirReplacesOnlyAWholeFirstFolder) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"C:\\WINNT\\REDURE.INI", "C:\\WINNT\\REDURE.INI"},
      {"D:\\winnt\\x\\y.ini", "C:\\WINNT\\x\\y.ini"},
      {"\\WINDOWS\\a", "C:\\WINNT\\a"},
      {"WINNT\\a", "C:\\WINNT\\a"},
      {"C:\\IMG\\WINNT\\a", "C:\\IMG\\WINNT\\a"},
      {"C:\\WINNTX\\a", "C:\\WINNTX\\a"},
      {"C:\\WIN\\a", "C:\\WIN\\a"},
      {"", ""},
  };
  // A match moves the path to C:\WINNT whatever its drive, even with none. The folder must be the
  // first one and match in full, so WINNTX and a later WINNT stay as they are.
  for (const auto& [in, expected] : cases) {
    std::string out;
    CheckForWinDir(out, in);
    EXPECT_EQ(out, expected) << in;
  }
  // The result is the position just behind the folder, here the backslash at 8, so the rest of the
  // path can be taken from there.
  EXPECT_EQ(FindDirStr("C:\\WINNT\\REDURE.INI", "winnt"), 8);
  EXPECT_EQ(FindDirStr("C:\\IMG\\WINNT", "WINNT"), -1);
}

TEST_F(StoreTest, DriveHelpersOfTheLink) {
  std::string out;
  // This number counts image drives, so 1 is D: and 23 is Z:, unlike the drive numbers of
  // DaysDriveLtr, where D: is 4.
  EXPECT_TRUE(AddDrive(out, "*:\\IMG\\T050304.DTF", 1));
  EXPECT_EQ(out, "D:\\IMG\\T050304.DTF");
  EXPECT_TRUE(AddDrive(out, "*:\\IMG\\T050304.DTF", 2));
  EXPECT_EQ(out, "E:\\IMG\\T050304.DTF");
  EXPECT_TRUE(AddDrive(out, "\\IMG\\x", 23));
  EXPECT_EQ(out, "Z:\\IMG\\x");
  EXPECT_FALSE(AddDrive(out, "*:\\IMG\\x", 0));
  // A number outside 1 to 23 clears the result, so an earlier path cannot be used by mistake.
  EXPECT_EQ(out, "");
  EXPECT_FALSE(AddDrive(out, "*:\\IMG\\x", 24));

  EXPECT_TRUE(WildCardDrive("*:\\IMG\\T050304.DTF"));
  EXPECT_FALSE(WildCardDrive("D:\\IMG\\T050304.DTF"));
  // The star and the colon must both be there, in this order, at the start.
  EXPECT_FALSE(WildCardDrive("*\\IMG"));
  EXPECT_FALSE(WildCardDrive(":*"));

  std::string n = "I000001.PCX.OLD";
  // The cut is at the first dot, so a double extension goes as a whole.
  RemoveFileExtension(n);
  EXPECT_EQ(n, "I000001");
  n = "NODOT";
  RemoveFileExtension(n);
  EXPECT_EQ(n, "NODOT");

  RamDrive(out, "Usr0007.CMP");
  // There is no backslash after the colon, the same form that remote picture names have.
  EXPECT_EQ(out, "C:Usr0007.CMP");
}

TEST_F(StoreTest, CreateDTFileMakesOnlyAMissingIndex) {
  plat::RecordFile file;
  ASSERT_TRUE(CreateDTFile("D:\\IMG\\T050304.DTF", file));
  // The file is closed before its bytes are compared and before the next call opens the same
  // index.
  file.Close();
  // A new index is a bare header with the counter at 0 and no records yet.
  EXPECT_EQ(Bytes(Read("D/IMG/T050304.DTF")), Bytes(Header("D:\\IMG\\T050304", 0)));
  std::string name;
  ASSERT_EQ(NameTeller(name), kImNameOk);
  const std::string indexed = Read("D/IMG/T050304.DTF");
  // Success here means only that the index is open. The counter and the record already in it must
  // survive, or numbers would be given out twice.
  ASSERT_TRUE(CreateDTFile("D:\\IMG\\T050304.DTF", file));  // there already: kept
  file.Close();
  EXPECT_EQ(Read("D/IMG/T050304.DTF"), indexed);
}

TEST_F(StoreTest, DebugLogsFolderCreation) {
  // No reload follows, so the debug switch has to take effect on a store that is already running.
  SetIni("OvinFile", "Debug", "1");
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeAlarm, 0, 1, 0, 0, stamp), kImNameOk);
  // The clock stands at hour 10, so a line for folder 23 shows that the folders made ahead for
  // later hours are logged too.
  EXPECT_NE(Log().find("  Status: Create SubDir:D:\\IMG\\E050304\\23"), std::string::npos);
}

}  // namespace
