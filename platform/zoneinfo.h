// The time zone database of the machine, and the zone the process is in.
//
// The database is the folder of compiled zone files (host.ini [Clock]
// "Zone Folder", default /usr/share/zoneinfo). Each zone file of format
// version 2 or later ends in a rule text in the form of the TZ variable
// ("EST5EDT,M3.2.0,M11.1.0"): the rule that holds after the file's last
// listed change, that is the zone's rules of today.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The zone state of the process at a wall-clock time: whether daylight
// saving time is in force, whether the zone has it at all this year, and the
// abbreviation of the time in force ("EST", "EDT"). known is false when the
// C library could not break the time down.
struct LocalZoneState {
  bool known = false;
  bool hasDaylight = false;
  bool daylight = false;
  std::string abbreviation;
};
LocalZoneState GetLocalZoneState(int64_t epochMs);

struct ZoneRuleEntry {
  std::string name;  // "America/New_York"
  std::string rule;  // the footer rule text
};

// The folder of the zone database.
std::string ZoneFolder();

// Every zone file of the database that ends in a rule text, by name (byte
// order). Links (the old alias names) are not followed, nor are the posix/
// and right/ copies of the database; files that are no zone files are left
// out.
std::vector<ZoneRuleEntry> ListZoneRules();

// The zone names of zone1970.tab in the database, in the file's order; empty
// when there is no such file.
std::vector<std::string> PrimaryZoneNames();

// The name of the zone in force: TZ when it names a zone file of the
// database (":" in front allowed), else the zone that /etc/localtime links
// to; "" when neither names one.
std::string ZoneInForce();

}  // namespace plat
