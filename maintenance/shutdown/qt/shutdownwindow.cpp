/*
 * Shows a plain grey window, then takes one of two paths. A power word is carried out at once and
 * the function returns 0 without an event loop; with no word, the loop starts and the reboot
 * dialog opens over the window. The window is a local of RunShutDown, so it outlives the dialog
 * and its cancel callback.
 */
#include "maintenance/shutdown/qt/shutdownwindow.h"

#include <QApplication>
#include <QPalette>
#include <QTimer>

#include "maintenance/rebootui/qt/rebootdialog.h"
#include "maintenance/shutdown/shutdownword.h"

namespace shutdowntool {

ShutDownWindow::ShutDownWindow() {
  setObjectName(QStringLiteral("ShutDown"));
  setWindowTitle(QStringLiteral("ShutDown"));
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  setPalette(p);
  setAutoFillBackground(true);
  resize(400, 300);
}

int RunShutDown(const std::vector<std::string>& args) {
  ShutDownWindow window;
  window.show();
  const Command command = CommandOf(args);
  if (command != Command::kDialog) {
    if (rebootui::EnablePrivilege("SeShutdownPrivilege")) {
      // kNothing ends up as kNone here, though main answers such words with the usage text before
      // it calls this function.
      const rebootui::PowerAction action = command == Command::kReboot
                                               ? rebootui::PowerAction::kReboot
                                           : command == Command::kPowerOff ? rebootui::PowerAction::kPowerOff
                                                                           : rebootui::PowerAction::kNone;
      if (std::optional<rebootui::ErrorBox> error = rebootui::DoPowerAction(action, "ShutDown"))
        rebootui::ShowErrorBox(&window, *error);
    }
    rebootui::DisablePrivilege("SeShutdownPrivilege");
    return 0;
  }
  // The dialog once the window is up; Cancel ends the program, as does
  // closing the window afterwards.
  QTimer::singleShot(0, &window, [&window] {
    // Runs from inside exec(), so closing the window on Cancel lets the loop end.
    rebootui::RestartNowDialog(&window, [&window] { window.close(); }, "ShutDown");
  });
  QApplication::setQuitOnLastWindowClosed(true);
  return QApplication::exec();
}

}  // namespace shutdowntool
