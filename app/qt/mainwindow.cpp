/*
 * Ties the recorder's Qt main window to the engine and to the modules that hold its state. The
 * constructor hands them tables of callbacks bound to this window, through which they draw, move,
 * ask and set timers. Menu clicks, messages of other processes, signals and the close button come
 * in the other way and are passed to those modules. Menu marks and scroll state are kept there,
 * and the window redraws from them. Since the callbacks hold a bare pointer to the window, the
 * destructor replaces the tables before the widgets go.
 */
#include "app/qt/mainwindow.h"

#include <QCoreApplication>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>

#include <csignal>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "app/layout.h"
#include "app/operatormenu.h"
#include "app/qt/clientarea.h"
#include "app/qt/passworddlg.h"
#include "app/qt/statusdialogs.h"
#include "app/skin.h"
#include "app/statusline.h"
#include "capture/qt/cameraview.h"
#include "capture/qt/videostatusdlg.h"
#include "common/hostflags.h"
#include "imagestore/diskusage.h"
#include "common/hosthooks.h"
#include "platform/timerloop.h"
#include "common/version.h"
#include "platform/beep.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/termsignal.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"

namespace {

// The engine's timers run on a timer thread of this host, one callback at a
// time, as the service runs them on its event thread.
plat::TimerLoop& EngineTimers() {
  static plat::TimerLoop loop;
  return loop;
}

bool SetEngineTimer(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) {
  // The handle and id name the timer to the loop and are also what the procedure receives, so one
  // procedure can serve several timers.
  return EngineTimers().SetTimer(window, id, ms, [window, id, proc] { proc(window, id); });
}

void KillEngineTimer(HWND window, uint32_t id) { EngineTimers().KillTimer(window, id); }

void EngineBeep(uint32_t frequencyHz, uint32_t durationMs) { plat::Beep(frequencyHz, durationMs); }

// An engine message box (always an OK box) is logged and shown on the GUI
// thread without waiting for it, so no engine thread is held up by it.
int EngineMessageBox(HWND window, const char* text, const char* caption, uint32_t) {
  // Copied into QStrings at once, because the box is built later, when the caller's pointers may
  // no longer be valid. Null counts as empty text.
  const QString t = QString::fromUtf8(text ? text : "");
  const QString c = QString::fromUtf8(caption ? caption : "");
  LogAppError(text ? text : "", 3, window);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [t, c] {
      auto* box = new QMessageBox(QMessageBox::Information, c, t, QMessageBox::Ok);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setModal(false);
      box->show();
    }, Qt::QueuedConnection);
  }
  // The value of IDOK in Win32, the one answer an OK box has; the caller gets it before the box is
  // answered.
  return 1;
}

HWND Handle(MainWindow* w) { return static_cast<HWND>(w); }

constexpr int kStatusLineId = 1000;
constexpr int kOneSecondTimerId = 1006;

}  // namespace

MainWindow::MainWindow(plat::WindowClassOwner* owner, std::vector<std::string> args)
    : owner_(owner), args_(std::move(args)) {
  std::string title;
  GetWindowTitle(title);
  setWindowTitle(QString::fromStdString(title));
  setObjectName(lpszAppName);
  resize(800, 600);
  client_ = new ClientArea(this);
  setCentralWidget(client_);
  // The client area must exist by now, as the layout part of this call connects to its scroll
  // bars.
  InstallWindowCalls();

  // Creation, in order: the flags of a window without an engine (1, 3), the
  // status line (2), the one-second timer (4), the entry menu's limit (5),
  // the scroll bars (6, the client area's), the version (7), the skin (9).
  OnMainWindowCreating();
  DispMuxTraffic = false;
  InstallStatusLine();
  oneSecond_ = new QTimer(this);
  oneSecond_->setObjectName(QString::number(kOneSecondTimerId));
  connect(oneSecond_, &QTimer::timeout, this, [] { OneSecondTimer(); });
  oneSecond_->start(1000);
  // Takes its item out of the menu model, so it comes before the bar is built from that model.
  ApplyEntryMenuLimit();
  BuildMenu();
  WritePrivateProfileString("Global", "HVX Version", kHvxVersionText, kIni);
  CaptureVersionInfo();  // 8
  if (GetPrivateProfileInt("Skin", "Enabled", 0, kIni) != 0) LoadSkin(false);
  // Messages and signals are watched last, when what their handlers use is in place.
  WatchOwner();
  WatchSignals();
}

