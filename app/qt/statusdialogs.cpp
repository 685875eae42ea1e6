/*
 * Lays out the operator's dialogs in code and fills them with values read while they are built.
 * Previous and Next in TcpipStateDialog, and Reset Count in CommDiagDialog, read again and redraw
 * the same labels. The capture choice and the skin settings are written in accept(), so Cancel
 * drops them, while Save MAC and the two reset buttons act at once. The MAC error goes through
 * ShowDialogBox, which a test can divert with SetDialogBoxForTesting.
 */
#include "app/qt/statusdialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/skin.h"
#include "app/statusdialogs.h"
#include "common/tcpipdevices.h"

namespace {

// Holds the test's replacement for message boxes, built on first use. An empty function means that
// real boxes are shown.
DialogBox& BoxHook() {
  static DialogBox box;
  return box;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A framed label for a value that is shown but cannot be edited. Its object name is built from the
// id, so 191 becomes "idc_191"; the parent widget owns it.
QLabel* Value(QWidget* parent, int id) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString("idc_%1").arg(id));
  l->setMinimumWidth(40);
  l->setFrameShape(QFrame::StyledPanel);
  return l;
}

QPushButton* Button(QWidget* parent, const char* text, int id) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString("idc_%1").arg(id));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in a text box
  // could then press Previous or Browse. With this off, Enter is left to the button made default
  // in OkCancel.
  b->setAutoDefault(false);
  return b;
}

// OK and Cancel at the bottom, named as their ids 1 and 2.
QHBoxLayout* OkCancel(QDialog* d) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  QPushButton* ok = Button(d, "OK", 1);
  ok->setDefault(true);
  QPushButton* cancel = Button(d, "Cancel", 2);
  // accept is virtual, so this connection reaches the overrides in CommDiagDialog and SkinDialog,
  // which store their settings before closing. Dialogs without an override just close.
  QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
  row->addWidget(ok);
  row->addWidget(cancel);
  return row;
}

}  // namespace

void SetDialogBoxForTesting(DialogBox box) { BoxHook() = std::move(box); }

// With a replacement set, text and caption go to it and no window opens. Otherwise the call blocks
// until the operator closes the box.
void ShowDialogBox(QWidget* owner, const std::string& text, const std::string& caption) {
  if (BoxHook()) {
    BoxHook()(text, caption);
    return;
  }
  QMessageBox box(owner);
  box.setWindowTitle(Q(caption));
  box.setText(Q(text));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

TcpipStateDialog::TcpipStateDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_TCPIP_STATE");
  setWindowTitle("Current status of TCPIP Transaction Monitoring");
  auto* enabled = new QCheckBox("Enable TCPIP Transaction Monitoring", this);
  enabled->setObjectName("idc_112");
  enabled->setChecked(TcpipEventsEnabled());
  enabled->setEnabled(false);  // shown only
  type_ = new QComboBox(this);
  type_->setObjectName("idc_214");
  // Entries are added in table order because Show uses the device type directly as the index: type
  // 0 selects the first text.
  for (const char* t : TcpipDeviceText) type_->addItem(t);
  type_->setEnabled(false);
  number_ = Value(this, 191);  // the device number is the dialog's own, not typed
  const int ipIds[4] = {199, 205, 133, 134};
  for (size_t k = 0; k < 4; ++k) ip_[k] = Value(this, ipIds[k]);
  port_ = Value(this, 185);
  // The ids are not in rising order; their position here ties each control to its part of the
  // address. For example, mac_[3] is control 180 and mac_[4] is control 178, so sorting the list
  // would swap the named boxes.
  const int macIds[6] = {173, 177, 179, 180, 178, 181};
  for (size_t k = 0; k < 6; ++k) {
    mac_[k] = new QLineEdit(this);
    mac_[k]->setObjectName(QString("idc_%1").arg(macIds[k]));
    mac_[k]->setMaxLength(3);
    mac_[k]->setMaximumWidth(40);
  }
  events_ = Value(this, 175);

  auto* form = new QGridLayout;
  form->addWidget(enabled, 0, 0, 1, 7);
  form->addWidget(new QLabel("Device", this), 1, 0);
  form->addWidget(number_, 1, 1);
  form->addWidget(type_, 1, 2, 1, 5);
  form->addWidget(new QLabel("IP Address", this), 2, 0);
  for (int k = 0; k < 4; ++k) form->addWidget(ip_[static_cast<size_t>(k)], 2, 1 + k);
  form->addWidget(new QLabel("Port", this), 3, 0);
  form->addWidget(port_, 3, 1);
  form->addWidget(new QLabel("MAC Address", this), 4, 0);
  for (int k = 0; k < 6; ++k) form->addWidget(mac_[static_cast<size_t>(k)], 4, 1 + k);
  form->addWidget(new QLabel("Valid Transactions", this), 5, 0);
  form->addWidget(events_, 5, 1, 1, 2);
  auto* nav = new QHBoxLayout;
  QPushButton* previous = Button(this, "Previous", 103);
  QPushButton* next = Button(this, "Next", 101);
  QPushButton* save = Button(this, "Save MAC", 102);
  nav->addWidget(previous);
  nav->addWidget(next);
  nav->addWidget(save);
  nav->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(nav);
  layout->addLayout(OkCancel(this));

  // Stepping starts from device_, the device last shown, and leaves the choice of neighbour,
  // including at either end, to NextTcpipDevice and PreviousTcpipDevice.
  connect(next, &QPushButton::clicked, this, [this] { Show(NextTcpipDevice(device_)); });
  connect(previous, &QPushButton::clicked, this, [this] { Show(PreviousTcpipDevice(device_)); });
  connect(save, &QPushButton::clicked, this, [this] {
    std::array<std::string, 6> boxes;
    for (size_t k = 0; k < 6; ++k) boxes[k] = mac_[k]->text().toStdString();
    // All six texts are passed on as typed, and any judgement of them comes back in the result.
    // The boxes are not filled again afterwards, so after an error the operator still sees the
    // entry and can correct it.
    const MacResult r = UpdateMacAddr(device_, boxes);
    if (r != MacResult::kWritten) ShowDialogBox(this, MacResultText(r), "Error");
  });
  // Has to come after the controls are created, since Show writes into every one of them except
  // the enable box.
  Show(1);
}

