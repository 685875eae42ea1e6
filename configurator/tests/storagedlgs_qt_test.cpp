// Disk Allocation, Video Parameters and the log dialogs on Qt, offscreen:
// typing, clicks, the boxes answered by the recording prompter, OK and
// Cancel; the keys each changes in the files, and a picture of each form
// into <build>/screenshots/.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "configurator/diskalloc.h"
#include "configurator/paramdlgs.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Click;
using cfgtest::Field;
using cfgtest::Retype;
using cfgtest::Shot;
using cfgtest::Change;
using cfgtest::FileWatch;
using Changes = std::vector<Change>;

constexpr char kRedure[] = "C/WINNT/REDURE.INI";

class StorageDlgsQt : public cfgtest::OffscreenQtTest {};

// Finds the button by its object name and checks the result as well, since Cancel must close the
// dialog whatever was typed.
void Cancel(cfgqt::SheetDialog& d) {
  Click(d.findChild<QPushButton*>("cancel"));
  EXPECT_EQ(d.result(), QDialog::Rejected);
}
// Does not check the result: OK may be refused and leave the dialog open, so the caller tests for
// what it expects.
void Ok(cfgqt::SheetDialog& d) { Click(d.findChild<QPushButton*>("ok")); }

// Puts expected and found changes into one order, so the tests do not depend on the order in which
// a dialog writes its keys.
Changes Sorted(Changes c) {
  std::sort(c.begin(), c.end());
  return c;
}

// The starting values for both disk forms. The reserve of 2000 lies above the recommended 1000, so
// the question about it comes up only after a test types less.
constexpr char kDiskFile[] =
    "[OvinFile]\nImage Drive Size=100000\nMinimum Avail Pct Drive Space=1\nDaysUsage=2000\nLobbyDays=7\n"
    "EventDays=7\nMin Teller Days=14\nMax Teller Days=365\nFile Folder=\\IMG\\\nFileExt=.PCX\nDrives=1\n"
    "Current Directory=C:\\BankOVIN_NT\\\nDebug=0\nExternal Trash Removal=1\n";

TEST_F(StorageDlgsQt, DiskAllocationAdvancedForm) {
  CfgSite s(kDiskFile);
  s.SetAdvanced(true);
  // Created after the site and its menu level are set up, so that what it reports comes from the
  // dialogs.
  FileWatch files(s.Site(), {kRedure, "C/WINNT/OVIN_CONFIG.INI"});
  {
    // Cancel after edits writes nothing.
    auto sheet = cfg::DiskAllocProc(true);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Disk Allocation");
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kDiskReserve)->text(), "2000");
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kDiskFolder)->text(), "\\IMG\\");
    EXPECT_TRUE(Field<QCheckBox>(d, cfg::kDiskExtCleanup)->isChecked());
    Shot(d, "config-disk.png");
    Retype(Field<QLineEdit>(d, cfg::kDiskLobbyDays), "90");
    Click(Field<QCheckBox>(d, cfg::kDiskDebug));
    Cancel(d);
    EXPECT_TRUE(files.Untouched());
  }
  // A new sheet, because the cancelled one still holds the 90 days and the toggled debug box.
  auto sheet = cfg::DiskAllocProc(true);
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  // Drive Info: one box per drive of the site, here C: only.
  Click(Field<QPushButton>(d, cfg::kDiskDriveInfo));
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  // rfind with position 0 tests for a prefix. The sizes depend on the disk of the machine running
  // the test, so just the fixed beginning is compared.
  EXPECT_EQ(s.prompter.shown[0].text.rfind("Drive C:\\\nTotal Size ", 0), 0u) << s.prompter.shown[0].text;
  s.prompter.shown.clear();
  // Refusals, each with nothing written and no question.
  struct Bad {
    int field;
    const char* text;
    const char* message;
    const char* fixed;
  };
  // Each bad value is refused with its own message and then replaced by a good one. The good
  // values stay in the form and turn up in the final list of changes, except the current
  // directory, which is the value already stored.
  for (const Bad& b : {Bad{cfg::kDiskDrives, "30", "Number of Drives Not Valid", "2"},
                       Bad{cfg::kDiskFolder, "IMG", "Image Directory Not Valid", "\\PICS\\"},
                       Bad{cfg::kDiskExt, ".JPEG", "File Extension Not Valid", ".JPG"},
                       Bad{cfg::kDiskCurrentDir, "BankOVIN_NT", "Default Directory Not Valid", "C:\\BankOVIN_NT\\"},
                       Bad{cfg::kDiskEventDays, "-1", "Number of Days Not Valid", "10"}}) {
    Retype(Field<QLineEdit>(d, b.field), b.text);
    Ok(d);
    ASSERT_EQ(s.prompter.shown.size(), 1u) << b.text;
    EXPECT_EQ(s.prompter.shown[0].text, b.message);
    EXPECT_EQ(s.prompter.shown[0].caption, "Error");
    EXPECT_TRUE(s.prompter.asked.empty());
    EXPECT_TRUE(files.Untouched()) << b.text;
    // A refusal must leave the dialog open with its fields, since the loop goes on in the same
    // one.
    EXPECT_NE(d.result(), QDialog::Accepted);
    s.prompter.shown.clear();
    // Corrects the field before the next round. Otherwise the next OK could stop at this same
    // error and show its message again.
    Retype(Field<QLineEdit>(d, b.field), b.fixed);
  }
  // A reserve below what the disk check keeps free: Yes takes the 1000.
  Retype(Field<QLineEdit>(d, cfg::kDiskReserve), "500");
  // Above the largest value kept: 5000 is stored as 999, as the list of changes below shows.
  Retype(Field<QLineEdit>(d, cfg::kDiskMaxTeller), "5000");
  Click(Field<QCheckBox>(d, cfg::kDiskExtCleanup));
  // The prompter answers No unless told otherwise. Yes replaces the typed 500 with 1000.
  s.prompter.answer = true;
  Ok(d);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  ASSERT_EQ(s.prompter.asked.size(), 1u);
  EXPECT_EQ(s.prompter.asked[0].text, "A minimum of 1000 Mbyte is recommended for Days Usage. OK to change value?");
  // Seven keys change. The lobby days and the debug flag are absent, which also proves that the
  // edits of the cancelled dialog did not leak into this one.
  EXPECT_EQ(Sorted(files.Changes()),
            Sorted({{kRedure, "OVINFILE", "DRIVES", "2"},
                    {kRedure, "OVINFILE", "FILE FOLDER", "\\PICS\\"},
                    {kRedure, "OVINFILE", "FILEEXT", ".JPG"},
                    {kRedure, "OVINFILE", "EXTERNAL TRASH REMOVAL", "0"},
                    {kRedure, "OVINFILE", "DAYSUSAGE", "1000"},
                    {kRedure, "OVINFILE", "MAX TELLER DAYS", "999"},
                    {kRedure, "OVINFILE", "EVENTDAYS", "10"}}));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kDisk));
}

