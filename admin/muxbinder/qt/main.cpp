// MuxBinder: see admin/muxbinder/muxbinder.h.
#include <QApplication>
#include <QTimer>

#include "admin/muxbinder/qt/muxwindows.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  MuxMainWindow window;
  window.showMinimized();
  // The assignment dialog opens first, as a command the window posts itself.
  QTimer::singleShot(0, &window, [&window] { window.Assign(); });
  return app.exec();
}
