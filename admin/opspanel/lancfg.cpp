/*
 * Moves network settings between two batch files and a dialog, and separately writes and shows a
 * list of program versions. LanDialog::Load runs the dump script, GetNetParams turns its text into
 * records, and Select spreads one record over the address boxes. Ok reads the boxes back, checks
 * them and starts the apply script only when they differ from the record. selected_ indexes
 * valid_, which in turn indexes cfg_, so a record is reached in two steps. Load has to come before
 * Select or Ok, which otherwise find no valid record to work on.
 */
#include "admin/opspanel/lancfg.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "admin/opspanel/opspanel.h"
#include "maintenance/rebootui/rebootproc.h"
#include "common/appversion.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/text.h"

namespace opspanel {

namespace {

constexpr size_t kNameMax = 119;
constexpr size_t kDhcpMax = 3;
constexpr size_t kAddrMax = 15;
// The dump script gets 1 s and 299 looks of 100 ms, as long as it ever had.
constexpr uint32_t kDumpWaitMs = 1000 + 299 * 100;

// The text after a phrase, leading blanks skipped, cut to max.
bool After(std::string_view line, std::string_view phrase, size_t max, std::string* out) {
  // The phrase may stand anywhere in the line, and one with nothing after it still counts as
  // found, with an empty value.
  const size_t at = line.find(phrase);
  if (at == std::string_view::npos) return false;
  std::string_view rest = line.substr(at + phrase.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  *out = plat::Truncate(rest, max);
  return true;
}

// A dotted IPv4 address as a number; nullopt when it is not one.
std::optional<uint32_t> ParseIPv4(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t part = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) {
      part = part * 10 + static_cast<uint32_t>(s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || part > 255) return std::nullopt;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return value;
}

bool IsContiguousMask(uint32_t m) { return m != 0 && ((~m + 1) & ~m) == 0; }

std::string BatchFile(const char* name) {
  const std::string d = GetBatchFullPath();
  // An empty result means the folder was refused; callers must test for it before they start
  // anything.
  if (d.empty()) return {};
  return d + (d.back() == '\\' ? "" : "\\") + name;
}

std::string PanelSetting(const char* section, const char* key, const char* def) {
  return GetPrivateProfileString(section, key, def, kIniName);
}

// The box of a batch file that could not be started: the shutdown tool's
// error box, captioned with the command line.
LanMessage NotStarted(const std::string& commandLine, const char* text, int err) {
  const rebootui::ErrorBox box =
      rebootui::ErrorHandler(commandLine, text, err == ENOENT ? 2 : err);
  return LanMessage{box.text, box.caption, false};
}

// A batch file's command line as the box caption shows it.
std::string CommandLine(const std::string& batch, const std::vector<std::string>& args) {
  std::string line = batch;
  for (const std::string& a : args) line += " " + a;
  return line;
}

}  // namespace

bool GetNetParams(const std::string& hostPath, NET_CFG (&table)[kMaxNetCfg]) {
  for (NET_CFG& c : table) c = NET_CFG{};
  const std::optional<std::string> text = plat::ReadWholeFile(hostPath);
  if (!text) return false;
  int k = -1;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find_first_of("\r\n", start);
    // A CR LF pair gives an empty line between its two characters, which is skipped below.
    if (end == std::string::npos) end = text->size();
    const std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    std::string value;
    if (After(line, "Configuration for interface", kNameMax, &value)) {
      if (k + 1 >= kMaxNetCfg) return true;  // a seventh record ends the reading
      ++k;
      table[k].name = value;
      table[k].bValid = true;
    }
    // Values ahead of the first header land in record 0, which stays invalid until a header
    // arrives.
    NET_CFG& r = table[k < 0 ? 0 : k];
    if (After(line, "DHCP enabled:", kDhcpMax, &value)) r.dhcp = value;
    if (After(line, "IP Address:", kAddrMax, &value)) r.ip = value;
    if (After(line, "SubnetMask:", kAddrMax, &value)) r.subnet = value;
    if (After(line, "Default Gateway:", kAddrMax, &value)) r.gateway = value;
  }
  return true;
}

std::string GetBatchFullPath() {
  std::string d = PanelSetting("Files", "Batch Path", "\\OpsPanel");
  if (plat::EqualNoCase(d, "default")) return ".";
  if (d.find(':') == std::string::npos && !d.empty() && (d[0] == '\\' || d[0] == '/')) {
    // The drive of the current folder (C when it lies on none).
    const std::string here = plat::ToWindowsPath(plat::ToHostPath(".")).value_or("C:");
    // Only the drive letter and colon are taken: "\OpsPanel" with a current folder on D: becomes
    // "D:\OpsPanel".
    d = here.substr(0, 2) + d;
  }
  return plat::IsSitePath(d) ? d : std::string();
}

// Parts are packed to the left: "10..0.1" puts 10, 0 and 1 into the first three boxes and leaves
// the fourth alone.
void SetDlgIpAddr(std::string (&boxes)[4], std::string_view dotted) {
  int n = 0;
  size_t start = 0;
  while (start <= dotted.size() && n < 4) {
    size_t end = dotted.find('.', start);
    if (end == std::string_view::npos) end = dotted.size();
    if (end > start) boxes[n++] = std::string(dotted.substr(start, end - start));
    start = end + 1;
  }
}

bool GetDlgIpAddr(const std::string (&boxes)[4], std::string* dotted) {
  unsigned v[4] = {0, 0, 0, 0};
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    const std::string b = plat::Truncate(boxes[i], 3);
    if (!b.empty()) any = true;
    v[i] = static_cast<unsigned>(std::strtoul(b.c_str(), nullptr, 10));
    if (v[i] >= 256) {
      dotted->clear();
      return false;
    }
  }
  *dotted = plat::Format("%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return any;
}

std::string InterfaceName(std::string_view dumpName) {
  std::string_view n = plat::TrimBlanks(dumpName);
  if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
  return std::string(n);
}

// A leading '-' is refused because a command could read such a name as an option.
bool IsAcceptableInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':' || c == '@';
    if (!ok) return false;
  }
  return name != "." && name != "..";
}

