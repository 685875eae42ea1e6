// The schedule sheet ("Surveillance Schedule for All Cameras"): the
// Properties page and one page of 24 hours per weekday.
#pragma once

#include <memory>
#include <string>

#include "configurator/cfgmodel.h"

namespace cfg {

enum SchedControl { kSchedEnabled = 101, kSchedMdWhenOff = 234 };

// Control id of hour h (0..23) on a day page.
int HourToCheckBox(int hour);
// "12:00 - 12:59 AM" .. "11:00 - 11:59 PM".
std::string HourLabel(int hour);

std::unique_ptr<Sheet> DisplaySchedProperties();

}  // namespace cfg
