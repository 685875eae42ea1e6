// Tests of the accounts, the login check and the activity logs: the record
// bytes, the login table, the original records and their upgrade, the
// account changes, concurrent logins, the purge and the rewrites that fail.
#include "runtime/userinfo.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/passhash.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// SetUp puts this second on the test clock, so a Time field can be compared with an exact value
// instead of a range. Tests build older records by subtracting ages from it.
constexpr int64_t kNow = 1125558249;  // Thur Sept 1 07:04:09 2005 UTC
constexpr int64_t kDay = 86400;

using testsupport::ScopedTz;

// Bytes from hex text ("53 59 00"; blanks are ignored).
std::string Hex(std::string_view hex) {
  // Digits are paired across blanks, so the grouping in the text is free: "53 59" gives the two
  // bytes 0x53 and 0x59. A lone digit at the end gives no byte, because only a full pair is
  // pushed.
  std::string out;
  int nibbles = 0;
  unsigned value = 0;
  for (char c : hex) {
    unsigned v;
    if (c >= '0' && c <= '9')
      v = static_cast<unsigned>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v = static_cast<unsigned>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v = static_cast<unsigned>(c - 'a' + 10);
    else
      continue;
    value = value * 16 + v;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = 0;
      value = 0;
    }
  }
  return out;
}

// Lowest byte first, whatever the byte order of the host. The cast to uint32_t keeps the low 32
// bits: kNow is 0x4316A7E9 and comes out as E9 A7 16 43.
std::string Le32(int64_t v) {
  const auto u = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return s;
}

// Reverse of Le32. The caller must make sure that four bytes exist from `at`, since the index is
// not checked.
int64_t GetLe32(std::string_view b, size_t at) {
  uint32_t v = 0;
  // The step through unsigned char matters where char is signed: a byte such as E9 would otherwise
  // be widened to FFFFFFE9 and fill all the higher bits of the result.
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  // Read as a signed 32-bit number, so a value with the top bit set comes back negative.
  return static_cast<int32_t>(v);
}

// Returns the text up to its NUL. When the text fills the field, find gives npos and the whole
// width is returned, so a name of exactly 12 characters is read without running into the next
// field.
std::string Field(std::string_view b, size_t at, size_t width) {
  const std::string_view f = b.substr(at, width);
  return std::string(f.substr(0, f.find('\0')));
}

// An account record of the original form as older recorders wrote it:
// texts NUL-terminated when shorter than 12, the rest of each field `fill`
// (blanks in the built-in records, NULs in added ones).
std::string OriginalRecord(std::string_view swid, std::string_view user, std::string_view password,
                           bool scramble, uint16_t level, char fill = '\0') {
  // The whole record starts as `fill`, and the fields are written over it. What put leaves
  // untouched therefore shows the padding, as in the bytes after a short text's NUL.
  std::string rec(kAccountInfoSize, fill);
  // Writes at most 12 characters and a NUL only when there is room for one. "KOTA" at 24 takes
  // bytes 24 to 27, the NUL goes to 28, and 29 to 35 keep the fill.
  auto put = [&rec](size_t at, std::string_view text) {
    for (size_t i = 0; i < text.size() && i < 12; ++i) rec[at + i] = text[i];
    if (text.size() < 12) rec[at + text.size()] = '\0';
  };
  put(0, swid);
  put(12, user);
  std::string pw(password);
  // Scrambled before it is put in the field, so that the NUL and the fill after it stay
  // unscrambled.
  if (scramble) Encode(pw);
  put(24, pw);
  // The level is stored low byte first in the last two of the 38 bytes (3 * 12 + 2).
  rec[36] = static_cast<char>(level & 0xFF);
  rec[37] = static_cast<char>(level >> 8);
  return rec;
}

// The part that the records of both logs have in common, so one list of expected events can be
// held against either log.
struct Event {
  std::string user;
  std::string action;
  int64_t time = 0;
  bool operator==(const Event&) const = default;
};

// Lets GoogleTest print the events as text when a comparison fails, rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.user << ", " << e.action << ", " << e.time << "}";
}

// Walks whole records only. An incomplete one at the end is skipped without notice, so a test
// about torn bytes has to compare the file's bytes instead.
std::vector<Event> ParseActivity(std::string_view b) {
  std::vector<Event> out;
  for (size_t at = 0; at + kUserAccessSize <= b.size(); at += kUserAccessSize)
    out.push_back({Field(b, at, 12), Field(b, at + 12, 25), GetLe32(b, at + 40)});
  return out;
}

// The same fields as in ACTIVITY.DAT, 40 bytes further on: version, padding and size take 8 bytes
// and the tod text 32. The tod text is not returned, so a wrong one does not show in tests that
// use this parser.
std::vector<Event> ParseActivityXP(std::string_view b) {
  std::vector<Event> out;
  for (size_t at = 0; at + kUserAccessXPSize <= b.size(); at += kUserAccessXPSize)
    out.push_back({Field(b, at + 40, 12), Field(b, at + 52, 25), GetLe32(b, at + 80)});
  return out;
}

// A UserAccess and a UserAccessXP record of an event at `time`.
std::string UserAccessBytes(std::string_view user, std::string_view action, int64_t time) {
  // Each replace below overwrites as many bytes as it inserts, which keeps the record length
  // fixed. The texts must fit their fields (12 and 25 bytes), as they are not cut here.
  std::string rec(kUserAccessSize, '\0');
  rec.replace(0, user.size(), user);
  rec.replace(12, action.size(), action);
  rec.replace(40, 4, Le32(time));
  return rec;
}

std::string UserAccessXPBytes(std::string_view user, std::string_view action, int64_t time) {
  std::string rec(kUserAccessXPSize, '\0');
  // Version and Size are both below 256, so setting their low bytes is enough; the high bytes are
  // already zero.
  rec[0] = 2;
  rec[4] = 84;
  // The tod text is left blank up to its NUL at 39. The age of such a record can therefore be told
  // only from the time at 80.
  rec.replace(8, 31, std::string(31, ' '));
  rec.replace(40, user.size(), user);
  rec.replace(52, action.size(), action);
  rec.replace(80, 4, Le32(time));
  return rec;
}

