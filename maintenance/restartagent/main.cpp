// RestartAgent: the reboot-and-update service (see agent.h). No arguments;
// run by systemd as "RebootServer.service".
#include "maintenance/restartagent/agent.h"
#include "platform/termsignal.h"

int main() {
  // SIGTERM ends the run after the step in progress.
  plat::WatchTerminationSignals();
  return agent::StartRebootService();
}
