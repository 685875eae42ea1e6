// BankOVIN_NT: the windowed recorder's process entry (`WinMain`).
#include <QApplication>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/qt/debugwindow.h"
#include "app/qt/mainwindow.h"
#include "platform/window.h"

namespace {

// A first instance that holds the class but is not listening yet is asked
// again this many times, 100 ms apart.
constexpr int kStartingInstanceTries = 20;

// Every step that fails ends the process with exit code 0.
int WinMain(int argc, char** argv, const std::vector<std::string>& args) {
  const std::string argumentText = ArgumentText(args);
  if (ExistingApplication(argumentText)) return 0;

  // InitApplication: the main window class, held for the life of the process.
  plat::WindowClassOwner owner;
  const plat::WindowResult registered = owner.Register(lpszAppName);
  if (registered == plat::WindowResult::kInUse) {
    // Another instance is starting at this moment.
    for (int i = 0; i < kStartingInstanceTries; ++i) {
      if (ExistingApplication(argumentText)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
  if (registered != plat::WindowResult::kOk) return 0;
  // RegisterDebugView: the trace window's class; the camera window class
  // comes with those windows.
  RegisterDebugWindow();

  // Without a display the window is drawn offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  int exitCode = 0;
  {
    // InitInstance: create and show the main window.
    MainWindow window(&owner, args);
    window.show();
    window.FinishCreation();
    exitCode = QApplication::exec();
  }
  owner.Unregister();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return WinMain(argc, argv, args);
}