// Gives each test its own site folder, a fixed clock and UTC. Tests put files in C:\BANKOVIN, call
// the account or log functions, which find the files through the current directory, and then read
// the files back.
class UserInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders have to be there first: BANKOVIN becomes the current directory below, and the
    // error log is read from IMG.
    fs::create_directories(site_.Host("C/BANKOVIN"));
    fs::create_directories(site_.Host("C/IMG"));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN"));
    // The test clock counts in milliseconds, kNow in seconds.
    plat::SetTestClock(kNow * 1000);
  }
  // The clock is set through a free function and not through a member of the fixture, so it has to
  // be cleared explicitly or later tests would still see the fixed time.
  void TearDown() override { plat::ClearTestClock(); }

  std::string Path(std::string_view name) const {
    return site_.Host("C/BANKOVIN/" + std::string(name));
  }
  std::string Read(std::string_view name) const {
    return site_.ReadFile("C/BANKOVIN/" + std::string(name));
  }
  void Write(std::string_view name, std::string_view bytes) const {
    site_.WriteFile("C/BANKOVIN/" + std::string(name), bytes);
  }
  // Reads the file afresh on each call; a state from before an action has to be kept in a
  // variable. Several tests call it while there is no log yet and count on an empty list.
  std::vector<Event> Activity() const { return ParseActivity(Read("ACTIVITY.DAT")); }
  std::vector<Event> ActivityXP() const { return ParseActivityXP(Read("ACTIVITYXP.DAT")); }
  // Goes through the parser under test. Tests that must not depend on it compare the bytes from
  // Read.
  std::vector<AccountInfo> Accounts() const { return ParseAccountFile(Read("USERINFO.DAT")); }
  std::string ErrorLog() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  // The error log writes a text that follows itself once: a line between
  // makes the next error of a test show even when an earlier test had it.
  static void SeparateErrors() { LogAppError("UserInfoTest", 7); }
  // The ASSERT leaves only this helper when it fails. The test records the failure but runs on.
  static void SetIni(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
  }
  // Logs in with a copy of user.
  static uint16_t Login(const char* swid, std::string user, std::string_view password) {
    // The copy takes the change that CanAttach may make to the name, such as "Tech*OVINDNS"
    // becoming "Tech". Tests that check the changed name call CanAttach themselves.
    return CanAttach(swid, user, password);
  }

  // The tod text in the XP records is a broken-down time, so the expected "07:04:09" holds only
  // when the time zone is fixed.
  ScopedTz tz_{"UTC0"};
  testsupport::TempSiteRoot site_;
};

// ---------------------------------------------------------------------------
// Record bytes

TEST_F(UserInfoTest, ActivityRecordsAreGoldenBytes) {
  // One call writes a record to each of the two logs.
  LogActivity("SYSOP", "Login");
  // 12 + 25 + 3 + 4 = 44 bytes. The three padding bytes move Time from 37 to 40, a multiple of
  // four, and they must be zero.
  EXPECT_EQ(Read("ACTIVITY.DAT"),
            Hex("53 59 53 4F 50 00 00 00 00 00 00 00"  // UserID "SYSOP"
                "4C 6F 67 69 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                "00 00 00 00 00"  // Action "Login", 25 bytes
                "00 00 00"        // padding
                "E9 A7 16 43"));  // Time 1125558249
  // 2 + 2 + 4 + 32 + 12 + 25 + 3 + 4 = 84 bytes, the same number that the record carries in its
  // Size field. The time text has 25 characters, so six blanks fill it up to 31 before the NUL.
  EXPECT_EQ(Read("ACTIVITYXP.DAT"),
            Hex("02 00"        // Version 2
                "00 00"        // padding
                "54 00 00 00"  // Size 84
                // tod "Thur Sept 1 07:04:09 2005", blanks to 31, NUL
                "54 68 75 72 20 53 65 70 74 20 31 20 30 37 3A 30 34 3A 30 39 20 32 30 30 35"
                "20 20 20 20 20 20 00"
                "53 59 53 4F 50 00 00 00 00 00 00 00"  // UserID
                "4C 6F 67 69 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                "00 00 00 00 00"  // Action
                "00 00 00"        // padding
                "E9 A7 16 43"));  // Time
}

TEST_F(UserInfoTest, ActivityTextsFillTheirFieldsWithoutANulAndAreCut) {
  // 14 characters for a field of 12 and 32 for a field of 25, so both texts have to be cut.
  LogActivity("ABCDEFGHIJKLMN", "Action text of thirty characters");
  const std::string ua = Read("ACTIVITY.DAT");
  ASSERT_EQ(ua.size(), kUserAccessSize);
  EXPECT_EQ(ua.substr(0, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(ua.substr(12, 25), "Action text of thirty cha");
  // The bytes between the action and the time: a text cut too late would show up here.
  EXPECT_EQ(ua.substr(37, 3), std::string(3, '\0'));
  const std::string xp = Read("ACTIVITYXP.DAT");
  ASSERT_EQ(xp.size(), kUserAccessXPSize);
  EXPECT_EQ(xp.substr(40, 12), "ABCDEFGHIJKL");
  EXPECT_EQ(xp.substr(52, 25), "Action text of thirty cha");
  EXPECT_EQ(xp.substr(77, 3), std::string(3, '\0'));
}

TEST_F(UserInfoTest, HashedAccountRecordIsGoldenBytes) {
  // The hash is any text here, as the packer only copies it into its field. The sizes add up to 4
  // + 12 + 12 + 2 + 2 + 128 = 160, and the 16 characters of the hash are followed by 112 NULs.
  EXPECT_EQ(PackAccountInfo("Default", "SYSOP", 2, "$y$j9T$salt$hash"),
            Hex("FF 02 A0 00"                          // mark, version 2, size 160
                "44 65 66 61 75 6C 74 00 00 00 00 00"  // swid "Default"
                "53 59 53 4F 50 00 00 00 00 00 00 00"  // UserID "SYSOP"
                "02 00"                                // AccessLevel 2
                "00 00"                                // padding
                "24 79 24 6A 39 54 24 73 61 6C 74 24 68 61 73 68") +  // "$y$j9T$salt$hash"
                std::string(128 - 16, '\0'));
  // Texts of 12 characters fill their fields with no NUL.
  const std::string full = PackAccountInfo("ABCDEFGHIJKL", "MNOPQRSTUVWX", 4, "$h");
  // Bytes 4 to 27 hold both names back to back. A NUL forced into either field would cost a
  // character.
  EXPECT_EQ(full.substr(4, 24), "ABCDEFGHIJKLMNOPQRSTUVWX");
}

TEST_F(UserInfoTest, OriginalRecordsAreReadByTheirNul) {
  // A built-in record of an older file (blanks after each NUL, "KOTA"
  // scrambled), a record added with NUL padding and a plain password, and a
  // record whose texts fill all 12 bytes.
  const std::string bytes =
      Hex("44 65 66 61 75 6C 74 00 20 20 20 20"    // swid "Default"
          "53 59 53 4F 50 00 20 20 20 20 20 20"    // UserID "SYSOP"
          "EC E8 F3 E6 00 20 20 20 20 20 20 20"    // "KOTA" scrambled
          "02 00"                                  // level 2
          "56 49 45 57 45 52 31 00 00 00 00 00"    // swid "VIEWER1"
          "62 6F 62 00 00 00 00 00 00 00 00 00"    // UserID "bob"
          "70 6C 61 69 6E 00 00 00 00 00 00 00"    // "plain", not scrambled
          "01 00"                                  // level 1
          "53 57 49 44 2D 31 32 43 48 41 52 53"    // swid "SWID-12CHARS"
          "55 53 45 52 2D 31 32 43 48 41 52 53"    // UserID "USER-12CHARS"
          "F7 E6 F4 F4 F0 E8 F5 E3 97 96 95 94"    // "PASSWORD0123" scrambled
          "04 00"                                  // level 4
          "44 65 66");                             // a torn record
  // The input is 3 * 38 + 3 bytes, and the last three must not become a fourth account.
  const std::vector<AccountInfo> a = ParseAccountFile(bytes);
  ASSERT_EQ(a.size(), 3u);
  const struct {
    const char* swid;
    const char* user;
    const char* password;
    uint16_t level;
  } expected[] = {{"Default", "SYSOP", "KOTA", 2},
                  {"VIEWER1", "bob", "plain", 1},
                  {"SWID-12CHARS", "USER-12CHARS", "PASSWORD0123", 4}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].form, AccountInfo::Form::kOriginal);
    EXPECT_EQ(a[i].swid, expected[i].swid);
    EXPECT_EQ(a[i].UserID, expected[i].user);
    EXPECT_EQ(a[i].Password, expected[i].password);
    EXPECT_EQ(a[i].AccessLevel, expected[i].level);
    // raw holds the record's own bytes, including what stood after each NUL. Comparing it with the
    // source shows that reading has not tidied up the padding.
    EXPECT_EQ(a[i].raw, bytes.substr(i * 38, 38));
  }
}

