/*
 * Draws a cfg::Sheet, which holds the values and decides what they do, as a Qt dialog. A page's
 * widgets are made when it is first shown. An edit goes from the widget to the model's page, and
 * Refresh then copies the page's fields back, so whatever the model changed in reply is seen at
 * once. The refreshing_ flag keeps that copying from being taken for the user's edits. RunSheet
 * ties it together: it refreshes the files, makes the sheet and runs the dialog.
 */
#include "configurator/qt/sheetdialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace cfgqt {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QMessageBox::Icon IconOf(cfg::Icon icon) {
  switch (icon) {
    case cfg::Icon::kInformation: return QMessageBox::Information;
    case cfg::Icon::kWarning: return QMessageBox::Warning;
    case cfg::Icon::kError: return QMessageBox::Critical;
    case cfg::Icon::kNone: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtPrompter::Show(const cfg::Message& m) {
  QMessageBox box(IconOf(m.icon), Q(m.caption), Q(m.text), QMessageBox::Ok, owner_);
  box.exec();
}

bool QtPrompter::Confirm(const cfg::Message& m) {
  QMessageBox box(IconOf(m.icon), Q(m.caption), Q(m.text), QMessageBox::Yes | QMessageBox::No, owner_);
  // Closing the box without a choice counts as No.
  return box.exec() == QMessageBox::Yes;
}

SheetDialog::SheetDialog(cfg::Sheet& sheet, bool isDialog, QWidget* parent)
    : QDialog(parent), sheet_(sheet), isDialog_(isDialog) {
  setWindowTitle(Q(sheet.Caption()));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("tabs");
  tabs_->setUsesScrollButtons(true);
  views_.resize(sheet.PageCount());
  // Each page gets an empty holder at once, so tab and page indexes agree from the start;
  // MakePageView fills the holder later.
  for (size_t i = 0; i < sheet.PageCount(); ++i) {
    auto* holder = new QWidget(tabs_);
    holder->setLayout(new QVBoxLayout);
    tabs_->addTab(holder, Q(sheet.PageTitle(i)));
  }
  if (isDialog) tabs_->tabBar()->hide();
  layout->addWidget(tabs_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("ok");
  ok_->setDefault(true);
  cancel_ = new QPushButton("Cancel", this);
  cancel_->setObjectName("cancel");
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  // Only the tabbed form has an Apply button, so RefreshButtons tests apply_ before using it.
  if (!isDialog) {
    apply_ = new QPushButton("&Apply", this);
    apply_->setObjectName("apply");
    buttons->addWidget(apply_);
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyNow(); });
  }
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Connected after the tabs are added, so Qt's own selection of the first tab does not reach
  // ShowPage; page 0 is shown by hand below. The index is -1 when there is no current tab.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
    if (i < 0) return;
    ShowPage(static_cast<size_t>(i));
  });
  if (sheet.PageCount() > 0) ShowPage(0);
  RefreshButtons();
}

// When the tab is not the current one, selecting it enters this function again, and the outer call
// returns so that Activated() runs once. From page 0, ShowPage(2) builds page 2 and selects its
// tab; the inner call then activates and refreshes it.
void SheetDialog::ShowPage(size_t i) {
  if (i >= views_.size()) return;
  if (!views_[i].widget) MakePageView(i);
  if (tabs_->currentIndex() != static_cast<int>(i)) {
    tabs_->setCurrentIndex(static_cast<int>(i));  // comes back here through currentChanged
    return;
  }
  sheet_.PageAt(i).Activated();
  Refresh(i);
}

// Gives null for a page out of range, an unknown id, or a page not built yet, whose map is still
// empty.
QWidget* SheetDialog::FieldWidget(size_t page, int id) {
  if (page >= views_.size()) return nullptr;
  const auto it = views_[page].fields.find(id);
  return it == views_[page].fields.end() ? nullptr : it->second;
}

