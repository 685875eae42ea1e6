// BankOVIN_NT: the windowed recorder's process entry (`WinMain`).
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/qt/debugwindow.h"
#include "app/qt/mainwindow.h"
#include "common/progusage.h"
#include "platform/paths.h"
#include "platform/window.h"

namespace {

// A first instance that holds the class but is not listening yet is asked
// again this many times, 100 ms apart.
constexpr int kStartingInstanceTries = 20;

// Every step that fails ends the process with exit code 0.
int WinMain(int argc, char** argv, const std::vector<std::string>& args) {
  const std::string argumentText = ArgumentText(args);
  if (ExistingApplication(argumentText)) {
    // Nothing shows on this screen: a person at a terminal is told why.
    std::fprintf(stderr, "BankOVIN_NT: the recorder already runs on the site %s; it was asked to come forward\n",
                 plat::SiteRoot().c_str());
    return 0;
  }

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

constexpr char kUsage[] =
    "Usage: BankOVIN_NT [WORD]\n"
    "The windowed recorder. WORD is [Global] \"Auto Start Word\" of REDURE.INI (default\n"
    "KOTA: records at once, minimised) or \"Test Mode Word\" (default VRIN_QUAL: records,\n"
    "the window stays up); without it, or with another word, the entry menu.\n"
    "A second start brings a running recorder forward (maximised: GUI). The site is $OVIN_ROOT\n"
    "(default /var/lib/ovin); start it in its program folder C:\\BankOVIN_NT.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (args.size() == 1 && IsHelpWord(args.front())) return WriteUsageReply(UsageReply{0, true, kUsage});
  return WinMain(argc, argv, args);
}