MainWindow::~MainWindow() {
  // Nothing of this window may be called once it is gone: a worker's post
  // that comes later is dropped.
  SetHostHooks(HostHooks{});
  // The hooks are gone by now, so the engine is not offered new timers on a loop that is stopping.
  EngineTimers().Stop();
  SetStatusPoster({});
  SetStatusView({});
  SetSkinCalls({});
  SetLayoutView({});
  SetOperatorCalls(ProgramOperatorCalls());
  SetMainWindowCalls(MainWindowCalls{});
  // These are children of the window too. Deleting a child takes it off its parent's list, so Qt
  // does not delete it a second time; a notifier that was never made is null, which delete
  // accepts.
  for (auto& [id, timer] : timers_) delete timer;
  delete ownerNotifier_;
  delete signalNotifier_;
}

// Kept apart from the constructor so that the caller can show the window before the start word is
// acted on.
void MainWindow::FinishCreation() { ApplyStartWord(args_); }

QAction* MainWindow::AddCommand(QMenu* menu, const QString& text, int id, bool checkable) {
  QAction* a = menu->addAction(text);
  a->setData(id);
  a->setCheckable(checkable);
  // Ids must be unique across the menus: a repeated one would leave just the later item here, and
  // the earlier item's mark would no longer be redrawn.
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

// A new generation means that the items changed and the bar is built again; otherwise the marks
// alone are redrawn. setChecked does not emit triggered, so drawing a mark runs no command. Run's
// mark comes from RunChecked, the others from the menu model.
void MainWindow::MenuChanged() {
  if (builtGeneration_ != MenuGeneration()) BuildMenu();
  for (auto& [id, action] : actions_) {
    if (!action->isCheckable()) continue;
    action->setChecked(id == IDM_RUN ? RunChecked() : MenuChecked(id));
  }
}

void MainWindow::AddEntries(QMenu* menu, const std::vector<MenuEntry>& entries) {
  for (const MenuEntry& e : entries) {
    switch (e.kind) {
      case MenuEntry::Kind::kSeparator:
        menu->addSeparator();
        break;
      case MenuEntry::Kind::kPopup:
        // A popup's items go into the submenu just added, so the table may nest to any depth.
        AddEntries(menu->addMenu(QString::fromStdString(e.label)), e.items);
        break;
      case MenuEntry::Kind::kCommand: {
        QAction* a = AddCommand(menu, QString::fromStdString(e.label), e.id, e.checkable);
        // The help shows in the status line while the item is highlighted;
        // the engine's text comes back after it.
        if (!e.help.empty()) a->setStatusTip(QString::fromStdString(e.help));
        if (e.id == IDM_RUN) runAction_ = a;
        break;
      }
    }
  }
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  // The menu replaced goes once the command that replaced it has returned.
  for (QAction* top : bar->actions())
    if (top->menu() != nullptr) top->menu()->deleteLater();
  bar->clear();
  // These pointers lead into the menus now due for deletion, so they are dropped at once;
  // AddCommand fills the map again.
  actions_.clear();
  runAction_ = nullptr;
  builtGeneration_ = MenuGeneration();
  bar->setObjectName(CurrentMenu() == MenuKind::kEntry ? "EntryMenu" : "BankOVIN_QZ");
  for (const MenuEntry& top : MenuBarEntries()) {
    if (top.kind != MenuEntry::Kind::kPopup) continue;
    AddEntries(bar->addMenu(QString::fromStdString(top.label)), top.items);
  }
  // The storage indicator stands right-aligned in the bar: three blanks,
  // grayed, until the storage check first reports.
  if (storage_ == nullptr) {
    storage_ = new QLabel("   ", bar);
    storage_->setObjectName(QString("idm_%1").arg(IDM_STORAGE));
    storage_->setEnabled(false);
    storage_->setContentsMargins(4, 0, 8, 0);
    storage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Room for the longest text, so the bar's layout need not change with it.
    storage_->setMinimumWidth(storage_->fontMetrics().horizontalAdvance("Checking Storage - Internal") + 16);
  }
  // The same label serves both menus and is just hidden under the entry menu, so a text set
  // meanwhile is there when the operator menu opens.
  if (CurrentMenu() == MenuKind::kOperator) {
    bar->setCornerWidget(storage_, Qt::TopRightCorner);
    storage_->show();
  } else {
    bar->setCornerWidget(nullptr, Qt::TopRightCorner);
    storage_->hide();
  }
  // New actions start unchecked, and the constructor builds the menu without going through
  // MenuChanged, so the marks are drawn here as well.
  for (auto& [id, action] : actions_)
    if (action->isCheckable()) action->setChecked(id == IDM_RUN ? RunChecked() : MenuChecked(id));
}

void MainWindow::InstallStatusLine() {
  statusLine_ = new QLabel(this);
  statusLine_->setObjectName(QString("idc_%1").arg(kStatusLineId));
  statusBar()->addWidget(statusLine_, 1);
  StatusView view;
  view.showStatusText = [this](const std::string& text) {
    statusLine_->setText(QString::fromStdString(text));
    // Paints at once instead of waiting for the event loop, so the text appears even while a long
    // command holds the GUI thread.
    statusLine_->repaint();
  };
  view.showStorageText = [this](const std::string& text) {
    // Empty text becomes three blanks again, but the label stays enabled from the first report on.
    storage_->setText(text.empty() ? QString("   ") : QString::fromStdString(text));
    storage_->setEnabled(true);
    menuBar()->update();
  };
  SetStatusView(std::move(view));
  // Calls of other threads run here later, queued; once this window is gone
  // Qt drops what is still queued for it.
  SetStatusPoster([this](std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
  });
  HostHooks hooks;
  hooks.updateStatusWnd = &PostStatusText;
  hooks.showCheckImageStorage = &PostCheckImageStorage;
  // The engine's timers (the multiplexer's reply timer, the timed
  // diagnostics), its beeps and its message boxes.
  if (EngineTimers().Running() || EngineTimers().Start("ovin-timers")) {
    // The two timer hooks are set together or not at all, depending on whether the loop runs. A
    // loop that already runs is not started again.
    hooks.setTimer = &SetEngineTimer;
    hooks.killTimer = &KillEngineTimer;
  }
  hooks.beep = &EngineBeep;
  hooks.messageBox = &EngineMessageBox;
  SetHostHooks(hooks);
}

QSize MainWindow::DesktopSize() const {
  // A valid desktop_ goes before the real screen; a default QSize is -1 by -1 and so not valid.
  // Without a screen, 1024 by 768 is assumed.
  if (desktop_.isValid()) return desktop_;
  const QScreen* s = screen();
  return s != nullptr ? s->geometry().size() : QSize(1024, 768);
}

// What the window manager adds around the window: an outer size of 808 by 630 around 800 by 600
// gives 8 by 30.
QSize MainWindow::WmFrame() const { return frameGeometry().size() - geometry().size(); }

// The layout works with outer window sizes, as Win32 does, while Qt's resize takes the size
// without the window manager's frame. The callbacks set here convert between the two.
void MainWindow::InstallLayoutView() {
  LayoutView v;
  v.showNormal = [this] {
    // The check matters because showNormal would also make a hidden window visible.
    if (isMaximized() || isMinimized()) showNormal();
  };
  v.maximize = [this] { showMaximized(); };
  v.statusHeight = [this] { return statusBar()->isVisible() ? statusBar()->height() : 0; };
  v.desktopSize = [this](int& w, int& h) {
    const QSize d = DesktopSize();
    w = d.width();
    h = d.height();
  };
  // The client of the layout is the camera area and the status line; the
  // frame is everything else, the menu bar and the window manager's frame.
  v.frameSize = [this](int& w, int& h) {
    const QSize outer = frameGeometry().size();
    w = outer.width() - client_->width();
    // With an outer size of 808 by 630, a camera area of 800 by 554 and a status line of 22, the
    // frame is 8 by 54.
    h = outer.height() - client_->height() - (statusBar()->isVisible() ? statusBar()->height() : 0);
  };
  v.clientSize = [this](int& w, int& h) {
    const QScrollBar* vb = client_->VerticalBar();
    const QScrollBar* hb = client_->HorizontalBar();
    // A visible bar takes its room from the client. A camera area of 800 by 554 with a vertical
    // bar of 16 and a status line of 22 gives 784 by 576.
    w = client_->width() - (vb->isVisibleTo(client_) ? vb->width() : 0);
    h = client_->height() - (hb->isVisibleTo(client_) ? hb->height() : 0) +
        (statusBar()->isVisible() ? statusBar()->height() : 0);
  };
  v.moveWindow = [this](int x, int y, int w, int h) {
    const QSize wm = WmFrame();
    move(x, y);
    // The size asked for is the outer one: 808 less a frame of 8 resizes to 800. A size no larger
    // than the frame is held at 1.
    resize(std::max(1, w - wm.width()), std::max(1, h - wm.height()));
  };
  v.setBar = [this](bool vertical, bool shown, int range, int pos) {
    QScrollBar* bar = vertical ? client_->VerticalBar() : client_->HorizontalBar();
    const QSignalBlocker block(bar);
    // The range goes first because setValue clamps to the range in force: moving from 0..8 to
    // 0..12 with position 10, the other order would stop at 8.
    bar->setRange(0, range);
    bar->setValue(pos);
    bar->setVisible(shown);
    client_->PlaceBars();
  };
  v.setThumb = [this](int pos, bool vertical) {
    QScrollBar* bar = vertical ? client_->VerticalBar() : client_->HorizontalBar();
    const QSignalBlocker block(bar);
    // With tracking off, the thumb's position and the bar's value can differ after a drag; setting
    // both brings them together.
    bar->setSliderPosition(pos);
    bar->setValue(pos);
  };
  v.scrollContent = [this](int dx, int dy) {
    // Slots 0 to 31 are tried and those without a view passed over. The move is relative, so the
    // views keep their places towards each other.
    for (int i = 0; i < 32; ++i)
      if (CameraView* view = CameraViewOf(i)) view->move(view->pos() + QPoint(dx, dy));
  };
  v.invalidate = [this] { client_->update(); };
  v.normalRect = [this] {
    // The normal place also while minimised or maximised.
    const QRect inner = (isMinimized() || isMaximized()) ? normalGeometry() : geometry();
    const QRect outer = inner.marginsAdded(QMargins(geometry().left() - frameGeometry().left(),
                                                    geometry().top() - frameGeometry().top(),
                                                    frameGeometry().right() - geometry().right(),
                                                    frameGeometry().bottom() - geometry().bottom()));
    // QRect's right and bottom name the last pixel, while a WinRect ends one past it: a frame 800
    // wide at left 100 has right() 899 and is returned as 900.
    return WinRect{outer.left(), outer.top(), outer.right() + 1, outer.bottom() + 1};
  };
  v.moveToRect = [this](const WinRect& r) {
    const QSize wm = WmFrame();
    if (isMaximized() || isMinimized()) showNormal();
    move(r.left, r.top);
    // The counterpart of normalRect: since the edges lie one past the last pixel, their plain
    // differences are the outer size.
    resize(std::max(1, r.right - r.left - wm.width()), std::max(1, r.bottom - r.top - wm.height()));
  };
  v.cameraPos = [](int i, int& x, int& y) {
    const CameraView* view = CameraViewOf(i);
    // On false, x and y are left as the caller set them.
    if (view == nullptr) return false;
    x = view->x();
    y = view->y();
    return true;
  };
  v.moveCamera = [](int i, int x, int y) {
    if (CameraView* view = CameraViewOf(i)) view->move(x, y);
  };
  SetLayoutView(std::move(v));

  // The bars' steps and the thumb's release go to the scroll state; each
  // size change checks the bars.
  for (bool vertical : {true, false}) {
    QScrollBar* bar = vertical ? client_->VerticalBar() : client_->HorizontalBar();
    // Qt sends this signal after moving the slider position but before taking it as the value, so
    // a setThumb made during the call decides where the bar ends up.
    connect(bar, &QScrollBar::actionTriggered, this, [vertical](int action) {
      switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnScroll(vertical, ScrollCode::kLineUp); break;
        case QAbstractSlider::SliderSingleStepAdd: OnScroll(vertical, ScrollCode::kLineDown); break;
        case QAbstractSlider::SliderPageStepSub: OnScroll(vertical, ScrollCode::kPageUp); break;
        case QAbstractSlider::SliderPageStepAdd: OnScroll(vertical, ScrollCode::kPageDown); break;
        default: break;
      }
    });
    connect(bar, &QScrollBar::sliderReleased, this, [vertical, bar] {
      // Not value(): with tracking off, the value still holds the place from before the drag when
      // this signal comes.
      OnScroll(vertical, ScrollCode::kThumbPosition, bar->sliderPosition());
    });
  }
  client_->SetResized([this] { CheckScrollBars(Handle(this)); });
}

