// A property sheet or a dialog on Qt, drawn from its toolkit-free model:
// one tab per page (a dialog of one page has no tabs), each page made when
// it is first shown; OK, Cancel and (for sheets) Apply. The widgets forward
// every change to the model and are redrawn from it; every field widget is
// named "f<id>" and the buttons "ok", "cancel" and "apply", so tests find
// them.
#pragma once

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "configurator/cfgmodel.h"

class QTabWidget;
class QPushButton;
class QWidget;

namespace cfgqt {

class SheetDialog : public QDialog {
  Q_OBJECT
 public:
  // isDialog: a dialog of one page (OK and Cancel only, no tabs).
  SheetDialog(cfg::Sheet& sheet, bool isDialog, QWidget* parent = nullptr);

  cfg::Sheet& Model() { return sheet_; }
  QTabWidget* Tabs() { return tabs_; }
  // The widget of a field on page i (made by showing the page); null if none.
  QWidget* FieldWidget(size_t page, int id);
  // Shows page i (making it).
  void ShowPage(size_t i);

  // OK, Apply and Cancel as the buttons do them.
  void Ok();
  void ApplyNow();

 private:
  struct PageView {
    QWidget* widget = nullptr;
    std::map<int, QWidget*> fields;
    std::map<int, QWidget*> labels;  // the label drawn beside a field
  };
  void MakePageView(size_t i);
  void Refresh(size_t i);
  void RefreshButtons();

  cfg::Sheet& sheet_;
  bool isDialog_;
  QTabWidget* tabs_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* apply_ = nullptr;
  std::vector<PageView> views_;
  bool refreshing_ = false;
};

// Message boxes with QMessageBox.
class QtPrompter : public cfg::Prompter {
 public:
  explicit QtPrompter(QWidget* owner) : owner_(owner) {}
  void Show(const cfg::Message& m) override;
  bool Confirm(const cfg::Message& m) override;

 private:
  QWidget* owner_;
};

// Runs a sheet (or dialog) modally over the owner: refreshes its files, tells
// about unreadable ones, and shows it.
void RunSheet(const std::function<std::unique_ptr<cfg::Sheet>()>& make, bool isDialog, QWidget* owner);

}  // namespace cfgqt
