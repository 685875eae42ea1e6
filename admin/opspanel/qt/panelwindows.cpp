/*
 * Puts the panel model on screen and carries out its requests with Qt dialogs and timers. Clicks
 * and timeouts go into Panel, which calls back through Host on the same PanelWindow; changed
 * button states return by way of ButtonsChanged(). RegisterClass() comes first and claims the
 * single instance, then Create() starts the model, loads the wallpaper and queues the modal button
 * dialog. That dialog's result decides whether the window closes, while messages from other
 * programs arrive through a socket notifier.
 */
#include "admin/opspanel/qt/panelwindows.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QVBoxLayout>

#include "admin/opspanel/qt/landialog.h"
#include "maintenance/rebootui/qt/rebootdialog.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

constexpr int kEntryMax = 79;

QLineEdit* Masked(QWidget* parent, int id) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::number(id));
  e->setEchoMode(QLineEdit::Password);
  e->setMaxLength(kEntryMax);
  return e;
}

// The buttons carry the object names "1" and "2", the same as in the LAN dialog, so they can be
// found by id. The box is a child of the dialog, which deletes it.
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  box->button(QDialogButtonBox::Ok)->setObjectName("1");
  box->button(QDialogButtonBox::Cancel)->setObjectName("2");
  QObject::connect(box, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return box;
}

}  // namespace

AccessDialog::AccessDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_ACCPW");
  setWindowTitle("OVIN System Access Password");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Enter Password", this));
  code_ = Masked(this, 229);
  layout->addWidget(code_);
  layout->addWidget(OkCancel(this));
}

NewPasswordDialog::NewPasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("IDD_NEW_PASSWORD");
  setWindowTitle("Change Password");
  auto* form = new QFormLayout(this);
  const char* labels[3] = {"Old Password", "New Password", "Confirm Password"};
  for (int i = 0; i < 3; ++i) {
    fields_[i] = Masked(this, 101 + i);
    form->addRow(labels[i], fields_[i]);
  }
  form->addRow(OkCancel(this));
}

// Valid ids are 101 to 103; the index is not checked.
QLineEdit* NewPasswordDialog::Field(int id) const { return fields_[id - 101]; }

opspanel::NewPassword NewPasswordDialog::Entries() const {
  return {fields_[0]->text().toStdString(), fields_[1]->text().toStdString(),
          fields_[2]->text().toStdString()};
}

// ---------------------------------------------------------------------------

ButtonsDialog::ButtonsDialog(opspanel::Panel& panel, QWidget* parent)
    : QDialog(parent), panel_(panel) {
  setObjectName("IDD_BUTTONS");
  setWindowTitle(opspanel::kTitle);
  auto* layout = new QVBoxLayout(this);
  for (int i = 0; i < 11; ++i) {
    const int id = 101 + i;
    buttons_[i] = new QPushButton(this);
    buttons_[i]->setObjectName(QString::number(id));
    // In a QDialog, Enter presses an auto-default button. Switching that off keeps a stray Enter
    // from setting off a maintenance action.
    buttons_[i]->setAutoDefault(false);
    buttons_[i]->setMinimumSize(160, 36);
    layout->addWidget(buttons_[i]);
    connect(buttons_[i], &QPushButton::clicked, this, [this, id] {
      // A true result ends exec() with 1, which RunButtons() takes as the order to close the
      // panel.
      if (panel_.Press(id)) done(1);
    });
  }
  layout->addStretch();
}

void ButtonsDialog::Refresh() {
  for (int i = 0; i < 11; ++i) {
    const opspanel::Button& b = panel_.ButtonOf(101 + i);
    buttons_[i]->setText(QString::fromStdString(b.text));
    buttons_[i]->setVisible(b.visible);
    buttons_[i]->setEnabled(b.enabled);
  }
  // Hidden buttons give up their place in the layout, so the dialog is fitted again to those still
  // shown.
  adjustSize();
}

// ---------------------------------------------------------------------------

