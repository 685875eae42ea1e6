/*
 * Turns the installer's toolkit-free questions into modal Qt message boxes, and Qt's answers back
 * into the installer's codes. MakeUpgradeBox only builds the box, so it can be inspected without
 * blocking. QtPrompter::Ask runs it and waits for the user.
 */
#include "admin/upgrade/qt/upgradebox.h"

std::unique_ptr<QMessageBox> MakeUpgradeBox(const std::string& text, const std::string& caption,
                                            upgrade::Buttons buttons, upgrade::Icon icon) {
  auto box = std::make_unique<QMessageBox>();
  box->setWindowTitle(QString::fromStdString(caption));
  box->setText(QString::fromStdString(text));
  box->setIcon(icon == upgrade::Icon::kStop ? QMessageBox::Critical : QMessageBox::NoIcon);
  if (buttons == upgrade::Buttons::kYesNo) {
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
  } else {
    box->setStandardButtons(QMessageBox::Ok);
  }
  return box;
}

int QtPrompter::Ask(const std::string& text, const std::string& caption, upgrade::Buttons buttons,
                    upgrade::Icon icon) {
  std::unique_ptr<QMessageBox> box = MakeUpgradeBox(text, caption, buttons, icon);
  switch (box->exec()) {
    case QMessageBox::Yes: return upgrade::IDYES;
    case QMessageBox::No: return upgrade::IDNO;
    // Covers the OK box; Esc in a Yes/No box arrives as No, which Qt takes as the escape button.
    default: return upgrade::IDOK;
  }
}
