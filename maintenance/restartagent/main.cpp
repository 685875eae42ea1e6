// RestartAgent: the reboot-and-update service (see agent.h). No arguments;
// run by systemd as "RebootServer.service".
#include <string>
#include <vector>

#include "common/progusage.h"
#include "maintenance/restartagent/agent.h"
#include "platform/termsignal.h"

namespace {
constexpr char kUsage[] =
    "Usage: RestartAgent   (no arguments; systemd runs it as RebootServer.service)\n"
    "The reboot-and-update service: closes the windowed recorder and the kiosk panel,\n"
    "stops the recorder service, installs the signed waiting program updates, runs a\n"
    "signed one-time program and then RESTARTS THE MACHINE. Ask for it with\n"
    "  systemctl start --no-block RebootServer.service\n"
    "With OVIN_POWER_DRYRUN naming a file, the restart and the service requests are\n"
    "written into that file instead. Its log is RebootError.TXT of the program folder.\n";
}  // namespace

int main(int argc, char** argv) {
  if (auto reply = RefuseArguments(std::vector<std::string>(argv + 1, argv + argc), "RestartAgent", kUsage))
    return WriteUsageReply(*reply);
  // SIGTERM ends the run after the step in progress.
  plat::WatchTerminationSignals();
  return agent::StartRebootService();
}
