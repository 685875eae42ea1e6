// TCPIP Transaction Monitoring: the devices of the recorder's network
// transaction monitor, one at a time ([TCPIP] "Device <n> ..."), and the
// switch that runs the monitor at all ([Transaction] "TCPIP Events").
//
// Devices 1..8, or 1..16 from major version 11. "Next" and "Previous" show
// the neighbouring device afresh from the file (edits of the shown one are
// dropped); "Update" stores the shown device and stays open; OK stores it
// and the switch and closes. A device is stored only whole: every field is
// checked first, and a refused one writes nothing.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "configurator/cfgmodel.h"

namespace cfg {

enum TcpipControl {
  kTcpipFrame = 100,  // the frame's text
  kTcpipEvents = 112,
  kTcpipDevice = 191,
  kTcpipMac1 = 173,
  kTcpipMac2 = 177,
  kTcpipMac3 = 179,
  kTcpipMac4 = 180,
  kTcpipMac5 = 178,
  kTcpipMac6 = 181,
  kTcpipIp1 = 199,
  kTcpipIp2 = 205,
  kTcpipIp3 = 133,
  kTcpipIp4 = 134,
  kTcpipPort = 185,
  kTcpipCfgUnit = 225,
  kTcpipType = 214,
  kTcpipEbcdic = 119,
  kTcpipNetPort = 402,
  kTcpipCond1Group = 106,
  kTcpipCond1 = 239,
  kTcpipCond1NoCase = 114,
  kTcpipCond2Group = 104,
  kTcpipCond2 = 243,
  kTcpipCond2NoCase = 115,
  kTcpipLogic = 246,
  kTcpipBoth = 267,
  kTcpipEither = 268,
  kTcpipTextLoc = 248,
  kTcpipSeqLoc = 249,
  kTcpipTellerLoc = 250,
  kTcpipBranch = 251,
  kTcpipSeqLen = 252,
  kTcpipUpdate = 105,
  kTcpipNext = 101,
  kTcpipPrevious = 103,
};

// The MAC fields in their order from left to right, and the address fields.
inline constexpr std::array<int, 6> kTcpipMacFields = {kTcpipMac1, kTcpipMac2, kTcpipMac3,
                                                       kTcpipMac4, kTcpipMac5, kTcpipMac6};
inline constexpr std::array<int, 4> kTcpipIpFields = {kTcpipIp1, kTcpipIp2, kTcpipIp3, kTcpipIp4};

// The stored MAC text of six typed parts: "" when all are empty, else
// "%02X:%02X:%02X:%02X:%02X:%02X". Each part is 1 to 3 hexadecimal digits
// of at most FF, and not all six may be zero; a refusal carries the message.
struct MacText {
  std::optional<std::string> text;
  const char* refusal = nullptr;
};
MacText MacTextOfParts(const std::array<std::string, 6>& parts);

// What the address fields show for a stored address: the parts split at
// full stops (empty pieces skipped), each modulo 256; a missing part 255.
std::array<int, 4> ShownAddressParts(std::string_view stored);

std::unique_ptr<Sheet> TcpipMonProc();

}  // namespace cfg
