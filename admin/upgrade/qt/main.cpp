// Upgrade: see admin/upgrade/upgrade.h. The run happens before any window is
// shown; in quiet mode no display is needed at all.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "admin/upgrade/qt/upgradebox.h"
#include "common/progusage.h"

namespace {
// Quiet mode never asks.
class NoPrompter : public upgrade::Prompter {
 public:
  // Satisfies the interface only: in quiet mode MessageBoxPr returns its preset answer before it
  // reaches the prompter, but RunUpgrade still takes a Prompter by reference.
  int Ask(const std::string&, const std::string&, upgrade::Buttons, upgrade::Icon) override {
    return upgrade::IDNONE;
  }
};

constexpr char kUsage[] =
    "Usage: Upgrade [/QESRT]   (started in the package's folder, which holds UPGRADE.CFG)\n"
    "Installs a signed upgrade package: asks, closes the windowed recorder and the kiosk\n"
    "panel, stops the recorder service, runs the package's commands and offers to\n"
    "restart the unit. Switches after the '/': Q quiet (preset answers, the restart\n"
    "included; messages into UPGRADE_LOG.TXT), E delete UPGRADE.CFG at the end, S no\n"
    "service stop, R no restart, T restart directly. With OVIN_POWER_DRYRUN naming a\n"
    "file, the restart and the service requests are written into that file instead.\n";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The usage is given just for a lone help word, before the switches are read, so nothing has
  // been asked or stopped by then.
  if (args.size() == 1 && IsHelpWord(args.front())) return WriteUsageReply(UsageReply{0, true, kUsage});
  upgrade::Switches sw;
  // These switches only decide whether Qt is needed; RunUpgrade parses the same arguments again
  // into its own Run.
  upgrade::GetArg1(args, &sw);
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  auto sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  // Has to come before the QApplication below, whose constructor needs a display platform and ends
  // the process when it finds none.
  if (sw.quiet) {
    NoPrompter none;
    return upgrade::RunUpgrade(args, folder, none, sleep);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(upgrade::kTitle);
  QtPrompter prompter;
  return upgrade::RunUpgrade(args, folder, prompter, sleep);
}
