// OpsPanel: see admin/opspanel/opspanel.h.
#include <QApplication>

#include "admin/opspanel/qt/panelwindows.h"
#include "common/progusage.h"
#include "platform/window.h"

namespace {
constexpr char kUsage[] =
    "Usage: OpsPanel   (no arguments; the kiosk session starts it)\n"
    "The kiosk shell, full screen. It starts the windowed recorder by itself while\n"
    "OVINOPSPANEL.INI [General] \"XPE Limit\" is not 0. Its Maintenance button takes\n"
    "the access code [General] \"Access\" (maintenance buttons) or \"End Access\"\n"
    "(closes the panel).\n";
}  // namespace

int main(int argc, char** argv) {
  // The help word is answered before QApplication is built, so the usage text also comes out in a
  // session without a display.
  if (argc == 2 && IsHelpWord(argv[1])) return WriteUsageReply(UsageReply{0, true, kUsage});
  QApplication app(argc, argv);
  PanelWindow window;
  if (!window.RegisterClass()) {
    // A second panel brings the first forward and ends.
    plat::PostWindowMessage(opspanel::kClassName, plat::WM_OVIN_BRINGFORWARD,
                            plat::kBringForwardMaximised, 0);
    return 0;
  }
  // The window is shown before Create(), whose wallpaper error box would otherwise open over
  // nothing. Create() only queues the button dialog, which opens once exec() runs the event loop.
  window.showMaximized();
  window.Create();
  return app.exec();
}
