/*
 * Puts the reboot dialog and the error box on the screen and leaves the decisions to rebootproc. A
 * button's control id goes through RebootProc to become the dialog's result, and RestartNowDialog
 * turns that result into a power action or the cancel callback.
 */
#include "maintenance/rebootui/qt/rebootdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace rebootui {

namespace {

QPushButton* Button(QDialog* d, const char* text, const char* name, int controlId) {
  auto* b = new QPushButton(QString::fromLatin1(text), d);
  b->setObjectName(QString::fromLatin1(name));
  // Keeps Enter from pressing a button, so a stray key cannot reboot the machine.
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, d, [d, controlId] { d->done(RebootProc(controlId)); });
  return b;
}

}  // namespace

RebootDialog::RebootDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString());
  setModal(true);
  auto* label = new QLabel(QString::fromLatin1(kRebootDialogLabel), this);
  label->setObjectName(QStringLiteral("label"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button(this, "Reboot", "reboot", IDC_REBOOT));
  buttons->addWidget(Button(this, "Shut Down", "shutdown", IDC_SHUTDOWN));
  buttons->addWidget(Button(this, "Cancel", "cancel", IDC_CANCEL));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addLayout(buttons);
  // 406 by 106 is the least size; larger fonts can make the dialog bigger, and the user cannot
  // resize it.
  setFixedSize(sizeHint().expandedTo(QSize(406, 106)));
}

// The base class would end with 0, which is not kCancelResult, so onCancel would not be called.
void RebootDialog::reject() { done(RebootProc(IDC_CANCEL)); }

QMessageBox* MakeErrorBox(QWidget* parent, const ErrorBox& box) {
  auto* m = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(box.caption),
                            QString::fromStdString(box.text), QMessageBox::Ok, parent);
  // The caller owns the box: ShowErrorBox deletes it after exec, and deletion on close would free
  // it twice.
  m->setAttribute(Qt::WA_DeleteOnClose, false);
  return m;
}

void ShowErrorBox(QWidget* parent, const ErrorBox& box) {
  QMessageBox* m = MakeErrorBox(parent, box);
  m->exec();
  delete m;
}

int RestartNowDialog(QWidget* parent, const std::function<void()>& onCancel,
                     std::string_view reason) {
  // This return gives the cancel result without showing the dialog or calling onCancel.
  if (!EnablePrivilege("SeShutdownPrivilege")) return kCancelResult;
  RebootDialog dialog(parent);
  const int result = dialog.exec();
  if (result == kCancelResult) {
    if (onCancel) onCancel();
  } else if (std::optional<ErrorBox> error = DoPowerAction(ActionOfResult(result), reason)) {
    ShowErrorBox(parent, *error);
  }
  DisablePrivilege("SeShutdownPrivilege");
  return result;
}

}  // namespace rebootui
