// Pictures of windows for the tests of the windowed programs, written as PNG
// files into <build>/screenshots/.
#pragma once

#include <string>

class QMainWindow;
class QPixmap;
class QWidget;

namespace testsupport {

// The folder the pictures go to (created when missing).
std::string ScreenshotFolder();
// A picture made by the test (a window with its dialog drawn over it, a
// camera's frame) saved as `name`; false when it could not be saved (as for
// a null picture).
bool SavePicture(const QPixmap& picture, const std::string& name);
// A picture of the widget as QWidget::grab draws it; false when it could not
// be saved.
bool SaveScreenshot(QWidget& w, const std::string& name);
// A picture of the window with the top-level menu at `index` dropped down
// (and, when submenu >= 0, that entry's submenu opened beside it).
bool SaveMenuScreenshot(QMainWindow& w, int index, const std::string& name, int submenu = -1);

}  // namespace testsupport
