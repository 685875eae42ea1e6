// Disk Allocation, Video Parameters and the two log dialogs: what they show,
// what they refuse with nothing written, the reserve question, Drive Info,
// and the exact edits of OK.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/storagerule.h"
#include "configurator/diskalloc.h"
#include "configurator/paramdlgs.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "platform/text.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::FileWatch;
using Keys = std::vector<std::string>;

// Flattens the latest commit to "section|key=value" strings. The file name is dropped, so a test
// that cares where the edits went must look at the commit itself. The order is kept, so comparing
// with a Keys list also checks the order of writing. back() needs at least one commit: call this
// after an Apply that has written.
std::vector<std::string> CommitKeys(const CfgSite& s) {
  std::vector<std::string> out;
  for (const cfg::Edit& e : s.commits.back()) out.push_back(e.section + "|" + e.key + "=" + e.value);
  return out;
}

TEST(StorageRule, LimitsAndTheRecommendedReserve) {
  EXPECT_TRUE(FileExtFits(".PCX"));
  EXPECT_FALSE(FileExtFits(".JPEG"));
  // The longest name is a fixed 2 + 18 characters plus the folder and the extension: 29 for a
  // folder of 5 and an extension of 4.
  EXPECT_EQ(LongestPictureName("\\IMG\\", ".PCX"), 2u + 5u + 18u + 4u);
  // 2 + 27 + 18 + 4 = 51 is the last length that fits; one more folder character makes 52 and is
  // refused.
  EXPECT_TRUE(PictureNamesFit(std::string(27, 'x'), ".PCX"));  // 51
  EXPECT_FALSE(PictureNamesFit(std::string(28, 'x'), ".PCX"));
  EXPECT_TRUE(DriveCountValid(0));
  EXPECT_TRUE(DriveCountValid(23));
  EXPECT_FALSE(DriveCountValid(24));
  EXPECT_FALSE(DriveCountValid(-1));
  // 950 MB is a floor under the configured minimum: 100 is lifted to 950, while 2000 is above the
  // floor and stays.
  EXPECT_EQ(MinimumDriveSpaceMB(100), 950);
  EXPECT_EQ(MinimumDriveSpaceMB(2000), 2000);
  struct Case {
    int minAvail, size, pct;
    int64_t recommended;
  };
  // The recommendation is the percentage of the drive size, cut to whole MB, but not below the
  // minimum drive space. 1 % of 100000 is 1000 and beats 950; 1 % of 50000 is 500, so the floor of
  // 950 wins; 199999 gives 1999, not 2000. A size of 0 or less means no recommendation, returned
  // as 0 even though the minimum is 950. A negative percentage falls back to the minimum.
  for (const Case& c : {Case{950, 100000, 1, 1000}, Case{100, 50000, 1, 950}, Case{950, 0, 1, 0},
                        Case{950, -1, 1, 0}, Case{3000, 100000, 1, 3000}, Case{950, 199999, 1, 1999},
                        // 40 TB at 90 %: past 2^31 before the division.
                        Case{950, 40000000, 90, 36000000}, Case{950, 100000, -5, 950}}) {
    EXPECT_EQ(RecommendedDaysUsage(c.minAvail, c.size, c.pct), c.recommended) << c.size << " " << c.pct;
  }
}

// --- Disk Allocation ---