PanelWindow::PanelWindow() {
  setObjectName(opspanel::kClassName);
  setWindowTitle(opspanel::kTitle);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::gray);
  setPalette(pal);
  startTimer_.setSingleShot(true);
  connect(&startTimer_, &QTimer::timeout, this, [this] { panel_.OnStartTimer(); });
  inactivityTimer_.setInterval(1000);
  connect(&inactivityTimer_, &QTimer::timeout, this, [this] { panel_.OnInactivityTick(); });
  // Created here, before Create() starts the model, because ButtonsChanged() uses the pointer
  // without a check.
  buttons_ = new ButtonsDialog(panel_, this);
}

PanelWindow::~PanelWindow() {
  // The notifier watches a descriptor of owner_, so it goes before the class is unregistered.
  delete notifier_;
  notifier_ = nullptr;
  owner_.Unregister();
  L_FreeBitmap(&wallpaper_);
}

bool PanelWindow::RegisterClass() {
  // Each result other than kOk counts as a class already held, and no notifier is set up then.
  if (owner_.Register(opspanel::kClassName) != plat::WindowResult::kOk) return false;
  notifier_ = new QSocketNotifier(owner_.NotifyFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    owner_.DispatchPending([this](const plat::WindowMessage& m) -> int64_t {
      // The closing is queued so that it runs after DispatchPending() has returned. reject() ends
      // the button dialog with 0, on which RunButtons() does not close the window, so close() is
      // called here as well.
      if (m.message == plat::WM_DESTROY) {
        // Another program (the installer, the reboot service) closes the panel.
        QMetaObject::invokeMethod(this, [this] {
          buttons_->reject();
          close();
        }, Qt::QueuedConnection);
      } else if (m.message == plat::WM_OVIN_BRINGFORWARD) {
        showMaximized();
        raise();
        activateWindow();
      }
      return 0;
    });
  });
  return true;
}

void PanelWindow::LoadWallpaper() {
  std::string path = GetPrivateProfileString("Files", "Wallpaper", "\\OpsPanel\\wallpaper.JPG",
                                             opspanel::kIniName)
                         .substr(0, 255);
  // Error boxes show the path as configured, cut to 255 characters, not the resolved one.
  const std::string shown = path;
  // A path from the settings file stays below the site root.
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) path = "C:" + path;
  std::string host;
  // The default becomes "C:\OpsPanel\wallpaper.JPG" and is resolved against "C:\". A bare name
  // such as "wall.jpg" has no drive, leaves host empty and ends in the box "Error -1 - On Read of
  // File Information".
  if (path.size() > 3 && path[1] == ':' && plat::IsSitePath(path)) {
    const plat::ConfinedPath c = plat::ResolveConfined(path.substr(0, 3), path);
    if (c.error == plat::ConfineError::kNone) host = c.hostPath;
  }
  struct_file_information info;
  const int r = host.empty() ? -1 : L_FileInfo(host.c_str(), &info, 0);
  if (r < 1) {
    Message(plat::Format("Error %d - %s", r, "On Read of File Information"), shown, opspanel::Icon::kError);
    return;
  }
  // The bitmap is loaded with the depth and colour order the file itself reports, so L_FileInfo()
  // has to succeed first.
  const int l = L_LoadBitmap(host.c_str(), &wallpaper_, info.BitsPerPixel, info.Order);
  if (l < 1) Message(plat::Format("Error %d - %s", l, "On Load Bitmap"), shown, opspanel::Icon::kError);
}

void PanelWindow::Create() {
  panel_.Start();
  LoadWallpaper();
  // RunButtons() blocks in a modal loop; queueing it lets Create() return and main() reach exec().
  QTimer::singleShot(0, this, [this] { RunButtons(); });
}

void PanelWindow::RunButtons() {
  // The model prepares the buttons before they are shown. A dialog ended by reject(), for instance
  // with Escape, gives 0 and leaves the window open.
  panel_.OpenButtons();
  if (buttons_->exec() != 0) close();
}