// The dialogs made here live on the stack and run an event loop of their own in exec, so timers,
// queued calls and messages still reach the window while one is open. Other commands do nothing.
void MainWindow::RunDialog(int command) {
  switch (command) {
    case IDM_VIDEO_STATUS:
      RunVideoStatusDialog(this);
      break;
    case IDM_MONITOR_TCPIP: {
      TcpipStateDialog d(this);
      d.exec();
      break;
    }
    case IDM_TCPIP_ADAPTER: {
      AdapterInfoDialog d(this);
      d.exec();
      break;
    }
    case IDM_COMM_DIAG: {
      CommDiagDialog d(this);
      d.exec();
      break;
    }
    case IDM_ABOUT: {
      AboutDialog d(this);
      d.exec();
      break;
    }
    default:
      break;
  }
}

void MainWindow::InstallWindowCalls() {
  MainWindowCalls c;
  c.window = Handle(this);
  // pendingAnswer_ is empty unless a sent message is being handled. When such a message leads to
  // the window's end, its reply travels with the destroy handling.
  c.destroy = [this] { DestroyMainWindow(pendingAnswer_); };
  c.minimize = [this] { showMinimized(); };
  c.setTimer = [this](uint32_t ms) {
    // Ids count upwards and are not reused, so a late kill of an old id cannot stop a newer timer.
    // A timer that has fired keeps its entry until it is killed or the window is destroyed.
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
    // Deleted later, since the call may come from within this timer's own timeout.
    it->second->deleteLater();
    timers_.erase(it);
  };
  c.captionedBox = [this](const std::string& text, int type, const std::string& caption) {
    QMessageBox box(this);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromStdString(text));
    if (type & MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
    if (type & MB_YESNO) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else if (type & MB_OKCANCEL) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else {
      box.setStandardButtons(QMessageBox::Ok);
    }
    // Esc and the close button count as the box's escape button: Cancel where there is one, No in
    // a Yes/No box, OK where it stands alone.
    switch (box.exec()) {
      case QMessageBox::Ok: return IDOK;
      case QMessageBox::Yes: return IDYES;
      case QMessageBox::No: return IDNO;
      default: return IDCANCEL;
    }
  };
  // Takes its own copy of captionedBox, so it stays valid after the table is moved away below.
  c.messageBox = [captioned = c.captionedBox](const std::string& text, int type) {
    return captioned(text, type, "");
  };
  c.beep = [](uint32_t frequency, uint32_t ms) { plat::Beep(frequency, ms); };
  c.postCommand = [this](int id) {
    // Queued like a posted WM_COMMAND: the command runs after the present handler has returned.
    QMetaObject::invokeMethod(this, [this, id] { OnCommand(id); }, Qt::QueuedConnection);
  };
  c.postQuit = [](int code) { QCoreApplication::exit(code); };
  // In Win32 a modal dialog disables its owner; here an open modal widget stands for that state.
  c.isEnabled = [] { return QApplication::activeModalWidget() == nullptr; };
  c.menuChanged = [this] { MenuChanged(); };
  c.updateWindowTitle = [this] { setWindowTitle(QString::fromStdString(WindowTitleText())); };
  c.freeSkin = [] { FreeSkin(); };
  SetMainWindowCalls(std::move(c));

  InstallLayoutView();

  SkinCalls skin;
  skin.runSkinDialog = [this] {
    SkinDialog d(this);
    return d.exec() == QDialog::Accepted;
  };
  skin.messageBox = [this](const std::string& text, const std::string& caption) {
    ShowDialogBox(this, text, caption);
  };
  skin.invalidate = [this] { client_->update(); };
  skin.pickFile = [this](const std::string& folder) { return RunSkinFileDialog(this, folder); };
  SetSkinCalls(std::move(skin));

  // Starts from the calls already set and replaces two of them, so the engine's calls stay.
  OperatorCalls o = GetOperatorCalls();
  o.runDialog = [this](int command) { RunDialog(command); };
  o.skinCommand = [](HWND w) { SkinCommand(w); };
  SetOperatorCalls(std::move(o));
}

