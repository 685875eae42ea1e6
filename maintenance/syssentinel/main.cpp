// SysSentinel: the watchdog task (see sentinel.h). No arguments.
#include <string>
#include <vector>

#include "common/progusage.h"
#include "maintenance/syssentinel/sentinel.h"

namespace {
constexpr char kUsage[] =
    "Usage: SysSentinel   (no arguments; the recorder starts it at every engine start)\n"
    "The watchdog task: serves the recorder's heartbeat pipe and RESTARTS THE MACHINE\n"
    "when the heartbeats stay away or report trouble for longer than [Global] \"SM Time\"\n"
    "minutes, when a drive stays dirty (ChkDirtyBit.BAT, hourly) and at the daily\n"
    "maintenance time [Status Report] \"PM Hour\":\"PM Min\" when one is due. With\n"
    "OVIN_POWER_DRYRUN naming a file, the restarts are written into that file instead.\n"
    "Its events go into the recorder's error log.\n";
}  // namespace

int main(int argc, char** argv) {
  // The range leaves out the program name, so a plain start hands over an empty list. A reply ends
  // the run here, before any pipe is made or restart considered, and its result is the exit code.
  if (auto reply = RefuseArguments(std::vector<std::string>(argv + 1, argv + argc), "SysSentinel", kUsage))
    return WriteUsageReply(*reply);
  // Holds the process until the watchdog loop ends, then passes on its 0 or 1.
  return sentinel::SysSentinelMain();
}
