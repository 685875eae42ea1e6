// The trace window "I/O Messages" offscreen: lines traced from a worker
// thread appear in it (screenshot into <build>/screenshots/), tracing never
// waits for the window, and closing it drops the text.
#include "app/qt/debugwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/debugview.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"
#include "testsupport/wait.h"

namespace {

class DebugWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OffscreenApp();
    RegisterDebugWindow();
    DispMuxTraffic = true;
  }
  void TearDown() override {
    if (DebugWindow* w = OpenDebugWindow()) w->close();
    QApplication::processEvents();
    RegisterDebugView({});
    DispMuxTraffic = false;
    bProgramBusy = false;
  }
  static QString Shown() {
    DebugWindow* w = OpenDebugWindow();
    return w ? w->Edit()->toPlainText() : QString();
  }
};

TEST_F(DebugWindowTest, LinesFromAWorkerThreadAppearScrolledToTheEnd) {
  QWidget owner;
  ASSERT_TRUE(InitDebugView(static_cast<HWND>(&owner), true));
  DebugWindow* w = OpenDebugWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle(), "I/O Messages");
  EXPECT_EQ(w->objectName(), "ViewDebugClass");
  EXPECT_TRUE(w->Edit()->isReadOnly());
  EXPECT_EQ(w->parentWidget(), &owner);
  EXPECT_TRUE(Shown().startsWith("Start of Error Message Test:"));
  // A second open raises the same window.
  ASSERT_TRUE(InitDebugView(static_cast<HWND>(&owner), true));
  EXPECT_EQ(OpenDebugWindow(), w);

  std::thread worker([] {
    for (int i = 0; i < 40; ++i)
      DebugView(i % 2, "\x01MR03B:12 T:5 S:" + std::to_string(100 + i) + "\x03", 3, true);
    DebugView(3, "192.168.1.20");
    DebugView(5, "CASH WITHDRAWAL 20.00");
  });
  worker.join();
  ASSERT_TRUE(testsupport::ProcessEventsUntil([] { return Shown().contains("CASH WITHDRAWAL 20.00"); }));
  const QString text = Shown();
  EXPECT_TRUE(text.contains("To Mux:3> MR03B:12 T:5 S:139"));
  EXPECT_TRUE(text.contains("Net Data: 192.168.1.20"));
  EXPECT_FALSE(text.contains("S:100"));  // the oldest lines went first
  EXPECT_EQ(text.toStdString(), [] {
    std::string t = DebugViewText();
    std::string out;
    for (char c : t)
      if (c != '\r') out += c;
    return out;
  }());
  QScrollBar* bar = w->Edit()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());

  bProgramBusy = true;
  ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return w->cursor().shape() == Qt::WaitCursor; }));
  bProgramBusy = false;
  ASSERT_TRUE(testsupport::ProcessEventsUntil([&] { return w->cursor().shape() == Qt::ArrowCursor; }));

  ASSERT_TRUE(testsupport::SaveScreenshot(*w, "trace_window.png"));

  // Closing drops the text; lines then go nowhere.
  w->close();
  ASSERT_TRUE(testsupport::ProcessEventsUntil([] { return OpenDebugWindow() == nullptr; }));
  EXPECT_FALSE(DebugViewWindowExists());
  DebugView(0, "after the close");
  EXPECT_EQ(DebugViewText(), "");
}

TEST_F(DebugWindowTest, TracingNeverWaitsForTheWindow) {
  ASSERT_TRUE(InitDebugView(nullptr, true));
  // The GUI thread does not run its loop (as while it waits for the engine
  // to stop): a worker tracing into the open window still finishes.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 5000; ++i) DebugView(1, "line " + std::to_string(i));
    done = true;
  });
  testsupport::WaitUntil([&] { return done.load(); }, 20000, std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load());
  worker.join();
  ASSERT_TRUE(testsupport::ProcessEventsUntil([] { return Shown().contains("line 4999"); }));
}

TEST_F(DebugWindowTest, WithoutTheWindowHostNothingOpens) {
  RegisterDebugView({});
  EXPECT_FALSE(InitDebugView(nullptr, true));
  EXPECT_EQ(OpenDebugWindow(), nullptr);
}

}  // namespace
