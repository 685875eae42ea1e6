// The start words, the second-instance word, the window title and the
// version class.
#include "app/bankovin_nt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mainproc.h"
#include "runtime/recovery.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "testsupport/site_root.h"

namespace {

using Args = std::vector<std::string>;

struct Seen {
  std::vector<std::string> calls;
};

// Replaces the main window's calls with recorders that append to one list, so a test can check
// both which calls were made and their order. The INI file lives in a temporary site root.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The menu and the start flags are global, so they are reset both before and after a test to
    // keep one test from seeing another's state.
    ResetEntryForTesting();
    ResetMainProcForTesting();
    MainWindowCalls w;
    w.minimize = [this] { seen_.calls.push_back("minimize"); };
    w.postCommand = [this](int id) { seen_.calls.push_back("post " + std::to_string(id)); };
    w.destroy = [this] { seen_.calls.push_back("destroy"); };
    SetMainWindowCalls(w);
  }
  void TearDown() override {
    ResetEntryForTesting();
    ResetMainProcForTesting();
  }
  void WriteIni(std::string_view text) { site_.WriteFile("C/WINNT/REDURE.INI", text); }

  testsupport::TempSiteRoot site_;
  Seen seen_;
};

TEST_F(EntryTest, StartWordTable) {
  struct Row {
    Args args;
    StartMode mode;
  };
  // Case, leading dashes and a leading quote make no difference, but the whole text has to match:
  // {"KOTA", "x"} becomes "kota x", which equals no start word.
  const std::vector<Row> rows = {
      {{"KOTA"}, StartMode::kAutoStart},
      {{"kOtA"}, StartMode::kAutoStart},
      {{"--KOTA"}, StartMode::kAutoStart},
      {{"\"KOTA"}, StartMode::kAutoStart},
      {{"VRIN_QUAL"}, StartMode::kTestMode},
      {{"vrin_qual"}, StartMode::kTestMode},
      {{"KOTA", "x"}, StartMode::kNone},
      {{"KOTAX"}, StartMode::kNone},
      {{}, StartMode::kNone},
      {{"--"}, StartMode::kNone},
      {{"GUI"}, StartMode::kNone},
      {{"VRIN"}, StartMode::kNone},
  };
  for (const Row& row : rows) {
    std::string word;
    GetArg1(row.args, word);
    EXPECT_EQ(StartModeOf(word), row.mode) << ArgumentText(row.args);
  }
}

TEST_F(EntryTest, StartWordKeepsFurtherWordsAndIsLowerCased) {
  std::string word;
  EXPECT_TRUE(GetArg1({"  -KOTA", "Now"}, word));
  // The arguments are joined with one blank, and the blanks and dashes in front are skipped.
  EXPECT_EQ(word, "kota now");
  // Nothing is left after the dashes and blanks, so the call fails and also empties the word left
  // over from the call before.
  EXPECT_FALSE(GetArg1({"-", "--"}, word));
  EXPECT_EQ(word, "");
}

TEST_F(EntryTest, StartWordLooksAtTheFirst255Characters) {
  std::string word;
  // The 251 dashes and the joining blank use up 252 of the 255 characters, which leaves room for
  // three letters of "KOTA".
  GetArg1({std::string(251, '-'), "KOTA"}, word);
  EXPECT_EQ(word, "kot");
}

TEST_F(EntryTest, StartWordsAreSettings) {
  // A configured word replaces the built-in one rather than adding to it, so "kota" no longer
  // starts anything. Case is still ignored.
  WriteIni("[Global]\r\nAuto Start Word=Branch7\r\nTest Mode Word=Check\r\n");
  EXPECT_EQ(StartModeOf("BRANCH7"), StartMode::kAutoStart);
  EXPECT_EQ(StartModeOf("check"), StartMode::kTestMode);
  EXPECT_EQ(StartModeOf("kota"), StartMode::kNone);
}

TEST_F(EntryTest, AutoStartOpensTheOperatorMenuMinimisesAndPostsRun) {
  ApplyStartWord({"KOTA"});
  EXPECT_EQ(CurrentMenu(), MenuKind::kOperator);
  EXPECT_TRUE(bRunMinimized);
  // The list is compared in order: the window is minimised before the run command is posted.
  EXPECT_EQ(seen_.calls, (std::vector<std::string>{"minimize", "post 51698"}));
}

TEST_F(EntryTest, TestModeOpensTheOperatorMenuAndPostsRunWithoutMinimising) {
  ApplyStartWord({"VRIN_QUAL"});
  EXPECT_EQ(CurrentMenu(), MenuKind::kOperator);
  EXPECT_FALSE(bRunMinimized);
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"post 51698"});
}

TEST_F(EntryTest, NoStartWordLeavesTheEntryMenu) {
  // The recorded calls are not cleared between rounds, so an unwanted call in one round would fail
  // the later ones too.
  for (const Args& args : {Args{}, Args{"GUI"}, Args{"KOTA", "x"}}) {
    ApplyStartWord(args);
    EXPECT_EQ(CurrentMenu(), MenuKind::kEntry);
    EXPECT_TRUE(seen_.calls.empty());
  }
}

