// Upgrade: see admin/upgrade/upgrade.h. The run happens before any window is
// shown; in quiet mode no display is needed at all.
#include <QApplication>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "admin/upgrade/qt/upgradebox.h"

namespace {
// Quiet mode never asks.
class NoPrompter : public upgrade::Prompter {
 public:
  int Ask(const std::string&, const std::string&, upgrade::Buttons, upgrade::Icon) override {
    return upgrade::IDNONE;
  }
};
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  upgrade::Switches sw;
  upgrade::GetArg1(args, &sw);
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  auto sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  if (sw.quiet) {
    NoPrompter none;
    return upgrade::RunUpgrade(args, folder, none, sleep);
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(upgrade::kTitle);
  QtPrompter prompter;
  return upgrade::RunUpgrade(args, folder, prompter, sleep);
}
