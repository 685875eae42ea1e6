// The one application object of a Qt test program, on the offscreen platform
// (no display needed). Test programs declared with ovin_add_qt_tests link it,
// together with the leak-report hook of qt_leak_hook.cpp.
#pragma once

class QApplication;

namespace testsupport {

// Sets QT_QPA_PLATFORM=offscreen and makes the program's QApplication on the
// first call; later calls return the same one. Call it (in SetUp) before any
// widget, picture or font is made.
QApplication* OffscreenApp();

}  // namespace testsupport