TEST_F(EntryTest, SecondInstanceMaximisesOnlyForGuiInCapitals) {
  EXPECT_TRUE(MaximiseRequested("GUI"));
  // Only the first word counts, with blanks and dashes in front skipped and its case kept. "GUIX"
  // fails because the whole word is compared, not its beginning.
  EXPECT_TRUE(MaximiseRequested(" -GUI x"));
  EXPECT_FALSE(MaximiseRequested("gui"));
  EXPECT_FALSE(MaximiseRequested("GUIX"));
  EXPECT_FALSE(MaximiseRequested("KOTA"));
  EXPECT_FALSE(MaximiseRequested(""));
  std::string word;
  // GetParam1 stops at the first blank, whereas GetArg1 keeps the further words.
  EXPECT_TRUE(GetParam1("--ab cd", word));
  EXPECT_EQ(word, "ab");
  EXPECT_FALSE(GetParam1(" - ", word));
}

TEST_F(EntryTest, VersionClassTable) {
  // The classes do not follow the version order: 4.0 gives 3, above the 1 and 2 of 4.10 and 4.90.
  // Versions outside the table, older or newer, give 0.
  EXPECT_EQ(OsClassOfVersion(4, 0), 3);
  EXPECT_EQ(OsClassOfVersion(4, 10), 1);
  EXPECT_EQ(OsClassOfVersion(4, 90), 2);
  EXPECT_EQ(OsClassOfVersion(5, 0), 4);
  EXPECT_EQ(OsClassOfVersion(5, 1), 5);
  EXPECT_EQ(OsClassOfVersion(5, 2), 6);
  EXPECT_EQ(OsClassOfVersion(6, 0), 0);
  EXPECT_EQ(OsClassOfVersion(3, 51), 0);
  // Class 5 is that of version 5.1, and the titles expected in the next test depend on it.
  EXPECT_EQ(GetSystemOS(), 5);
}

TEST_F(EntryTest, TitleOfTheXpClass) {
  std::string title;
  GetWindowTitle(title);
  // With no INI settings the title has the KQ name and no channel count. 16 and 32 channels add
  // their number; 8 does not.
  EXPECT_EQ(title, "OVIN XP Application - KQ");
  WriteIni("[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\n");
  GetWindowTitle(title);
  EXPECT_EQ(title, "OVIN XP Application - HVX32");
  WriteIni("[Global]\r\nOVIN HVX=0\r\nVideo Channels=16\r\n");
  GetWindowTitle(title);
  EXPECT_EQ(title, "OVIN XP Application - KQ16");
  WriteIni("[Global]\r\nVideo Channels=8\r\n");
  GetWindowTitle(title);
  EXPECT_EQ(title, "OVIN XP Application - KQ");
}

class PasswordTest : public EntryTest {
 protected:
  void SetUp() override {
    // The base set-up comes first: it resets the globals and installs the recorders that these
    // tests read.
    EntryTest::SetUp();
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    // Created empty because ErrorLog() reads it without asking whether it exists, unlike
    // Activity(), which gives "" for a missing file.
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    // The tests look for ACTIVITY.DAT in this folder, so it has to be the current one before
    // anything is logged.
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    WriteIni("[Accounts]\r\nSYSOP Password=Teller42\r\n");
    // The log drops a line equal to the one before it, across tests too.
    LogAppError(::testing::UnitTest::GetInstance()->current_test_info()->name(), 7);
  }
  std::string Activity() const {
    const std::string path = site_.Host("C/BankOVIN_NT/ACTIVITY.DAT");
    return plat::FileExists(path) ? site_.ReadFile("C/BankOVIN_NT/ACTIVITY.DAT") : "";
  }
  std::string ErrorLog() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
};

TEST_F(PasswordTest, WrongPasswordIsRefusedLoggedAndEndsTheProgram) {
  // Differs from the stored password only in the case of its first letter, which shows that case
  // matters.
  EXPECT_EQ(SysAccOk("teller42"), 0);
  EXPECT_NE(Activity().find("GUI Access Denied"), std::string::npos);
  EXPECT_NE(ErrorLog().find("  Status: GUI Interface Startup"), std::string::npos);
  OnPasswordResult(0);
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"destroy"});
  EXPECT_EQ(CurrentMenu(), MenuKind::kEntry);
}

TEST_F(PasswordTest, RightPasswordOpensTheOperatorMenuAndStartsNothing) {
  EXPECT_EQ(SysAccOk("Teller42"), 1);
  const std::string activity = Activity();
  EXPECT_NE(activity.find("GUI Access"), std::string::npos);
  // "GUI Access" is also the beginning of "GUI Access Denied", so finding it proves nothing until
  // the longer text is ruled out.
  EXPECT_EQ(activity.find("GUI Access Denied"), std::string::npos);
  EXPECT_NE(ErrorLog().find("GUI Interface Startup"), std::string::npos);
  OnPasswordResult(1);
  EXPECT_EQ(CurrentMenu(), MenuKind::kOperator);
  EXPECT_TRUE(seen_.calls.empty());
  EXPECT_FALSE(bAppRunning);
}

TEST_F(PasswordTest, CancelLogsNothing) {
  const std::string logBefore = ErrorLog();
  EXPECT_EQ(SysAccCancel(), 0);
  EXPECT_EQ(Activity(), "");
  // The log already holds the line written in SetUp, so it is compared with its earlier content
  // rather than with an empty text.
  EXPECT_EQ(ErrorLog(), logBefore);
  // Cancelling gives the same 0 as a wrong password and so ends the program the same way; only the
  // logging differs.
  OnPasswordResult(0);
  EXPECT_EQ(seen_.calls, std::vector<std::string>{"destroy"});
}

}  // namespace
