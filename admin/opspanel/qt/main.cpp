// OpsPanel: see admin/opspanel/opspanel.h.
#include <QApplication>

#include "admin/opspanel/qt/panelwindows.h"
#include "platform/window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  PanelWindow window;
  if (!window.RegisterClass()) {
    // A second panel brings the first forward and ends.
    plat::PostWindowMessage(opspanel::kClassName, plat::WM_OVIN_BRINGFORWARD,
                            plat::kBringForwardMaximised, 0);
    return 0;
  }
  window.showMaximized();
  window.Create();
  return app.exec();
}