// Commands from the menu, from other processes and from postCommand meet here. The menu in force
// is checked again because a message can carry an id that the menu shown does not have. Once the
// window is destroyed, commands still queued are dropped.
void MainWindow::OnCommand(int id) {
  if (destroyed_) return;
  switch (id) {
    case IDM_PASSWORD:
      if (CurrentMenu() == MenuKind::kEntry) OnPasswordResult(RunPasswordDialog(this));
      break;
    case IDM_RUN:
      if (CurrentMenu() == MenuKind::kOperator) OnRunCommand(Handle(this));
      // Also needed when Run was refused, as it undoes the flip Qt has already made to the item.
      MenuChanged();
      break;
    case IDM_EXIT:
      OnExitCommand(Handle(this));
      break;
    case IDM_HELP_TOPICS:
    case IDM_HELP_USE:
    case IDM_ABOUT:
      OnOperatorCommand(Handle(this), id);
      break;
    default:
      // Every other command is the operator menu's; 22 and 401 have none.
      if (CurrentMenu() == MenuKind::kOperator) OnOperatorCommand(Handle(this), id);
      break;
  }
}

void MainWindow::DestroyMainWindow(const std::function<void()>& answer) {
  if (destroyed_) return;
  // Set before the rest, so a second request, or one made from inside the destroy handling, does
  // nothing. The object itself lives on, hidden, until its owner deletes it.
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
  // A minimised window is restored first. raise changes just the stacking order, so activateWindow
  // is needed to ask for the focus.
  if (isMinimized()) showNormal();
  if (maximise) showMaximized();
  raise();
  activateWindow();
}

