/*
 * Keeps the configurator's process-wide state and derives from it the window title, the menu and
 * the command behind each menu id. InitConfigShell has to run first, because IniFile() names the
 * profile that the menu model, the command table and the local-site test read. The menu starts as
 * a fixed tree, which SetUpMenu edits by id to suit the equipment and the Advanced switch;
 * MenuModel holds the result and rebuilds it after a toggle. CommandOf then turns a chosen id into
 * a command, reading the profile or the switch again where an item has several forms. The ids link
 * the two, so both must change together.
 */
#include "configurator/ovin_config.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "common/version.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

struct ShellState {
  std::string iniFile;
  std::string fileDir;
  std::string winSysDir;
  // CommandOf sets 1, 2 or 3 here for the slave items; the value stays until the next such
  // command.
  int dlgResult = 1;
  bool remote = false;
};

// Built on the first call and kept until exit, so the references that IniFile(), cFileDir() and
// WinSysDir() return stay valid, though their text changes when InitConfigShell runs again.
ShellState& S() {
  static ShellState s;
  return s;
}

MenuItem Item(const char* text, int id) { return MenuItem{text, id, false, false, {}}; }
MenuItem Sep() { return MenuItem{"", 0, true, false, {}}; }
// Id 0 without the separator flag is what makes IsPopup() true, so no command may use id 0.
MenuItem Popup(const char* text, std::vector<MenuItem> items) {
  return MenuItem{text, 0, false, false, std::move(items)};
}

// Deletes every item with the id, in every popup.
void DeleteId(std::vector<MenuItem>& items, int id) {
  // Erases on this level first, then descends into the popups that remain. Popups carry id 0 too,
  // so passing 0 would remove whole submenus. Separators stay even when their neighbours go.
  std::erase_if(items, [id](const MenuItem& m) { return !m.separator && m.id == id; });
  for (MenuItem& m : items) DeleteId(m.items, id);
}

// Searches depth first and points into the tree itself, so the caller can edit the item; any
// insertion or removal may leave the pointer dangling.
MenuItem* FindId(std::vector<MenuItem>& items, int id) {
  for (MenuItem& m : items) {
    if (!m.separator && m.id == id) return &m;
    if (MenuItem* inner = FindId(m.items, id)) return inner;
  }
  return nullptr;
}

// Inserts the item before the item with id `before`, in the popup that
// holds it; nothing when that item is missing.
bool InsertBefore(std::vector<MenuItem>& items, int before, const MenuItem& item) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].separator && items[i].id == before) {
      items.insert(items.begin() + static_cast<ptrdiff_t>(i), item);
      // Must return at once: the insertion moves the anchor item to i + 1, where the loop would
      // meet it again and insert without end.
      return true;
    }
    if (InsertBefore(items[i].items, before, item)) return true;
  }
  return false;
}

// Removes "&Com Ports" from the top-level popup "&Site Data" (names
// compared without regard to case).
void DeleteComPorts(std::vector<MenuItem>& menu) {
  for (MenuItem& top : menu) {
    if (!top.IsPopup() || !plat::EqualNoCase(plat::Truncate(top.text, 19), "&Site Data")) continue;
    std::erase_if(top.items, [](const MenuItem& m) {
      return m.IsPopup() && plat::EqualNoCase(plat::Truncate(m.text, 19), "&Com Ports");
    });
    return;
  }
}

// Visits items in display order and enters a popup at its own position; popups and separators add
// no id of their own.
void CollectIds(const std::vector<MenuItem>& items, std::vector<int>& out) {
  for (const MenuItem& m : items) {
    if (m.IsPopup()) CollectIds(m.items, out);
    else if (!m.separator) out.push_back(m.id);
  }
}

}  // namespace

const std::string& IniFile() { return S().iniFile; }
const std::string& cFileDir() { return S().fileDir; }
const std::string& WinSysDir() { return S().winSysDir; }
int iDlgResult() { return S().dlgResult; }
bool RemoteSession() { return S().remote; }
void SetRemoteSession(bool remote) { S().remote = remote; }
void SetDlgResult(int slave) { S().dlgResult = slave; }

std::string CurrentFolderDir() {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) return "./";
  if (const std::optional<std::string> win = plat::ToWindowsPath(cwd)) {
    std::string dir = *win;
    // A drive root such as "C:\" already ends in its separator and must not get a second one.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    return dir;
  }
  return cwd.ends_with('/') ? cwd : cwd + "/";
}