TEST(DiskAlloc, FreshFileShowsTheDefaultsAndOkStoresThemInOrder) {
  // An empty file makes the form show its built-in defaults, and OK must then store those
  // untouched defaults along with the changed fields.
  CfgSite s("");
  s.SetAdvanced(true);
  auto d = cfg::DiskAllocProc(true);
  EXPECT_EQ(d->Caption(), "Disk Allocation");
  cfg::Page& p = d->PageAt(0);
  EXPECT_EQ(p.F(cfg::kDiskReserve).text, "1000");
  EXPECT_EQ(p.F(cfg::kDiskLobbyDays).text, "7");
  EXPECT_EQ(p.F(cfg::kDiskEventDays).text, "7");
  EXPECT_EQ(p.F(cfg::kDiskMinTeller).text, "14");
  EXPECT_EQ(p.F(cfg::kDiskMaxTeller).text, "365");
  EXPECT_EQ(p.F(cfg::kDiskFolder).text, "\\IMG\\");
  EXPECT_EQ(p.F(cfg::kDiskExt).text, ".PCX");
  EXPECT_EQ(p.F(cfg::kDiskDrives).text, "1");
  EXPECT_EQ(p.F(cfg::kDiskCurrentDir).text, "C:\\BankOVIN_NT\\");
  EXPECT_FALSE(p.F(cfg::kDiskDebug).checked);
  EXPECT_TRUE(p.F(cfg::kDiskExtCleanup).checked);
  EXPECT_TRUE(p.F(cfg::kDiskDriveInfo).visible);
  // A value above 999 is not refused: OK cuts it to the limit, so 5000 is stored as 999 in the
  // list below.
  p.SetText(cfg::kDiskMaxTeller, "5000");
  p.SetChecked(cfg::kDiskDebug, true);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_TRUE(s.prompter.asked.empty());  // no drive size known: no recommendation
  EXPECT_EQ(CommitKeys(s), (Keys{"OvinFile|Drives=1", "OvinFile|File Folder=\\IMG\\", "OvinFile|FileExt=.PCX",
                                 "OvinFile|Current Directory=C:\\BankOVIN_NT\\", "OvinFile|Debug=1",
                                 "OvinFile|External Trash Removal=1", "OvinFile|LobbyDays=7",
                                 "OvinFile|DaysUsage=1000", "OvinFile|Min Teller Days=14",
                                 "OvinFile|Max Teller Days=999", "OvinFile|EventDays=7"}));

  // The basic form has no folders and writes only the five retention keys.
  s.SetAdvanced(false);
  // Built on the same site after the first OK, so this form reads back what was just stored. That
  // is why Max Teller Days is 999 below and not the default 365.
  auto b = cfg::DiskAllocProc(false);
  EXPECT_FALSE(b->PageAt(0).Has(cfg::kDiskFolder));
  EXPECT_EQ(b->PageAt(0).F(cfg::kDiskReserve).label,
            "Disk space to reserve at the begining of each day for transaction images. (In Mbytes)");
  b->PageAt(0).SetText(cfg::kDiskLobbyDays, "30");
  ASSERT_TRUE(b->Apply(s.prompter).written);
  EXPECT_EQ(CommitKeys(s), (Keys{"OvinFile|LobbyDays=30", "OvinFile|DaysUsage=1000", "OvinFile|Min Teller Days=14",
                                 "OvinFile|Max Teller Days=999", "OvinFile|EventDays=7"}));
}

