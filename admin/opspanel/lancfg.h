// The kiosk panel's LAN settings and version list.
//
// LAN settings: the batch file "GetNetCfg.BAT" of the batch folder dumps the
// interfaces into "NetCfg.TXT" there (five labelled lines each); the panel
// reads up to six, shows one in the LAN dialog and, when its settings were
// changed, applies them with "SetNetCfg.BAT" as an argument vector:
//   [name, "static", ip, mask, gateway or "none"]   or   [name, "dhcp"]
// The batch folder is [Files] "Batch Path" (default "\OpsPanel"; "default":
// the panel's current folder), a path below the site root.
//
// Version list: "ListOfVersion.TXT" in the current folder lists the program
// files of "OvinFileList.INI" with their versions, and [Files] "Editor"
// (default "xdg-open") shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opspanel {

constexpr int kMaxNetCfg = 6;

struct NET_CFG {
  bool bValid = false;
  std::string name;  // as the dump writes it, quotes included (at most 119)
  std::string dhcp;  // "Yes" / "No" (at most 3)
  std::string ip;    // at most 15 each
  std::string subnet;
  std::string gateway;
};

// Reads the dump; false when it cannot be read. Every record is cleared first;
// a seventh header ends the reading.
bool GetNetParams(const std::string& hostPath, NET_CFG (&table)[kMaxNetCfg]);

// The batch folder in Windows form; "" when the setting names no place below
// the site root.
std::string GetBatchFullPath();

// Four address boxes from a dotted text (empty parts skipped; boxes without a
// part keep their text), and back: false with "" for a part of 256 or more,
// else "%d.%d.%d.%d" (an empty box counts 0) and whether any box had text.
void SetDlgIpAddr(std::string (&boxes)[4], std::string_view dotted);
bool GetDlgIpAddr(const std::string (&boxes)[4], std::string* dotted);

// Whether a dump name (quotes dropped) may go to the apply script: a Linux
// interface name of 1 to 15 letters, digits and "-_.:@".
bool IsAcceptableInterfaceName(std::string_view name);
// The name without the dump's quotes.
std::string InterfaceName(std::string_view dumpName);

// The box shown when a batch file cannot be started or the dump cannot be
// read; the PC's settings stay as they were.
struct LanMessage {
  std::string text;
  std::string caption;
  bool warning = false;  // the warning icon, else the error icon
};

// The LAN dialog IDD_LANCFG without its window.
class LanDialog {
 public:
  // Runs the dump script and reads its dump; false when the script could not
  // be started ("Error %ld - Unable to get net settings.", captioned with its
  // command line) or the dump could not be read ("Unable to read file.",
  // captioned with the dump's path, warning icon): Failure() holds the box,
  // and the dialog is not to be shown.
  bool Load();
  // Takes a table (tests, or a dump read elsewhere).
  void Load(const NET_CFG (&table)[kMaxNetCfg]);
  // The valid records' names, in dump order.
  std::vector<std::string> Names() const;
  int Selected() const { return selected_; }
  // Shows a record: the twelve boxes are cleared first.
  void Select(int index);
  bool dhcp = false;
  std::string ip[4], mask[4], gateway[4];
  // OK: "" when the dialog may end (Port written, the script started when the
  // record changed), else the error text ("IP Address Invalid"...), and
  // nothing is written or run. *ran (may be null) tells whether the script
  // was started, *args what it got.
  // When the script could not be started, Ok still returns "" (the dialog
  // ends) and Failure() holds the box "Error %ld - Unable to set net
  // settings." captioned with the command line.
  std::string Ok(bool* ran = nullptr, std::vector<std::string>* args = nullptr);
  const std::optional<LanMessage>& Failure() const { return failure_; }

 private:
  std::optional<LanMessage> failure_;
  NET_CFG cfg_[kMaxNetCfg];
  std::vector<int> valid_;  // indexes of the valid records
  int selected_ = -1;       // index into valid_
};

// Writes the version list; false when it cannot be written.
bool OVINVersionInfoToFile(const std::string& listFile, int maxCount);
// The version list's text for the given paths (what OVINVersionInfoToFile
// writes), with versions read through GetAppVersion.
std::string VersionListText(const std::vector<std::string>& paths);
// Writes the list and opens it with the editor.
void ShowVersionInfo();

}  // namespace opspanel
