// MuxBinder: see admin/muxbinder/muxbinder.h.
#include <QApplication>
#include <QTimer>

#include "admin/muxbinder/qt/muxwindows.h"
#include "common/progusage.h"

namespace {
constexpr char kUsage[] =
    "Usage: MuxBinder   (no arguments)\n"
    "The window that assigns the USB multiplexers found on this machine to the two\n"
    "halves of the cameras (REDURE.INI [USB] \"Unit 1 ID\" and \"Unit 2 ID\").\n";
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && IsHelpWord(argv[1])) return WriteUsageReply(UsageReply{0, true, kUsage});
  QApplication app(argc, argv);
  MuxMainWindow window;
  window.showMinimized();
  // The assignment dialog opens first, as a command the window posts itself.
  QTimer::singleShot(0, &window, [&window] { window.Assign(); });
  return app.exec();
}