TEST(DiskAlloc, TheReserveIsCheckedAgainstThisMachinesDiskCheck) {
  // One run of OK on the basic form: the local drive figures, the reserve typed, the answer to a
  // question, and what must be asked and stored.
  struct Case {
    const char* local;  // [OvinFile] of the local REDURE.INI
    const char* reserve;
    bool answer;
    const char* asked;  // the minimum offered, nullptr for no question
    const char* stored;
  };
  // These figures recommend 1000 MB: 1 % of 100000 is 1000, which is above the minimum of 950.
  const char* big = "Image Drive Size=100000\nMinimum Avail Pct Drive Space=1\nMinimum Avail Drive Space=950\n";
  // A reserve below the recommendation raises the question: yes stores the recommended value, no
  // keeps the typed 500. A reserve equal to it asks nothing. With a drive size of 0 there is no
  // recommendation, so 10 passes although the minimum is 5000. In the fifth case the configured
  // minimum of 100 is lifted to 950. Text that is no number is treated as too low, so "abc" is
  // asked about too.
  for (const Case& c : {Case{big, "500", true, "1000", "1000"}, Case{big, "500", false, "1000", "500"},
                        Case{big, "1000", true, nullptr, "1000"},
                        Case{"Image Drive Size=0\nMinimum Avail Drive Space=5000\n", "10", true, nullptr, "10"},
                        Case{"Image Drive Size=50000\nMinimum Avail Drive Space=100\n", "10", true, "950", "950"},
                        Case{big, "abc", true, "1000", "1000"}}) {
    // A fresh site for each case, so the question count and the stored value come from this Apply
    // alone.
    CfgSite s(std::string("[OvinFile]\n") + c.local);
    auto d = cfg::DiskAllocProc(false);
    d->PageAt(0).SetText(cfg::kDiskReserve, c.reserve);
    s.prompter.answer = c.answer;
    // OK writes whichever way the question is answered; the answer decides the value, not whether
    // the dialog saves.
    ASSERT_TRUE(d->Apply(s.prompter).written) << c.reserve;
    if (c.asked) {
      ASSERT_EQ(s.prompter.asked.size(), 1u) << c.reserve;
      EXPECT_EQ(s.prompter.asked[0].text, std::string("A minimum of ") + c.asked +
                                              " Mbyte is recommended for Days Usage. OK to change value?");
      EXPECT_EQ(s.prompter.asked[0].caption, "Verify Value");
    } else {
      EXPECT_TRUE(s.prompter.asked.empty()) << c.reserve;
    }
    EXPECT_EQ(s.Get("OvinFile", "DaysUsage"), c.stored) << c.reserve;
  }

  // A remote site's copy: the question comes from this machine's file, not
  // the copy's, and there is no Drive Info.
  CfgSite s(std::string("[OvinFile]\n") + big);
  // The copy has a drive size of 0, which on its own would raise no question. One that appears for
  // its 500 must therefore come from the local figures, which recommend 1000.
  s.Site().WriteFile("C/BankOVIN_NT/SITE.INI", "[OvinFile]\nImage Drive Size=0\nDaysUsage=500\n");
  // Switches the configurator to the copy. This has to come before the dialog is built, because
  // the assertions below expect its fields and its commit to belong to the copy.
  cfg::InitConfigShell("C:\\BankOVIN_NT\\SITE.INI");
  ASSERT_FALSE(cfg::AtLocalSite());
  FileWatch local(s.Site(), {"C/WINNT/REDURE.INI"});
  auto d = cfg::DiskAllocProc(false);
  EXPECT_FALSE(d->PageAt(0).F(cfg::kDiskDriveInfo).visible);
  // The button is hidden, not absent, so a press can still be sent to it; it must then show no
  // message.
  d->PageAt(0).Press(cfg::kDiskDriveInfo);
  EXPECT_TRUE(s.prompter.shown.empty());
  s.prompter.answer = true;
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.prompter.asked.size(), 1u);
  EXPECT_EQ(s.Get("OvinFile", "DaysUsage"), "1000");
  // The local file supplies the figures for the question, but the edits go to the copy and the
  // local file stays as it was.
  EXPECT_EQ(s.commits.back().front().file, "C:\\BankOVIN_NT\\SITE.INI");
  EXPECT_TRUE(local.Untouched());
}