bool LanDialog::Load() {
  NET_CFG table[kMaxNetCfg];
  // Loading the blank table first drops earlier records and the old failure, so a failed run
  // leaves no interface selected.
  Load(table);
  const std::string get = BatchFile("GetNetCfg.BAT");
  if (get.empty()) {
    // The setting names no place below the site root: nothing is run.
    failure_ = NotStarted(PanelSetting("Files", "Batch Path", "\\OpsPanel") + "\\GetNetCfg.BAT",
                          "Unable to get net settings.", EACCES);
    return false;
  }
  const std::string folder = GetBatchFullPath();
  const std::string dumpWin = BatchFile("NetCfg.TXT");
  const std::string dump = plat::ToHostPath(dumpWin);
  // The dump of the batch folder, removed first and read only once its
  // script has ended, so no half-written or old dump is ever read.
  plat::RemoveFile(dump);
  int code = 0;
  // Cleared so that a value left by an earlier call is not reported as this start's error.
  errno = 0;
  if (plat::RunProgramAndWait(get, {}, kDumpWaitMs, &code, folder) == plat::RunResult::kNotStarted) {
    failure_ = NotStarted(get, "Unable to get net settings.", errno);
    return false;
  }
  if (!GetNetParams(dump, table)) {
    failure_ = LanMessage{"Unable to read file.", dumpWin, true};
    return false;
  }
  Load(table);
  return true;
}

// The stored Port is a position among the valid records, not a table index: with records 0 and 2
// valid, Port 1 selects record 2. A Port out of range falls back to the first.
void LanDialog::Load(const NET_CFG (&table)[kMaxNetCfg]) {
  failure_.reset();
  valid_.clear();
  for (int i = 0; i < kMaxNetCfg; ++i) {
    cfg_[i] = table[i];
    if (cfg_[i].bValid) valid_.push_back(i);
  }
  const int port = GetPrivateProfileInt("IP Port", "Port", 0, kIniName);
  Select(port >= 0 && port < static_cast<int>(valid_.size()) ? port : 0);
}

std::vector<std::string> LanDialog::Names() const {
  std::vector<std::string> names;
  for (int i : valid_) names.push_back(InterfaceName(cfg_[i].name));
  return names;
}

void LanDialog::Select(int index) {
  // SetDlgIpAddr leaves boxes without a part untouched, so the previous record's digits would
  // remain without this.
  for (int i = 0; i < 4; ++i) ip[i].clear(), mask[i].clear(), gateway[i].clear();
  dhcp = false;
  if (index < 0 || index >= static_cast<int>(valid_.size())) {
    selected_ = -1;
    return;
  }
  selected_ = index;
  const NET_CFG& r = cfg_[valid_[static_cast<size_t>(index)]];
  dhcp = plat::EqualNoCase(r.dhcp, "Yes");
  SetDlgIpAddr(ip, r.ip);
  SetDlgIpAddr(mask, r.subnet);
  SetDlgIpAddr(gateway, r.gateway);
}

