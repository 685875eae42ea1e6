// The trace window "I/O Messages" (window class "ViewDebugClass") on Qt: a
// read-only text view of the engine's trace text with a vertical scroll bar,
// owned by the main window. The engine keeps the text (runtime/debugview.h);
// the window shows a copy, pulled on the GUI thread whenever the engine
// reports a change, and scrolled to its end. Closing the window drops the
// text. The wait cursor shows while bProgramBusy is set.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QTimer;

class DebugWindow : public QWidget {
 public:
  // owner: the main window (may be null in tests).
  explicit DebugWindow(QWidget* owner);
  ~DebugWindow() override;

  // Shows the engine's trace text as it stands now.
  void Refresh();
  QPlainTextEdit* Edit() const { return edit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit* edit_ = nullptr;
  QTimer* cursorTimer_ = nullptr;
};

// RegisterDebugView for the windowed recorder: the trace window is made on
// the GUI thread, owned by the window handle it is given (a MainWindow or
// another QWidget), and refreshed through the event loop.
void RegisterDebugWindow();
// The open trace window, or null (GUI thread).
DebugWindow* OpenDebugWindow();
