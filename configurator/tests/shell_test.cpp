// The shell: the equipment profile, the title, the menu model and the
// Advanced switch, the command line, the helpers, and the real program
// started without an argument.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/equipment.h"
#include "configurator/tests/cfg_test_support.h"
#include "platform/spawn.h"

namespace {

using cfgtest::CfgSite;

// The number is read after the last capital V in the text, so "V12.V3" gives 3 and not 12. When no
// digits follow that V the result is 0, with no fallback to an earlier one: "V12V" gives 0
// although "V12" alone would give 12.
TEST(EquipmentProfile, MajorVersionOfTheLastUpperCaseV) {
  const std::pair<const char*, int> cases[] = {
      {"OVIN HVX V11.06.4", 11}, {"", 0}, {"abc v12", 0}, {"HVX V", 0}, {"V12.V3", 3}, {"V12V", 0},
      {"no letter", 0}, {"OVIN HVX V12", 12}};
  for (const auto& [text, major] : cases) EXPECT_EQ(MajorVersionOfText(text), major) << text;
}

// The file is rewritten halfway through and the same functions are asked again with no reset
// between, so a value cached from the first read would fail the second half.
TEST(EquipmentProfile, ReadFromGlobalAtEveryUse) {
  CfgSite s("[Global]\nTrevanta=16\nHVX Version=OVIN HVX V11.06.4\nVideo Channels=32\n"
            "[Version]\nNoticeRelay.EXE=2.01\n");
  const std::string& ini = cfg::IniFile();
  EXPECT_EQ(HVX_MajorVersion(ini), 11);
  EXPECT_TRUE(IsQzUnit(ini));
  EXPECT_FALSE(IsKeplowUnit(ini));
  EXPECT_EQ(NbrQzCameras(ini), 32);
  EXPECT_EQ(NbrQzDataPorts(ini), 8);
  EXPECT_EQ(AppMajorVersion("NoticeRelay.EXE", ini), 2);
  EXPECT_EQ(AppMajorVersion("Other.EXE", ini), 0);
  ASSERT_TRUE(WritePrivateProfileString("Global", "HVX Version", "OVIN HVX V10.1", ini.c_str()));
  ASSERT_TRUE(WritePrivateProfileString("Global", "Video Channels", "16", ini.c_str()));
  // Trevanta is still 16 here, so the drop from major 11 to 10 alone turns this answer to false.
  // The data ports go from 8 to 4 as the channels go from 32 to 16, four cameras to a port both
  // times.
  EXPECT_FALSE(IsQzUnit(ini));
  EXPECT_EQ(NbrQzCameras(ini), 16);
  EXPECT_EQ(NbrQzDataPorts(ini), 4);
}

// The suffix depends on the card and the card count: S617 with 2 cards, or with no count given,
// ends in QZ, and with 4 cards in ZM. The card name is case sensitive but may have text after it,
// as in "S617 rev B". An unlisted Trevanta number such as 7 gets the title of 16, and a card
// without an edition adds nothing to the plain application name.
TEST(Shell, TitleFromTheEditionAndTheCard) {
  const std::pair<const char*, const char*> cases[] = {
      {"Trevanta=16\nImage Card=S617\nNbr Image Card=2\n", "OVIN_Configuration - Trevanta 16 QZ"},
      {"Trevanta=16\nImage Card=s617\nNbr Image Card=2\n", "OVIN_Configuration - Trevanta 16"},
      {"Trevanta=4\nImage Card=S617 rev B\nNbr Image Card=4\n", "OVIN_Configuration - Trevanta 4 ZM"},
      {"Trevanta=32\n", "OVIN_Configuration - Trevanta 32"},
      {"Trevanta=7\n", "OVIN_Configuration - Trevanta 16"},
      {"Keplow=1\nTrevanta=0\n", "OVIN_Configuration - OVIN Keplow"},
      {"OVIN HVX=1\nImage Card=S617\n", "OVIN_Configuration - OVIN HVX Unit QZ"},
      {"Image Card=S617\nNbr Image Card=4\n", "OVIN Configurator Application"},
      {"", "OVIN Configurator Application"},
  };
  for (const auto& [global, title] : cases) {
    CfgSite s(std::string("[Global]\n") + global);
    EXPECT_EQ(cfg::EqTypeTitle(cfg::IniFile()), title) << global;
  }
}

bool HasId(const std::vector<cfg::MenuItem>& m, int id) {
  const std::vector<int> ids = cfg::MenuIds(m);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Searches depth first and compares the text exactly, ampersand included. Only popups can match,
// so an ordinary item with the same caption doesn't count, and an empty menu gives false.
bool HasPopup(const std::vector<cfg::MenuItem>& m, const std::string& text) {
  for (const cfg::MenuItem& i : m) {
    if (i.IsPopup() && (i.text == text || HasPopup(i.items, text))) return true;
  }
  return false;
}

TEST(Shell, MenuFollowsTheProfile) {
  // The two id lists are spot checks, not the full menu; an id in neither list is not tested for
  // that profile. Popups are looked up by caption, hence the separate flag for Com Ports.
  struct Case {
    const char* global;
    bool advanced;
    std::vector<int> present;
    std::vector<int> absent;
    bool comPorts;
  };
  const Case cases[] = {
      // Major 11 on a Trevanta unit: ATM transactions gone, no TDI ports, ZAR names.
      {"Trevanta=16\nHVX Version=OVIN HVX V11.06.4\n", true, {202, 51684, 51716}, {51695, 51789, 51687, 51688}, true},
      // Below 11 on a Trevanta unit: no slave ports at all.
      {"Trevanta=16\nHVX Version=V10\n", true, {202, 51695}, {51684, 51687, 51688, 51789}, true},
      // Keplow at 12: no Com Ports, TDI, video parameters, output or captions.
      {"Keplow=1\nHVX Version=V12\nImage Card=S617\n", true, {51714, 51693}, {51789, 51682, 228, 51724, 202}, false},
      // Version 12 on a standard unit: TDI ports before Transactions.
      {"HVX Version=V12\n", true, {51789, 51682}, {228, 51724}, true},
      // Trevanta 4: video output without captions, whatever the card.
      {"Trevanta=4\nImage Card=S617\n", true, {228}, {51724}, true},
      // S617 card: captions and video output; "s617" none.
      {"Image Card=S617\n", true, {228, 51724}, {}, true},
      {"Image Card=s617\n", true, {}, {228, 51724}, true},
      // The basic menu hides the seven items and the Com Ports popup.
      {"", false, {201, 51714, 51709}, {51694, 51689, 51710, 51715, 51699, 51711, 51712, 202}, false},
  };
  for (const Case& c : cases) {
    CfgSite s(std::string("[Global]\n") + c.global);
    const std::vector<cfg::MenuItem> m = cfg::SetUpMenu(cfg::IniFile(), c.advanced);
    for (int id : c.present) EXPECT_TRUE(HasId(m, id)) << c.global << " " << id;
    for (int id : c.absent) EXPECT_FALSE(HasId(m, id)) << c.global << " " << id;
    EXPECT_EQ(HasPopup(m, "&Com Ports"), c.comPorts) << c.global;
    // The Advanced item has to be in the basic menu too, or the user could not switch back. ASSERT
    // ends the test on a null pointer before the next line dereferences it; its check mark must
    // follow the flag given to SetUpMenu.
    ASSERT_NE(cfg::FindMenuItem(m, 51716), nullptr);
    EXPECT_EQ(cfg::FindMenuItem(m, 51716)->checked, c.advanced);
  }
  {
    CfgSite s("[Global]\nTrevanta=16\nHVX Version=OVIN HVX V11.06.4\n");
    const std::vector<cfg::MenuItem> m = cfg::SetUpMenu(cfg::IniFile(), true);
    EXPECT_EQ(cfg::FindMenuItem(m, 202)->text, "Primary ZAR");
    EXPECT_EQ(cfg::FindMenuItem(m, 51684)->text, "Slave ZAR");
  }
  {
    // Where the inserted items go.
    CfgSite s("[Global]\nHVX Version=V12\nImage Card=S617\n");
    const std::vector<int> ids = cfg::MenuIds(cfg::SetUpMenu(cfg::IniFile(), true));
    // Gives the index in the flat id list, or ids.size() for an id that isn't there. Comparing
    // index plus one with the next index demands direct neighbours, not just the right order, so
    // 51724, 228 and 51714 must form an unbroken run.
    const auto pos = [&](int id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_EQ(pos(51789) + 1, pos(51693));
    EXPECT_EQ(pos(51724) + 1, pos(228));
    EXPECT_EQ(pos(228) + 1, pos(51714));
  }
}

TEST(Shell, AdvancedToggleWritesOneThenZeroAndRebuildsTheMenu) {
  CfgSite s("[Global]\n");
  cfg::MenuModel menu;
  menu.Rebuild();
  EXPECT_FALSE(menu.Advanced());
  EXPECT_FALSE(HasId(menu.Menu(), 51712));
  // No Rebuild() follows either toggle: ToggleAdvanced() itself must both store the setting and
  // renew the menu that Menu() returns.
  ASSERT_TRUE(menu.ToggleAdvanced());
  EXPECT_EQ(GetPrivateProfileString("Config", "Advanced Menu", "", cfg::kConfigIni), "1");
  EXPECT_TRUE(menu.Advanced());
  for (int id : {51694, 51689, 51710, 51715, 51699, 51711, 51712, 202, 51684}) EXPECT_TRUE(HasId(menu.Menu(), id));
  EXPECT_TRUE(cfg::FindMenuItem(menu.Menu(), 51716)->checked);
  ASSERT_TRUE(menu.ToggleAdvanced());
  // Switching off stores "0" and keeps the key. The empty default lets a removed key be told apart
  // from a stored zero.
  EXPECT_EQ(GetPrivateProfileString("Config", "Advanced Menu", "", cfg::kConfigIni), "0");
  EXPECT_FALSE(HasId(menu.Menu(), 51712));
}

TEST(Shell, CommandTableChoosesTheForm) {
  CfgSite s("[Global]\nImage Card=S617\nVideo Channels=32\nTrevanta=16\nHVX Version=V11\n");
  EXPECT_EQ(cfg::CommandOf(201), cfg::Command::kCameraSheet);
  EXPECT_EQ(cfg::CommandOf(51682), cfg::Command::kVideoCfg2);
  EXPECT_EQ(cfg::CommandOf(228), cfg::Command::kScanVideo32);
  EXPECT_EQ(cfg::CommandOf(51696), cfg::Command::kRmtMonitorQz);
  EXPECT_EQ(cfg::CommandOf(51692), cfg::Command::kSiteId);  // C:\WINNT\REDURE.INI is the local file
  EXPECT_EQ(cfg::CommandOf(51691), cfg::Command::kInquiryVer2);
  EXPECT_EQ(cfg::CommandOf(51687), cfg::Command::kSlaveMux);
  EXPECT_EQ(cfg::iDlgResult(), 2);
  // An id that is not in the table yields kNone.
  EXPECT_EQ(cfg::CommandOf(12345), cfg::Command::kNone);
  // A new site starts with the Advanced switch off, so the lookups above run in basic mode and
  // this one in advanced mode.
  s.SetAdvanced(true);
  EXPECT_EQ(cfg::CommandOf(51685), cfg::Command::kDisk);
}

// Case and slash direction must survive untouched, and an enclosing pair of quotes is dropped. The
// arguments are char arrays because argv holds pointers to writable text, and each list ends in
// nullptr as a real argv does. After a false result nothing is expected of ini.
TEST(Shell, CommandLineIsTakenAsGiven) {
  std::string ini;
  char prog[] = "OVIN_Config";
  char mixed[] = "/Site/C/WinNT/Redure.INI";
  char quoted[] = "\"C:\\WINNT\\REDURE.INI\"";
  char empty[] = "";
  char* a1[] = {prog, mixed, nullptr};
  EXPECT_TRUE(cfg::GetArg1(2, a1, ini));
  EXPECT_EQ(ini, "/Site/C/WinNT/Redure.INI");
  char* a2[] = {prog, quoted, nullptr};
  EXPECT_TRUE(cfg::GetArg1(2, a2, ini));
  EXPECT_EQ(ini, "C:\\WINNT\\REDURE.INI");
  char* a3[] = {prog, nullptr};
  EXPECT_FALSE(cfg::GetArg1(1, a3, ini));
  char* a4[] = {prog, empty, nullptr};
  EXPECT_FALSE(cfg::GetArg1(2, a4, ini));
  std::string longPath(200, 'a');
  // This path has 1 + 200 + 11 = 212 characters and must come back whole. The 5000 characters
  // below are refused outright, not cut short.
  longPath = "/" + longPath + "/REDURE.INI";
  char* a5[] = {prog, longPath.data(), nullptr};
  EXPECT_TRUE(cfg::GetArg1(2, a5, ini));
  EXPECT_EQ(ini, longPath);
  std::string tooLong(5000, 'a');
  char* a6[] = {prog, tooLong.data(), nullptr};
  EXPECT_FALSE(cfg::GetArg1(2, a6, ini));
}

TEST(Shell, LocalSiteIsTheSameFileAsTheWindowsDirectorysRedure) {
  CfgSite s("[Global]\n");
  EXPECT_TRUE(cfg::AtLocalSite());
  // The host path and the lower-case spelling differ from the Windows path as strings but reach
  // the same file, so a plain text comparison would fail here.
  cfg::InitConfigShell(s.Site().Host("C/WINNT/REDURE.INI"));
  EXPECT_TRUE(cfg::AtLocalSite());
  cfg::InitConfigShell("c:\\winnt\\redure.ini");
  EXPECT_TRUE(cfg::AtLocalSite());
  // The remote file has the same name as the local one, so the directory must decide. The two
  // directories checked below stay local even while a remote file is selected.
  s.Site().WriteFile("C/Remote/REDURE.INI", "[Global]\n");
  cfg::InitConfigShell("C:\\Remote\\REDURE.INI");
  EXPECT_FALSE(cfg::AtLocalSite());
  EXPECT_EQ(cfg::cFileDir(), "C:\\BankOVIN_NT\\");
  EXPECT_EQ(cfg::WinSysDir(), "C:\\WINNT\\");
}

TEST(Shell, Helpers) {
  const std::tuple<int, int, int> os[] = {{4, 0, 3}, {4, 10, 1}, {4, 90, 2}, {5, 0, 4},
                                          {5, 1, 5}, {5, 2, 6}, {6, 1, 7}, {3, 51, 0}};
  // The minor number separates the classes within major 4 and 5, and a version outside the table,
  // such as 3.51, falls to class 0.
  for (const auto& [major, minor, cls] : os) EXPECT_EQ(cfg::OsClassOfVersion(major, minor), cls);
  EXPECT_EQ(cfg::GetSystemOS(), 5);

  struct NameCase {
    const char* in;
    bool strip;
    const char* out;
    bool valid;
  };
  const NameCase names[] = {
      {"Main St.", true, "Main St", false}, {"Main St  ", true, "Main St", false},
      {"Main St", true, "Main St", true},   {"", true, "", true},
      {"a/b:c", true, "abc", false},        {"Main St.", false, "Main St.", false},
      {"Lobby", false, "Lobby", true},      {"x. ", true, "x", false},
  };
  for (const NameCase& c : names) {
    // ValidSiteName edits its argument, so each row works on a copy. The result judges the text as
    // it came in: "Main St." is stripped to "Main St" and still returns false. Without stripping
    // the text stays as it was but the verdict is the same.
    std::string n = c.in;
    EXPECT_EQ(cfg::ValidSiteName(n, c.strip), c.valid) << c.in;
    EXPECT_EQ(n, c.out) << c.in;
  }
  // The cut is at the last separator of either kind, so the dot in the folder "a.b" does no harm,
  // and a bare name passes through unchanged.
  EXPECT_EQ(cfg::RemovePathFromFilename("C:\\a.b\\map.jpg"), "map.jpg");
  EXPECT_EQ(cfg::RemovePathFromFilename("/srv/a.b/map.PCX"), "map.PCX");
  EXPECT_EQ(cfg::RemovePathFromFilename("map.jpg"), "map.jpg");
}

TEST(Shell, HelpIsReportedMissingWithoutViewerOrFile) {
  CfgSite s("[Global]\n");
  EXPECT_EQ(cfg::HelpTopics(s.Site().Host("C/BankOVIN_NT")).message,
            "The help file \"Bank OVIN Help.HLP\" is not installed.");
  s.Site().WriteFile("C/BankOVIN_NT/Bank OVIN Help.HLP", "help");
  s.Site().WriteFile("host.ini", "[Help]\nViewer=/usr/bin/xdg-open\n");
  // The same call now succeeds because the help file and the viewer setting are looked up at each
  // call. A filled message and a program to start are alternatives. The path travels as one
  // argument, so the spaces in the file name need no quoting.
  const cfg::HelpAction h = cfg::HelpTopics(s.Site().Host("C/BankOVIN_NT"));
  EXPECT_TRUE(h.message.empty());
  EXPECT_EQ(h.program, "/usr/bin/xdg-open");
  ASSERT_EQ(h.args.size(), 1u);
  EXPECT_EQ(h.args[0], s.Site().Host("C/BankOVIN_NT") + "/Bank OVIN Help.HLP");
}

TEST(Shell, AboutNamesTheProgramAndTheVersion) {
  EXPECT_EQ(cfg::AboutText(), "OVIN Configurator Application\nOVIN HVX V11.06.4");
}

TEST(Program, WithoutAnArgumentEndsAtOnceAndTouchesNothing) {
  CfgSite s("[Global]\nTrevanta=16\n");
  const std::string before = s.Redure();
  struct stat st1 {}, st2 {};
  ASSERT_EQ(stat(s.Site().Host("C/WINNT/REDURE.INI").c_str(), &st1), 0);
  // Starts at a value other than the expected 0, so an exit code that was never filled in cannot
  // pass for success.
  int code = -1;
  ASSERT_EQ(plat::RunProgramAndWait(OVIN_CONFIG_PATH, {}, 60000, &code), plat::RunResult::kExited);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(stat(s.Site().Host("C/WINNT/REDURE.INI").c_str(), &st2), 0);
  EXPECT_EQ(s.Redure(), before);
  // Equal text alone would not reveal a file that was written anew and renamed into place; that
  // would give it another inode number.
  EXPECT_EQ(st1.st_ino, st2.st_ino);
  EXPECT_FALSE(std::filesystem::exists(s.Site().Host("C/WINNT/OVIN_CONFIG.INI")));
}

}  // namespace