void InitConfigShell(std::string iniFile, std::string fileDir) {
  // Resets every field, so a second call starts afresh; SetRemoteSession(true) has to come after
  // this call or it is lost.
  ShellState& s = S();
  s.iniFile = std::move(iniFile);
  // GetSystemOS answers a class below 7: the site files lie in the current
  // folder (a temporary folder would be cleaned away under them).
  s.fileDir = fileDir.empty() ? CurrentFolderDir() : std::move(fileDir);
  s.winSysDir = plat::WindowsDirectory() + "\\";
  s.dlgResult = 1;
  s.remote = false;
}

bool AdvancedMenuSet() { return GetPrivateProfileInt("Config", "Advanced Menu", 0, kConfigIni) != 0; }
bool AutoDisableUnusedPorts() {
  return GetPrivateProfileInt("Config", "Auto Disable Unused Ports", 1, kConfigIni) != 0;
}

bool GetArg1(int argc, char** argv, std::string& iniFile) {
  // Cleared first, so a false return leaves no old file name behind.
  iniFile.clear();
  if (argc < 2 || !argv[1]) return false;
  std::string_view arg(argv[1]);
  // The size test keeps a lone quote character from being taken as a pair. An argument of just two
  // quotes becomes empty and is refused below; the length limit applies to the text without its
  // quotes.
  if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"') arg = arg.substr(1, arg.size() - 2);
  if (arg.empty() || arg.size() > PATH_MAX) return false;
  iniFile = std::string(arg);
  return true;
}

bool AtLocalSite() {
  namespace fs = std::filesystem;
  const std::string edited = plat::ProfileHostPath(IniFile());
  const std::string local = plat::ProfileHostPath("REDURE.INI");
  if (edited.empty() || local.empty()) return false;
  std::error_code ec;
  // When both files exist they are compared as files, not as text, so a link to the local file
  // also counts as local.
  if (fs::exists(edited, ec) && fs::exists(local, ec)) {
    const bool same = fs::equivalent(edited, local, ec);
    if (!ec) return same;
  }
  // Reached when a file does not exist yet or the comparison failed: the existing part of each
  // path is resolved and the rest is only normalised as text.
  return fs::weakly_canonical(edited, ec) == fs::weakly_canonical(local, ec);
}

// The classes do not rise with the version (4.0 gives 3, 4.10 gives 1), so test them for equality,
// not by order. The minor number is ignored for major 6.
int OsClassOfVersion(int major, int minor) {
  if (major == 4 && minor == 0) return 3;
  if (major == 4 && minor == 10) return 1;
  if (major == 4 && minor == 90) return 2;
  if (major == 5 && minor == 0) return 4;
  if (major == 5 && minor == 1) return 5;
  if (major == 5 && minor == 2) return 6;
  if (major == 6) return 7;
  return 0;
}

// A fixed answer, not a query of the host: 5.1 maps to class 5.
int GetSystemOS() { return OsClassOfVersion(5, 1); }

bool ValidSiteName(std::string& name, bool strip) {
  static constexpr std::string_view kForbidden = "/.,\\:*?\"<>|";
  // Both checks are taken before the cleaning, so the result describes the name as it was passed
  // in. A caller that strips and then calls again gets true for the cleaned name.
  const bool forbidden = name.find_first_of(kForbidden) != std::string::npos;
  const bool trailing = !name.empty() && name.back() == ' ';
  if (strip && (forbidden || trailing)) {
    // Forbidden characters go first because removing them can expose blanks: "Bank ." becomes
    // "Bank " and then "Bank".
    std::erase_if(name, [](char c) { return kForbidden.find(c) != std::string_view::npos; });
    while (!name.empty() && name.back() == ' ') name.pop_back();
  }
  return !forbidden && !trailing;
}

