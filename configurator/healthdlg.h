// Monitor System Health: the watchdog's reboot rules, its dirty-bit checks
// and the time of the maintenance reboot.
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum HealthControl {
  kHealthMuxReboot = 182,
  kHealthMaxTimeouts = 173,
  kHealthDirtyHours = 233,
  kHealthSmTime = 232,
  kHealthDebug = 234,
  kHealthOnError = 102,
  kHealthAsNeeded = 105,
  kHealthEveryDay = 106,
  kHealthHour = 110,
  kHealthMin = 111,
  kHealth12 = 267,
  kHealth24 = 268,
  kHealthAm = 269,
  kHealthPm = 270,
  kHealth24Text = 112,
};

// The hour in 12-hour form and whether it is after noon: 0 and 24 are 12 AM.
struct Hour12 {
  int hour;
  bool pm;
};
Hour12 Change24to12(int hour);
// Back to 24-hour form: 12 AM is 0, PM hours below 12 gain 12.
int Change12to24(int hour, bool pm);

std::unique_ptr<Sheet> SystemHealthProc();

}  // namespace cfg
