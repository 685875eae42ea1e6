/*
 * Builds a small modal form for a user name and a masked password and hands the typed values over
 * once it is accepted. AskLogin keeps the dialog on its stack, so the fields live for one question
 * only, and on cancel the caller's strings stay untouched.
 */
#include "configurator/qt/logindlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace cfgqt {

LoginDialog::LoginDialog(const QString& site, QWidget* parent) : QDialog(parent) {
  setObjectName("login");
  setWindowTitle("Recorder Login");
  auto* form = new QFormLayout(this);
  form->addRow(new QLabel(tr("Recorder: %1").arg(site), this));
  user_ = new QLineEdit(this);
  user_->setObjectName("user");
  password_ = new QLineEdit(this);
  password_->setObjectName("password");
  password_->setEchoMode(QLineEdit::Password);
  form->addRow("User name", user_);
  form->addRow("Password", password_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

std::string LoginDialog::User() const { return user_->text().toStdString(); }

// The text is copied out before the field is cleared, so a second call gives an empty string.
std::string LoginDialog::TakePassword() {
  std::string p = password_->text().toStdString();
  password_->clear();
  return p;
}

bool AskLogin(const QString& site, std::string& user, std::string& password) {
  LoginDialog dlg(site);
  if (dlg.exec() != QDialog::Accepted) return false;
  user = dlg.User();
  password = dlg.TakePassword();
  return true;
}

}  // namespace cfgqt