TEST(DiskAlloc, ValuesTheImageStoreWouldRefuseAreRefusedWithNothingWritten) {
  // One bad value for one field, with the message it must raise. The other fields keep valid
  // values, so the message can come from this field alone.
  struct Case {
    int field;
    std::string text;
    const char* message;
  };
  // The folder must begin and end with a backslash, and the current directory needs a drive
  // letter, a colon and a backslash: "C:BankOVIN_NT" fails for want of the last. Text that is no
  // number is refused like one out of range. Unlike the reserve, which is corrected through a
  // question, these fields stop OK.
  const std::vector<Case> cases = {
      {cfg::kDiskDrives, "24", "Number of Drives Not Valid"},
      {cfg::kDiskDrives, "-1", "Number of Drives Not Valid"},
      {cfg::kDiskDrives, "two", "Number of Drives Not Valid"},
      {cfg::kDiskFolder, "IMG\\", "Image Directory Not Valid"},
      {cfg::kDiskFolder, "\\IMG", "Image Directory Not Valid"},
      {cfg::kDiskFolder, "", "Image Directory Not Valid"},
      {cfg::kDiskFolder, "\\" + std::string(26, 'A') + "\\", "Image Directory Not Valid"},  // names of 52
      {cfg::kDiskFolder, "\\IMG\xe2\x82\xac\\", "Image Directory Not Valid"},  // no Latin-1 form
      {cfg::kDiskExt, ".JPEG", "File Extension Not Valid"},
      {cfg::kDiskCurrentDir, "BankOVIN_NT\\", "Default Directory Not Valid"},
      {cfg::kDiskCurrentDir, "C:BankOVIN_NT", "Default Directory Not Valid"},
      {cfg::kDiskCurrentDir, "/opt/ovin", "Default Directory Not Valid"},
      {cfg::kDiskLobbyDays, "-1", "Number of Days Not Valid"},
      {cfg::kDiskLobbyDays, "", "Number of Days Not Valid"},
      {cfg::kDiskEventDays, "-3", "Number of Days Not Valid"},
      {cfg::kDiskMinTeller, "x", "Number of Days Not Valid"},
      {cfg::kDiskMaxTeller, "-999", "Number of Days Not Valid"},
  };
  // The stored reserve of 10 is below any recommendation for a drive of known size, since that is
  // at least 950. OK would therefore ask about it if it got that far, which gives the check for no
  // questions after the loop its force.
  CfgSite s("[OvinFile]\nImage Drive Size=100000\nDaysUsage=10\n");
  s.SetAdvanced(true);
  FileWatch files(s.Site(), {"C/WINNT/REDURE.INI", "C/WINNT/OVIN_CONFIG.INI"});
  for (const Case& c : cases) {
    // The prompter outlives the loop pass, so its messages are cleared to let the count of one
    // below speak for this case.
    s.prompter.shown.clear();
    auto d = cfg::DiskAllocProc(true);
    d->PageAt(0).SetText(c.field, c.text);
    EXPECT_FALSE(d->Apply(s.prompter).written) << c.text;
    ASSERT_EQ(s.prompter.shown.size(), 1u) << c.text;
    EXPECT_EQ(s.prompter.shown[0].text, c.message) << c.text;
    EXPECT_EQ(s.prompter.shown[0].caption, "Error");
  }
  EXPECT_TRUE(s.prompter.asked.empty());  // the reserve question comes only after every check
  EXPECT_TRUE(s.commits.empty());
  EXPECT_TRUE(files.Untouched());

  // The limits themselves pass: 23 drives, names of exactly 51 characters,
  // a 4-character extension, an empty one, the root of a drive.
  auto d = cfg::DiskAllocProc(true);
  cfg::Page& p = d->PageAt(0);
  p.SetText(cfg::kDiskDrives, "23");
  // 25 letters and two backslashes make a folder of 27 characters: 2 + 27 + 18 + 4 = 51, exactly
  // the limit.
  p.SetText(cfg::kDiskFolder, "\\" + std::string(25, 'A') + "\\");
  p.SetText(cfg::kDiskExt, ".JPG");
  p.SetText(cfg::kDiskCurrentDir, "D:\\");
  p.SetText(cfg::kDiskEventDays, "0");
  // The reserve is still 10, so the question may come up here; the answer does not matter, as
  // either one lets OK write.
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinFile", "Drives"), "23");
  EXPECT_EQ(s.Get("OvinFile", "File Folder"), "\\" + std::string(25, 'A') + "\\");
  EXPECT_EQ(s.Get("OvinFile", "EventDays"), "0");
  // The same dialog is applied a second time after a successful OK, now with the extension
  // emptied. Empty is a valid value and is stored as such, not replaced by the default .PCX.
  p.SetText(cfg::kDiskExt, "");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinFile", "FileExt"), "");
}