int64_t MainWindow::HandleMessage(const plat::WindowMessage& m) {
  std::function<void()> answer;
  // Only a sent message has someone waiting for a reply. The message is copied into the answer,
  // which can therefore be used after this function has returned.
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
      // As in Win32, a zero wParam means that the session does not end after all.
      if (m.wParam != 0) OnEndSession(Handle(this));
      break;
    default:
      break;
  }
  // Cleared so that a later close by the user does not carry the answer to an old message.
  pendingAnswer_ = nullptr;
  return 0;
}

void MainWindow::WatchOwner() {
  // Without an owner or a descriptor, the window runs but receives no messages from other
  // processes.
  if (owner_ == nullptr || owner_->NotifyFd() < 0) return;
  ownerNotifier_ = new QSocketNotifier(owner_->NotifyFd(), QSocketNotifier::Read, this);
  connect(ownerNotifier_, &QSocketNotifier::activated, this, [this] {
    owner_->DispatchPending([this](const plat::WindowMessage& m) { return HandleMessage(m); });
  });
}

void MainWindow::WatchSignals() {
  // The signals arrive as a readable descriptor, so they are handled in the event loop, where Qt
  // may be used; in a signal handler it may not.
  const int fd = plat::WatchTerminationSignals();
  if (fd < 0) return;
  signalNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] {
    // One wake-up can stand for several signals, so they are taken until 0 comes back. The first
    // destroys the window, and DestroyMainWindow ignores the repeats.
    for (int sig = plat::TakeTerminationSignal(); sig != 0; sig = plat::TakeTerminationSignal()) {
      // The end of the session stops the engine; on Linux nothing ends the
      // program after it, so the window goes too.
      if (sig == SIGHUP) OnEndSession(Handle(this));
      DestroyMainWindow();
    }
  });
}