TEST_F(StorageDlgsQt, DiskAllocationBasicForm) {
  CfgSite s(kDiskFile);
  FileWatch files(s.Site(), {kRedure});
  auto sheet = cfg::DiskAllocProc(false);
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  // The basic form does not create the folder field at all, so the lookup gives a null pointer and
  // not a hidden widget.
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kDiskFolder), nullptr);
  EXPECT_TRUE(Field<QPushButton>(d, cfg::kDiskDriveInfo)->isVisible());
  Shot(d, "config-disk2.png");
  // No answers Yes: the reserve typed stays.
  Retype(Field<QLineEdit>(d, cfg::kDiskReserve), "600");
  Retype(Field<QLineEdit>(d, cfg::kDiskLobbyDays), "21");
  Ok(d);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The question is asked in this form too, because 600 is below 1000. After No the dialog still
  // closes and stores the 600.
  EXPECT_EQ(s.prompter.asked.size(), 1u);
  EXPECT_EQ(Sorted(files.Changes()),
            Sorted({{kRedure, "OVINFILE", "DAYSUSAGE", "600"}, {kRedure, "OVINFILE", "LOBBYDAYS", "21"}}));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kDisk2));
}

TEST_F(StorageDlgsQt, VideoParametersBothForms) {
  CfgSite s("[OvinVideo]\nVideo Debug=7\nVideo Sync Time=200\nBad Video Sync Time=2500\n");
  s.SetAdvanced(true);
  FileWatch files(s.Site(), {kRedure});
  {
    auto sheet = cfg::VideoCfgProc(false);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Video Parameters");
    // The stored debug value 7 has this box's bit set. The box stands for the value 2: clearing it
    // below turns 7 into 5.
    EXPECT_TRUE(Field<QCheckBox>(d, cfg::kVideoShowRes)->isChecked());
    Shot(d, "config-video.png");
    Click(Field<QPushButton>(d, cfg::kVideoFullSize));
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kVideoX)->text(), "640");
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kVideoY)->text(), "480");
    Click(Field<QCheckBox>(d, cfg::kVideoShowRes));
    Retype(Field<QLineEdit>(d, cfg::kVideoSync), "350");
    Cancel(d);
    EXPECT_TRUE(files.Untouched());
  }
  {
    auto sheet = cfg::VideoCfgProc(false);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    // A height of 0 is refused. The Full Size button then corrects it by filling in both fields.
    Retype(Field<QLineEdit>(d, cfg::kVideoY), "0");
    Ok(d);
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, "Resolution Not Valid");
    EXPECT_TRUE(files.Untouched());
    Click(Field<QPushButton>(d, cfg::kVideoFullSize));
    Click(Field<QCheckBox>(d, cfg::kVideoShowRes));
    Retype(Field<QLineEdit>(d, cfg::kVideoSync), "350");
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The second sync time was not touched, so it is not among the changes.
    EXPECT_EQ(Sorted(files.Changes()), Sorted({{kRedure, "OVINVIDEO", "VIDEO SYNC TIME", "350"},
                                               {kRedure, "OVINVIDEO", "VIDEO DEBUG", "5"},
                                               {kRedure, "OVINVIDEO", "IMAGE X SIZE", "640"},
                                               {kRedure, "OVINVIDEO", "IMAGE Y SIZE", "480"}}));
  }
  {
    // The S617 form: no sync times, nothing of them written.
    files.Take();
    // The blocks share one site, so this form starts from what the last one stored: debug 5 and
    // 640 by 480.
    auto sheet = cfg::VideoCfgProc(true);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kVideoSync), nullptr);
    EXPECT_TRUE(Field<QLabel>(d, cfg::kVideoDebugGroup)->isVisible());
    Shot(d, "config-video-s617.png");
    Click(Field<QCheckBox>(d, cfg::kVideoShowRes));
    Click(Field<QPushButton>(d, cfg::kVideoStdSize));
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Ticking the box adds its 2 again, 5 to 7, and Standard Size gives 320 by 243. The sync time
    // of 350 in the file stays as it is, since this form has no field for it.
    EXPECT_EQ(Sorted(files.Changes()), Sorted({{kRedure, "OVINVIDEO", "VIDEO DEBUG", "7"},
                                               {kRedure, "OVINVIDEO", "IMAGE X SIZE", "320"},
                                               {kRedure, "OVINVIDEO", "IMAGE Y SIZE", "243"}}));
  }
  {
    // The basic menu: the sync times shown read-only, no debug box; only the
    // size is stored.
    s.SetAdvanced(false);
    // Starts a new comparison. Without it the changes of the block before would be counted again
    // here.
    files.Take();
    auto sheet = cfg::VideoCfgProc(false);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_FALSE(Field<QLineEdit>(d, cfg::kVideoSync)->isEnabled());
    // The 350 stored two blocks earlier shows that the disabled field is still filled from the
    // file.
    EXPECT_EQ(Field<QLineEdit>(d, cfg::kVideoSync)->text(), "350");
    EXPECT_FALSE(Field<QCheckBox>(d, cfg::kVideoShowRes)->isVisible());
    Shot(d, "config-video-basic.png");
    Click(Field<QPushButton>(d, cfg::kVideoFullSize));
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // The hidden debug box and the disabled sync times must not be written, so the size is all
    // that changes.
    EXPECT_EQ(Sorted(files.Changes()), Sorted({{kRedure, "OVINVIDEO", "IMAGE X SIZE", "640"},
                                               {kRedure, "OVINVIDEO", "IMAGE Y SIZE", "480"}}));
  }
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kVideoCfg));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kVideoCfg2));
}

