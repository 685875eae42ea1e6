/*
 * Builds a masked password box with its buttons and closes with whatever number SysAccOk or
 * SysAccCancel returns, so the verdict on the password is made there and RunPasswordDialog merely
 * hands the number to its caller.
 */
#include "app/qt/passworddlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/bankovin_nt.h"

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle("OVIN System Access Password");
  setObjectName("IDD_ACCPW");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Enter Password", this));
  password_ = new QLineEdit(this);
  password_->setObjectName(QString::number(IDC_ACCPW_PASSWORD));
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(static_cast<int>(kPasswordMax));
  layout->addWidget(password_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("1");
  ok->setDefault(true);
  buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("2");
  QPushButton* help = buttons->addButton(QDialogButtonBox::Help);
  help->setObjectName(QString::number(IDC_ACCPW_HELP));
  help->hide();
  layout->addWidget(buttons);
  // done() takes the place of accept(), so exec() returns SysAccOk's own number instead of a fixed
  // Accepted. The dialog closes whatever that number is; another try needs a new dialog.
  connect(buttons, &QDialogButtonBox::accepted, this,
          [this] { done(SysAccOk(password_->text().toStdString())); });
  connect(buttons, &QDialogButtonBox::rejected, this, [this] { done(SysAccCancel()); });
}

int RunPasswordDialog(QWidget* parent) {
  PasswordDialog dialog(parent);
  return dialog.exec();
}
