/*
 * Shows the engine's trace text in a window and follows its changes. A change reported on any
 * thread queues a refresh on the GUI thread, which copies the whole text anew. The constructor and
 * destructor tell the engine when the window opens and closes.
 */
#include "app/qt/debugwindow.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

#include <atomic>

#include "runtime/debugview.h"

namespace {

constexpr const char* kWindowClass = "ViewDebugClass";
constexpr int kCursorCheckMs = 250;

QPointer<DebugWindow>& TheWindow() {
  // The QPointer turns null when the window is deleted, by its close or with its owner, so a
  // queued refresh finds a live window or none.
  static QPointer<DebugWindow> window;
  return window;
}

// One refresh is queued at a time, however many lines come meanwhile.
std::atomic<bool> refreshQueued{false};

// Any thread: asks the GUI thread to pull the text; never waits for it.
void TextChanged() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || refreshQueued.exchange(true)) return;
  QMetaObject::invokeMethod(
      app,
      [] {
        // Cleared before the text is read: a line that arrives during the read queues another
        // refresh and is not missed.
        refreshQueued = false;
        if (DebugWindow* w = TheWindow().data()) w->Refresh();
      },
      Qt::QueuedConnection);
}

// GUI thread: opens the window, or raises the one that is open.
bool OpenWindow(HWND owner, bool show) {
  QPointer<DebugWindow>& w = TheWindow();
  if (w.isNull()) w = new DebugWindow(static_cast<QWidget*>(owner));
  if (show) {
    w->show();
    w->raise();
  }
  return true;
}

}  // namespace

DebugWindow::DebugWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(kWindowClass);
  setWindowTitle("I/O Messages");
  setAttribute(Qt::WA_DeleteOnClose);
  edit_ = new QPlainTextEdit(this);
  edit_->setReadOnly(true);
  edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  resize(560, 320);
  cursorTimer_ = new QTimer(this);
  connect(cursorTimer_, &QTimer::timeout, this, [this] {
    const Qt::CursorShape shape = bProgramBusy.load() ? Qt::WaitCursor : Qt::ArrowCursor;
    if (cursor().shape() != shape) setCursor(shape);
    // The viewport has a cursor of its own, so setting the window's alone would not change it over
    // the text.
    if (edit_->viewport()->cursor().shape() != shape) edit_->viewport()->setCursor(shape);
  });
  cursorTimer_->start(kCursorCheckMs);
  DebugViewWindowOpened();
  Refresh();
}

DebugWindow::~DebugWindow() { DebugViewWindowClosed(); }

void DebugWindow::Refresh() {
  const std::string text = DebugViewText();
  // Latin-1 turns each byte into one character, and the explicit size keeps text after a zero
  // byte.
  edit_->setPlainText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
  QScrollBar* bar = edit_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void DebugWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  edit_->setGeometry(rect());
}

void RegisterDebugWindow() {
  DebugViewHost host;
  host.openWindow = OpenWindow;
  host.textChanged = TextChanged;
  RegisterDebugView(host);
}

DebugWindow* OpenDebugWindow() { return TheWindow().data(); }