// statvfs figures of a folder in MB of 1,000,000 bytes.
std::pair<double, double> Figures(const std::string& path) {
  // Zeroed first because EXPECT_EQ does not stop the function: after a failed call the figures are
  // 0 and not random. Block counts are in units of f_frsize, and f_bavail counts the blocks open
  // to ordinary users, which can be fewer than all free ones. The products are formed as doubles
  // so that large drives do not overflow.
  struct statvfs v {};
  EXPECT_EQ(statvfs(path.c_str(), &v), 0) << path;
  return {static_cast<double>(v.f_frsize) * static_cast<double>(v.f_blocks) / 1e6,
          static_cast<double>(v.f_frsize) * static_cast<double>(v.f_bavail) / 1e6};
}

// "Drive C:\\\nTotal Size 123 Mbytes\nFree Space 45 Mbytes" checked against
// the figures before and after (other programs write meanwhile).
void ExpectDriveText(const cfg::Message& m, const std::string& root, std::pair<double, double> before,
                     std::pair<double, double> after) {
  EXPECT_EQ(m.caption, "Drive Information");
  // Start values that no real drive can have, so a figure left unread cannot pass for a result.
  double total = -1, freeMB = -1;
  char tail = 0;
  // The root becomes part of the scan format, which works because a drive root holds no percent
  // sign. The last %c takes the "s" of "Mbytes": a count of 3 therefore shows that the text
  // matched up to its final word, which trailing literal text would not show.
  const std::string head = "Drive " + root + "\nTotal Size %lf Mbytes\nFree Space %lf Mbyte%c";
  ASSERT_EQ(std::sscanf(m.text.c_str(), head.c_str(), &total, &freeMB, &tail), 3) << m.text;
  EXPECT_EQ(tail, 's');
  // %lf would also accept "123.4", so the absence of decimals needs its own check.
  EXPECT_EQ(m.text.find('.'), std::string::npos) << m.text;  // no decimals
  // Half a MB allows for rounding to a whole number; the second term allows for a size that
  // changed between the two measurements.
  EXPECT_NEAR(total, before.first, 0.5 + std::abs(after.first - before.first));
  // Free space may move either way during the test, so the shown figure has to lie between the two
  // measurements, again with half a MB for rounding.
  EXPECT_GE(freeMB, std::min(before.second, after.second) - 0.5);
  EXPECT_LE(freeMB, std::max(before.second, after.second) + 0.5);
}

TEST(DiskAlloc, DriveInfoShowsEachDriveOfTheSite) {
  CfgSite s("");
  namespace fs = std::filesystem;
  // C: the site's own file system; D: a link to a folder of another file
  // system when there is one (a link in place of a mount point); E: a link
  // that leads nowhere; F: a plain folder. A file named G is no drive.
  std::string other = "/dev/shm";
  if (!fs::is_directory(other)) other = fs::temp_directory_path().string();
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const fs::path target = fs::path(other) / plat::Format("ovin-drive-%d", static_cast<int>(getpid()));
  fs::create_directories(target);
  fs::create_directory_symlink(target, s.Site().Host("D"));
  fs::create_directory_symlink(s.Site().Host("gone"), s.Site().Host("E"));
  s.Site().WriteFile("F/.keep", "");
  s.Site().WriteFile("G", "");
  // Measured right before and right after the call under test, to bracket the figures it reads in
  // between.
  const auto c0 = Figures(s.Site().Host("C")), d0 = Figures(target.string()), f0 = Figures(s.Site().Host("F"));
  const std::vector<cfg::Message> shown = cfg::DriveInfoMessages();
  const auto c1 = Figures(s.Site().Host("C")), d1 = Figures(target.string()), f1 = Figures(s.Site().Host("F"));
  // Removed before the first assertion that can end the test, so a failure leaves no folder
  // behind. It also turns D into a dead link, which the button test below relies on.
  fs::remove_all(target);
  // C, D, E and F in letter order. E fails, yet it takes its place in the list and does not stop F
  // from being read; the plain file G yields no entry.
  ASSERT_EQ(shown.size(), 4u);
  ExpectDriveText(shown[0], "C:\\", c0, c1);
  ExpectDriveText(shown[1], "D:\\", d0, d1);
  EXPECT_EQ(shown[2].text, "Error In Reading Drive E:\\ Information");
  EXPECT_EQ(shown[2].caption, "Error");
  ExpectDriveText(shown[3], "F:\\", f0, f1);

  // The button shows them one after the other.
  auto d = cfg::DiskAllocProc(false);
  // The drives are read at the press, not taken from the earlier call: D was fine above and is an
  // error now.
  d->PageAt(0).Press(cfg::kDiskDriveInfo);
  ASSERT_EQ(s.prompter.shown.size(), 4u);
  EXPECT_EQ(s.prompter.shown[1].text, "Error In Reading Drive D:\\ Information");  // its target is gone now
  EXPECT_TRUE(s.commits.empty());
}