TEST_F(UserInfoTest, ScrambleSetsTheHighBitAndDecodeLeavesPlainTexts) {
  std::string text = "tulm8352";
  Encode(text);
  // The high bit is what tells a scrambled text from a plain ASCII one, where no character has it
  // set. Decode can thus be called on either kind.
  for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) & 0x80);
  EXPECT_NE(text, "tulm8352");
  Decode(text);
  EXPECT_EQ(text, "tulm8352");
  // A plain text is left as it is; the scramble stops at the NUL.
  Decode(text);
  EXPECT_EQ(text, "tulm8352");
  // The length is given because the constructor would otherwise stop at the NUL and leave out
  // "CD".
  std::string withNul("AB\0CD", 5);
  Encode(withNul);
  EXPECT_EQ(withNul.substr(2), std::string("\0CD", 3));
}

TEST_F(UserInfoTest, RecordsOfOtherVersionsAreKeptAsTheyAre) {
  // The header has the same shape as that of a version 2 record: mark, version 3, then the size
  // 0x0010 = 16, low byte first. The parser needs that size to find where the next record begins.
  const std::string other = Hex("FF 03 10 00 41 42 43 44 45 46 47 48 49 4A 4B 4C");  // 16 bytes
  // The unknown record stands between known ones, so that a wrong step over it would spoil the
  // records read after it.
  const std::string bytes = OriginalRecord("S", "ann", "pw", true, 1) + other +
                            PackAccountInfo("S", "ben", 1, "$x$") + OriginalRecord("S", "cy", "pw", false, 1);
  Write("USERINFO.DAT", bytes);
  const std::vector<AccountInfo> a = Accounts();
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[1].form, AccountInfo::Form::kUnknown);
  EXPECT_EQ(a[1].raw, other);
  EXPECT_EQ(a[2].form, AccountInfo::Form::kHashed);
  EXPECT_EQ(a[2].UserID, "ben");
  EXPECT_EQ(a[3].UserID, "cy");
  ASSERT_TRUE(DeleteUser("S", "ann", "x"));
  // Only the 38 bytes of "ann" go. The unknown record passes through the rewrite unchanged, though
  // its content could not be interpreted.
  EXPECT_EQ(Read("USERINFO.DAT"), bytes.substr(38));
}

// ---------------------------------------------------------------------------
// The login check

