// The alarm property sheet ("Alarm Properties"): the system alarms page, the
// alarm input pages, the conditional output relay pages and the single
// output relay page, as the equipment profile offers them.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "configurator/cfgmodel.h"

namespace cfg {

enum SystemAlarmControl {
  kSysWatchdog = 221, kSysExclusive = 182, kSysPowerUp = 223, kSysReboot = 112, kSysVideo = 190,
  kSysMux = 219, kSysDisk = 110, kSysIllum = 115, kSysPhone = 226, kSysPhoneNbr = 174, kSysLan = 114,
  kSysLanLabel = 400, kSysOctet1 = 177, kSysOctet2 = 175, kSysOctet3 = 176, kSysOctet4 = 179,
  kSysARep = 227, kSysReportHours = 233,
};
enum InputAlarmControl {
  kInEnabled = 182, kInClosed = 197, kInOpen = 202, kInLog = 213, kInPhone = 215, kInLan = 219,
  kInDuration = 178, kInPorts = 181,
  kInStateGroup = 501, kInReportGroup = 502,  // group captions
};
enum RelayControl {
  kRelayEnabled = 101, kRelayDisk = 110, kRelayMux = 219, kRelayIllum = 115, kRelayVideo = 190,
  kRelayText = 402,
};
enum SingleRelayControl { kOutEnabled = 182, kOutChannel = 178, kOutText = 402 };

// The tab titles the profile gives the sheet.
std::vector<std::string> AlarmPageTitles();

// "Report LAN Addr" as the four octet fields show it: split at every ".",
// the first four parts each read as a number modulo 256, 255 for a part
// that is missing.
std::array<int, 4> LanAddressOctets(std::string_view stored);

std::unique_ptr<Sheet> DisplayAlarmProperties();

}  // namespace cfg