// --- Video Parameters ---

TEST(VideoCfg, TheFormsTheMenusAndTheDebugBit) {
  // One form of the dialog: the card type and menu level that choose its fields, the state given
  // to the debug box, and the edits OK must write, in order.
  struct Case {
    bool s617, advanced, check;
    const char* debug;  // stored "Video Debug"
    Keys written;
  };
  // The check box owns the bit of value 2 in Video Debug, and the other bits must survive.
  // Clearing it turns 7 into 5, setting it turns 0 into 2 and 9 into 11. The S617 form leaves out
  // the two sync keys, and the basic menu writes the image size alone, so the stored 7 is not
  // touched there.
  const std::vector<Case> cases = {
      {false, true, false, "7", {"Video Sync Time=200", "Bad Video Sync Time=2500", "Video Debug=5",
                                 "Image X Size=640", "Image Y Size=480"}},
      {false, true, true, "0", {"Video Sync Time=200", "Bad Video Sync Time=2500", "Video Debug=2",
                                "Image X Size=640", "Image Y Size=480"}},
      {true, true, true, "9", {"Video Debug=11", "Image X Size=640", "Image Y Size=480"}},
      {false, false, false, "7", {"Image X Size=640", "Image Y Size=480"}},
      {true, false, false, "7", {"Image X Size=640", "Image Y Size=480"}},
  };
  for (const Case& c : cases) {
    // Video Debug is the one key in the file, so the sync times and the 320 by 243 size checked
    // below are defaults.
    CfgSite s(std::string("[OvinVideo]\nVideo Debug=") + c.debug + "\n");
    s.SetAdvanced(c.advanced);
    auto d = cfg::VideoCfgProc(c.s617);
    EXPECT_EQ(d->Caption(), "Video Parameters");
    cfg::Page& p = d->PageAt(0);
    EXPECT_EQ(p.Has(cfg::kVideoSync), !c.s617);
    if (!c.s617) {
      EXPECT_EQ(p.F(cfg::kVideoSync).text, "200");
      EXPECT_EQ(p.F(cfg::kVideoSync).enabled, c.advanced);  // shown read-only in the basic menu
      EXPECT_EQ(p.F(cfg::kVideoBadSync).text, "2500");
    }
    EXPECT_EQ(p.F(cfg::kVideoShowRes).visible, c.advanced);
    EXPECT_EQ(p.F(cfg::kVideoDebugText).visible, c.advanced);
    EXPECT_EQ(p.F(cfg::kVideoX).text, "320");
    EXPECT_EQ(p.F(cfg::kVideoY).text, "243");
    // Full Size puts 640 and 480 into the two fields; the file changes when Apply runs.
    p.Press(cfg::kVideoFullSize);
    if (!c.s617 && c.advanced) p.SetText(cfg::kVideoSync, "200");
    if (c.advanced) p.SetChecked(cfg::kVideoShowRes, c.check);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    EXPECT_EQ(s.LastEdits("OvinVideo"), c.written) << c.s617 << c.advanced;
  }

  // Std. Size, and the refused resolutions.
  CfgSite s("[OvinVideo]\nImage X Size=640\nImage Y Size=480\n");
  auto d = cfg::VideoCfgProc(false);
  cfg::Page& p = d->PageAt(0);
  p.Press(cfg::kVideoStdSize);
  EXPECT_EQ(p.F(cfg::kVideoX).text, "320");
  EXPECT_EQ(p.F(cfg::kVideoY).text, "243");
  FileWatch files(s.Site(), {"C/WINNT/REDURE.INI"});
  // Both sizes must be whole numbers above zero. "3 20" shows that a number with a space inside is
  // refused, not read as 3.
  for (const auto& [x, y] : std::vector<std::pair<const char*, const char*>>{
           {"", "243"}, {"0", "243"}, {"320", "0"}, {"320", "-243"}, {"3 20", "243"}}) {
    s.prompter.shown.clear();
    // The dialog is reused from pass to pass, so both fields are set each time; otherwise a bad
    // value from the pass before could cause the refusal.
    p.SetText(cfg::kVideoX, x);
    p.SetText(cfg::kVideoY, y);
    EXPECT_FALSE(d->Apply(s.prompter).written) << x << "x" << y;
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, "Resolution Not Valid");
    EXPECT_EQ(s.prompter.shown[0].caption, "Error");
  }
  EXPECT_TRUE(files.Untouched());
}

