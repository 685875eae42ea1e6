// What the operator's status dialogs show and change, without a toolkit:
// Monitor TCPIP Port (`IDD_TCPIP_STATE`), TCPIP Adapter (`IDD_ADAPTER_INFO`),
// Comm Diagnostics ("CommDiag") and About ("ABOUT"). They read the network
// monitor's device table and the modem line's counters as they are at that
// moment, without a lock. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The device types in the combo box's order are the network monitor's
// TcpipDeviceText (common/tcpipdevices.h).
constexpr int kTcpipDevices = 16;

// Device n (1..16) as the dialog shows it.
struct TcpipDeviceView {
  int device = 1;                      // 191
  int type = 0;                        // 214: [TCPIP] "Device %d Type"
  std::array<int, 4> ip{};             // 199, 205, 133, 134
  int port = 0;                        // 185: [TCPIP] "Device %d Port" (default n)
  std::array<std::string, 6> mac;      // 173, 177, 179, 180, 178, 181
  int events = 0;                      // 175
};
bool TcpipEventsEnabled();             // 112: [Transaction] "TCPIP Events"
TcpipDeviceView ShowTcpipChStatus(int n);
// Next and Previous, held to 1..16.
int NextTcpipDevice(int n);
int PreviousTcpipDevice(int n);
// The four numbers of "%d.%d.%d.%d", each modulo 256, a missing one 255.
std::array<int, 4> SplitAddress(const std::string& address);
// The six parts of "%02X:...", a missing one empty.
std::array<std::string, 6> SplitMac(const std::string& mac);

// Save MAC for device n: the six boxes (at most 3 characters each).
enum class MacResult { kWritten, kEntriesInvalid, kInvalid, kOutOfRange };
MacResult UpdateMacAddr(int n, const std::array<std::string, 6>& boxes);
// The box text of a failure ("" for kWritten); the caption is "Error".
const char* MacResultText(MacResult r);

// TCPIP Adapter.
struct AdapterInfo {
  std::string name;    // 172
  std::string desc;    // 173
  std::string filter;  // 233
};
AdapterInfo ReadAdapterInfo();

// Comm Diagnostics: the modem packet counters (reset: zeroed first).
struct ModemCounts {
  int32_t txGood = 0, txBad = 0, rxGood = 0, rxBad = 0;  // 191, 196, 199, 205
};
ModemCounts CommDiagCounts(bool reset);
bool CommDiagCaptureOn();               // 212
void CommDiagApplyCapture(bool on);     // OK
// Reset File: the packet trace "IO_Data.TXT" in the current folder deleted
// (the modem line writes it a line at a time, so its next line starts a new
// file). True when there is none afterwards.
bool CommDiagResetFile();

// About: the base title and the version.
std::string AboutText();
