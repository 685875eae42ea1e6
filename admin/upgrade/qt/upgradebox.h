// The installer's boxes on Qt.
#pragma once

#include <QMessageBox>
#include <memory>

#include "admin/upgrade/upgrade.h"

// The box MessageBoxPr shows for a text, caption, buttons and icon.
std::unique_ptr<QMessageBox> MakeUpgradeBox(const std::string& text, const std::string& caption,
                                            upgrade::Buttons buttons, upgrade::Icon icon);

class QtPrompter : public upgrade::Prompter {
 public:
  int Ask(const std::string& text, const std::string& caption, upgrade::Buttons buttons,
          upgrade::Icon icon) override;
};
