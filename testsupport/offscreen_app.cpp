#include "testsupport/offscreen_app.h"

#include <QApplication>
#include <cerrno>
#include <cstdlib>

namespace testsupport {

QApplication* OffscreenApp() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt keeps argc and argv for the life of the application.
    static int argc = 1;
    static char* argv[] = {program_invocation_name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}

}  // namespace testsupport