TEST_F(UserInfoTest, FirstLoginCreatesTheBuiltInAccountsHashed) {
  // There is no USERINFO.DAT at this point; this login has to create it before it can check the
  // password.
  EXPECT_EQ(Login("Default", "SYSOP", "KOTA"), 2);
  const std::string file = Read("USERINFO.DAT");
  ASSERT_EQ(file.size(), 4 * kAccountInfoV2Size);
  const struct {
    const char* user;
    const char* password;
    uint16_t level;
  } builtIns[] = {{"SYSOP", "KOTA", 2}, {"FACTORY", "tulm8352", 4}, {"OVINDNS", "PELMRQX", 1},
                  {"Guest", "Vlmor905", 1}};
  // The order of the records is checked as well, since each one is compared at its own position in
  // the file.
  for (size_t i = 0; i < 4; ++i) {
    const std::string rec = file.substr(i * kAccountInfoV2Size, kAccountInfoV2Size);
    const std::string hash = Field(rec, 32, 128);
    // The hash cannot be predicted, so it is taken from the file at 32 (4 + 12 + 12 + 2 + 2) and
    // packed into the expected record. This checks the other bytes exactly, and VerifyPassword
    // then checks the hash itself.
    EXPECT_EQ(rec, PackAccountInfo("Default", builtIns[i].user, builtIns[i].level, hash));
    EXPECT_TRUE(plat::VerifyPassword(builtIns[i].password, hash)) << builtIns[i].user;
  }
  // Only the owner may read or write the file, as it holds the password hashes.
  EXPECT_EQ(fs::status(Path("USERINFO.DAT")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The temporary name must be gone once the new file is in place.
  EXPECT_FALSE(fs::exists(Path("USERINFO.$$$")));
}

// One call of CanAttach with its three results: the level returned (0 means refused), the name
// left in `user`, and the remote-service flag. `logged` lists the events that the call must add to
// both logs, in order.
struct LoginCase {
  const char* swid;
  const char* user;
  const char* password;
  uint16_t level;
  const char* userAfter;  // user as CanAttach leaves it
  bool viaRemoteService;
  std::vector<Event> logged;
};

TEST_F(UserInfoTest, LoginTable) {
  // The cases share one account file and the same growing logs. In the remote-service rows, a
  // success is logged under the caller's own name and a refusal under the part after the '*'. The
  // long name is returned whole, but its log record holds just the first 12 characters,
  // "averyveryver".
  const LoginCase cases[] = {
      {"Default", "SYSOP", "KOTA", 2, "SYSOP", false, {{"SYSOP", "Login", kNow}}},
      {nullptr, "SYSOP", "KOTA", 2, "SYSOP", false, {{"SYSOP", "Login", kNow}}},
      {nullptr, "FACTORY", "tulm8352", 4, "FACTORY", false, {{"FACTORY", "Login", kNow}}},
      {"Default", "Guest", "Vlmor905", 1, "Guest", false, {{"Guest", "Login", kNow}}},
      {"Default", "OVINDNS", "PELMRQX", 1, "OVINDNS", false, {{"OVINDNS", "Login", kNow}}},
      // A level-1 account from another viewer installation: granted, noted.
      {"VIEWER9", "Guest", "Vlmor905", 1, "Guest", false,
       {{"Guest", "Login", kNow}, {"Guest", "Different SWID", kNow}}},
      {nullptr, "Guest", "Vlmor905", 1, "Guest", false,
       {{"Guest", "Login", kNow}, {"Guest", "Different SWID", kNow}}},
      // Above level 1 the swid is not looked at.
      {"VIEWER9", "SYSOP", "KOTA", 2, "SYSOP", false, {{"SYSOP", "Login", kNow}}},
      {"Default", "SYSOP", "kota", 0, "SYSOP", false, {{"SYSOP", "Wrong Password", kNow}}},
      {"Default", "Guest", "Vlmor9055", 0, "Guest", false, {{"Guest", "Wrong Password", kNow}}},
      {"Default", "FACTORY", "", 0, "FACTORY", false, {{"FACTORY", "Wrong Password", kNow}}},
      // Names are compared exactly.
      {"Default", "sysop", "KOTA", 0, "sysop", false, {{"sysop", "Invalid User", kNow}}},
      {"Default", "nobody", "x", 0, "nobody", false, {{"nobody", "Invalid User", kNow}}},
      // The remote-service login.
      {"Default", "Tech*OVINDNS", "PELMRQX", 1, "Tech", true, {{"Tech", "DNS Login", kNow}}},
      {"Default", "Tech*OVINDNS", "PELMRQ", 0, "Tech", false,
       {{"OVINDNS", "Wrong DNS Password", kNow}}},
      {"Default", "averyveryverylongname*OVINDNS", "PELMRQX", 1, "averyveryverylongname", true,
       {{"averyveryver", "DNS Login", kNow}}},
      {"Default", "Tech*OVINDNSx", "bad", 0, "Tech", false,
       {{"OVINDNSx", "Wrong DNS Password", kNow}}},
      {"Default", "Tech*ovindns", "PELMRQX", 0, "Tech*ovindns", false,
       {{"Tech*ovindns", "Invalid User", kNow}}},
  };
  for (const LoginCase& c : cases) {
    // Taken before each call, so that only the records added by this case are compared below.
    const size_t before = Activity().size();
    const size_t beforeXp = ActivityXP().size();
    std::string user = c.user;
    // Starts as the opposite of the expected value; a CanAttach that left the flag alone would
    // fail the check.
    bool via = !c.viaRemoteService;
    EXPECT_EQ(CanAttach(c.swid, user, c.password, &via), c.level) << c.user << "/" << c.password;
    EXPECT_EQ(user, c.userAfter);
    EXPECT_EQ(via, c.viaRemoteService) << c.user;
    const std::vector<Event> all = Activity();
    const std::vector<Event> allXp = ActivityXP();
    EXPECT_EQ(std::vector<Event>(all.begin() + static_cast<ptrdiff_t>(before), all.end()), c.logged)
        << c.user << "/" << c.password;
    EXPECT_EQ(std::vector<Event>(allXp.begin() + static_cast<ptrdiff_t>(beforeXp), allXp.end()),
              c.logged)
        << c.user << "/" << c.password;
  }
}

TEST_F(UserInfoTest, NoPasswordIsEverWrittenToALogOrInTheClearToTheAccountFile) {
  // With this setting the remote-service password differs from the one of the built-in OVINDNS
  // account, so both can be searched for on their own.
  SetIni("DNS", "Password", "Remote-Svc-77");
  const char* passwords[] = {"KOTA", "tulm8352", "Vlmor905", "PELMRQX", "Remote-Svc-77",
                             "Wrong-Guess-1", "Typed-New-Pw"};
  // The calls take granted, refused, unknown and remote-service logins and both account changes in
  // turn, because each of them handles a typed password and might write it somewhere.
  Login("Default", "SYSOP", "KOTA");
  Login("Default", "SYSOP", "Wrong-Guess-1");
  Login("Default", "FACTORY", "tulm8352");
  Login("Default", "Tech*OVINDNS", "Remote-Svc-77");
  Login("Default", "Tech*OVINDNS", "Wrong-Guess-1");
  Login("Default", "nobody", "Wrong-Guess-1");
  ASSERT_TRUE(AddUser("S", "alice", "Typed-New-Pw", "1"));
  ASSERT_TRUE(UpdateUser("S", "Guest", "Typed-New-Pw"));
  ASSERT_EQ(Login("S", "Guest", "Typed-New-Pw"), 1);
  const std::string logs = Read("ACTIVITY.DAT") + Read("ACTIVITYXP.DAT") + ErrorLog();
  // Searching an empty log would find nothing and prove nothing.
  ASSERT_FALSE(Read("ACTIVITY.DAT").empty());
  for (const char* pw : passwords) {
    EXPECT_EQ(logs.find(pw), std::string::npos) << pw;
    // The scramble can be undone by Decode, so a scrambled password in a log would give it away
    // just as a plain one would.
    std::string scrambled = pw;
    Encode(scrambled);
    EXPECT_EQ(logs.find(scrambled), std::string::npos) << pw;
  }
  // Hashes are random text: only passwords long enough never to turn up in
  // one by chance are looked for in the account file.
  const std::string accounts = Read("USERINFO.DAT");
  for (const char* pw : passwords) {
    // Leaves out "KOTA" with 4 characters and "PELMRQX" with 7; "tulm8352" with 8 is still looked
    // for.
    if (std::string_view(pw).size() < 8) continue;
    EXPECT_EQ(accounts.find(pw), std::string::npos) << pw;
    std::string scrambled = pw;
    Encode(scrambled);
    EXPECT_EQ(accounts.find(scrambled), std::string::npos) << pw;
  }
}

TEST_F(UserInfoTest, InitialPasswordsAreSettings) {
  // Set before the first login, because that login makes the account file from these values.
  SetIni("Accounts", "SYSOP Password", "Branch-0042");
  SetIni("Accounts", "Guest Password", "");
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 0);
  EXPECT_EQ(Login(nullptr, "SYSOP", "Branch-0042"), 2);
  // An empty setting makes the account locked: no password opens it.
  EXPECT_EQ(Login("Default", "Guest", "Vlmor905"), 0);
  // The empty password is the case to watch: comparing it with an empty setting must not count as
  // a match.
  EXPECT_EQ(Login("Default", "Guest", ""), 0);
  EXPECT_EQ(Login("Default", "FACTORY", "tulm8352"), 4);
  // A locked account opens once it is given a password.
  ASSERT_TRUE(UpdateUser(nullptr, "Guest", "Open-Sesame"));
  EXPECT_EQ(Login("Default", "Guest", "Open-Sesame"), 1);
  // The settings count only when the account file is made.
  SetIni("Accounts", "SYSOP Password", "Later-Change");
  // The file exists by now, so the changed setting has no effect and the earlier password stays in
  // force.
  EXPECT_EQ(Login(nullptr, "SYSOP", "Branch-0042"), 2);
  EXPECT_EQ(Login(nullptr, "SYSOP", "Later-Change"), 0);
}

TEST_F(UserInfoTest, RemoteServicePasswordIsASetting) {
  const struct {
    const char* value;  // [DNS] "Password", nullptr: not set
    const char* typed;
    uint16_t level;
  } cases[] = {
      {nullptr, "PELMRQX", 1},
      {"Svc-Pass-9", "Svc-Pass-9", 1},
      {"Svc-Pass-9", "PELMRQX", 0},
      {"Svc-Pass-9", "svc-pass-9", 0},
      // An empty setting turns the remote-service login off.
      {"", "", 0},
      {"", "PELMRQX", 0},
  };
  // The setting changes between cases while the account file stays, so each result shows that the
  // value is looked up at login time and not stored with the accounts.
  for (const auto& c : cases) {
    // A null value removes the key, which brings back the default password. An empty value is a
    // setting in its own right.
    if (c.value)
      SetIni("DNS", "Password", c.value);
    else
      WritePrivateProfileString("DNS", "Password", nullptr, "REDURE.INI");
    EXPECT_EQ(Login("Default", "Tech*OVINDNS", c.typed), c.level)
        << (c.value ? c.value : "(unset)") << " / " << c.typed;
  }
  // At most 79 characters of the setting count.
  const std::string longValue = std::string(79, 'p') + "TAIL";
  SetIni("DNS", "Password", longValue.c_str());
  EXPECT_EQ(Login("Default", "Tech*OVINDNS", std::string(79, 'p')), 1);
  EXPECT_EQ(Login("Default", "Tech*OVINDNS", longValue), 0);
}

TEST_F(UserInfoTest, AccountNamedLikeARemoteServiceLoginIsAnAccount) {
  // AddUser refuses to work without an account file, so a login has to make one first.
  Login("Default", "SYSOP", "KOTA");
  // The name has exactly 12 characters and just fits the UserID field.
  ASSERT_TRUE(AddUser("Default", "Tech*OVINDNS", "Own-Password", "1"));
  std::string user = "Tech*OVINDNS";
  // Starts as true, so the check below shows that CanAttach clears the flag for an ordinary
  // account.
  bool via = true;
  EXPECT_EQ(CanAttach("Default", user, "Own-Password", &via), 1);
  EXPECT_EQ(user, "Tech*OVINDNS");
  EXPECT_FALSE(via);
  // The account of that name decides alone: after its password fails, the remote-service password
  // is not tried.
  EXPECT_EQ(Login("Default", "Tech*OVINDNS", "PELMRQX"), 0);
}

// ---------------------------------------------------------------------------
// Original records

TEST_F(UserInfoTest, OriginalRecordIsAcceptedAndRewrittenHashedAtItsFirstLogin) {
  // Padded with blanks, unlike the two records below, so the rewrite has to carry over the names
  // without their padding.
  const std::string sysop = OriginalRecord("Default", "SYSOP", "KOTA", true, 2, ' ');
  const std::string bob = OriginalRecord("VIEWER1", "bob", "plainpw", false, 1);
  const std::string carl = OriginalRecord("VIEWER1", "carl", "carlpw", true, 1);
  Write("USERINFO.DAT", sysop + bob + carl);

  // A successful login is the moment when the typed password is known to be right, so the record
  // can be hashed from it then.
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 2);
  std::vector<AccountInfo> a = Accounts();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].form, AccountInfo::Form::kHashed);
  EXPECT_EQ(a[0].swid, "Default");
  EXPECT_EQ(a[0].UserID, "SYSOP");
  EXPECT_EQ(a[0].AccessLevel, 2);
  EXPECT_TRUE(plat::VerifyPassword("KOTA", a[0].PassHash));
  // The other records stay byte for byte.
  EXPECT_EQ(a[1].raw, bob);
  // If untouched records were packed anew from their parsed fields, their padding or scramble
  // could change; comparing raw would show it.
  EXPECT_EQ(a[2].raw, carl);

  // A plain stored password (first byte below 0x80) is compared as it stands.
  EXPECT_EQ(Login("VIEWER1", "bob", "plainpw"), 1);
  a = Accounts();
  EXPECT_EQ(a[1].form, AccountInfo::Form::kHashed);
  EXPECT_EQ(a[1].swid, "VIEWER1");
  EXPECT_EQ(a[2].raw, carl);

  // A wrong password upgrades nothing.
  EXPECT_EQ(Login("VIEWER1", "carl", "CARLPW"), 0);
  EXPECT_EQ(Accounts()[2].raw, carl);

  // And the upgraded accounts keep working.
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 2);
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTB"), 0);
  EXPECT_EQ(Login("VIEWER1", "bob", "plainpw"), 1);
  // Two upgraded records and the untouched one of carl: 2 * 160 + 38 = 358 bytes. The repeated
  // logins have added nothing.
  EXPECT_EQ(Read("USERINFO.DAT").size(), 2 * kAccountInfoV2Size + kAccountInfoSize);
}

