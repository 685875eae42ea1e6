// The video status dialog's model: what it shows and what its buttons do.
#include "capture/videostatus.h"

#include <gtest/gtest.h>

#include "capture/s617app.h"
#include "platform/clock.h"

namespace {

// Tests the dialog's model without any window, by passing button codes to VideoStatusProc and
// reading back the VideoStatusText it fills. The counters live in the global bs array, so SetUp
// puts board 0 into a known state before each test. The tick clock is faked as well, which makes
// the frame rate exact, and TearDown removes the fake.
class VideoStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestTicks(100000);
    BoardStruct& b = bs[0];
    b.FrameCounter = 0;
    b.timer = 100000;
    b.bqfull = 0;
    b.incomplete_total = 0;
    b.zerror_total = 0;
    b.Timeouts = 0;
  }
  void TearDown() override { plat::ClearTestClock(); }
};

struct RateCase {
  uint32_t frames, timer, now;
  double fps;
  const char* text;
};

TEST_F(VideoStatusTest, FrameRateInFloatingPoint) {
  // The expected rates fit frames * 1000 / (now - timer + 1). The added 1 keeps the divisor above
  // zero when both ticks are equal. In the wrapped row, unsigned subtraction gives 0x1FF = 511, so
  // 512 frames over 512 ms make 1000.0.
  const RateCase cases[] = {
      {30, 1000, 1999, 30.0, "30.0"},
      {5, 0, 1999, 2.5, "2.5"},         // whole-number division would give 0
      {1, 0, 0, 1000.0, "1000.0"},      // primed this very millisecond
      {0, 500, 10000, 0.0, "0.0"},
      {512, 0xFFFFFF00u, 0x000000FFu, 1000.0, "1000.0"},  // the tick count wrapped
  };
  for (const RateCase& c : cases) {
    EXPECT_DOUBLE_EQ(VideoStatusFrameRate(c.frames, c.timer, c.now), c.fps);
    bs[0].FrameCounter = c.frames;
    bs[0].timer = c.timer;
    plat::SetTestTicks(c.now);
    VideoStatusText t;
    EXPECT_EQ(VideoStatusProc(IDC_VS_REFRESH, t), kVideoStatusStay);
    EXPECT_EQ(t.fps, c.text) << c.frames << " frames";
  }
}

TEST_F(VideoStatusTest, ShowsTheFirstBoardAndResets) {
  BoardStruct& b = bs[0];
  b.bqfull = 3;
  b.incomplete_total = 4;
  b.zerror_total = 5;
  b.Timeouts = 6;
  b.FrameCounter = 70;
  bs[1].Timeouts = 99;  // another board's counters are not shown
  VideoStatusText t;
  EXPECT_EQ(VideoStatusProc(kVideoStatusInit, t), kVideoStatusStay);
  EXPECT_EQ(t.board, "0");
  EXPECT_EQ(t.bufferFull, "3");
  EXPECT_EQ(t.incomplete, "4");
  EXPECT_EQ(t.compressionError, "5");
  EXPECT_EQ(t.timeout, "6");

  EXPECT_EQ(VideoStatusProc(IDC_VS_RESET, t), kVideoStatusStay);
  EXPECT_EQ(t.bufferFull, "0");
  EXPECT_EQ(t.incomplete, "0");
  EXPECT_EQ(t.compressionError, "0");
  EXPECT_EQ(t.timeout, "0");
  EXPECT_EQ(b.bqfull, 0u);
  EXPECT_EQ(b.Timeouts, 0u);
  EXPECT_EQ(b.FrameCounter, 70u);  // the frame count is not a counter of errors
  EXPECT_EQ(bs[1].Timeouts, 99u);
  // SetUp restores only board 0, so this test must clear the other board itself.
  bs[1].Timeouts = 0;

  // Makes the board differ from the text on show, so that an unknown code which wrongly refreshed
  // would turn "0" into "8".
  b.Timeouts = 8;
  const VideoStatusText before = t;
  EXPECT_EQ(VideoStatusProc(999, t), kVideoStatusStay);  // unknown: nothing changes
  EXPECT_EQ(t.timeout, before.timeout);
  EXPECT_EQ(VideoStatusProc(IDC_VS_REFRESH, t), kVideoStatusStay);
  EXPECT_EQ(t.timeout, "8");
  EXPECT_EQ(VideoStatusProc(IDC_VS_OK, t), 1);
  EXPECT_EQ(VideoStatusProc(IDC_VS_CANCEL, t), 0);
}

}  // namespace