// The checks come before the first write, so an error text means that neither the INI file nor the
// network was touched. With DHCP chosen the address boxes are not checked.
std::string LanDialog::Ok(bool* ran, std::vector<std::string>* args) {
  if (ran != nullptr) *ran = false;
  if (selected_ < 0) return {};  // no interface: nothing to do
  const NET_CFG& r = cfg_[valid_[static_cast<size_t>(selected_)]];
  const std::string name = InterfaceName(r.name);
  if (!IsAcceptableInterfaceName(name)) return "Interface Name Invalid";
  std::string ipText, maskText, gwText;
  const bool haveIp = GetDlgIpAddr(ip, &ipText);
  const bool haveMask = GetDlgIpAddr(mask, &maskText);
  const bool haveGw = GetDlgIpAddr(gateway, &gwText);
  if (!dhcp) {
    const std::optional<uint32_t> a = haveIp ? ParseIPv4(ipText) : std::nullopt;
    const std::optional<uint32_t> m = haveMask ? ParseIPv4(maskText) : std::nullopt;
    if (!m || !IsContiguousMask(*m) || *m == 0xFFFFFFFFu) return "Subnet Mask Invalid";
    if (!a || *a == 0 || *a == 0xFFFFFFFFu || (*a | ~*m) == *a || (*a & ~*m) == 0) {
      return "IP Address Invalid";
    }
    if (!haveGw && gwText.empty()) return "Gateway Invalid";  // a part of 256 or more
    // Four blank boxes skip this check and are passed on as "none" below.
    if (haveGw) {
      const std::optional<uint32_t> g = ParseIPv4(gwText);
      // The gateway must differ from the address, share its network part and not be the broadcast
      // address.
      if (!g || *g == *a || (*g & *m) != (*a & *m) || (*g | ~*m) == *g) return "Gateway Invalid";
    }
  }
  // The choice of interface is kept even when its settings are unchanged and no script starts.
  WritePrivateProfileString("IP Port", "Port", std::to_string(selected_).c_str(), kIniName);

  const bool wasDhcp = plat::EqualNoCase(r.dhcp, "Yes");
  std::vector<std::string> words{name};
  if (dhcp) {
    if (wasDhcp) return {};
    words.push_back("dhcp");
  } else {
    const std::string gwWord = haveGw ? gwText : "none";
    // An empty gateway in the record is named the same way as blank boxes, so the two compare as
    // equal.
    const std::string oldGw = r.gateway.empty() ? "none" : r.gateway;
    if (!wasDhcp && ipText == r.ip && maskText == r.subnet && gwWord == oldGw) return {};
    words.insert(words.end(), {"static", ipText, maskText, gwWord});
  }
  const std::string set = BatchFile("SetNetCfg.BAT");
  failure_.reset();
  errno = 0;
  if (set.empty() || plat::StartProgram(set, words, GetBatchFullPath()) < 0) {
    // With no batch path no start was tried and errno says nothing, hence the fixed code.
    const int err = set.empty() ? EACCES : errno;
    failure_ = NotStarted(CommandLine(set.empty() ? "SetNetCfg.BAT" : set, words),
                          "Unable to set net settings.", err);
    return {};
  }
  if (ran != nullptr) *ran = true;
  if (args != nullptr) *args = words;
  return {};
}

// ---------------------------------------------------------------------------
// The version list

std::string VersionListText(const std::vector<std::string>& paths) {
  size_t longest = 0;
  for (const std::string& p : paths) longest = std::max(longest, p.size());
  // The column is the next tab stop beyond the longest path, so each path gets at least one tab.
  // With a longest path of 13 the width is 16: that path gets one tab, a path of 5 gets two.
  const size_t width = (longest / 8 + 1) * 8;
  std::string out;
  for (const std::string& p : paths) {
    out += p;
    for (size_t col = p.size() / 8 * 8; col < width; col += 8) out += '\t';
    _VersionInfo v;
    uint32_t err = 0;
    if (!GetAppVersion(p, &v, &err)) {
      out += err == kErrorNoVersion ? "Not Installed\r\n" : "Version: Unknown\r\n";
      continue;
    }
    // A revision of 0 is left out: 3, 5, 0 gives "Version: 3.05", while 3, 5, 7 gives "Version:
    // 3.05.07".
    out += v.RevisionNumber != 0
               ? plat::Format("Version: %d.%02d.%02d", v.MajorVersion, v.MinorVersion,
                              v.RevisionNumber)
               : plat::Format("Version: %d.%02d", v.MajorVersion, v.MinorVersion);
    out += v.BuildNumber == 100 ? "Test Build\r\n" : v.BuildNumber == 200 ? "Debug Build\r\n"
                                                                            : "\r\n";
  }
  return out;
}

bool OVINVersionInfoToFile(const std::string& listFile, int maxCount) {
  const int n = GetPrivateProfileInt("General", "Number of Apps", 0, "OvinFileList.INI");
  std::vector<std::string> paths;
  // Blank entries are passed over and do not count towards maxCount.
  for (int i = 1; i <= n && static_cast<int>(paths.size()) < maxCount; ++i) {
    const std::string p = plat::Truncate(
        GetPrivateProfileString("Files", plat::Format("File%d", i), "", "OvinFileList.INI"), 79);
    if (!p.empty()) paths.push_back(p);
  }
  return plat::WriteFileAtomic(plat::ToHostPath(listFile), VersionListText(paths));
}

void ShowVersionInfo() {
  const int max = GetPrivateProfileInt("Files", "Number Apps Version", 11, kIniName);
  if (!OVINVersionInfoToFile("ListOfVersion.TXT", max)) return;
  std::vector<std::string> editor =
      plat::SplitCommandLine(PanelSetting("Files", "Editor", "xdg-open"));
  if (editor.empty()) return;
  // The setting is a command line: its first word is the program, further words stay as arguments,
  // and the list's path goes last.
  const std::string program = editor.front();
  editor.erase(editor.begin());
  editor.push_back(plat::ToHostPath("ListOfVersion.TXT"));
  StartSiteProgram(program, editor);
}

}  // namespace opspanel