TEST_F(UserInfoTest, FirstRecordOfANameDecides) {
  Write("USERINFO.DAT", OriginalRecord("A", "bob", "one", true, 1) +
                            OriginalRecord("B", "bob", "two", true, 2));
  // "two" is right for the second record, but the search by name ends at the first one, whatever
  // its level or swid.
  EXPECT_EQ(Login("A", "bob", "two"), 0);
  EXPECT_EQ(Activity().back(), (Event{"bob", "Wrong Password", kNow}));
  EXPECT_EQ(Login("A", "bob", "one"), 1);
  // After the upgrade the first record still decides.
  EXPECT_EQ(Login("A", "bob", "two"), 0);
  EXPECT_EQ(Accounts()[1].raw, OriginalRecord("B", "bob", "two", true, 2));
}

TEST_F(UserInfoTest, TextsOfTwelveCharactersAreReadWithinTheirFields) {
  // With 12 characters in each text the record has no NUL before the level. A read that looked for
  // one would join the neighbouring fields.
  const std::string rec = OriginalRecord("SWID-12CHARS", "USER-12CHARS", "PASSWORD0123", true, 1);
  // Written again further down, because the login in between replaces this record with a hashed
  // one.
  Write("USERINFO.DAT", rec);
  std::string user = "USER-12CHARS";
  EXPECT_EQ(CanAttach("SWID-12CHARS", user, "PASSWORD0123"), 1);
  EXPECT_EQ(Activity(), (std::vector<Event>{{"USER-12CHARS", "Login", kNow}}));
  const std::vector<AccountInfo> a = Accounts();
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].swid, "SWID-12CHARS");
  EXPECT_EQ(a[0].UserID, "USER-12CHARS");
  // A typed password longer than the 12-byte field never matched it.
  Write("USERINFO.DAT", rec);
  // The first 12 characters equal the stored password. The login fails only if the typed text is
  // compared in full and not cut to the field.
  EXPECT_EQ(Login("SWID-12CHARS", "USER-12CHARS", "PASSWORD01234"), 0);
}

