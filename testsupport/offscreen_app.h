// The one application object of a Qt test program, on the offscreen platform
// (no display needed). Test programs declared with ovin_add_qt_tests link it,
// together with the leak-report hook of qt_leak_hook.cpp.
#pragma once

#include <QApplication>
#include <chrono>
#include <cstdint>

namespace testsupport {

// Sets QT_QPA_PLATFORM=offscreen and makes the program's QApplication on the
// first call; later calls return the same one. Call it (in SetUp) before any
// widget, picture or font is made.
QApplication* OffscreenApp();

// Runs the event loop (20 ms at a time) until pred holds; false when it did
// not within timeoutMs. The bounded wait of testsupport/wait.h for a test
// whose condition needs the GUI thread's events.
template <typename Pred>
bool ProcessEventsUntil(Pred pred, uint32_t timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace testsupport