// Makes a widget for each field and connects it to the matching call on the model's page. The
// lambdas keep the page index and field id by value and look the page up at each signal, so they
// hold no reference to a Field.
void SheetDialog::MakePageView(size_t i) {
  cfg::Page& page = sheet_.PageAt(i);
  QWidget* holder = tabs_->widget(static_cast<int>(i));
  auto* w = new QWidget(holder);
  auto* grid = new QGridLayout(w);
  std::map<int, int> rows;     // next row of each column
  QHBoxLayout* lastRow = nullptr;  // where a field drawn beside the one before goes
  std::map<int, QButtonGroup*> groups;
  PageView& view = views_[i];
  for (const cfg::Field& f : page.Fields()) {
    QWidget* widget = nullptr;
    const int id = f.id;
    int& row = rows[f.column];
    // Each model column takes two grid columns, one for labels and one for controls: column 1 uses
    // grid columns 2 and 3. Rows are counted separately for each column.
    const int col = f.column * 2;
    switch (f.kind) {
      case cfg::FieldKind::kCheck: {
        auto* box = new QCheckBox(Q(f.label), w);
        connect(box, &QCheckBox::toggled, this, [this, i, id](bool on) {
          if (refreshing_) return;
          sheet_.PageAt(i).SetChecked(id, on);
          Refresh(i);
        });
        grid->addWidget(box, row++, col, 1, 2);
        widget = box;
        break;
      }
      case cfg::FieldKind::kRadio: {
        auto* radio = new QRadioButton(Q(f.label), w);
        QButtonGroup*& g = groups[f.group];
        // Radios with the same group number exclude one another. Without the groups Qt would treat
        // all radios of the page as one set, since they share a parent.
        if (!g) g = new QButtonGroup(w);
        g->addButton(radio);
        connect(radio, &QRadioButton::toggled, this, [this, i, id](bool on) {
          // A choice toggles two radios; the one going off is ignored, so the model gets a single
          // call.
          if (refreshing_ || !on) return;
          sheet_.PageAt(i).SetChecked(id, true);
          Refresh(i);
        });
        grid->addWidget(radio, row++, col, 1, 2);
        widget = radio;
        break;
      }
      case cfg::FieldKind::kNumber:
      case cfg::FieldKind::kText:
      case cfg::FieldKind::kPassword: {
        auto* edit = new QLineEdit(w);
        if (f.kind == cfg::FieldKind::kPassword) edit->setEchoMode(QLineEdit::Password);
        connect(edit, &QLineEdit::textEdited, this, [this, i, id](const QString& t) {
          if (refreshing_) return;
          sheet_.PageAt(i).SetText(id, t.toStdString());
          Refresh(i);
        });
        // A sameRow field joins the latest row begun by an edit or a button, even if other kinds
        // came between, and its label is not drawn. With no such row yet it starts one.
        if (f.sameRow && lastRow) {
          lastRow->addWidget(edit);
        } else {
          if (!f.label.empty()) grid->addWidget(view.labels[id] = new QLabel(Q(f.label), w), row, col);
          lastRow = new QHBoxLayout;
          lastRow->addWidget(edit);
          grid->addLayout(lastRow, row++, col + 1);
        }
        widget = edit;
        break;
      }
      case cfg::FieldKind::kList: {
        auto* combo = new QComboBox(w);
        // This signal also comes from changes made in code, such as the refilling in Refresh,
        // which the flag holds back.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, i, id](int index) {
          if (refreshing_) return;
          sheet_.PageAt(i).Select(id, index);
          Refresh(i);
        });
        grid->addWidget(view.labels[id] = new QLabel(Q(f.label), w), row, col);
        grid->addWidget(combo, row++, col + 1);
        widget = combo;
        break;
      }
      case cfg::FieldKind::kCombo: {
        auto* combo = new QComboBox(w);
        combo->setEditable(true);
        // Otherwise Enter would add the typed text to the list, and the count would no longer
        // match the model's, which Refresh compares.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // A combo reports in two ways: activated when the user picks an item, textEdited when the
        // user types.
        connect(combo, &QComboBox::activated, this, [this, i, id](int index) {
          if (refreshing_) return;
          sheet_.PageAt(i).Select(id, index);
          Refresh(i);
        });
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, i, id](const QString& t) {
          if (refreshing_) return;
          sheet_.PageAt(i).SetText(id, t.toStdString());
          Refresh(i);
        });
        grid->addWidget(view.labels[id] = new QLabel(Q(f.label), w), row, col);
        grid->addWidget(combo, row++, col + 1);
        widget = combo;
        break;
      }
      case cfg::FieldKind::kButton: {
        auto* button = new QPushButton(Q(f.label), w);
        connect(button, &QPushButton::clicked, this, [this, i, id] {
          if (refreshing_) return;
          sheet_.PageAt(i).Press(id);
          Refresh(i);
        });
        if (f.sameRow && lastRow) {
          lastRow->addWidget(button);
        } else {
          lastRow = new QHBoxLayout;
          lastRow->addWidget(button);
          grid->addLayout(lastRow, row++, col + 1);
        }
        widget = button;
        break;
      }
      case cfg::FieldKind::kLabel:
      case cfg::FieldKind::kOutput: {
        // A label shows its fixed caption, an output its current text, which Refresh keeps up to
        // date.
        auto* label = new QLabel(Q(f.kind == cfg::FieldKind::kLabel ? f.label : f.text), w);
        label->setWordWrap(true);
        if (f.kind == cfg::FieldKind::kOutput && !f.label.empty()) {
          grid->addWidget(view.labels[id] = new QLabel(Q(f.label), w), row, col);
          grid->addWidget(label, row++, col + 1);
        } else {
          grid->addWidget(label, row++, col, 1, 2);
        }
        widget = label;
        break;
      }
    }
    // Id 205 gives the name f205. Ids must be unique within a page, since the map keeps one widget
    // for each.
    widget->setObjectName(QString("f%1").arg(id));
    view.fields[id] = widget;
  }
  // The row below the longest column takes the spare height, which keeps the fields together at
  // the top. With 3 rows in column 0 and 5 in column 1, the empty row 5 stretches.
  int last = 0;
  for (const auto& [column, n] : rows) last = std::max(last, n);
  grid->setRowStretch(last, 1);
  holder->layout()->addWidget(w);
  // A widget that is not null marks the page as built, and ApplyNow and Ok refresh only such
  // pages.
  view.widget = w;
  Refresh(i);
  // A page made later may need more room than the sheet has: it grows.
  const QSize hint = sizeHint();
  // Each side keeps the larger value: a sheet of 500 by 400 with a hint of 450 by 460 becomes 500
  // by 460.
  if (hint.width() > width() || hint.height() > height())
    resize(std::max(width(), hint.width()), std::max(height(), hint.height()));
}

