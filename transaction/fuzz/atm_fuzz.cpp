// Fuzzes the ATM message formats. Sixteen configuration units are set up
// once: units 0..7 read EBCDIC (their monitor device entries say so), 8..15
// ASCII, each with its own camera field, receipt line and position
// (negative and huge positions included).
// Input: byte 0 the type (2 Link Converter, 3 InterBold, 4 NCR 911, by value
// mod 3), byte 1 the configuration unit (mod 16), byte 2 the recorder unit
// (mod 41), the rest the message. Invariants: the result is 0 or 1 and the
// fallback counters stay in 10000..19999.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/profile.h"
#include "platform/text.h"
#include "transaction/atmcfg.h"
#include "transaction/fuzz/fuzz_check.h"
#include "transaction/fuzz/fuzz_site.h"
#include "transaction/nettrans.h"

namespace {

using fuzzsite::Check;

void Prepare() {
  fuzzsite::Prepare({});
  const int lines[8] = {1, 2, 3, 10, 11, 12, 0, -1};
  const int positions[8] = {0, 5, 25, -3, -100000, 2147483647, 41, 45};
  for (int u = 0; u < 16; ++u) {
    const std::string dev = plat::Format("Device %d ", u + 1);
    WritePrivateProfileString("TCPIP", (dev + "Type").c_str(), "5", "REDURE.INI");
    WritePrivateProfileString("TCPIP", (dev + "MAC Address").c_str(),
                              plat::Format("02:00:00:00:00:%02X", u).c_str(), "REDURE.INI");
    WritePrivateProfileString("TCPIP", (dev + "Use EBCDIC").c_str(), u < 8 ? "1" : "0",
                              "REDURE.INI");
    const std::string unit = plat::Format("Unit %d ", u);
    WritePrivateProfileString("ATM Config", (unit + "Camera Field").c_str(),
                              u % 4 == 0 ? "1" : "0", "REDURE.INI");
    WritePrivateProfileString("ATM Config", (unit + "Transaction Line").c_str(),
                              std::to_string(lines[u % 8]).c_str(), "REDURE.INI");
    WritePrivateProfileString("ATM Config", (unit + "Transaction Pos").c_str(),
                              std::to_string(positions[(u / 2) % 8]).c_str(), "REDURE.INI");
  }
  LoadNetDevices();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = (Prepare(), true);
  (void)prepared;
  if (size < 3) return 0;
  const int type = 2 + data[0] % 3;
  const int n = data[1] % 16;
  const int unit = data[2] % 41;
  const std::span<const uint8_t> msg(data + 3, size - 3);
  int result = 0;
  switch (type) {
    case 2: result = ProcessNetAtmLinkCnvtMsg(n, unit, msg); break;
    case 3: result = ProcessNetAtmDBoldMsg(n, unit, msg); break;
    default: result = ProcessNetAtm911Msg(n, unit, msg); break;
  }
  Check(result == 0 || result == 1);
  Check(AtmTrxCounter911() >= 10000 && AtmTrxCounter911() <= 19999);
  Check(AtmTrxCounterBold() >= 10000 && AtmTrxCounterBold() <= 19999);
  // The cursor steps on their own.
  NetCursor c = MakeNetCursor(msg);
  uint8_t last = 0;
  while (NextFS(c, last)) Check(c.next <= c.end);
  Check(GetNetCh(c) == 0 && c.AtEnd());
  return 0;
}