TEST_F(StorageDlgsQt, ActivityAndStatusLogs) {
  CfgSite s("[OvinFile]\nActivity Log Storage=30\nStatus Log Size=100\n");
  FileWatch files(s.Site(), {kRedure});
  struct Case {
    bool status;
    const char* shot;
    const char* bad;
    const char* message;
    const char* good;
    const char* key;
  };
  // One bad value lies just below the lower limit, 0 against 1 day, and the other just above the
  // upper one, 20001 against 20000. The good size is the limit itself, so the limit is allowed.
  for (const Case& c : {Case{false, "config-activitylog.png", "0", "Minimum Value is 1 Day", "45", "ACTIVITY LOG STORAGE"},
                        Case{true, "config-statuslog.png", "20001", "Maximum Value is 20,000 (20MB)", "20000",
                             "STATUS LOG SIZE"}}) {
    files.Take();
    s.prompter.shown.clear();
    auto sheet = c.status ? cfg::StatusLogProc() : cfg::ActivityLogProc();
    const int id = c.status ? cfg::kStatusLogSize : cfg::kActivityDays;
    {
      // This dialog lives in its own block because it works on the sheet, which is replaced below.
      // It must be gone before the old sheet is.
      cfgqt::SheetDialog d(*sheet, true);
      d.show();
      Shot(d, c.shot);
      Retype(Field<QLineEdit>(d, id), c.good);
      Cancel(d);
      EXPECT_TRUE(files.Untouched());
    }
    // A new sheet reads the stored value again, so the value typed before Cancel cannot be what OK
    // stores later.
    sheet = c.status ? cfg::StatusLogProc() : cfg::ActivityLogProc();
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    Retype(Field<QLineEdit>(d, id), c.bad);
    Ok(d);
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.prompter.shown[0].caption, "Error - Value out of Range");
    EXPECT_TRUE(files.Untouched());
    Retype(Field<QLineEdit>(d, id), c.good);
    Ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Needs no sorting, as a single key changes. The comparison also shows that neither dialog
    // writes the other's key.
    EXPECT_EQ(files.Changes(), (Changes{{kRedure, "OVINFILE", c.key, c.good}}));
  }
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kActivityLog));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kStatusLog));
}

}  // namespace