// ---------------------------------------------------------------------------
// Account changes

TEST_F(UserInfoTest, AddUserRules) {
  EXPECT_FALSE(AddUser("S", "early", "pw", "1")) << "no account file yet";
  ASSERT_EQ(Login(nullptr, "SYSOP", "KOTA"), 2);
  // The rows build on each other: the first adds "alice", which makes the later "alice" rows fail.
  // Only levels 1, 2 and 4 are accepted. "65538" is 65536 + 2 and would pass as level 2 if it were
  // narrowed to 16 bits before the check.
  const struct {
    const char* swid;
    const char* user;
    const char* level;
    uint16_t maxLevel;
    bool added;
    uint16_t storedLevel;
  } cases[] = {
      {"VIEWER1", "alice", nullptr, 4, true, 1},
      {"VIEWER1", "oper", "2", 4, true, 2},
      {"VIEWER1", "fact", "4", 4, true, 4},
      {"VIEWER1", "ABCDEFGHIJKL", "1", 4, true, 1},
      {"SWID-12CHARS", "twelve", "1", 4, true, 1},
      {nullptr, "noswid", "1", 4, true, 1},
      {"VIEWER1", "ABCDEFGHIJKLM", "1", 4, false, 0},  // name of 13
      {"SWID-13CHARSX", "thirteen", "1", 4, false, 0},
      {"VIEWER1", "", "1", 4, false, 0},
      {"VIEWER1", "alice", "1", 4, false, 0},   // exists
      {"OTHER", "alice", "1", 4, false, 0},     // exists, whatever the swid
      {"VIEWER1", "SYSOP", "2", 4, false, 0},   // a built-in one exists
      {"VIEWER1", "lvl0", "0", 4, false, 0},
      {"VIEWER1", "lvl3", "3", 4, false, 0},
      {"VIEWER1", "lvl5", "5", 4, false, 0},
      {"VIEWER1", "lvlbig", "65538", 4, false, 0},
      {"VIEWER1", "lvlneg", "-1", 4, false, 0},
      {"VIEWER1", "lvltext", "abc", 4, false, 0},
      {"VIEWER1", "over", "4", 2, false, 0},    // above the caller's level
      {"VIEWER1", "under", "2", 2, true, 2},
  };
  for (const auto& c : cases) {
    // Counted anew for every row, because the login that follows an added account writes log
    // records too.
    const size_t before = Activity().size();
    EXPECT_EQ(AddUser(c.swid, c.user, "New-Pass-1", c.level, c.maxLevel), c.added)
        << c.user << " level " << (c.level ? c.level : "(null)");
    const std::vector<Event> log = Activity();
    if (c.added) {
      ASSERT_EQ(log.size(), before + 1);
      EXPECT_EQ(log.back(), (Event{c.user, "Added as Valid User", kNow}));
      std::string user = c.user;
      // Logs in with the new password and the same swid, which shows that the account works and
      // not only that it is in the file.
      EXPECT_EQ(CanAttach(c.swid, user, "New-Pass-1"), c.storedLevel) << c.user;
      const std::vector<AccountInfo> all = Accounts();
      ASSERT_FALSE(all.empty());
      // New accounts go to the end of the file, so the last record is the one to check.
      const AccountInfo& a = all.back();
      EXPECT_EQ(a.form, AccountInfo::Form::kHashed);
      // A null swid is stored as an empty text.
      EXPECT_EQ(a.swid, c.swid ? c.swid : "");
      EXPECT_EQ(a.UserID, c.user);
      EXPECT_EQ(a.AccessLevel, c.storedLevel);
    } else {
      // A refused account must leave no "Added" event behind.
      EXPECT_EQ(log.size(), before) << c.user;
    }
  }
  // The account of the existing name is the one still in force.
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 2);
}

TEST_F(UserInfoTest, DeleteUserRemovesEveryAccountOfTheName) {
  // "bobby" starts with "bob", so keep2 survives only if whole names are compared. The three "bob"
  // records differ in swid, form and level.
  const std::string keep1 = OriginalRecord("Default", "SYSOP", "KOTA", true, 2, ' ');
  const std::string keep2 = OriginalRecord("A", "bobby", "x", true, 1);
  Write("USERINFO.DAT", keep1 + OriginalRecord("A", "bob", "one", true, 1) + keep2 +
                            PackAccountInfo("B", "bob", 1, "$h$") +
                            OriginalRecord("C", "bob", "three", false, 2));
  // The record under swid "C" has level 2, above the caller's limit of 1. That refuses the whole
  // call; the two records within the limit are not removed either.
  EXPECT_FALSE(DeleteUser("A", "bob", nullptr, 1)) << "one of them is above the level";
  EXPECT_EQ(Accounts().size(), 5u);
  // Neither the swid "Z" nor the password matches a record, and the deletion still goes through:
  // only the name counts.
  EXPECT_TRUE(DeleteUser("Z", "bob", "ignored"));
  EXPECT_EQ(Read("USERINFO.DAT"), keep1 + keep2);
  EXPECT_EQ(Activity(), (std::vector<Event>{{"bob", "Deleted as Valid User", kNow}}));
  EXPECT_EQ(ActivityXP(), Activity());
  // No such account: false, nothing logged, nothing changed.
  EXPECT_FALSE(DeleteUser("A", "bob", nullptr));
  EXPECT_FALSE(DeleteUser("A", "Bobby", nullptr));
  EXPECT_EQ(Read("USERINFO.DAT"), keep1 + keep2);
  EXPECT_EQ(Activity().size(), 1u);
  fs::remove(Path("USERINFO.DAT"));
  EXPECT_FALSE(DeleteUser("A", "SYSOP", nullptr));
  // A deletion must not create the account file, as a login would.
  EXPECT_FALSE(fs::exists(Path("USERINFO.DAT")));
}

