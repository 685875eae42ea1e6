/*
 * Turns INI settings, the network monitor's device table and the modem counters into plain values
 * that a dialog can show, and carries the operator's changes back. No state is kept between calls:
 * the caller holds the device number and passes it in again for Next, Previous, showing and
 * saving. That number runs from 1 to 16 in the INI keys and is lowered by one for the monitor's
 * own getters. A MAC address is stored only after its six boxes have passed the checks, or when
 * all six are empty.
 */
#include "app/statusdialogs.h"

#include <algorithm>
#include <cstdio>

#include "app/bankovin_nt.h"
#include "common/mainini.h"
#include "common/version.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "remotelink/tapimain.h"
#include "transaction/nettrans.h"

namespace {

constexpr size_t kMacBoxMax = 3;
constexpr size_t kAdapterTextMax = 79;

std::string Cut(const std::string& s, size_t n) { return plat::Truncate(s, n); }

}  // namespace

bool TcpipEventsEnabled() { return GetPrivateProfileInt("Transaction", "TCPIP Events", 0, kIni) != 0; }

std::array<int, 4> SplitAddress(const std::string& address) {
  std::array<int, 4> parts{255, 255, 255, 255};
  int v[4] = {0, 0, 0, 0};
  const int n = std::sscanf(address.c_str(), "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
  // sscanf gives the number of fields it read, or a negative value for an empty string, so only
  // fields really read replace the 255s. "10.0.300" gives n = 3 and the parts 10, 0, 44, 255, as
  // 300 & 0xFF is 44.
  for (int k = 0; k < n && k < 4; ++k) parts[static_cast<size_t>(k)] = v[k] & 0xFF;
  return parts;
}

std::array<std::string, 6> SplitMac(const std::string& mac) {
  std::array<std::string, 6> parts;
  size_t at = 0;
  // A colon at the very end leaves at equal to the size, where substr still gives an empty part.
  // Text after a sixth colon is dropped.
  for (size_t k = 0; k < 6 && at <= mac.size(); ++k) {
    const size_t colon = mac.find(':', at);
    parts[k] = mac.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  return parts;
}

TcpipDeviceView ShowTcpipChStatus(int n) {
  TcpipDeviceView v;
  // Clamped before use, so that d - 1 stays within 0..15 for the monitor's getters.
  v.device = std::clamp(n, 1, kTcpipDevices);
  const int d = v.device;
  v.type = GetPrivateProfileInt("TCPIP", plat::Format("Device %d Type", d), 0, kIni);
  v.ip = SplitAddress(GetTcpipMonDevAddress(d - 1));
  v.port = GetPrivateProfileInt("TCPIP", plat::Format("Device %d Port", d), d, kIni);
  v.mac = SplitMac(GetTcpipMonDevMacAddress(d - 1));
  v.events = GetTcpipMonDevEvents(d - 1);
  return v;
}

int NextTcpipDevice(int n) { return std::clamp(n + 1, 1, kTcpipDevices); }
int PreviousTcpipDevice(int n) { return std::clamp(n - 1, 1, kTcpipDevices); }

MacResult UpdateMacAddr(int n, const std::array<std::string, 6>& boxes) {
  const int d = std::clamp(n, 1, kTcpipDevices);
  const std::string key = plat::Format("Device %d MAC Address", d);
  std::array<std::string, 6> b;
  int empty = 0;
  for (size_t k = 0; k < 6; ++k) {
    // Three characters rather than two let a value such as "123" through to the range check, where
    // it reads as 291 and is refused.
    b[k] = Cut(boxes[k], kMacBoxMax);
    empty += b[k].empty() ? 1 : 0;
  }
  // Six empty boxes mean "no address": the key is written empty and that counts as success. A mix
  // of empty and filled boxes is refused below.
  if (empty == 6) {
    WritePrivateProfileString("TCPIP", key.c_str(), "", kIni);
    return MacResult::kWritten;
  }
  if (empty > 0) return MacResult::kEntriesInvalid;
  // Joined with every part at least two wide, read back as six hexadecimal
  // numbers: characters after the digits end the reading in any box but the
  // last, where they are ignored.
  const std::string joined = plat::Format("%2s:%2s:%2s:%2s:%2s:%2s", b[0].c_str(), b[1].c_str(),
                                          b[2].c_str(), b[3].c_str(), b[4].c_str(), b[5].c_str());
  unsigned v[6] = {0, 0, 0, 0, 0, 0};
  const int got = std::sscanf(joined.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  // The count tells how far the reading came: "1G" in the third box stops it at the G with got =
  // 3. The blank that pads a one-digit box does no harm, since %x skips leading blanks.
  if (got < 6) return MacResult::kInvalid;
  bool allZero = true;
  for (unsigned x : v) {
    if (x > 255) return MacResult::kOutOfRange;
    allZero = allZero && x == 0;
  }
  if (allZero) return MacResult::kOutOfRange;
  // Stored in one form whatever was typed: "5" becomes 05 and "a" becomes 0A.
  const std::string text = plat::Format("%02X:%02X:%02X:%02X:%02X:%02X", v[0], v[1], v[2], v[3], v[4], v[5]);
  WritePrivateProfileString("TCPIP", key.c_str(), text.c_str(), kIni);
  return MacResult::kWritten;
}

const char* MacResultText(MacResult r) {
  switch (r) {
    case MacResult::kEntriesInvalid: return "MAC Address Entries Invalid";
    case MacResult::kInvalid: return "MAC Address Invalid";
    case MacResult::kOutOfRange: return "MAC Address Out of Range";
    default: return "";
  }
}

AdapterInfo ReadAdapterInfo() {
  // The number picks the key names: 2 reads "Adapter 2 Name" and "Adapter 2 Desc".
  const int a = GetPrivateProfileInt("Lan Monitoring", "Selected Adapter", 0, kIni);
  AdapterInfo info;
  info.name = Cut(GetPrivateProfileString("Lan Monitoring", plat::Format("Adapter %d Name", a), "None", kIni),
                  kAdapterTextMax);
  info.desc = GetPrivateProfileString("Lan Monitoring", plat::Format("Adapter %d Desc", a), "None", kIni);
  info.filter = GetPrivateProfileString("Lan Monitoring", "Filter String", "", kIni);
  return info;
}

ModemCounts CommDiagCounts(bool reset) {
  _modemstats s;
  GetModemStats(&s, reset);
  return {s.TxPacketGood, s.TxPacketBad, s.RxPacketGood, s.RxPacketBad};
}

// -1 is passed to ask for the state; CommDiagApplyCapture passes 1 or 0 to set it.
bool CommDiagCaptureOn() { return ModemPacketCapture(-1); }

void CommDiagApplyCapture(bool on) { ModemPacketCapture(on ? 1 : 0); }

bool CommDiagResetFile() {
  const std::string path = plat::ToHostPath("IO_Data.TXT");
  if (plat::FileExists(path)) plat::RemoveFile(path);
  // The file is looked for again instead of relying on the removal's result, so a file that was
  // never there is a success and one that stays is a failure.
  return !plat::FileExists(path);
}

std::string AboutText() {
  std::string title;
  GetWindowTitle(title);
  return title + "\n" + kHvxVersionText;
}
