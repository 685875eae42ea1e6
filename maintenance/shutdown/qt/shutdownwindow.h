// The main window of ShutDown: class and title "ShutDown", grey, no menu.
// Started with a word it acts and ends; without one it shows the reboot
// dialog, and the program ends with Cancel or when the window is closed.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace shutdowntool {

class ShutDownWindow : public QWidget {
 public:
  ShutDownWindow();
};

// The program after QApplication is made: returns the exit code.
int RunShutDown(const std::vector<std::string>& args);

}  // namespace shutdowntool
