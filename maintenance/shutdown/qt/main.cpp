// ShutDown: restarts or shuts down the PC, forced. "ShutDown Reboot",
// "ShutDown SHUTDOWN", or without a word the reboot dialog.
#include <QApplication>
#include <string>
#include <vector>

#include "common/progusage.h"
#include "maintenance/shutdown/qt/shutdownwindow.h"
#include "maintenance/shutdown/shutdownword.h"

namespace {
constexpr char kUsage[] =
    "Usage: ShutDown [REBOOT | SHUTDOWN]\n"
    "  REBOOT     restarts the machine at once, forced\n"
    "  SHUTDOWN   powers it off at once, forced\n"
    "  no word    the reboot dialog\n"
    "With OVIN_POWER_DRYRUN naming a file, the request is written into that file instead.\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Any other word does nothing; the person who typed it is told so.
  if (shutdowntool::CommandOf(args) == shutdowntool::Command::kNothing) {
    UsageReply reply;
    reply.toStdout = IsHelpWord(args.front());
    if (!reply.toStdout) reply.text = "ShutDown: no such word; nothing is done\n";
    reply.text += kUsage;
    return WriteUsageReply(reply);
  }
  QApplication app(argc, argv);
  return shutdowntool::RunShutDown(args);
}
