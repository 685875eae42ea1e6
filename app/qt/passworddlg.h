// The operator password dialog `IDD_ACCPW` on Qt: draws the masked password
// box and forwards OK and Cancel to SysAccOk and SysAccCancel.
#pragma once

#include <QDialog>

class QLineEdit;

// Control ids of the dialog, kept as the widgets' object names.
constexpr int IDC_ACCPW_PASSWORD = 172;
constexpr int IDC_ACCPW_HELP = 9;

class PasswordDialog : public QDialog {
 public:
  explicit PasswordDialog(QWidget* parent = nullptr);
  QLineEdit* PasswordBox() const { return password_; }

 private:
  QLineEdit* password_ = nullptr;
};

// Runs the dialog modally: its result, 1 when the password was accepted.
int RunPasswordDialog(QWidget* parent);