// Page i must have been built. The flag is a plain bool and not a counter, so nothing called
// between its two settings may call Refresh again.
void SheetDialog::Refresh(size_t i) {
  refreshing_ = true;
  const cfg::Page& page = sheet_.PageAt(i);
  for (const cfg::Field& f : page.Fields()) {
    QWidget* widget = views_[i].fields[f.id];
    if (!widget) continue;
    widget->setEnabled(f.enabled);
    widget->setVisible(f.visible);
    // A field's label goes and comes with it.
    if (const auto label = views_[i].labels.find(f.id); label != views_[i].labels.end())
      label->second->setVisible(f.visible);
    switch (f.kind) {
      case cfg::FieldKind::kCheck:
        static_cast<QAbstractButton*>(widget)->setChecked(f.checked);
        break;
      case cfg::FieldKind::kRadio: {
        // A group with no button chosen: an exclusive group keeps its
        // checked button unless it is let go for the moment.
        auto* radio = static_cast<QAbstractButton*>(widget);
        QButtonGroup* g = radio->group();
        if (!f.checked && radio->isChecked() && g) {
          g->setExclusive(false);
          radio->setChecked(false);
          g->setExclusive(true);
        } else {
          // Checking one radio makes its exclusive group uncheck the other.
          radio->setChecked(f.checked);
        }
        break;
      }
      case cfg::FieldKind::kNumber:
      case cfg::FieldKind::kText:
      case cfg::FieldKind::kPassword: {
        auto* edit = static_cast<QLineEdit*>(widget);
        // setText moves the cursor to the end, so a field being typed in is written only when the
        // model holds a different text.
        if (edit->text() != Q(f.text)) edit->setText(Q(f.text));
        break;
      }
      case cfg::FieldKind::kList: {
        auto* combo = static_cast<QComboBox*>(widget);
        if (combo->count() != static_cast<int>(f.items.size())) {
          combo->clear();
          for (const std::string& item : f.items) combo->addItem(Q(item));
        }
        // Set after the items, because clear() drops the current index and the first item added
        // becomes current. A selection of -1 leaves nothing chosen.
        combo->setCurrentIndex(f.selection);
        break;
      }
      case cfg::FieldKind::kCombo: {
        auto* combo = static_cast<QComboBox*>(widget);
        if (combo->count() != static_cast<int>(f.items.size())) {
          combo->clear();
          for (const std::string& item : f.items) combo->addItem(Q(item));
        }
        // The index goes first and the text second, since choosing an item overwrites the edit
        // line. A negative selection leaves the index alone.
        if (f.selection >= 0 && combo->currentIndex() != f.selection) combo->setCurrentIndex(f.selection);
        if (combo->currentText() != Q(f.text)) combo->setEditText(Q(f.text));
        break;
      }
      case cfg::FieldKind::kOutput:
        static_cast<QLabel*>(widget)->setText(Q(f.text));
        break;
      case cfg::FieldKind::kLabel:
      case cfg::FieldKind::kButton:
        break;
    }
  }
  refreshing_ = false;
  RefreshButtons();
}

