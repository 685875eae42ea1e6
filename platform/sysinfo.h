// Facts about the machine the recorder runs on.
#pragma once

#include <string>

namespace plat {

// The machine's serial number as its firmware reports it (the DMI product
// serial, host.ini [System] "Serial Number File", default
// /sys/class/dmi/id/product_serial): printable ASCII, blanks at the ends
// removed, at most 19 characters; "" when it is unknown or not printable.
std::string MachineSerialNumber();

}  // namespace plat
