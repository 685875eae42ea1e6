/*
 * Drives the settings-file calls against a scratch site tree and compares either the value
 * returned or the whole file, byte for byte. A typical test puts raw bytes into TEST.INI through
 * the fixture, goes through the calls by the Windows name, and reads the bytes back by the Linux
 * path, so both names must lead to the same file. The cache and its load counter outlive a single
 * test, so the cache tests make their files look old first and compare load counts with a base
 * taken just before. The last two tests run writers side by side, in processes and then in
 * threads, and count the keys that survive.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text.h"
#include "testsupport/site_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every '\n' of a text written with LF line ends, as the given line end.
std::string WithLineEnds(std::string_view text, std::string_view eol) {
  // Only '\n' is replaced and a '\r' passes through, so the input must use LF alone: "a\r\n" with
  // a CR LF line end would come out as "a\r\r\n".
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += eol;
    else
      out += c;
  }
  return out;
}

// A gtest ASSERT can't be used in a function that returns a value, so a failed stat is recorded
// and the zeroed structure gives back time 0.
struct timespec MtimeOf(const std::string& hostPath) {
  struct stat st {};
  EXPECT_EQ(stat(hostPath.c_str(), &st), 0) << hostPath;
  return st.st_mtim;
}

// Sets the access and modification times together, to the nanosecond. The ASSERT leaves only this
// helper: after a failure the calling test runs on with the old time.
void SetMtime(const std::string& hostPath, const struct timespec& t) {
  const struct timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, hostPath.c_str(), times, 0), 0) << hostPath;
}

// Makes a file look as it does on a running site: last written an hour ago.
void AgeFile(const std::string& hostPath) {
  // Only whole seconds are taken off; the nanosecond part stays, so the result is a valid time
  // without any carry.
  struct timespec t = MtimeOf(hostPath);
  t.tv_sec -= 3600;
  SetMtime(hostPath, t);
}

// gtest builds a new fixture for each test, so each starts with its own site root and without the
// TEST.INI of another. kTestIni and IniHost() name one file in two ways and must be changed
// together.
class ProfileTest : public ::testing::Test {
 protected:
  // The INI of a test: Windows name and Linux path.
  static constexpr const char* kTestIni = "C:\\DATA\\TEST.INI";
  std::string IniHost() const { return site_.Host("C/DATA/TEST.INI"); }
  void WriteIni(std::string_view content) const { site_.WriteFile("C/DATA/TEST.INI", content); }
  std::string ReadIni() const { return site_.ReadFile("C/DATA/TEST.INI"); }

  testsupport::TempSiteRoot site_;
};

// Shared by the string and the integer test. Beyond the odd values it holds a key before any
// section, a second [main] further down, a header without its closing bracket, line ends that
// change from CR LF to LF halfway, and a last line with no break. A key added to the first [Main]
// must not reuse a name there, since the first one wins.
constexpr const char* kReadIni =
    "; settings of the test\r\n"
    "Orphan=before any section\r\n"
    "[Main]\r\n"
    "  Name  =  Spaced Value  \r\n"
    "Quoted=\"  keep blanks  \"\r\n"
    "Single='single'\r\n"
    "Mixed=\"mismatch'\r\n"
    "Lone=\"\r\n"
    "Empty=\r\n"
    "Bare line\r\n"
    "  ;Commented=1\r\n"
    "Semicolon=a;b\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "Num1=12abc\r\n"
    "Num2=-5\r\n"
    "Num3=4294967297\r\n"
    "Num4=abc\r\n"
    "Num5=\r\n"
    "Num6=  +7\r\n"
    "Num7=\"42\"\r\n"
    "Num8=-4294967297\r\n"
    "Num9=2147483648\r\n"
    "Num10=- 3\r\n"
    "\r\n"
    "  [ Spaced Section ] trailing text\r\n"
    "K=v\r\n"
    "[main]\r\n"
    "Dup=third\r\n"
    "OnlyInSecond=x\r\n"
    "[Unclosed\n"
    "U=1\n"
    "[Last]\n"
    "NoBreak=end";

// "DEF" tells a key that isn't found from one that is there but empty: "Empty=" gives "", while
// "Bare line", which has no '=', gives "DEF".
TEST_F(ProfileTest, ReadsStrings) {
  WriteIni(kReadIni);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  // Quotes go only as a matching pair, and the blanks inside them stay: "  keep blanks  " keeps
  // its blanks, while "mismatch' and a lone " come back as they are. A ';' starts a comment only
  // at the head of a line, so a;b is whole. Only the first section of a name is searched:
  // OnlyInSecond sits in the second [main] and is not found.
  const Case cases[] = {
      {"Main", "Name", "Spaced Value"},
      {"MAIN", "name", "Spaced Value"},
      {"main", "Quoted", "  keep blanks  "},
      {"Main", "Single", "single"},
      {"Main", "Mixed", "\"mismatch'"},
      {"Main", "Lone", "\""},
      {"Main", "Empty", ""},
      {"Main", "Bare line", "DEF"},
      {"Main", "Commented", "DEF"},
      {"Main", ";Commented", "DEF"},
      {"Main", "Semicolon", "a;b"},
      {"Main", "dup", "first"},
      {"Main", "OnlyInSecond", "DEF"},
      {"Main", "Missing", "DEF"},
      {"Spaced Section", "k", "v"},
      {"spaced section", "K", "v"},
      {"Unclosed", "U", "1"},
      {"Last", "NoBreak", "end"},
      {"", "Orphan", "DEF"},
      {"Nowhere", "Name", "DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Format("[%s] %s", c.section, c.key));
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "DEF", kTestIni), c.expected);
  }
}

TEST_F(ProfileTest, ReadsIntegers) {
  WriteIni(kReadIni);
  struct Case {
    const char* key;
    int expected;
  };
  // The default 77 comes back only for a missing key or an empty value; text without leading
  // digits gives 0. Numbers wrap to 32 bits instead of stopping at a limit: 4294967297 is 2^32 + 1
  // and gives 1, and 2147483648 is 2^31 and gives INT_MIN. "- 3" gives 0 because a blank after the
  // sign ends the number, and "42" in quotes is read after the quotes are taken off.
  const Case cases[] = {
      {"Num1", 12},       {"Num2", -5},   {"Num3", 1},       {"Num4", 0},
      {"Num5", 77},       {"Num6", 7},    {"Num7", 42},      {"Num8", -1},
      {"Num9", INT_MIN},  {"Num10", 0},   {"Name", 0},       {"Empty", 77},
      {"Missing", 77},    {"Bare line", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetPrivateProfileInt("Main", c.key, 77, kTestIni), c.expected);
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaultsAndEmptyLists) {
  EXPECT_EQ(GetPrivateProfileString("Main", "Name", "none", kTestIni), "none");
  EXPECT_EQ(GetPrivateProfileInt("Main", "Name", -9, kTestIni), -9);
  EXPECT_THAT(GetPrivateProfileSectionNames(kTestIni), IsEmpty());
  EXPECT_THAT(GetPrivateProfileKeyNames("Main", kTestIni), IsEmpty());
  EXPECT_THAT(GetPrivateProfileSection("Main", kTestIni), IsEmpty());
  // An empty file name is treated like a missing file and gives the default.
  EXPECT_EQ(GetPrivateProfileString("Main", "Name", "none", ""), "none");
}

TEST_F(ProfileTest, ListsSectionsKeysAndLines) {
  WriteIni(
      "X=1\n"
      "[Alpha]\n"
      "A = \"1\"\n"
      "; comment\n"
      "Flag\n"
      "b=2\n"
      "B=3\n"
      "[Beta]\n"
      "[ALPHA]\n"
      "C=4\n");
  // A repeated section is listed once, in its first spelling, and X=1 above the first header adds
  // no unnamed section.
  EXPECT_THAT(GetPrivateProfileSectionNames(kTestIni), ElementsAre("Alpha", "Beta"));
  // A line without '=' is no key: the section listing shows it, the key
  // listing does not.
  EXPECT_THAT(GetPrivateProfileKeyNames("alpha", kTestIni), ElementsAre("A", "b"));
  // The lines come back tidied, not raw: A = "1" becomes A=1 and the comment is left out. Unlike
  // the key listing, this one keeps the duplicate B=3. C=4 is absent because it belongs to the
  // second section of that name.
  EXPECT_THAT(GetPrivateProfileSection("ALPHA", kTestIni), ElementsAre("A=1", "Flag", "b=2", "B=3"));
  EXPECT_THAT(GetPrivateProfileKeyNames("Beta", kTestIni), IsEmpty());
  EXPECT_THAT(GetPrivateProfileKeyNames("Gamma", kTestIni), IsEmpty());
}

// Each write is checked against the whole file, once with LF and once with
// CR LF line ends: only the bytes of the change may differ.
TEST_F(ProfileTest, WritesChangeOnlyTheirBytes) {
  struct Case {
    const char* what;
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  // A replacement covers the old value and its quotes but not the blanks around it, so "Name = Old
  // Value  " becomes "Name = New  ". A new key goes after the last line of its section that isn't
  // blank, comments included, which keeps the blank line before the next header. In a file without
  // a final break, a new key leaves the end without one, while a new section ends with one.
  const Case cases[] = {
      {"replace a value",
       "; top\n[Main]\n  Name = Old Value  \nOther=1\n\n[Next]\nA=1\n", "MAIN", "NAME", "New",
       "; top\n[Main]\n  Name = New  \nOther=1\n\n[Next]\nA=1\n"},
      {"replace a quoted value", "[Main]\nK=\"old\"\n", "Main", "K", "new", "[Main]\nK=new\n"},
      {"replace an empty value", "[Main]\nK=\nL=2\n", "Main", "k", "x", "[Main]\nK=x\nL=2\n"},
      {"first duplicate key", "[Main]\nK=1\nk=2\n", "Main", "K", "9", "[Main]\nK=9\nk=2\n"},
      {"key without value", "[Main]\nFlag \nA=1\n", "Main", "flag", "on", "[Main]\nFlag=on\nA=1\n"},
      {"new key after the last line of its section",
       "[Main]\nA=1\n; note\n\n[Next]\nB=2\n", "Main", "C", "3",
       "[Main]\nA=1\n; note\nC=3\n\n[Next]\nB=2\n"},
      {"new key in the first of duplicate sections",
       "[Main]\nA=1\n[Other]\nX=0\n[MAIN]\nA=2\n", "main", "B", "5",
       "[Main]\nA=1\nB=5\n[Other]\nX=0\n[MAIN]\nA=2\n"},
      {"new key in an empty section", "[Main]\n\n[Next]\n", "Main", "A", "1",
       "[Main]\nA=1\n\n[Next]\n"},
      {"new key, file without a final line break", "[Main]\nA=1", "Main", "B", "2",
       "[Main]\nA=1\nB=2"},
      {"lines before the first section are no section", "K=top\n[Main]\nX=1\n", "Main", "K",
       "v", "K=top\n[Main]\nX=1\nK=v\n"},
      {"new section", "[Main]\nA=1\n", "New", "K", "v", "[Main]\nA=1\n[New]\nK=v\n"},
      {"new section after a blank line", "[Main]\nA=1\n\n", "New", "K", "v",
       "[Main]\nA=1\n\n[New]\nK=v\n"},
      {"new section, file without a final line break", "[Main]\nA=1", "New", "K", "v",
       "[Main]\nA=1\n[New]\nK=v\n"},
      {"trailing line break of a value", "[Main]\nA=1\n", "Main", "A", "two\r\n",
       "[Main]\nA=two\n"},
      {"delete a key", "[Main]\nA=1\nB=2\nC=3\n", "Main", "b", nullptr, "[Main]\nA=1\nC=3\n"},
      {"delete a key without value", "[Main]\nA=1\nFlag\n", "Main", "FLAG", nullptr,
       "[Main]\nA=1\n"},
  };
  // CR alone is run as well. Any break a write adds has to be the kind the file already uses, or
  // the comparison fails for at least one of the three.
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    for (const Case& c : cases) {
      // For the CR case eol[1] is the terminating null, so looking at it is within the string.
      SCOPED_TRACE(plat::Format("%s (%s)", c.what,
                                eol[0] == '\n' ? "LF" : eol[1] == '\n' ? "CR LF" : "CR"));
      // Only the file texts are converted; the value goes in as written. The "two\r\n" case
      // therefore shows its line end dropped in all three runs.
      WriteIni(WithLineEnds(c.before, eol));
      EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, kTestIni));
      EXPECT_EQ(ReadIni(), WithLineEnds(c.after, eol));
    }
  }
}

// A file made and changed by writes alone is byte for byte what the Windows
// calls leave.
TEST_F(ProfileTest, AFileTheWritesMakeIsAsWindowsWritesIt) {
  // A write doesn't create a missing folder, so the file is made first and then removed, which
  // leaves the folder for the first step.
  WriteIni("");
  ASSERT_EQ(unlink(IniHost().c_str()), 0);
  // The steps build on each other, and file is the whole content after each one, so their order
  // matters. A null key removes the section whatever the value is, a null value removes the key,
  // and an empty value is stored as "key=". Removing the last key leaves the header in place.
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    const char* file;
  } steps[] = {
      {"App1", "key1", "string1", "[App1]\r\nkey1=string1\r\n"},
      {"App1", "key2", "string2", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n"},
      {"App2", "key4", "string4", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n[App2]\r\nkey4=string4\r\n"},
      {"App3", "key5", "string5",
       "[App1]\r\nkey1=string1\r\nkey2=string2\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {"App1", "key2", nullptr, "[App1]\r\nkey1=string1\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {"App1", nullptr, "string1", "[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
      {"App2", nullptr, nullptr, "[App3]\r\nkey5=string5\r\n"},
      {"App3", "key5", nullptr, "[App3]\r\n"},
      {"App3", "key", "", "[App3]\r\nkey=\r\n"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(plat::Format("[%s] %s", st.section, st.key ? st.key : "(none)"));
    ASSERT_TRUE(WritePrivateProfileString(st.section, st.key, st.value, kTestIni));
    EXPECT_EQ(ReadIni(), st.file);
  }
}

// A file whose lines end in CR alone, as some editors leave it, reads key by
// key like any other.
TEST_F(ProfileTest, LinesEndingInACarriageReturnAloneAreLines) {
  // If CR alone didn't end a line, the whole text would be one line starting with a header and no
  // key would be found.
  for (const char* eol : {"\r\n", "\r", "\n"}) {
    SCOPED_TRACE(eol[0] == '\n' ? "LF" : eol[1] == '\n' ? "CR LF" : "CR");
    WriteIni(WithLineEnds("[section1]\nname1=val1\nname2=\"val2\"\nname3\nname4=a\n[section2]\n", eol));
    EXPECT_EQ(GetPrivateProfileString("section1", "name1", "default", kTestIni), "val1");
    EXPECT_EQ(GetPrivateProfileString("section1", "name2", "default", kTestIni), "val2");
    EXPECT_EQ(GetPrivateProfileString("section1", "NaMe4", "default", kTestIni), "a");
    EXPECT_EQ(GetPrivateProfileString("section1", "notakey", "default", kTestIni), "default");
    EXPECT_THAT(GetPrivateProfileSectionNames(kTestIni), ElementsAre("section1", "section2"));
    EXPECT_THAT(GetPrivateProfileKeyNames("section1", kTestIni), ElementsAre("name1", "name2", "name4"));
    EXPECT_THAT(GetPrivateProfileSection("section1", kTestIni),
                ElementsAre("name1=val1", "name2=val2", "name3", "name4=a"));
  }
}

// The bytes of a UTF-16 little-endian file with its byte order mark.
std::string Utf16File(std::u16string_view text) {
  // Works on 16-bit units, low byte first, without checking them, so a lone surrogate goes through
  // unchanged. U+00E9 becomes E9 00, and U+1F4F7 is the pair D83D DCF7, written as 3D D8 F7 DC.
  std::string out = "\xFF\xFE";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// A file a Windows editor saved as "Unicode" reads like any other, and a
// write leaves it Unicode, every unit it does not change as it was (a lone
// surrogate and a character beyond the first plane included).
TEST_F(ProfileTest, UnicodeFilesAreReadAndStayUnicode) {
  // The first line is never edited. It carries the characters that a lossy conversion to UTF-8 and
  // back would damage, so each later comparison also checks that it survived.
  const std::u16string before =
      u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Main]\r\nName = Cam\u00e9ra 1\r\nQ=\"x\"\r\n[Next]\r\nA=1\r\n";
  WriteIni(Utf16File(before));
  // Each plain letter has a zero high byte here, yet the file counts as settings: the byte order
  // mark has to be taken into account before null bytes are held against a file.
  EXPECT_EQ(plat::QueryProfileFile(kTestIni), plat::ProfileFileState::kSettings);
  // Names and values pass through the calls as UTF-8 even when the file is UTF-16, so the single
  // unit 00E9 comes back as the two bytes C3 A9.
  EXPECT_EQ(GetPrivateProfileString("main", "NAME", "", kTestIni), "Cam\xC3\xA9ra 1");
  EXPECT_EQ(GetPrivateProfileString("Main", "Q", "", kTestIni), "x");
  EXPECT_EQ(GetPrivateProfileInt("Next", "A", 0, kTestIni), 1);
  EXPECT_THAT(GetPrivateProfileSectionNames(kTestIni), ElementsAre("Main", "Next"));
  EXPECT_THAT(GetPrivateProfileKeyNames("Main", kTestIni), ElementsAre("Name", "Q"));

  // Each step starts from the result of the one before. Utf16File puts one mark in front, so a
  // second mark, or a new line written in 8-bit text, would show as a difference.
  struct Step {
    const char* section;
    const char* key;
    const char* value;
    std::u16string after;
  } steps[] = {
      {"Main", "Q", "y",
       u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Main]\r\nName = Cam\u00e9ra 1\r\nQ=y\r\n[Next]\r\nA=1\r\n"},
      {"Next", "B", "\xC3\xA9t\xC3\xA9",
       u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Main]\r\nName = Cam\u00e9ra 1\r\nQ=y\r\n[Next]\r\nA=1\r\nB=\u00e9t\u00e9\r\n"},
      {"New", "K", "v",
       u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Main]\r\nName = Cam\u00e9ra 1\r\nQ=y\r\n[Next]\r\nA=1\r\nB=\u00e9t\u00e9\r\n[New]\r\nK=v\r\n"},
      {"Main", nullptr, nullptr,
       u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Next]\r\nA=1\r\nB=\u00e9t\u00e9\r\n[New]\r\nK=v\r\n"},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(plat::Format("[%s] %s", st.section, st.key ? st.key : "(none)"));
    ASSERT_TRUE(WritePrivateProfileString(st.section, st.key, st.value, kTestIni));
    EXPECT_EQ(ReadIni(), Utf16File(st.after));
  }
  EXPECT_EQ(GetPrivateProfileString("Next", "B", "", kTestIni), "\xC3\xA9t\xC3\xA9");
  // The batch call has to keep the encoding too, both when it replaces a value and when it adds a
  // key.
  const plat::ProfileEdit edits[] = {{"Next", "A", "2"}, {"New", "L", "w"}};
  ASSERT_TRUE(WritePrivateProfileBatch(kTestIni, edits));
  EXPECT_EQ(ReadIni(), Utf16File(u"; Caf\u00e9 \xD800 \U0001F4F7\r\n[Next]\r\nA=2\r\nB=\u00e9t\u00e9\r\n"
                                 u"[New]\r\nK=v\r\nL=w\r\n"));

  // A UTF-8 byte order mark is no mark to the Windows calls: it belongs to the
  // first line, so the header right after it heads no section.
  WriteIni("\xEF\xBB\xBF[Main]\r\nA=1\r\n[Next]\r\nB=2\r\n");
  EXPECT_EQ(GetPrivateProfileString("Main", "A", "none", kTestIni), "none");
  EXPECT_EQ(GetPrivateProfileString("Next", "B", "none", kTestIni), "2");
  EXPECT_THAT(GetPrivateProfileSectionNames(kTestIni), ElementsAre("Next"));
}

TEST_F(ProfileTest, TheDefaultLosesItsTrailingBlanks) {
  WriteIni("[section1]\r\nname1=val1\r\n");
  // Only trailing blanks are cut: "  lead" keeps its own, and three blanks become "". An empty
  // section or key name is simply not found. The last case shows that a stored value still wins
  // over the default.
  struct Case {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } cases[] = {
      {"", "name1", "default  ", "default"},
      {"section1", "", "default  ", "default"},
      {"section1", "missing", "one two  ", "one two"},
      {"missing", "name1", "one two", "one two"},
      {"missing", "name1", "  lead", "  lead"},
      {"missing", "name1", "   ", ""},
      {"section1", "name1", "default  ", "val1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Format("[%s] %s '%s'", c.section, c.key, c.def));
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, kTestIni), c.expected);
  }
}

TEST_F(ProfileTest, DeletesASection) {
  WriteIni("[One]\nA=1\n\n[Two]\nB=2\n\n[Three]\nC=3\n[two]\nB=second\n");
  // The section goes from its header up to the next header, so the blank line after B=2 goes with
  // it. Only the first match is removed; the later [two] stays.
  ASSERT_TRUE(WritePrivateProfileString("TWO", nullptr, nullptr, kTestIni));
  EXPECT_EQ(ReadIni(), "[One]\nA=1\n\n[Three]\nC=3\n[two]\nB=second\n");
  // The duplicate is now the first of its name.
  EXPECT_EQ(GetPrivateProfileString("Two", "B", "", kTestIni), "second");
  // A value passed with no key still deletes the section.
  ASSERT_TRUE(WritePrivateProfileString("Three", nullptr, "ignored", kTestIni));
  EXPECT_EQ(ReadIni(), "[One]\nA=1\n\n[two]\nB=second\n");
}

TEST_F(ProfileTest, DeletingWhatIsNotThereLeavesTheFileAlone) {
  const std::string before = "[Main]\r\nA=1\r\n";
  WriteIni(before);
  // Deleting something absent counts as success, so a caller can't tell from the result whether
  // anything was removed.
  EXPECT_TRUE(WritePrivateProfileString("Main", "Missing", nullptr, kTestIni));
  EXPECT_TRUE(WritePrivateProfileString("Nowhere", "A", nullptr, kTestIni));
  EXPECT_TRUE(WritePrivateProfileString("Nowhere", nullptr, nullptr, kTestIni));
  EXPECT_EQ(ReadIni(), before);
  // The same holds for a missing file, and the delete must not create one.
  EXPECT_TRUE(WritePrivateProfileString("Main", "A", nullptr, "C:\\DATA\\NONE.INI"));
  struct stat st {};
  EXPECT_NE(stat(site_.Host("C/DATA/NONE.INI").c_str(), &st), 0);
}

TEST_F(ProfileTest, CreatesTheFileButNotItsFolder) {
  WriteIni("");  // makes the folder
  ASSERT_EQ(unlink(IniHost().c_str()), 0);
  ASSERT_TRUE(WritePrivateProfileString("Main", "Key", "Value", kTestIni));
  // A new file has no line ends to follow, so it gets CR LF.
  EXPECT_EQ(ReadIni(), "[Main]\r\nKey=Value\r\n");
  ASSERT_TRUE(WritePrivateProfileString("main", "Other", "2", kTestIni));
  EXPECT_EQ(ReadIni(), "[Main]\r\nKey=Value\r\nOther=2\r\n");
  EXPECT_EQ(GetPrivateProfileInt("MAIN", "OTHER", 0, kTestIni), 2);

  // Here the missing folder makes the write fail, and the failed call must not leave the folder
  // behind.
  EXPECT_FALSE(WritePrivateProfileString("Main", "Key", "Value", "C:\\NOFOLDER\\X.INI"));
  struct stat st {};
  EXPECT_NE(stat(site_.Host("C/NOFOLDER").c_str(), &st), 0);
}

TEST_F(ProfileTest, RefusesLineBreaksInsideNamesAndValues) {
  const std::string before = "[Main]\r\nA=1\r\n";
  WriteIni(before);
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  // A break at the end of a value is stripped, but one inside or in front is refused, because the
  // rest would become lines of its own: "one\ntwo" would leave a line "two". Names are checked as
  // well, even when a section is only being deleted, as in the last case.
  const Case cases[] = {
      {"Main", "A", "one\ntwo"},   {"Main", "A", "one\rtwo"}, {"Main", "A", "\nlead"},
      {"Main", "B", "x\r\n\r\ny"}, {"Main", "B\nC", "1"},     {"Ma\nin", "A", "1"},
      {"Ma\rin", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Format("[%s] %s", c.section, c.key ? c.key : "(none)"));
    EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, kTestIni));
    EXPECT_EQ(ReadIni(), before);
  }
}

TEST_F(ProfileTest, NameWithoutFolderIsInTheWindowsDirectory) {
  EXPECT_EQ(plat::ProfileHostPath("REDURE.INI"), site_.Host("C/WINNT/REDURE.INI"));
  EXPECT_EQ(plat::ProfileHostPath("C:\\DATA\\A.INI"), site_.Host("C/DATA/A.INI"));
  // A path that starts with '/' is taken as a Linux path and isn't placed under the site root.
  EXPECT_EQ(plat::ProfileHostPath("/etc/x.ini"), "/etc/x.ini");

  // The write makes no folder, so this depends on the Windows directory already being there in a
  // new site root.
  ASSERT_TRUE(WritePrivateProfileString("General", "Unit", "12", "REDURE.INI"));
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), "[General]\r\nUnit=12\r\n");
  // The file was created in capitals on a case-sensitive system, so finding it as "redure.ini"
  // needs a lookup that ignores case.
  EXPECT_EQ(GetPrivateProfileInt("general", "unit", 0, "redure.ini"), 12);
  EXPECT_EQ(GetPrivateProfileInt("general", "unit", 0, "C:\\WINNT\\REDURE.INI"), 12);
}

TEST_F(ProfileTest, CacheServesUnchangedFileAndSeesEveryChange) {
  WriteIni("[Main]\nKey=aaaa\n");
  // A file written a moment ago may be read again on each call, because a second change could
  // carry the same time. Without the ageing, the count below could rise although nothing changed.
  AgeFile(IniHost());
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "aaaa");
  // The counter also includes loads by earlier tests in the process, so only its change from this
  // base means anything.
  const uint64_t loads = plat::ProfileLoadCount();
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "aaaa");
  // A key that isn't there is answered from the cached file too, without a new load.
  EXPECT_EQ(GetPrivateProfileInt("Main", "Missing", 5, kTestIni), 5);
  EXPECT_EQ(plat::ProfileLoadCount(), loads) << "an unchanged file is read again";

  // Replaced through a rename by another program: same size, same time.
  const struct timespec oldTime = MtimeOf(IniHost());
  site_.WriteFile("C/DATA/TEST.NEW", "[Main]\nKey=bbbb\n");
  SetMtime(site_.Host("C/DATA/TEST.NEW"), oldTime);
  ASSERT_EQ(rename(site_.Host("C/DATA/TEST.NEW").c_str(), IniHost().c_str()), 0);
  // Size and modification time match the cached copy, so the change can only be noticed through
  // something else, such as the file's inode.
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "bbbb");

  // A write of this process is seen at once.
  ASSERT_TRUE(WritePrivateProfileString("Main", "Key", "cccc", kTestIni));
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "cccc");
}

TEST_F(ProfileTest, CacheSeesSameSizeRewriteInTheSameTick) {
  // Read in the moment it was written, then rewritten in place with the same
  // size and (as happens within one clock tick) the same modification time.
  // The time is set ahead of the clock so that the file counts as just written
  // however slowly the test runs.
  struct timespec written {};
  clock_gettime(CLOCK_REALTIME, &written);
  written.tv_sec += 1;
  WriteIni("[Main]\nKey=1111\n");
  SetMtime(IniHost(), written);
  // This read has to sit between the two writes: it gives the cache its chance to keep 1111, which
  // the last line would then wrongly return.
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "1111");
  WriteIni("[Main]\nKey=2222\n");
  SetMtime(IniHost(), written);
  EXPECT_EQ(GetPrivateProfileString("Main", "Key", "", kTestIni), "2222");
}

TEST_F(ProfileTest, CacheCanBeTurnedOffAndHoldsBoundedFiles) {
  WriteIni("[Main]\nKey=1\n");
  AgeFile(IniHost());
  // The switch acts on the whole process. The checks until it is turned on again are EXPECTs,
  // because an ASSERT that failed would return early and leave the cache off for the tests that
  // follow.
  plat::SetProfileCacheEnabled(false);
  uint64_t loads = plat::ProfileLoadCount();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetPrivateProfileInt("Main", "Key", 0, kTestIni), 1);
  // With the cache off, each of the three lookups reads the file once.
  EXPECT_EQ(plat::ProfileLoadCount(), loads + 3);
  plat::SetProfileCacheEnabled(true);

  // Reading many files pushes the least recently used one out.
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) {
    const std::string rel = plat::Format("C/MANY/F%d.INI", i);
    site_.WriteFile(rel, plat::Format("[S]\nN=%d\n", i));
    AgeFile(site_.Host(rel));
    names.push_back(plat::Format("C:\\MANY\\F%d.INI", i));
  }
  // Reading in order makes file 0 the least recently used and file 79 the newest. For file 0 to be
  // pushed out, the cache must hold fewer than 80 files; raising its limit to 80 or more means
  // raising this number too.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(GetPrivateProfileInt("S", "N", -1, names[i]), i);
  loads = plat::ProfileLoadCount();
  // The newest file goes first because it must add no load; reading file 0 first would already
  // have moved the count.
  EXPECT_EQ(GetPrivateProfileInt("S", "N", -1, names[79]), 79);
  EXPECT_EQ(plat::ProfileLoadCount(), loads);
  EXPECT_EQ(GetPrivateProfileInt("S", "N", -1, names[0]), 0);
  EXPECT_EQ(plat::ProfileLoadCount(), loads + 1);
}

TEST_F(ProfileTest, TwoProcessesWritingAtOnceLoseNoKey) {
  constexpr int kKeys = 200;
  WriteIni("[Other]\nKeep=yes\n");
  pid_t children[2];
  // Child 0 writes A000 to A199 and child 1 writes B000 to B199. No name is shared, so a missing
  // key can only be a lost update.
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      int failures = 0;
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = plat::Format("%c%03d", 'A' + p, i);
        const std::string value = plat::Format("v%d", i);
        if (!WritePrivateProfileString("Shared", key.c_str(), value.c_str(), kTestIni)) ++failures;
      }
      // _exit ends the child without running the fixture's teardown or the rest of the tests,
      // which belong to the parent. A failed check in the child wouldn't reach the parent's
      // results, so the failure count is passed on as the exit status.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 400 different names are expected. The listing reads only the first section of a name, so if
  // both children had added their own [Shared], the keys in the second would be missing here.
  EXPECT_EQ(GetPrivateProfileKeyNames("Shared", kTestIni).size(), 2u * kKeys);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = plat::Format("%c%03d", 'A' + p, i);
      EXPECT_EQ(GetPrivateProfileString("Shared", key, "", kTestIni), plat::Format("v%d", i)) << key;
    }
  }
  EXPECT_EQ(GetPrivateProfileString("Other", "Keep", "", kTestIni), "yes");
}

TEST_F(ProfileTest, ThreadsReadingAndWritingAtOnceLoseNoKey) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 40;
  WriteIni("[Fixed]\nValue=42\n");
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  // The default is 0, so a moment in which the file is absent, empty or cut short reads as
  // something other than 42 and counts as a failure.
  std::thread reader([&] {
    while (writing.load()) {
      if (GetPrivateProfileInt("Fixed", "Value", 0, kTestIni) != 42) failures.fetch_add(1);
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the thread is already running; captured by
    // reference, two writers could use the same key names. The other captures outlive the threads,
    // which are joined below.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) {
        const std::string key = plat::Format("T%dK%d", t, i);
        if (!WritePrivateProfileString("Threads", key.c_str(), "1", kTestIni)) failures.fetch_add(1);
      }
    });
  }
  // The order matters: the writers finish first, then the flag is cleared, then the reader is
  // joined. Joining the reader before clearing the flag would wait forever. No ASSERT stands
  // between starting and joining, since an early return would destroy a running thread object and
  // end the program.
  for (std::thread& w : writers) w.join();
  writing.store(false);
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  // Four writers with 40 keys each give 160 different names, T0K0 to T3K39.
  EXPECT_EQ(GetPrivateProfileKeyNames("Threads", kTestIni).size(),
            static_cast<size_t>(kThreads * kKeys));
}

}  // namespace
