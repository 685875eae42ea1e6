// The login of a remote session: user name and a masked password.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

namespace cfgqt {

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  explicit LoginDialog(const QString& site, QWidget* parent = nullptr);
  // The typed login; the password field is cleared as it is taken.
  std::string User() const;
  std::string TakePassword();
  QLineEdit* UserField() { return user_; }
  QLineEdit* PasswordField() { return password_; }

 private:
  QLineEdit* user_;
  QLineEdit* password_;
};

// Asks for a login in a modal dialog; false when cancelled.
bool AskLogin(const QString& site, std::string& user, std::string& password);

}  // namespace cfgqt
