/*
 * Grabs widgets as pixmaps and saves them as PNG files below the build folder. Both screenshot
 * functions end in SavePicture, which makes the folder on the way. The menu picture is put
 * together by hand from separate grabs of the window, the menu and the submenu.
 */
#include "testsupport/screenshot.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>

namespace testsupport {

std::string ScreenshotFolder() {
  const QString folder = QString(OVIN_BUILD_DIR) + "/screenshots";
  QDir().mkpath(folder);
  return folder.toStdString();
}

bool SavePicture(const QPixmap& picture, const std::string& name) {
  const QString path = QString::fromStdString(ScreenshotFolder() + "/" + name);
  return picture.save(path, "PNG");
}

bool SaveScreenshot(QWidget& w, const std::string& name) { return SavePicture(w.grab(), name); }

bool SaveMenuScreenshot(QMainWindow& w, int index, const std::string& name, int submenu) {
  QAction* top = w.menuBar()->actions().value(index);
  // value() gives null for an index outside the list, so a wrong index ends here.
  if (!top || !top->menu()) return false;
  QMenu* menu = top->menu();
  const QPoint at = w.menuBar()->actionGeometry(top).bottomLeft();
  menu->popup(w.menuBar()->mapToGlobal(at));
  // Lets the popup's pending events run before its geometry is read and it is grabbed.
  QApplication::processEvents();
  QMenu* sub = nullptr;
  QPoint subAt;
  if (submenu >= 0) {
    QAction* entry = menu->actions().value(submenu);
    // An entry without a submenu leaves this null; the menu alone is then drawn and saved.
    sub = entry ? entry->menu() : nullptr;
    if (sub) {
      subAt = menu->actionGeometry(entry).topRight();
      sub->popup(menu->mapToGlobal(subAt));
      QApplication::processEvents();
    }
  }
  const QPixmap menuPicture = menu->grab();
  const QPixmap subPicture = sub ? sub->grab() : QPixmap();
  const QPoint menuAt = w.menuBar()->mapTo(&w, at);
  // Popups are windows of their own and may reach past the window's edge, so the canvas grows to
  // hold them.
  QPixmap picture(std::max(w.width(), menuAt.x() + menuPicture.width() + subPicture.width()),
                  std::max(w.height(), menuAt.y() + std::max(menuPicture.height(), subAt.y() + subPicture.height())));
  // A new pixmap has undefined contents, and the window may not cover all of the enlarged one.
  picture.fill(Qt::white);
  {
    QPainter painter(&picture);
    painter.drawPixmap(0, 0, w.grab());
    painter.drawPixmap(menuAt, menuPicture);
    if (sub) painter.drawPixmap(menuAt + subAt, subPicture);
  }
  // The popups are closed before the picture is saved, so a failed save leaves no menu open.
  if (sub) sub->hide();
  menu->hide();
  return SavePicture(picture, name);
}

}  // namespace testsupport
