// The configurator's main window on Qt: the title and menu bar drawn from
// the shell's model, every menu command dispatched through the command
// table. A dialog of a later build registers its opener here; a command
// whose dialog is not built does nothing.
#pragma once

#include <QMainWindow>
#include <functional>

#include "configurator/ovin_config.h"

class QDialog;

namespace cfgqt {

class ConfigWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit ConfigWindow(QWidget* parent = nullptr);

  cfg::MenuModel& Menu() { return menu_; }
  // Runs a menu command as a click on its item does.
  void OnCommand(int id);
  // Builds the menu bar again from the model.
  void BuildMenuBar();
  // Sets the title from the equipment profile (once, at creation).
  void ShowEqType();

  // Called with the About box before it runs (tests take its picture).
  static void SetDialogObserver(std::function<void(QDialog&)> observer);

 private:
  cfg::MenuModel menu_;
};

// Opens the dialog of a command over the owner.
using DialogOpener = std::function<void(QWidget* owner)>;
void RegisterDialog(cfg::Command command, DialogOpener opener);
bool HasDialog(cfg::Command command);

// The About box.
void ShowAbout(QWidget* owner);

}  // namespace cfgqt
