// MuxBinder's windows on Qt: the assignment dialog IDD_MUX_ASSIGN, the about
// box IDD_ABOUT and the main window that becomes the terminal. They draw the
// models of admin/muxbinder/muxbinder.h and forward every command to them.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <memory>

#include "admin/muxbinder/muxbinder.h"

class QLineEdit;
class QListWidget;

// Boxes as Qt message boxes captioned "Error", pauses as sleeps of the GUI
// thread (the lamp test holds the dialog, as it always did).
class QtMuxUi : public muxbinder::Ui {
 public:
  explicit QtMuxUi(QWidget* parent) : parent_(parent) {}
  void ErrorBox(const std::string& text) override;
  void Sleep(uint32_t ms) override;

 private:
  QWidget* parent_;
};

class MuxAssignDialog : public QDialog {
 public:
  MuxAssignDialog(muxbinder::Ui& ui, QWidget* parent = nullptr);
  muxbinder::AssignModel& Model() { return model_; }
  QListWidget* List() const { return list_; }
  // Runs one command by its control id, as its button does.
  void Command(int id);

 private:
  void FromBoxes();
  void ToBoxes();
  muxbinder::AssignModel model_;
  QListWidget* list_ = nullptr;
  QLineEdit* id_[2] = {nullptr, nullptr};
  QLineEdit* status_[2] = {nullptr, nullptr};
};

class MuxAboutDialog : public QDialog {
 public:
  explicit MuxAboutDialog(QWidget* parent = nullptr);
};

class TerminalView;

class MuxMainWindow : public QMainWindow {
 public:
  // ui null: the window's own Qt boxes.
  explicit MuxMainWindow(muxbinder::Ui* ui = nullptr);
  ~MuxMainWindow() override;
  muxbinder::Terminal& Terminal() { return *terminal_; }
  TerminalView* View() const { return view_; }
  // Opens the assignment dialog: closes the tool after OK or Cancel, shows
  // the terminal maximised after Advanced.
  void Assign();

 private:
  std::unique_ptr<QtMuxUi> ownUi_;
  muxbinder::Ui* ui_;
  TerminalView* view_ = nullptr;
  std::unique_ptr<muxbinder::Terminal> terminal_;
};