// Fills the dialog for one device. The MAC boxes are overwritten too, so text typed but not saved
// is lost when the operator steps to another device.
void TcpipStateDialog::Show(int n) {
  const TcpipDeviceView v = ShowTcpipChStatus(n);
  // The number is taken from the view and not from n, so that later steps and Save MAC act on the
  // device whose values are displayed.
  device_ = v.device;
  number_->setText(QString::number(v.device));
  // A type outside the list selects nothing and leaves the combo box blank. With three entries,
  // for instance, types 0 to 2 select a text, while 3 or -1 give index -1.
  type_->setCurrentIndex(v.type >= 0 && v.type < type_->count() ? v.type : -1);
  for (size_t k = 0; k < 4; ++k) ip_[k]->setText(QString::number(v.ip[k]));
  port_->setText(QString::number(v.port));
  for (size_t k = 0; k < 6; ++k) mac_[k]->setText(Q(v.mac[k]));
  events_->setText(QString::number(v.events));
}

AdapterInfoDialog::AdapterInfoDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ADAPTER_INFO");
  setWindowTitle("TCPIP Monitoring Adapter Info");
  // Read once for the life of the dialog; a later change of adapter shows when the dialog is
  // opened again.
  const AdapterInfo info = ReadAdapterInfo();
  auto* form = new QFormLayout;
  const std::pair<int, std::string> rows[] = {{172, info.name}, {173, info.desc}, {233, info.filter}};
  const char* labels[] = {"Adapter Name", "Description", "Filter String"};
  for (int k = 0; k < 3; ++k) {
    QLabel* v = Value(this, rows[k].first);
    v->setText(Q(rows[k].second));
    form->addRow(labels[k], v);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(OkCancel(this));
}

