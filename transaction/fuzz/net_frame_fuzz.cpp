// Fuzzes the network monitor's frame path (device lookup, MAC learning, the
// frame dump, the filters, the decoders and the trace) over sixteen devices
// of every type with odd settings: negative, huge and overlapping
// locations, EBCDIC and ASCII, every "Process", conditions in both forms,
// IP-only devices that learn their MAC. The trace window is open, network
// tracing and the frame dump are on (the dump file is emptied now and then).
// Input: byte 0 picks the device whose MAC is put at the frame's start (16:
// leave the bytes as they are), byte 1 the bank protocol (mod 11); the rest
// is the frame (at most 1100 bytes). Invariant: no sanitizer report, and a
// device's count never goes down.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "transaction/fuzz/fuzz_check.h"
#include "transaction/fuzz/fuzz_site.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"

namespace {

using fuzzsite::Check;

void Set(const char* file, const std::string& key, const std::string& value) {
  WritePrivateProfileString("TCPIP", key.c_str(), value.c_str(), file);
}

void Prepare() {
  fuzzsite::Prepare({{"Transaction", "Print Events", "1"}});
  plat::MakeDirectories(plat::ToHostPath("C:\\BANKOVIN_NT"));
  plat::SetCurrentDirectory("C:\\BANKOVIN_NT");
  // The Teller Printer layout: odd locations, a hex condition.
  const char* layout = "C:\\BANKOVIN_NT\\BasicTeller.CFG";
  Set(layout, "TCPIP Dest Port", "0,0");
  Set(layout, "Text Loc", "-5");
  Set(layout, "Seq Loc", "2147483647");
  Set(layout, "Seq Len", "11");
  Set(layout, "Teller Loc", "56");
  Set(layout, "Teller Len", "-4");
  Set(layout, "Branch", "-3");
  Set(layout, "Seq Str", "SEQ");
  Set(layout, "Condition 1 String", "!1C0D");
  Set(layout, "Required Number Loc", "60");
  Set(layout, "Min Nbr Digits", "-2");
  Set(layout, "Max Nbr Digits", "900");
  Set(layout, "Min Len", "-1");
  Set(layout, "Use EBCDIC", "1");
  const char* ini = "REDURE.INI";
  const int types[16] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 5, 5, 4, 3, 2, 1};
  for (int d = 0; d < 16; ++d) {
    const std::string k = plat::Format("Device %d ", d + 1);
    Set(ini, k + "Type", std::to_string(types[d]));
    if (d % 3 != 2)
      Set(ini, k + "MAC Address", plat::Format("02:00:00:00:00:%02X", d));
    Set(ini, k + "Address", plat::Format("10.0.0.%d", d));
    Set(ini, k + "Port", std::to_string(d * 3 - 2));  // some outside 1..38
    Set(ini, k + "Cfg Unit", std::to_string(d - 3));
    Set(ini, k + "TCPIP Port", d % 2 ? "0,50" : "");
    Set(ini, k + "Use EBCDIC", d % 4 == 0 ? "1" : "0");
    Set(ini, k + "Condition 1 String", d % 5 == 0 ? "!!AB" : "");
    Set(ini, k + "Condition 2 String", d % 5 == 1 ? "xy" : "");
    Set(ini, k + "Both Conditions", d % 7 == 0 ? "1" : "0");
    Set(ini, k + "Condition 2 Ignore Case", "1");
    Set(ini, k + "Seq Loc", std::to_string(d * 40 - 200));
    Set(ini, k + "Seq Len", std::to_string(d - 2));
    Set(ini, k + "Text Loc", std::to_string(60 + d * 70));
    Set(ini, k + "Teller Loc", std::to_string(d * 9 - 70));
    Set(ini, k + "Branch", std::to_string(d));
  }
  WritePrivateProfileString("ATM Config", "Unit 1 Camera Field", "0", ini);
  WritePrivateProfileString("ATM Config", "Unit 1 Transaction Line", "2", ini);
  WritePrivateProfileString("ATM Config", "Unit 1 Transaction Pos", "-7", ini);
  LoadNetDevices();
  for (_video_port_def_& v : VideoPort) v.Enabled = true;
  PPTrans = 1;
  DispNetTraffic = true;
  CaptureNetTraffic = true;
  DebugViewWindowOpened();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = (Prepare(), true);
  static uint64_t runs = 0;
  (void)prepared;
  if (size < 2 || size > 1102) return 0;
  BankProtocol = data[1] % 11;
  std::vector<uint8_t> frame(data + 2, data + size);
  const int pick = data[0] % 17;
  if (pick < 16 && frame.size() >= 6) {
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(pick)};
    std::copy(mac, mac + 6, frame.begin());
  }
  std::array<int, 16> before{};
  for (int d = 0; d < 16; ++d) before[static_cast<size_t>(d)] = GetTcpipMonDevEvents(d);
  ProcessNetFrame(frame);
  for (int d = 0; d < 16; ++d) Check(GetTcpipMonDevEvents(d) >= before[static_cast<size_t>(d)]);
  // Free the request list and the dump now and then.
  if (++runs % 512 == 0) {
    plat::RemoveFile(plat::ToHostPath("NETCAP.TXT"));
    ResetNetTransForTesting();
  }
  return 0;
}
