/*
 * Reads, formats and changes the address settings by way of a text file and two external commands.
 * BuildNetCfgFile has the file written, GetNetCfgStr parses it into the link text, and
 * SetNetCfgStr checks a link text and hands it to SetNetCfg, which takes the interface name from
 * the same file. Those first three hold one lock for their file and command work; the functions
 * they call take no lock, since the mutex is not recursive.
 */
#include "runtime/networkconfig.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/text.h"

namespace {

constexpr size_t kLineMax = 131;
constexpr size_t kInterfaceMax = 79;
constexpr size_t kDhcpMax = 3;
constexpr size_t kAddressMax = 15;
constexpr uint32_t kGetWaitMs = 5000;

struct NetState {
  std::mutex mu;  // one L operation at a time
  std::atomic<int> tries{10};
  std::atomic<uint32_t> intervalMs{500};
};

NetState& N() {
  static NetState n;
  return n;
}

// The file's text, tried several times: the Get command may still be about
// to write it.
std::optional<std::string> ReadSettingsFile(std::string_view file) {
  const std::string path = plat::ToHostPath(file);
  const int tries = N().tries.load();
  const uint32_t interval = N().intervalMs.load();
  // The first try is immediate and the wait comes before each later one, so 10 tries at 500 ms
  // sleep at most 9 x 500 = 4500 ms. A caller holding the lock keeps it all that time.
  for (int i = 0; i < tries; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    if (path.empty() || !plat::IsRegularFile(path)) continue;
    if (auto text = plat::ReadWholeFile(path)) return text;
  }
  return std::nullopt;
}

// The value after a label: blanks skipped, cut at max characters.
std::string ValueAfter(std::string_view line, size_t labelEnd, size_t max) {
  std::string_view v = line.substr(labelEnd);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  return std::string(v.substr(0, max));
}

// The label may stand anywhere in the line. Without it *out stays untouched, which lets an earlier
// line's value survive; a later match overwrites it.
bool TakeLabel(std::string_view line, std::string_view label, size_t max, std::string* out) {
  const size_t at = line.find(label);
  if (at == std::string_view::npos) return false;
  *out = ValueAfter(line, at + label.size(), max);
  return true;
}

// Letters, digits and dots only, at most 15 characters.
bool PlainAddressField(std::string_view f) {
  if (f.size() > kAddressMax) return false;
  for (char c : f) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

// Dotted IPv4 ("10.0.0.1"): four numbers 0..255 of one to three digits.
bool DottedIPv4(std::string_view f, uint32_t* value) {
  uint32_t v = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t digits = 0;
    uint32_t n = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9' && digits < 4) {
      n = n * 10 + static_cast<uint32_t>(f[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || n > 255) return false;
    v = (v << 8) | n;
    ++parts;
    if (parts < 4) {
      if (i >= f.size() || f[i] != '.') return false;
      ++i;
    }
  }
  if (i != f.size()) return false;
  *value = v;
  return true;
}

bool ContiguousMask(uint32_t m) {
  const uint32_t inverted = ~m;
  return (inverted & (inverted + 1)) == 0;
}

// The program and leading arguments of a command of host.ini.
std::vector<std::string> CommandOf(const char* key, const char* def) {
  std::vector<std::string> words =
      plat::SplitCommandLine(plat::GetHostSetting("Network", key, def));
  // The result has at least one word, so callers may take front() as the program. The default goes
  // in whole, not split.
  if (words.empty() || words[0].empty()) words = {def};
  return words;
}

}  // namespace

bool getTextLine(NetTextReader& reader, std::string* line) {
  line->clear();
  if (reader.pos >= reader.data.size()) return false;
  while (reader.pos < reader.data.size()) {
    const char c = reader.data[reader.pos++];
    if (c == '\r' || c == '\n') {
      // CR LF is one line end.
      if (c == '\r' && reader.pos < reader.data.size() && reader.data[reader.pos] == '\n')
        ++reader.pos;
      return true;
    }
    // Characters past the limit are consumed but dropped, so the tail of a long line is not taken
    // for a line of its own.
    if (line->size() < kLineMax) line->push_back(c);
  }
  return true;
}

void ParseNetCfgText(std::string_view text, NET_CFG* cfg, std::string* interfaceName) {
  *cfg = NET_CFG{};
  if (interfaceName) interfaceName->clear();
  NetTextReader r{text};
  std::string line;
  std::string iface;
  while (getTextLine(r, &line)) {
    // An empty line is not the end of the text; only a false from getTextLine is.
    if (line.empty()) continue;
    TakeLabel(line, "Configuration for interface", kInterfaceMax, &iface);
    TakeLabel(line, "DHCP enabled:", kDhcpMax, &cfg->dhcp);
    TakeLabel(line, "IP Address:", kAddressMax, &cfg->ip);
    TakeLabel(line, "SubnetMask:", kAddressMax, &cfg->subnet);
    TakeLabel(line, "Default Gateway:", kAddressMax, &cfg->gateway);
  }
  if (interfaceName) *interfaceName = iface;
}

bool GetNetParams(std::string_view file, NET_CFG* cfg) {
  *cfg = NET_CFG{};
  const auto text = ReadSettingsFile(file);
  if (!text) return false;
  ParseNetCfgText(*text, cfg, nullptr);
  return true;
}

// One place of size is kept for a terminator, as with a C buffer: size 80 allows 79 characters,
// and size 0 gives an empty name.
bool GetNetInterfaceName(std::string_view file, std::string* name, size_t size) {
  const auto text = ReadSettingsFile(file);
  if (!text) return false;
  NET_CFG cfg;
  std::string iface;
  ParseNetCfgText(*text, &cfg, &iface);
  if (iface.empty()) return false;
  *name = iface.substr(0, size > 0 ? size - 1 : 0);
  return true;
}

bool BuildNetCfgFile() {
  std::lock_guard lk(N().mu);
  const std::string path = plat::ToHostPath(kNetCfgFile);
  // The old file goes first; otherwise a command that writes nothing would leave earlier settings
  // to be read as current ones.
  if (!path.empty()) plat::RemoveFile(path);
  std::vector<std::string> cmd = CommandOf("Get Command", "GetNetCfg.BAT");
  const std::string program = cmd.front();
  cmd.erase(cmd.begin());
  int exitCode = 0;
  const plat::RunResult r = plat::RunProgramAndWait(program, cmd, kGetWaitMs, &exitCode);
  // Only a failed start counts as failure: the exit code is not looked at, and a timeout still
  // returns true.
  if (r == plat::RunResult::kNotStarted) return false;
  // Killed while writing: its file may be half of one.
  if (r == plat::RunResult::kTimedOut && !path.empty()) plat::RemoveFile(path);
  return true;
}

bool GetNetCfgStr(std::string& text) {
  std::lock_guard lk(N().mu);
  NET_CFG cfg;
  if (!GetNetParams(kNetCfgFile, &cfg)) return false;
  // Whatever is not "YES" in some letter case, a missing DHCP line included, is sent as "NO".
  text = plat::Format("%s,%s,%s,%s", plat::EqualNoCase(cfg.dhcp, "YES") ? "YES" : "NO",
                      cfg.ip.c_str(), cfg.subnet.c_str(), cfg.gateway.c_str());
  return true;
}

bool SetNetCfgStr(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size() && fields.size() < 4) {
    while (i < text.size() && text[i] == ',') ++i;
    if (i >= text.size()) break;
    const size_t end = std::min(text.find(',', i), text.size());
    fields.push_back(text.substr(i, end - i));
    i = end;
  }
  if (fields.size() < 4) return false;
  NET_CFG cfg;
  const bool dhcp = plat::EqualNoCase(fields[0], "YES");
  cfg.dhcp = dhcp ? "Yes" : "No";
  // Checked for DHCP as well, so the three address fields must be present and plain even though
  // SetNetCfg then leaves them out.
  for (size_t f = 1; f < 4; ++f)
    if (!PlainAddressField(fields[f])) return false;
  if (!dhcp) {
    uint32_t ip, mask, gw;
    if (!DottedIPv4(fields[1], &ip) || !DottedIPv4(fields[2], &mask) ||
        !DottedIPv4(fields[3], &gw) || !ContiguousMask(mask))
      return false;
  }
  cfg.ip = std::string(fields[1]);
  cfg.subnet = std::string(fields[2]);
  cfg.gateway = std::string(fields[3]);
  std::lock_guard lk(N().mu);
  return SetNetCfg(cfg);
}

