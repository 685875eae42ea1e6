// ShutDown: restarts or shuts down the PC, forced. "ShutDown Reboot",
// "ShutDown SHUTDOWN", or without a word the reboot dialog.
#include <QApplication>
#include <string>
#include <vector>

#include "maintenance/shutdown/qt/shutdownwindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return shutdowntool::RunShutDown(args);
}
