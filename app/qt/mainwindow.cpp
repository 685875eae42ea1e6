#include "app/qt/mainwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "app/qt/passworddlg.h"
#include "platform/beep.h"
#include "platform/termsignal.h"
#include "runtime/recovery.h"

namespace {

HWND Handle(MainWindow* w) { return static_cast<HWND>(w); }

}  // namespace

MainWindow::MainWindow(plat::WindowClassOwner* owner, std::vector<std::string> args)
    : owner_(owner), args_(std::move(args)) {
  OnMainWindowCreating();
  std::string title;
  GetWindowTitle(title);
  setWindowTitle(QString::fromStdString(title));
  setObjectName(lpszAppName);
  // White background, both scroll bars come with the camera windows' area.
  setStyleSheet("QMainWindow { background: white; }");
  resize(800, 600);
  InstallWindowCalls();
  BuildMenu();
  WatchOwner();
  WatchSignals();
}

MainWindow::~MainWindow() {
  // Nothing of this window may be called once it is gone.
  SetMainWindowCalls(MainWindowCalls{});
  for (auto& [id, timer] : timers_) delete timer;
  delete ownerNotifier_;
  delete signalNotifier_;
}

void MainWindow::FinishCreation() { ApplyStartWord(args_); }

QAction* MainWindow::AddCommand(QMenu* menu, const QString& text, int id, bool checkable) {
  QAction* a = menu->addAction(text);
  a->setData(id);
  a->setCheckable(checkable);
  actions_[id] = a;
  // Qt flips a checkable item before it reports the click: the command
  // decides, and the mark is drawn again from the model afterwards.
  connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
  return a;
}

QAction* MainWindow::ActionOf(int id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

void MainWindow::MenuChanged() {
  if (!menuBuilt_ || builtMenu_ != CurrentMenu()) BuildMenu();
  if (runAction_ != nullptr) runAction_->setChecked(RunChecked());
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  // The menu replaced goes once the command that replaced it has returned.
  for (QAction* top : bar->actions())
    if (top->menu() != nullptr) top->menu()->deleteLater();
  bar->clear();
  actions_.clear();
  runAction_ = nullptr;
  menuBuilt_ = true;
  builtMenu_ = CurrentMenu();
  QMenu* file = bar->addMenu("&File");
  if (builtMenu_ == MenuKind::kEntry) {
    bar->setObjectName("EntryMenu");
    AddCommand(file, "&Password", IDM_PASSWORD);
  } else {
    // The operator menu `BankOVIN_QZ`: the items the engine's start and
    // stop use; its other commands come with the main window's menus.
    bar->setObjectName("BankOVIN_QZ");
    runAction_ = AddCommand(file, "&Run", IDM_RUN, true);
    runAction_->setChecked(RunChecked());
  }
  file->addSeparator();
  AddCommand(file, "E&xit", IDM_EXIT);
  QMenu* help = bar->addMenu("&Help");
  AddCommand(help, "&Help Topics", IDM_HELP_TOPICS);
  AddCommand(help, "How to &Use Help", IDM_HELP_USE);
  help->addSeparator();
  AddCommand(help, "&About", IDM_ABOUT);
}

void MainWindow::InstallWindowCalls() {
  MainWindowCalls c;
  c.window = Handle(this);
  c.destroy = [this] { DestroyMainWindow(pendingAnswer_); };
  c.minimize = [this] { showMinimized(); };
  c.setTimer = [this](uint32_t ms) {
    const int id = nextTimerId_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] { StartUpTime(Handle(this), id); });
    timers_[id] = timer;
    timer->start(static_cast<int>(ms));
    return id;
  };
  c.killTimer = [this](int id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
  };
  c.messageBox = [this](const std::string& text, int type) {
    QMessageBox box(this);
    box.setWindowTitle("");
    box.setText(QString::fromStdString(text));
    if (type & MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
    if (type & MB_YESNO) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else if (type & MB_OKCANCEL) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }
    switch (box.exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      default: return IDCANCEL;
    }
  };
  c.beep = [](uint32_t frequency, uint32_t ms) { plat::Beep(frequency, ms); };
  c.postCommand = [this](int id) {
    QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
  };
  c.postQuit = [](int code) { QCoreApplication::exit(code); };
  c.isEnabled = [] { return QApplication::activeModalWidget() == nullptr; };
  c.menuChanged = [this] { MenuChanged(); };
  SetMainWindowCalls(std::move(c));
}

void MainWindow::OnCommand(int id) {
  if (destroyed_) return;
  switch (id) {
    case IDM_PASSWORD:
      if (CurrentMenu() == MenuKind::kEntry) OnPasswordResult(RunPasswordDialog(this));
      break;
    case IDM_RUN:
      if (CurrentMenu() == MenuKind::kOperator) OnRunCommand(Handle(this));
      MenuChanged();
      break;
    case IDM_EXIT:
      OnExitCommand(Handle(this));
      break;
    default:
      // About and the help commands come with the main window's menus (the
      // help file itself lies outside the system); 22 and other ids have no
      // command.
      break;
  }
}

void MainWindow::DestroyMainWindow(const std::function<void()>& answer) {
  if (destroyed_) return;
  destroyed_ = true;
  hide();
  OnDestroyMessage(Handle(this), answer);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The window goes only through the destroy handling.
  event->ignore();
  if (!destroyed_) OnCloseMessage(Handle(this));
}

void MainWindow::BringForward(bool maximise) {
  if (isMinimized()) showNormal();
  if (maximise) showMaximized();
  raise();
  activateWindow();
}

int64_t MainWindow::HandleMessage(const plat::WindowMessage& m) {
  std::function<void()> answer;
  if (m.sent && owner_ != nullptr) answer = [this, m] { owner_->Reply(m, 0); };
  pendingAnswer_ = answer;
  switch (m.message) {
    case plat::WM_OVIN_BRINGFORWARD:
      BringForward(m.wParam == plat::kBringForwardMaximised);
      break;
    case plat::WM_COMMAND:
      OnCommand(static_cast<int>(plat::CommandIdOf(m.wParam)));
      break;
    case plat::WM_DESTROY:
      DestroyMainWindow(answer);
      break;
    case plat::WM_CLOSE:
      if (!destroyed_) OnCloseMessage(Handle(this));
      break;
    case plat::WM_ENDSESSION:
      if (m.wParam != 0) OnEndSession(Handle(this));
      break;
    default:
      break;
  }
  pendingAnswer_ = nullptr;
  return 0;
}

void MainWindow::WatchOwner() {
  if (owner_ == nullptr || owner_->NotifyFd() < 0) return;
  ownerNotifier_ = new QSocketNotifier(owner_->NotifyFd(), QSocketNotifier::Read, this);
  connect(ownerNotifier_, &QSocketNotifier::activated, this, [this] {
    owner_->DispatchPending([this](const plat::WindowMessage& m) { return HandleMessage(m); });
  });
}

void MainWindow::WatchSignals() {
  const int fd = plat::WatchTerminationSignals();
  if (fd < 0) return;
  signalNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    for (int sig = plat::TakeTerminationSignal(); sig != 0; sig = plat::TakeTerminationSignal()) {
      // The end of the session stops the engine; on Linux nothing ends the
      // program after it, so the window goes too.
      if (sig == SIGHUP) OnEndSession(Handle(this));
      DestroyMainWindow();
    }
  });
}