// Takes no lock itself, because SetNetCfgStr calls it with the lock held.
bool SetNetCfg(const NET_CFG& cfg) {
  std::string iface;
  if (!GetNetInterfaceName(kNetCfgFile, &iface, kInterfaceMax + 1)) iface = kDefaultInterface;
  // The name stands in the file as a command line would have it: one pair of
  // quotes around it goes.
  if (iface.size() >= 2 && iface.front() == '"' && iface.back() == '"')
    iface = iface.substr(1, iface.size() - 2);
  std::vector<std::string> cmd = CommandOf("Set Command", "SetNetCfg.BAT");
  const std::string program = cmd.front();
  cmd.erase(cmd.begin());
  // The name is one list element, so the blanks in "Local Area Connection" do not split it into
  // several arguments.
  cmd.push_back(iface);
  if (plat::EqualNoCase(cfg.dhcp, "YES")) {
    cmd.push_back("dhcp");
  } else {
    cmd.push_back("static");
    cmd.push_back(cfg.ip);
    cmd.push_back(cfg.subnet);
    cmd.push_back(cfg.gateway);
  }
  return plat::StartProgram(program, cmd) > 0;
}

void SetNetCfgRetriesForTesting(int tries, uint32_t intervalMs) {
  N().tries = tries;
  N().intervalMs = intervalMs;
}
