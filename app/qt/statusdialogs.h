// The operator's modal dialogs on Qt: Monitor TCPIP Port, TCPIP Adapter,
// Comm Diagnostics, About and the skin dialog with its file dialog. Each
// control carries its id as the object name "idc_<id>"; what is shown and
// written comes from app/statusdialogs.h and app/skin.h.
#pragma once

#include <QDialog>

#include <array>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The message boxes of the dialogs (text, caption); a test puts a recorder
// in place of the real boxes. {} restores them.
using DialogBox = std::function<void(const std::string& text, const std::string& caption)>;
void SetDialogBoxForTesting(DialogBox box);
void ShowDialogBox(QWidget* owner, const std::string& text, const std::string& caption);

class TcpipStateDialog : public QDialog {
 public:
  explicit TcpipStateDialog(QWidget* parent = nullptr);
  int Device() const { return device_; }

 private:
  void Show(int n);
  int device_ = 1;
  QLabel* number_ = nullptr;
  QComboBox* type_ = nullptr;
  std::array<QLabel*, 4> ip_{};
  QLabel* port_ = nullptr;
  std::array<QLineEdit*, 6> mac_{};
  QLabel* events_ = nullptr;
};

class AdapterInfoDialog : public QDialog {
 public:
  explicit AdapterInfoDialog(QWidget* parent = nullptr);
};

class CommDiagDialog : public QDialog {
 public:
  explicit CommDiagDialog(QWidget* parent = nullptr);
  void accept() override;

 private:
  void ShowCounts(bool reset);
  std::array<QLabel*, 4> counts_{};
  QCheckBox* capture_ = nullptr;
};

class AboutDialog : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

// `IDD_SKIN` "Custom Skin": OK writes the two settings.
class SkinDialog : public QDialog {
 public:
  explicit SkinDialog(QWidget* parent = nullptr);
  void accept() override;

 private:
  QCheckBox* enabled_ = nullptr;
  QLineEdit* file_ = nullptr;
};

// The open-file dialog "Skin Flename" in the folder, not yet shown.
QDialog* MakeSkinFileDialog(QWidget* parent, const std::string& folder);
// Runs it: the chosen file's path, or nullopt.
std::optional<std::string> RunSkinFileDialog(QWidget* parent, const std::string& folder);
