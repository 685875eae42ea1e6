// OVIN_Service: the recorder service's process entry (`main`).
#include <string>
#include <vector>

#include "common/progusage.h"
#include "service/mainservice.h"
#include "service/ovinservice.h"

namespace {
constexpr char kUsage[] =
    "Usage: OVIN_Service                the recorder service, as systemd runs it\n"
    "                                   (systemctl start BankOVIN)\n"
    "       OVIN_Service --foreground   the same outside systemd; SIGINT or SIGTERM stop it\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Every argument is checked before anything else happens, so a help word in any position, even
  // after --foreground, prints the usage and ends the process with the reply's status; no engine
  // is set and the service host is not entered.
  for (const std::string& a : args) {
    if (IsHelpWord(a)) return WriteUsageReply(UsageReply{0, true, kUsage});
  }
  SetServiceEngine(ServiceEngine{StartOvinService, StopOvinService});
  return ServiceProgramMain(args);
}