// --- The log dialogs ---

TEST(LogDialogs, TheirRangesAndWhatTheyStore) {
  CfgSite s("");
  {
    auto d = cfg::ActivityLogProc();
    EXPECT_EQ(d->Caption(), "Activity Log Setup");
    EXPECT_EQ(d->PageAt(0).F(cfg::kActivityDays).text, "30");
    auto l = cfg::StatusLogProc();
    EXPECT_EQ(l->Caption(), "Status Log Setup");
    EXPECT_EQ(l->PageAt(0).F(cfg::kStatusLogSize).text, "100");
  }
  FileWatch files(s.Site(), {"C/WINNT/REDURE.INI"});
  struct Case {
    bool status;  // Status Log Setup, else Activity Log Setup
    const char* text;
    const char* message;  // nullptr: stored
  };
  // Text that is empty or no number gets the same message as a value below the minimum. The size
  // log also has an upper limit, and 20001 is the first value past it.
  for (const Case& c : {Case{false, "0", "Minimum Value is 1 Day"}, Case{false, "-4", "Minimum Value is 1 Day"},
                        Case{false, "many", "Minimum Value is 1 Day"},
                        Case{true, "0", "Minimum Value is 1 (1KB)"},
                        Case{true, "20001", "Maximum Value is 20,000 (20MB)"},
                        Case{true, "", "Minimum Value is 1 (1KB)"}}) {
    s.prompter.shown.clear();
    // A new dialog for each case, built on a file that the refusals must have left alone.
    auto d = c.status ? cfg::StatusLogProc() : cfg::ActivityLogProc();
    d->PageAt(0).SetText(c.status ? cfg::kStatusLogSize : cfg::kActivityDays, c.text);
    EXPECT_FALSE(d->Apply(s.prompter).written) << c.text;
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.prompter.shown[0].caption, "Error - Value out of Range");
  }
  EXPECT_TRUE(files.Untouched());
  EXPECT_TRUE(s.commits.empty());
  // The limits themselves are accepted: 1 for both dialogs and 20000 for the size. This runs after
  // the check for no commits, since these cases do write.
  for (const Case& c : {Case{false, "1", nullptr}, Case{true, "20000", nullptr}, Case{true, "1", nullptr}}) {
    auto d = c.status ? cfg::StatusLogProc() : cfg::ActivityLogProc();
    d->PageAt(0).SetText(c.status ? cfg::kStatusLogSize : cfg::kActivityDays, c.text);
    ASSERT_TRUE(d->Apply(s.prompter).written) << c.text;
    // Each log dialog writes its single key and nothing else.
    EXPECT_EQ(CommitKeys(s), (Keys{std::string("OvinFile|") + (c.status ? "Status Log Size=" : "Activity Log Storage=") +
                                   c.text}));
  }
}

}  // namespace
