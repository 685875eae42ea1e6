// The configurator's shell without its window: the edited file and the
// working folders, the command line, the local-or-remote decision, the
// window title and the menu built from the equipment profile, the Advanced
// switch in "OVIN_CONFIG.INI", the command table, and the helpers that the
// dialogs share.
//
// The equipment profile itself (HVX_MajorVersion, IsQzUnit, IsKeplowUnit,
// NbrQzCameras, NbrQzDataPorts, AppMajorVersion, IsS617Card) lives in
// common/equipment.h; call it with IniFile().
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/equipment.h"

namespace cfg {

// --- The shell's state, set once at start-up ---

// The edited main settings file, as the profile functions take it.
const std::string& IniFile();
// The working folder of the site files ("SiteDef.DAT", the site-map
// pictures, a remote site's "TRANDATA.INI"), ending in its separator.
const std::string& cFileDir();
// The Windows directory followed by "\": "C:\WINNT\".
const std::string& WinSysDir();
// Which slave multiplexer port (1..3) the slave port dialog edits; set by
// the command just before the dialog opens.
int iDlgResult();
void SetDlgResult(int slave);
// The edited files are a recorder's, fetched over its link (set by the
// remote session after InitConfigShell, which clears it).
bool RemoteSession();
void SetRemoteSession(bool remote);

// Sets the state: the edited file and the working folder (empty: the
// current folder, as GetSystemOS's class 5 asks).
void InitConfigShell(std::string iniFile, std::string fileDir = std::string());

// The current folder with its separator: its Windows form below the site
// root ("C:\BankOVIN_NT\"), else the Linux path and "/".
std::string CurrentFolderDir();

// The configurator's switch file and its keys.
inline constexpr char kConfigIni[] = "OVIN_CONFIG.INI";
bool AdvancedMenuSet();            // [Config] "Advanced Menu", default 0
bool AutoDisableUnusedPorts();     // [Config] "Auto Disable Unused Ports", default 1

// --- Command line ---

// The settings file named on the command line: argv[1] exactly as given,
// with one pair of surrounding double quotes removed. False (nothing to
// edit) when there is none, it is empty, or it is longer than PATH_MAX.
bool GetArg1(int argc, char** argv, std::string& iniFile);

// --- Helpers ---

// The edited file is the one the local recorder uses: the same file as
// "REDURE.INI" of the Windows directory.
bool AtLocalSite();
// Windows version class of a major and minor version: 4.0 -> 3, 4.10 -> 1,
// 4.90 -> 2, 5.0 -> 4, 5.1 -> 5, 5.2 -> 6, 6.x -> 7, else 0.
int OsClassOfVersion(int major, int minor);
// The class this system answers, as the recorder does: 5 (the working folder
// is the current folder).
int GetSystemOS();
// A site name holds none of / . , \ : * ? " < > | and does not end in
// blanks; "" is valid. With strip the name is cleaned in place (those
// characters removed, then trailing blanks cut) and still reported invalid
// when anything was removed.
bool ValidSiteName(std::string& name, bool strip);
// The file name of a path: what follows its last "\" or "/".
std::string RemovePathFromFilename(std::string_view path);

// The window title from the equipment profile.
std::string EqTypeTitle(std::string_view iniFile);

// --- The menu ---

struct MenuItem {
  std::string text;  // with its "&" mnemonic
  int id = 0;        // 0 for a popup or a separator
  bool separator = false;
  bool checked = false;
  std::vector<MenuItem> items;  // a popup's entries
  bool IsPopup() const { return id == 0 && !separator; }
};

// "ConfigMenu" as stored.
std::vector<MenuItem> ConfigMenuResource();
// The menu for a profile (the edited file) and the Advanced switch.
std::vector<MenuItem> SetUpMenu(std::string_view iniFile, bool advanced);
// Every command id of a menu, in display order.
std::vector<int> MenuIds(const std::vector<MenuItem>& menu);
const MenuItem* FindMenuItem(const std::vector<MenuItem>& menu, int id);

// The menu of the main window, its check mark kept here (a toolkit flips a
// checkable item before it reports the click).
class MenuModel {
 public:
  // Builds the menu from the files.
  void Rebuild();
  const std::vector<MenuItem>& Menu() const { return menu_; }
  bool Advanced() const { return advanced_; }
  // Command 51716: writes "1" when the item carries no check mark, else
  // "0", and builds the menu again. False when the switch could not be
  // written (the menu stays as it was).
  bool ToggleAdvanced();

 private:
  std::vector<MenuItem> menu_;
  bool advanced_ = false;
};

// --- The command table ---

enum class Command {
  kNone,
  kCameraSheet, kGenCamProp, kCameraNames, kImageSelection, kVideoCfg, kVideoCfg2,
  kScheduleSheet, kScanVideo, kScanVideo32, kCaptions, kBankProtocol, kTdiSheet, kAtmPrint,
  kTcpipMon, kAtmProtocol, kAdapter, kAlarmSheet, kSiteMap, kRmtMonitor, kRmtMonitorQz,
  kSiteId, kSiteIdRmt, kInquiryVer, kInquiryVer2, kModem, kPriMux, kSlaveMux, kSystemHealth,
  kDisk, kDisk2, kActivityLog, kStatusLog, kToggleAdvanced, kExit, kHelp, kAbout,
};

// What a menu command opens, the form chosen from the profile and the
// Advanced switch; sets iDlgResult for the slave ports. kNone for an id that
// is no command.
Command CommandOf(int id);

// Help Topics: the program and arguments that show "Bank OVIN Help.HLP"
// (host.ini [Help] "Viewer", the file beside the configurator), or, when
// either is missing, the message that help is not installed.
struct HelpAction {
  std::string program;
  std::vector<std::string> args;
  std::string message;  // set when there is nothing to start
};
HelpAction HelpTopics(std::string_view programFolder);

// The About box: the program's name and the version text.
std::string AboutText();

}  // namespace cfg