// Both separators count, so "C:\data/a.ini" gives "a.ini". A path that ends in a separator gives
// "", and one without any is returned whole.
std::string RemovePathFromFilename(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string EqTypeTitle(std::string_view ini) {
  std::string title = "OVIN_Configuration";
  const int trevanta = GetPrivateProfileInt("Global", "Trevanta", 0, ini);
  if (trevanta > 0) {
    // Any positive value other than 4 and 32 is titled as 16.
    title += trevanta == 4 ? " - Trevanta 4" : trevanta == 32 ? " - Trevanta 32" : " - Trevanta 16";
  } else if (GetPrivateProfileInt("Global", "Keplow", 0, ini) != 0) {
    title += " - OVIN Keplow";
  } else if (GetPrivateProfileInt("Global", "OVIN HVX", 0, ini) != 0) {
    title += " - OVIN HVX Unit";
  } else {
    return "OVIN Configurator Application";
  }
  // Reached only with an equipment name in the title, since the plain title has already returned.
  // Trevanta 32 with an S617 card and "Nbr Image Card" 4 gives "OVIN_Configuration - Trevanta 32
  // ZM".
  if (IsS617Card(ini))
    title += GetPrivateProfileInt("Global", "Nbr Image Card", 0, ini) == 4 ? " ZM" : " QZ";
  return title;
}

// The tree before any adaptation. TDI Ports (51789), Video Output (228) and Captions (51724) are
// not in it; SetUpMenu inserts them where the profile calls for them.
std::vector<MenuItem> ConfigMenuResource() {
  return {
      Popup("&Operation", {Item("&Advanced", 51716), Item("E&xit", 210)}),
      Popup("&Video", {Popup("&Cameras", {Item("&System Configuration", 51710),
                                          Item("&Port Configuration", 201),
                                          Item("&Name Assignment", 51689)}),
                       Item("Image &Selection", 51694), Item("&Video Parameters", 51682),
                       Item("S&chedule", 51714)}),
      Popup("&Events", {Item("&Transactions", 51693), Item("&ATM Transactions", 51695), Sep(),
                        Item("TCPIP &Monitoring", 51700), Item("TCPIP ATM C&onfig", 51705),
                        Item("TCPIP &Capture", 51715), Sep(), Item("A&larm Config", 51709)}),
      Popup("&Site Data",
            {Item("Site &Map", 51690), Sep(), Item("&Remote Monitoring", 51696),
             Item("Site &Identification", 51692), Item("&Version Info", 51691), Sep(),
             Item("M&odem", 51708), Sep(),
             Popup("&Com Ports", {Item("&Primary Mux", 202), Item("Slave Mux &1", 51684),
                                  Item("Slave Mux &2", 51687), Item("Slave Mux &3", 51688)}),
             Sep(), Item("&System Health", 51712)}),
      Popup("&Files", {Item("&Disk Usage", 51685), Item("&Activity Log", 51699),
                       Item("&Status Log", 51711)}),
      Popup("&Help", {Item("&Help Topics", 901), Sep(), Item("&About", 900)}),
  };
}

// The steps run in order on one copy of the tree, and later ones rely on earlier ones: step 6
// removes entries that step 4 may have inserted.
std::vector<MenuItem> SetUpMenu(std::string_view ini, bool advanced) {
  std::vector<MenuItem> menu = ConfigMenuResource();
  const int trevanta = GetPrivateProfileInt("Global", "Trevanta", 0, ini);
  const int major = HVX_MajorVersion(ini);
  const bool keplow = IsKeplowUnit(ini);
  // 1. Units with video expansion modules.
  if (trevanta > 0) {
    if (major >= 11) {
      // Only the text changes; the id stays, so CommandOf still opens the same port dialog.
      if (MenuItem* m = FindId(menu, 202)) m->text = "Primary ZAR";
      if (MenuItem* m = FindId(menu, 51684)) m->text = "Slave ZAR";
    } else {
      DeleteId(menu, 51684);
    }
    DeleteId(menu, 51687);
    DeleteId(menu, 51688);
  }
  // 2. No ATM transactions from version 11 on.
  if (major >= 11) DeleteId(menu, 51695);
  // 3. TDI ports from version 12 on, not on IP-camera units, which have no
  // multiplexer ports either.
  if (major < 12) {
    DeleteId(menu, 51789);
  } else if (keplow) {
    for (int id : {202, 51684, 51687, 51688}) DeleteId(menu, id);
  } else {
    // Goes in front of Transactions, which makes it the first entry of the Events popup.
    InsertBefore(menu, 51693, Item("&TDI Ports", 51789));
  }
  // 4. Video output and captions.
  if (trevanta != 4) {
    if (plat::Truncate(GetPrivateProfileString("Global", "Image Card", "", ini), 19).starts_with("S617")) {
      InsertBefore(menu, 51714, Item("Video &Output", 228));
      // Anchored on Video Output, so that item has to be inserted first. The order becomes
      // Captions, Video Output, Schedule.
      InsertBefore(menu, 228, Item("Captions", 51724));
    }
  } else {
    // Trevanta 4 gets Video Output whatever its image card, but no Captions.
    InsertBefore(menu, 51714, Item("Video &Output", 228));
  }
  // 5. The basic menu hides the technician's items.
  if (!advanced) {
    // Port Configuration is all that remains under Cameras, and the multiplexer ports vanish with
    // their whole popup.
    for (int id : {51694, 51689, 51710, 51715, 51699, 51711, 51712}) DeleteId(menu, id);
    DeleteComPorts(menu);
  } else if (MenuItem* m = FindId(menu, 51716)) {
    m->checked = true;
  }
  // 6. IP-camera units have no analog video settings.
  if (keplow) {
    for (int id : {51682, 51724, 228}) DeleteId(menu, id);
    // From version 12 on, step 3 has already emptied this popup; here the popup itself goes. If
    // step 5 removed it before, nothing happens.
    DeleteComPorts(menu);
  }
  return menu;
}

std::vector<int> MenuIds(const std::vector<MenuItem>& menu) {
  std::vector<int> ids;
  CollectIds(menu, ids);
  return ids;
}

const MenuItem* FindMenuItem(const std::vector<MenuItem>& menu, int id) {
  // The cast only serves to share FindId, which changes nothing; the result is const again and
  // points into the caller's menu.
  return FindId(const_cast<std::vector<MenuItem>&>(menu), id);
}

void MenuModel::Rebuild() {
  // Read once and passed on, so that Advanced() and the menu's check mark agree.
  advanced_ = AdvancedMenuSet();
  menu_ = SetUpMenu(IniFile(), advanced_);
}

bool MenuModel::ToggleAdvanced() {
  // The new value is the opposite of the state last built, not of what the file holds now. Rebuild
  // then reads the file back, so the menu shows what was really stored.
  const bool ok = WritePrivateProfileString("Config", "Advanced Menu", advanced_ ? "0" : "1", kConfigIni);
  Rebuild();
  return ok;
}

// Not a pure lookup: the slave ids also change iDlgResult(), so call it only for an item that is
// about to be opened.
Command CommandOf(int id) {
  const std::string& ini = IniFile();
  switch (id) {
    case 201: return Command::kCameraSheet;
    case 51710: return Command::kGenCamProp;
    case 51689: return Command::kCameraNames;
    case 51694: return Command::kImageSelection;
    case 51682:
      return plat::Truncate(GetPrivateProfileString("Global", "Image Card", "", ini), 119).starts_with("S617")
                 ? Command::kVideoCfg2
                 : Command::kVideoCfg;
    case 51714: return Command::kScheduleSheet;
    case 228:
      return GetPrivateProfileInt("Global", "Video Channels", 0, ini) == 32 ? Command::kScanVideo32
                                                                          : Command::kScanVideo;
    case 51724: return Command::kCaptions;
    case 51693: return Command::kBankProtocol;
    case 51789: return Command::kTdiSheet;
    case 51695: return Command::kAtmPrint;
    case 51700: return Command::kTcpipMon;
    case 51705: return Command::kAtmProtocol;
    case 51715: return Command::kAdapter;
    case 51709: return Command::kAlarmSheet;
    case 51690: return Command::kSiteMap;
    case 51696: return IsQzUnit(ini) ? Command::kRmtMonitorQz : Command::kRmtMonitor;
    // The form depends on which file is edited, not on RemoteSession().
    case 51692: return AtLocalSite() ? Command::kSiteId : Command::kSiteIdRmt;
    case 51691: return AdvancedMenuSet() ? Command::kInquiryVer : Command::kInquiryVer2;
    case 51708: return Command::kModem;
    case 202: return Command::kPriMux;
    // The three slave items share one dialog, which learns its port from iDlgResult(), so the
    // number must be set before the command is returned.
    case 51684: SetDlgResult(1); return Command::kSlaveMux;
    case 51687: SetDlgResult(2); return Command::kSlaveMux;
    case 51688: SetDlgResult(3); return Command::kSlaveMux;
    case 51712: return Command::kSystemHealth;
    case 51685: return AdvancedMenuSet() ? Command::kDisk : Command::kDisk2;
    case 51699: return Command::kActivityLog;
    case 51711: return Command::kStatusLog;
    case 51716: return Command::kToggleAdvanced;
    case 210: return Command::kExit;
    case 901: return Command::kHelp;
    case 900: return Command::kAbout;
    default: return Command::kNone;
  }
}

HelpAction HelpTopics(std::string_view programFolder) {
  HelpAction a;
  std::string folder(programFolder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const std::string file = folder + "Bank OVIN Help.HLP";
  const std::string viewer = plat::GetHostSetting("Help", "Viewer", "");
  std::error_code ec;
  // Only the help file is checked on disk; for the viewer it is enough that a setting exists. On
  // this path program stays empty and message is set.
  if (viewer.empty() || !std::filesystem::is_regular_file(file, ec)) {
    a.message = "The help file \"Bank OVIN Help.HLP\" is not installed.";
    return a;
  }
  a.program = viewer;
  // The path is a single argument, so the blanks in the file name need no quoting here.
  a.args = {file};
  return a;
}

std::string AboutText() {
  return std::string("OVIN Configurator Application\n") + kHvxVersionText;
}

}  // namespace cfg
