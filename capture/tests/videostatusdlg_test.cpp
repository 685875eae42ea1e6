// The video status dialog on Qt, offscreen: it draws the model's texts and
// forwards its buttons.
#include "capture/qt/videostatusdlg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "capture/s617app.h"
#include "platform/clock.h"
#include "testsupport/offscreen_app.h"

namespace {

// Drives the real dialog through its widgets, finding labels and buttons by object name and
// clicking them with simulated mouse events. The dialog takes its numbers from the global board 0,
// which SetUp fills before a test builds one. The clock is frozen, so the frame rate on show is
// predictable.
class VideoStatusDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::OffscreenApp();
    plat::SetTestTicks(50000);
    BoardStruct& b = bs[0];
    b.bqfull = 12;
    b.incomplete_total = 3;
    b.zerror_total = 4;
    b.Timeouts = 5;
    b.FrameCounter = 15;
    // The timer is 48001, so 1999 ms have passed; counted as 2000, they give 15 * 1000 / 2000 =
    // 7.5.
    b.timer = 50000 - 1999;  // 15 frames in 2 s
  }
  void TearDown() override { plat::ClearTestClock(); }

  static QString Text(QDialog& d, const char* name) {
    auto* l = d.findChild<QLabel*>(QString::fromLatin1(name));
    // A label that isn't found yields a text no test expects, so the comparison fails readably
    // instead of dereferencing null.
    return l ? l->text() : QStringLiteral("<missing>");
  }
  static void Click(QDialog& d, const char* name) {
    auto* b = d.findChild<QPushButton*>(QString::fromLatin1(name));
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
};

TEST_F(VideoStatusDialogTest, ShowsRefreshesAndResets) {
  VideoStatusDialog d;
  d.show();
  EXPECT_EQ(Text(d, "board"), "0");
  EXPECT_EQ(Text(d, "bufferFull"), "12");
  EXPECT_EQ(Text(d, "incomplete"), "3");
  EXPECT_EQ(Text(d, "compressionError"), "4");
  EXPECT_EQ(Text(d, "timeout"), "5");
  EXPECT_EQ(Text(d, "fps"), "7.5");

  bs[0].Timeouts = 9;
  EXPECT_EQ(Text(d, "timeout"), "5");  // shown as read until refreshed
  Click(d, "refresh");
  EXPECT_EQ(Text(d, "timeout"), "9");

  Click(d, "reset");
  EXPECT_EQ(Text(d, "bufferFull"), "0");
  EXPECT_EQ(Text(d, "incomplete"), "0");
  EXPECT_EQ(Text(d, "compressionError"), "0");
  EXPECT_EQ(Text(d, "timeout"), "0");
  EXPECT_EQ(bs[0].bqfull, 0u);
  EXPECT_TRUE(d.isVisible());
  EXPECT_FALSE(d.grab().isNull());
}

struct CloseCase {
  const char* button;
  int result;
};

TEST_F(VideoStatusDialogTest, DoneAndCancelClose) {
  for (const CloseCase c : {CloseCase{"done", 1}, CloseCase{"cancel", 0}}) {
    VideoStatusDialog d;
    d.show();
    // A new QDialog's result is already 0, the same as cancel's, so a value neither button gives
    // proves that the click set it.
    d.setResult(-5);
    Click(d, c.button);
    EXPECT_FALSE(d.isVisible()) << c.button;
    EXPECT_EQ(d.result(), c.result) << c.button;
  }
}

}  // namespace
