// The kiosk panel's windows on Qt: the wallpaper window of class
// "OVIN_OpsPanel", the button dialog IDD_BUTTONS, the access dialog IDD_ACCPW
// and the change-password dialog IDD_NEW_PASSWORD. They draw the model of
// admin/opspanel/opspanel.h and forward every button and timer to it.
#pragma once

#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "admin/opspanel/opspanel.h"
#include "platform/imaging/imaging.h"
#include "platform/window.h"

class QLineEdit;
class QPushButton;
class QSocketNotifier;
class ButtonsDialog;

class AccessDialog : public QDialog {
 public:
  explicit AccessDialog(QWidget* parent = nullptr);
  QLineEdit* Code() const { return code_; }

 private:
  QLineEdit* code_;
};

class NewPasswordDialog : public QDialog {
 public:
  explicit NewPasswordDialog(QWidget* parent = nullptr);
  opspanel::NewPassword Entries() const;
  QLineEdit* Field(int id) const;

 private:
  QLineEdit* fields_[3];
};

class PanelWindow : public QWidget, public opspanel::Host {
 public:
  PanelWindow();
  ~PanelWindow() override;
  opspanel::Panel& Model() { return panel_; }
  // Takes the window class; false when another panel holds it.
  bool RegisterClass();
  // Window creation: the wallpaper, the button dialog, the start timer.
  void Create();
  ButtonsDialog* Buttons() const { return buttons_; }
  // Opens the button dialog modally (message 1025); closes the panel when it
  // ends with a non-zero result.
  void RunButtons();

  // opspanel::Host
  void Message(const std::string& text, const std::string& caption, opspanel::Icon icon) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  std::optional<std::string> AskAccessCode() override;
  std::optional<opspanel::NewPassword> AskNewPassword() override;
  std::optional<std::string> AskUpgradeFile() override;
  void ArmStartTimer(uint32_t ms) override;
  void StartInactivityTimer() override;
  void StopInactivityTimer() override;
  void Sleep(uint32_t ms) override;
  void ButtonsChanged() override;
  void RestartNow() override;
  void LanSettings() override;
  void VersionInfo() override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void LoadWallpaper();
  opspanel::Panel panel_{*this};
  struct_LEAD_Bitmap wallpaper_;
  QTimer startTimer_;
  QTimer inactivityTimer_;
  ButtonsDialog* buttons_ = nullptr;
  plat::WindowClassOwner owner_;
  QSocketNotifier* notifier_ = nullptr;
};

class ButtonsDialog : public QDialog {
 public:
  ButtonsDialog(opspanel::Panel& panel, QWidget* parent);
  void Refresh();
  QPushButton* ButtonOf(int id) const { return buttons_[id - 101]; }

 private:
  opspanel::Panel& panel_;
  QPushButton* buttons_[11];
};