TEST_F(UserInfoTest, UpdateUserSetsThePasswordOfTheFirstAccount) {
  const std::string second = OriginalRecord("B", "bob", "two", true, 1);
  Write("USERINFO.DAT", OriginalRecord("A", "bob", "one", true, 1) + second +
                            OriginalRecord("Default", "SYSOP", "KOTA", true, 2));
  // The swid argument matches no record and is not stored either: the account keeps its own "A",
  // as checked below.
  EXPECT_TRUE(UpdateUser("ignored", "bob", "Fresh-Pass"));
  std::vector<AccountInfo> a = Accounts();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].form, AccountInfo::Form::kHashed);
  EXPECT_EQ(a[0].swid, "A");
  EXPECT_EQ(a[0].AccessLevel, 1);
  // Only the first of the two "bob" records changes, the one that also decides a login.
  EXPECT_EQ(a[1].raw, second);
  EXPECT_TRUE(Activity().empty()) << "a password change is not logged";
  EXPECT_EQ(Login("A", "bob", "Fresh-Pass"), 1);
  EXPECT_EQ(Login("A", "bob", "one"), 0);

  // Refused: no such account; an account above the caller's level.
  const std::string before = Read("USERINFO.DAT");
  EXPECT_FALSE(UpdateUser(nullptr, "nobody", "x"));
  // SYSOP has level 2 and the caller's limit is 1. Further down a limit of 2 is enough, so an
  // equal level is allowed.
  EXPECT_FALSE(UpdateUser(nullptr, "SYSOP", "Taken-Over", 1));
  EXPECT_EQ(Read("USERINFO.DAT"), before);
  EXPECT_TRUE(UpdateUser(nullptr, "SYSOP", "Op-Change", 2));
  EXPECT_EQ(Login(nullptr, "SYSOP", "Op-Change"), 2);
  fs::remove(Path("USERINFO.DAT"));
  EXPECT_FALSE(UpdateUser(nullptr, "SYSOP", "x"));
  EXPECT_FALSE(fs::exists(Path("USERINFO.DAT")));
}

// ---------------------------------------------------------------------------
// Concurrency

TEST_F(UserInfoTest, ConcurrentLoginsAllSucceed) {
  // Original records, so that the threads also race to upgrade them.
  Write("USERINFO.DAT", OriginalRecord("Default", "SYSOP", "KOTA", true, 2, ' ') +
                            OriginalRecord("Default", "FACTORY", "tulm8352", true, 4, ' ') +
                            OriginalRecord("Default", "Guest", "Vlmor905", true, 1, ' '));
  // Eight threads on three accounts, so several of them meet on the same record while it is being
  // upgraded.
  constexpr int kThreads = 8;
  constexpr int kRounds = 3;
  const struct {
    const char* user;
    const char* password;
    uint16_t level;
  } who[] = {{"SYSOP", "KOTA", 2}, {"FACTORY", "tulm8352", 4}, {"Guest", "Vlmor905", 1}};
  // The threads only count their failures; the check itself is made on the main thread after the
  // joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // Each thread starts at a different account and moves on by one in each round: thread 1
        // takes FACTORY, Guest, SYSOP.
        const auto& w = who[static_cast<size_t>(t + r) % 3];
        std::string user = w.user;
        if (CanAttach("Default", user, w.password) != w.level) ++wrong;
      }
    });
  }
  // All threads must be finished before the files and the counter are read.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  const std::vector<AccountInfo> a = Accounts();
  ASSERT_EQ(a.size(), 3u);
  // who[] lists the accounts in file order, so the same index also shows that racing rewrites have
  // neither moved nor lost a record.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].form, AccountInfo::Form::kHashed);
    EXPECT_EQ(a[i].UserID, who[i].user);
    EXPECT_TRUE(plat::VerifyPassword(who[i].password, a[i].PassHash));
  }
  // Every login is in both logs.
  EXPECT_EQ(Activity().size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(ActivityXP().size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_TRUE(ErrorLog().empty()) << ErrorLog();
}

TEST_F(UserInfoTest, TwoProcessesLoggingLoseNoRecord) {
  constexpr int kEvents = 150;
  // The child inherits the current directory and the test clock, so both processes append to the
  // same files with the same time.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int i = 0; i < kEvents; ++i) LogActivity("child", "Login");
    // Ends the child at once. Returning instead would take it through the fixture's teardown and
    // on into the rest of the test run.
    _exit(0);
  }
  // Runs before the wait, so that both processes write at the same time.
  for (int i = 0; i < kEvents; ++i) LogActivity("parent", "Login");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const std::string& file : {std::string("ACTIVITY.DAT"), std::string("ACTIVITYXP.DAT")}) {
    const std::string bytes = Read(file);
    const size_t size = file == "ACTIVITY.DAT" ? kUserAccessSize : kUserAccessXPSize;
    // 300 records are 13200 bytes in one log and 25200 in the other. Two appends landing at the
    // same offset would leave the file shorter.
    EXPECT_EQ(bytes.size(), 2 * kEvents * size) << file;
    const std::vector<Event> events =
        file == "ACTIVITY.DAT" ? ParseActivity(bytes) : ParseActivityXP(bytes);
    int parent = 0, fromChild = 0;
    // How the records of the two processes mix is left open. Only the number from each writer is
    // checked, which also shows up records with damaged names.
    for (const Event& e : events) {
      parent += e.user == "parent";
      fromChild += e.user == "child";
    }
    EXPECT_EQ(parent, kEvents) << file;
    EXPECT_EQ(fromChild, kEvents) << file;
  }
}

// ---------------------------------------------------------------------------
// Purge

struct PurgeCase {
  const char* storageDays;       // [OvinFile] "Activity Log Storage", nullptr: default 30
  std::vector<int64_t> ages;     // of the records in the file, in seconds
  std::vector<int64_t> kept;     // ages of the records kept, before the new one
};

TEST_F(UserInfoTest, PurgeByTheAgeOfTheFirstRecord) {
  // Two questions are kept apart: the age of the first record decides whether there is a purge at
  // all, and then each record's own age decides whether it stays.
  const PurgeCase cases[] = {
      // The first record is 31 days old: every record older than 30 days goes.
      {nullptr, {31 * kDay, 29 * kDay, 40 * kDay, 1 * kDay}, {29 * kDay, 1 * kDay}},
      // The first record is young: nothing goes, not even older ones behind it.
      {nullptr, {29 * kDay, 40 * kDay}, {29 * kDay, 40 * kDay}},
      // Exactly the keep time old counts as expired.
      {nullptr, {30 * kDay, 30 * kDay - 1, 30 * kDay}, {30 * kDay - 1}},
      {"7", {8 * kDay, 6 * kDay, 7 * kDay + 5}, {6 * kDay}},
      {"7", {6 * kDay, 8 * kDay}, {6 * kDay, 8 * kDay}},
      // Every record expired: only the new event is left.
      {nullptr, {45 * kDay, 31 * kDay}, {}},
  };
  // Each round writes both logs from scratch, so no case depends on the one before it.
  for (const PurgeCase& c : cases) {
    if (c.storageDays)
      SetIni("OvinFile", "Activity Log Storage", c.storageDays);
    else
      WritePrivateProfileString("OvinFile", "Activity Log Storage", nullptr, "REDURE.INI");
    std::string ua, xp;
    for (size_t i = 0; i < c.ages.size(); ++i) {
      // The name carries the record's position, so the result shows which records were kept and in
      // which order.
      const std::string user = "u" + std::to_string(i);
      ua += UserAccessBytes(user, "Login", kNow - c.ages[i]);
      xp += UserAccessXPBytes(user, "Login", kNow - c.ages[i]);
    }
    Write("ACTIVITY.DAT", ua);
    Write("ACTIVITYXP.DAT", xp);

    // This one call both purges the logs and appends its own event.
    LogActivity("SYSOP", "Login");

    std::vector<Event> expected;
    for (int64_t age : c.kept) {
      // Looks up the position that belongs to a kept age: in the third case 30 days less one
      // second is found at 1, giving "u1". An age in `kept` must also occur in `ages`, or the
      // search would run past the end.
      size_t i = 0;
      while (c.ages[i] != age) ++i;
      expected.push_back({"u" + std::to_string(i), "Login", kNow - age});
    }
    expected.push_back({"SYSOP", "Login", kNow});
    EXPECT_EQ(Activity(), expected) << "storage " << (c.storageDays ? c.storageDays : "30");
    // Both logs get the event, on a purge too.
    EXPECT_EQ(ActivityXP(), expected) << "storage " << (c.storageDays ? c.storageDays : "30");
    EXPECT_FALSE(fs::exists(Path("ACTIVITY.$$$")));
    EXPECT_FALSE(fs::exists(Path("ACTIVITYXP.$$$")));
  }
}