void PanelWindow::paintEvent(QPaintEvent*) {
  // Without a loaded wallpaper the grey background set in the constructor stays visible.
  if (!wallpaper_.Allocated) return;
  QPainter p(this);
  const ImagingRect src = ImagingSourceRect(wallpaper_);
  // The target is the whole window, so the picture is scaled to the window's proportions, not its
  // own.
  const ImagingRect dst{0, 0, width(), height()};
  L_PaintDC(&p, &wallpaper_, &src, &src, &dst, nullptr, kImgSrcCopy);
}

void PanelWindow::Message(const std::string& text, const std::string& caption,
                          opspanel::Icon icon) {
  QMessageBox box(this);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  // kNone and kQuestion both show no icon.
  box.setIcon(icon == opspanel::Icon::kError     ? QMessageBox::Critical
              : icon == opspanel::Icon::kWarning ? QMessageBox::Warning
                                                 : QMessageBox::NoIcon);
  box.exec();
}

bool PanelWindow::AskYesNo(const std::string& text, const std::string& caption) {
  // Only a press on Yes gives true; dismissing the box with Escape counts as No.
  return QMessageBox::question(this, QString::fromStdString(caption),
                               QString::fromStdString(text)) == QMessageBox::Yes;
}

std::optional<std::string> PanelWindow::AskAccessCode() {
  AccessDialog d(this);
  // OK on an empty field returns an empty string, which the caller can tell from Cancel's nullopt.
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.Code()->text().toStdString();
}

std::optional<opspanel::NewPassword> PanelWindow::AskNewPassword() {
  NewPasswordDialog d(this);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.Entries();
}

std::optional<std::string> PanelWindow::AskUpgradeFile() {
  const QString file = QFileDialog::getOpenFileName(
      this, "OVIN Upgrade Package", QString(),
      "OVIN Upgrade File (AutoUpdate.BAT);;All Files(*.*) (*)");
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

// Arming a timer that is still running starts its wait afresh, so at most one start is pending.
void PanelWindow::ArmStartTimer(uint32_t ms) { startTimer_.start(static_cast<int>(ms)); }
void PanelWindow::StartInactivityTimer() { inactivityTimer_.start(); }
void PanelWindow::StopInactivityTimer() {
  inactivityTimer_.stop();
  update();
}
// This blocks the GUI thread: no repaint, click or timer is handled until it returns.
void PanelWindow::Sleep(uint32_t ms) { QThread::msleep(ms); }
void PanelWindow::ButtonsChanged() { buttons_->Refresh(); }

// "Unit Shut Down": the reboot dialog of the shutdown tool over the button
// dialog. Reboot and Shut Down ask the power interface (a refusal shows its
// "Restart Now" box); Cancel leaves the panel as it is.
void PanelWindow::RestartNow() {
  // While the modal button dialog is open it must be the parent, or the reboot dialog would not be
  // stacked above it.
  QWidget* parent = buttons_->isVisible() ? static_cast<QWidget*>(buttons_) : this;
  rebootui::RestartNowDialog(parent, {}, "OpsPanel");
}

void PanelWindow::LanSettings() {
  // Declared before the dialog, which keeps a reference to it.
  opspanel::LanDialog model;
  auto show = [this](const opspanel::LanMessage& m) {
    Message(m.text, m.caption, m.warning ? opspanel::Icon::kWarning : opspanel::Icon::kError);
  };
  if (!model.Load()) {
    if (model.Failure()) show(*model.Failure());
    return;
  }
  LanConfigDialog dialog(
      model, [this](const std::string& text) { Message(text, "Error", opspanel::Icon::kError); },
      this);
  dialog.exec();
  // An OK can be accepted and the apply script still fail to start; that failure is kept in the
  // model and shown once the dialog has closed.
  if (model.Failure()) show(*model.Failure());
}

void PanelWindow::VersionInfo() { opspanel::ShowVersionInfo(); }