CommDiagDialog::CommDiagDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("CommDiag");
  setWindowTitle("Comm Diagnostics");
  auto* heading = new QLabel("Telephone Modem Statistics", this);
  heading->setObjectName("idc_185");
  const int ids[4] = {191, 196, 199, 205};
  const char* labels[4] = {"Packets Tx OK", "Tx Bad", "Packets Rx OK", "Rx Bad"};
  auto* form = new QFormLayout;
  for (size_t k = 0; k < 4; ++k) {
    counts_[k] = Value(this, ids[k]);
    form->addRow(labels[k], counts_[k]);
  }
  capture_ = new QCheckBox("Packet Capture", this);
  capture_->setObjectName("idc_212");
  capture_->setChecked(CommDiagCaptureOn());
  QPushButton* resetCount = Button(this, "Reset Count", 107);
  QPushButton* resetFile = Button(this, "Reset File", 108);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(resetCount);
  buttons->addWidget(resetFile);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(form);
  layout->addWidget(capture_);
  layout->addLayout(buttons);
  layout->addLayout(OkCancel(this));
  // Takes effect at once, and Cancel does not bring the old counts back.
  connect(resetCount, &QPushButton::clicked, this, [this] { ShowCounts(true); });
  connect(resetFile, &QPushButton::clicked, this, [] { CommDiagResetFile(); });
  // Opening the dialog passes false, so that looking at the statistics does not ask for a reset.
  ShowCounts(false);
}

void CommDiagDialog::ShowCounts(bool reset) {
  const ModemCounts c = CommDiagCounts(reset);
  // The order must match the ids and captions in the constructor: sent good, sent bad, received
  // good, received bad.
  const int32_t v[4] = {c.txGood, c.txBad, c.rxGood, c.rxBad};
  for (size_t k = 0; k < 4; ++k) counts_[k]->setText(QString::number(v[k]));
}

// Hands over the state of the capture box before closing. This runs even when the box was not
// touched.
void CommDiagDialog::accept() {
  CommDiagApplyCapture(capture_->isChecked());
  QDialog::accept();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("ABOUT");
  setWindowTitle("About Bank Ovin");
  auto* text = new QLabel(Q(AboutText()), this);
  text->setObjectName("aboutText");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text);
  layout->addLayout(OkCancel(this));
}

SkinDialog::SkinDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_SKIN");
  setWindowTitle("Custom Skin");
  const SkinDialogState st = SkinDialogOpen();
  enabled_ = new QCheckBox("Enable Custom Skin", this);
  enabled_->setObjectName("idc_101");
  enabled_->setChecked(st.enabled);
  file_ = new QLineEdit(this);
  file_->setObjectName("idc_102");
  file_->setMinimumWidth(320);
  if (!st.filename.empty()) file_->setText(Q(st.filename));
  QPushButton* browse = Button(this, "Browse", 103);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel("Skin Filename", this));
  row->addWidget(file_);
  row->addWidget(browse);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(enabled_);
  layout->addLayout(row);
  layout->addLayout(OkCancel(this));
  // A cancelled file dialog gives nullopt and the box keeps its text. A chosen name is only placed
  // in the box here; it reaches the settings with OK.
  connect(browse, &QPushButton::clicked, this, [this] {
    if (std::optional<std::string> chosen = SkinDialogBrowse(file_->text().toStdString()))
      file_->setText(Q(*chosen));
  });
}

// The settings are written before the dialog ends, because SkinCommand reads them again as soon as
// the modal run returns.
void SkinDialog::accept() {
  SkinDialogOk({enabled_->isChecked(), file_->text().toStdString()});
  QDialog::accept();
}

QDialog* MakeSkinFileDialog(QWidget* parent, const std::string& folder) {
  auto* d = new QFileDialog(parent, "Skin Flename", Q(folder));
  d->setObjectName("skinFileDialog");
  d->setOption(QFileDialog::DontUseNativeDialog, true);
  d->setOption(QFileDialog::ReadOnly, true);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  // Completes a typed name that has no suffix: "blue" is returned as "blue.JPG".
  d->setDefaultSuffix("JPG");
  // Names are matched with case on Linux: both spellings are listed.
  d->setNameFilters({"OVIN Skin Files (*.JPG *.jpg)", "All Files(*.*) (*)"});
  return d;
}

std::optional<std::string> RunSkinFileDialog(QWidget* parent, const std::string& folder) {
  QDialog* d = MakeSkinFileDialog(parent, folder);
  std::optional<std::string> chosen;
  if (d->exec() == QDialog::Accepted) {
    // The cast holds because MakeSkinFileDialog creates a QFileDialog behind its QDialog pointer.
    // The selection must be copied out before the dialog is deleted below.
    const QStringList files = static_cast<QFileDialog*>(d)->selectedFiles();
    if (!files.isEmpty()) chosen = files.front().toStdString();
  }
  // Deleted by hand, since a parent would otherwise keep each used dialog until it is destroyed
  // itself.
  delete d;
  return chosen;
}
