// The reboot dialog IDD_REBOOT and the error box on Qt, for the shutdown tool
// and the kiosk panel (behaviour in ../rebootproc.h).
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <functional>
#include <string_view>

#include "maintenance/rebootui/rebootproc.h"

namespace rebootui {

// Modal, centred on its parent, empty caption. Buttons "reboot",
// "shutdown", "cancel" (object names) end it with 300, 301, 302; Escape and
// the close box with 302.
class RebootDialog : public QDialog {
 public:
  explicit RebootDialog(QWidget* parent = nullptr);
  void reject() override;  // Escape, the close box
};

// The error box (one OK button), not yet shown.
QMessageBox* MakeErrorBox(QWidget* parent, const ErrorBox& box);
// Shows it modally.
void ShowErrorBox(QWidget* parent, const ErrorBox& box);

// The dialog path of RestartNow: shows the dialog, carries out the choice
// (a refused request shows its error box), and calls onCancel for Cancel.
// The reason goes with the request (the program's name). Returns the
// dialog's result.
int RestartNowDialog(QWidget* parent, const std::function<void()>& onCancel,
                     std::string_view reason);

}  // namespace rebootui