void SheetDialog::RefreshButtons() {
  if (apply_) apply_->setEnabled(sheet_.ApplyEnabled());
  cancel_->setText(Q(sheet_.CancelText()));
}

void SheetDialog::ApplyNow() {
  const cfg::Sheet::ApplyOutcome r = sheet_.Apply(cfg::CurrentPrompter());
  // A negative page means there is none to go to. Built pages are then all refreshed, while the
  // others read the model when first shown.
  if (r.page >= 0) ShowPage(static_cast<size_t>(r.page));
  for (size_t i = 0; i < views_.size(); ++i)
    if (views_[i].widget) Refresh(i);
  RefreshButtons();
}

void SheetDialog::Ok() {
  const cfg::Sheet::ApplyOutcome r = sheet_.Apply(cfg::CurrentPrompter());
  // The dialog closes only when the sheet reports that it was written; otherwise it stays open, on
  // the page named if there is one.
  if (r.written) {
    accept();
    return;
  }
  if (r.page >= 0) ShowPage(static_cast<size_t>(r.page));
  // A declined question may have put values back.
  for (size_t i = 0; i < views_.size(); ++i)
    if (views_[i].widget) Refresh(i);
  RefreshButtons();
}

void RunSheet(const std::function<std::unique_ptr<cfg::Sheet>()>& make, bool isDialog, QWidget* owner) {
  // The files first (a remote session fetches them), then the sheet that
  // reads them.
  cfg::Message failure;
  // This first sheet only names its files and is gone after the condition, so the sheet shown
  // below is made from the refreshed files. On failure no dialog opens.
  if (!cfg::RefreshFiles(make()->Files(), &failure)) {
    cfg::CurrentPrompter().Show(failure);
    return;
  }
  std::unique_ptr<cfg::Sheet> sheet = make();
  // Each unreadable file is reported first, and the dialog opens all the same.
  for (const cfg::Message& m : cfg::UnreadableFileMessages(sheet->Files())) cfg::CurrentPrompter().Show(m);
  // Declared after the sheet it works on, so it is destroyed before it.
  SheetDialog dlg(*sheet, isDialog, owner);
  dlg.exec();
}

}  // namespace cfgqt