TEST_F(UserInfoTest, XpLogIsPurgedOnItsOwnFirstRecord) {
  // This record is old enough to start a purge in its own log, so it would show if that log's age
  // were used for the XP log.
  Write("ACTIVITY.DAT", UserAccessBytes("old", "Login", kNow - 31 * kDay));
  Write("ACTIVITYXP.DAT", UserAccessXPBytes("young", "Login", kNow - 2 * kDay) +
                              UserAccessXPBytes("old", "Login", kNow - 31 * kDay));
  // The XP log starts with a record two days old, so nothing is removed, not even the 31-day-old
  // one behind it.
  LogXPActivity("GUI", "GUI Access");
  EXPECT_EQ(Activity().size(), 1u) << "LogXPActivity leaves ACTIVITY.DAT alone";
  EXPECT_EQ(ActivityXP(), (std::vector<Event>{{"young", "Login", kNow - 2 * kDay},
                                              {"old", "Login", kNow - 31 * kDay},
                                              {"GUI", "GUI Access", kNow}}));
}

TEST_F(UserInfoTest, TornLastRecordIsCutBeforeTheAppend) {
  const std::string first = UserAccessBytes("a", "Login", kNow - 5);
  // 44 whole bytes and 20 bytes of a second record, as an interrupted write would leave them.
  Write("ACTIVITY.DAT", first + UserAccessBytes("b", "Login", kNow).substr(0, 20));
  LogActivity("c", "Login");
  // The file is cut from 64 back to 44 bytes and then grows to 88. Appending at 64 would put the
  // new record, and those after it, off the 44-byte steps by which the log is read.
  EXPECT_EQ(Read("ACTIVITY.DAT"), first + UserAccessBytes("c", "Login", kNow));
}

// ---------------------------------------------------------------------------
// Rewrites that fail leave the old file

// Blocks the temporary file of a rewrite by putting a folder in its place.
void BlockTemp(const std::string& path) { fs::create_directory(path); }

TEST_F(UserInfoTest, FailedAccountRewritesLeaveTheOldFile) {
  const std::string original = OriginalRecord("Default", "SYSOP", "KOTA", true, 2, ' ') +
                               OriginalRecord("A", "bob", "one", true, 1);
  Write("USERINFO.DAT", original);
  // A rewrite goes through this temporary name first; with a folder in its place the new file
  // cannot be written, and USERINFO.DAT is never replaced.
  BlockTemp(Path("USERINFO.$$$"));

  EXPECT_FALSE(DeleteUser("A", "bob", nullptr));
  EXPECT_FALSE(UpdateUser("A", "bob", "Another-1"));
  EXPECT_FALSE(AddUser("A", "carol", "Another-1", "1"));
  EXPECT_EQ(Read("USERINFO.DAT"), original);
  EXPECT_TRUE(Activity().empty()) << "nothing is logged for a change not made";
  // A login still works; its upgrade waits for a rewrite that succeeds.
  EXPECT_EQ(Login("A", "bob", "one"), 1);
  EXPECT_EQ(Read("USERINFO.DAT"), original);

  // With the name free again, the next login makes up for the upgrade that could not be written
  // before.
  fs::remove(Path("USERINFO.$$$"));
  EXPECT_EQ(Login("A", "bob", "one"), 1);
  EXPECT_EQ(Accounts()[1].form, AccountInfo::Form::kHashed);
}

TEST_F(UserInfoTest, FailedCreationLeavesNoAccountFileAndRefuses) {
  SeparateErrors();
  BlockTemp(Path("USERINFO.$$$"));
  // The password is the built-in one, but without an account file that could be written the login
  // is refused.
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 0);
  EXPECT_FALSE(fs::exists(Path("USERINFO.DAT")));
  EXPECT_NE(ErrorLog().find("  Error: Error - 21 On Access to Account File\r\n"), std::string::npos)
      << ErrorLog();
  fs::remove(Path("USERINFO.$$$"));
  // The failed attempt has left nothing behind that would keep the next login from creating all
  // four accounts.
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 2);
  EXPECT_EQ(Accounts().size(), 4u);
}

TEST_F(UserInfoTest, UnreadableAccountFileRefusesAndIsLeftAlone) {
  SeparateErrors();
  // Something that exists but cannot be read is not the same as a missing file: it must not be
  // taken as a reason to create the built-in accounts.
  fs::create_directory(Path("USERINFO.DAT"));
  EXPECT_EQ(Login(nullptr, "SYSOP", "KOTA"), 0);
  EXPECT_NE(ErrorLog().find("On Access to Account File"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(Path("USERINFO.DAT")));
  // Without the accounts nothing can be said about the user or the password, so no login event of
  // either kind is written.
  EXPECT_TRUE(Activity().empty());
}

TEST_F(UserInfoTest, FailedPurgeKeepsTheOldRecordsAndStillLogsTheEvent) {
  // The first record is 31 days old, so the append would normally purge it. It stays here only
  // because the rewrite is blocked.
  const std::string old = UserAccessBytes("old", "Login", kNow - 31 * kDay) +
                          UserAccessBytes("young", "Login", kNow - kDay);
  Write("ACTIVITY.DAT", old);
  BlockTemp(Path("ACTIVITY.$$$"));
  LogActivity("SYSOP", "Login");
  // Losing the new event would be worse than keeping expired ones, so the append is made to the
  // old file all the same.
  EXPECT_EQ(Read("ACTIVITY.DAT"), old + UserAccessBytes("SYSOP", "Login", kNow));
  // The other log is not held up by it.
  EXPECT_EQ(ActivityXP(), (std::vector<Event>{{"SYSOP", "Login", kNow}}));
}

}  // namespace
