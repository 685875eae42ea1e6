/*
 * Fills a Qt form from a LanDialog model and hands the edits back to it. The model holds the
 * records and checks the values; the form just copies them across. Choosing an interface selects
 * its record and refills the boxes, dropping edits not confirmed with OK. The model is held by
 * reference, so it must outlive the dialog.
 */
#include "admin/opspanel/qt/landialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

LanConfigDialog::LanConfigDialog(opspanel::LanDialog& model,
                                 std::function<void(const std::string&)> refusal, QWidget* parent)
    : QDialog(parent), model_(model), refusal_(std::move(refusal)) {
  setObjectName("IDD_LANCFG");
  setWindowTitle("LAN Configuration");
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel("Interface", this), 0, 0);
  list_ = new QComboBox(this);
  for (const std::string& n : model_.Names()) list_->addItem(QString::fromStdString(n));
  grid->addWidget(list_, 0, 1, 1, 7);
  dhcp_ = new QCheckBox("DHCP Enabled", this);
  grid->addWidget(dhcp_, 1, 0, 1, 8);
  const char* labels[3] = {"IP Address", "Subnet Mask", "Gateway"};
  for (int row = 0; row < 3; ++row) {
    grid->addWidget(new QLabel(labels[row], this), row + 2, 0);
    for (int i = 0; i < 4; ++i) {
      // Slot, object name and column all follow from row and part: the mask's third part (row 1, i
      // 2) is boxes_[6], named "108", in column 5.
      QLineEdit*& e = boxes_[row * 4 + i];
      e = new QLineEdit(this);
      e->setObjectName(QString::number(102 + row * 4 + i));
      e->setMaxLength(3);
      e->setFixedWidth(48);
      // The validator only keeps the entry numeric: 300 can be typed here and is refused later by
      // model_.Ok().
      e->setValidator(new QIntValidator(0, 999, e));
      grid->addWidget(e, row + 2, 1 + i * 2);
      if (i < 3) grid->addWidget(new QLabel(".", this), row + 2, 2 + i * 2);
    }
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("1");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("2");
  grid->addWidget(buttons, 5, 0, 1, 8);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Ok(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QComboBox::currentIndexChanged, this, [this](int i) {
    model_.Select(i);
    FromModel();
  });
  connect(dhcp_, &QCheckBox::toggled, this, [this](bool on) {
    for (QLineEdit* e : boxes_) e->setEnabled(!on);
  });
  // The combo box already stands at 0 after the first addItem, so selecting 0 emits no signal;
  // hence the explicit FromModel().
  list_->setCurrentIndex(model_.Selected());
  FromModel();
}

void LanConfigDialog::FromModel() {
  dhcp_->setChecked(model_.dhcp);
  for (int i = 0; i < 4; ++i) {
    boxes_[i]->setText(QString::fromStdString(model_.ip[i]));
    boxes_[4 + i]->setText(QString::fromStdString(model_.mask[i]));
    boxes_[8 + i]->setText(QString::fromStdString(model_.gateway[i]));
  }
  for (QLineEdit* e : boxes_) e->setEnabled(!model_.dhcp);
}

void LanConfigDialog::ToModel() {
  model_.dhcp = dhcp_->isChecked();
  for (int i = 0; i < 4; ++i) {
    model_.ip[i] = boxes_[i]->text().toStdString();
    model_.mask[i] = boxes_[4 + i]->text().toStdString();
    model_.gateway[i] = boxes_[8 + i]->text().toStdString();
  }
}

// A refusal keeps the dialog open with the entries intact.
void LanConfigDialog::Ok() {
  ToModel();
  const std::string refused = model_.Ok();
  if (!refused.empty()) {
    if (refusal_) refusal_(refused);
    return;
  }
  accept();
}
