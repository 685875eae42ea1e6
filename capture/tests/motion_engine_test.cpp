// Motion detection on the running engine: two lobby cameras with motion
// detection on the driver stand-in, one whose scene moves and one whose
// scene stands still, with the test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture/hc_video.h"
#include "capture/s617app.h"
#include "platform/clock.h"
#include "testsupport/engine_harness.h"

namespace {

using enginetest::EngineHarness;
using enginetest::EpochMs;

TEST(MotionOnTheEngine, AStillSceneStoresOnePicturePerNoImageTime) {
  plat::SetTestClock(EpochMs(2005, 3, 8, 10, 0, 0));
  plat::SetTestTicks(5'000'000);
  {
    EngineHarness h;
    h.AddCamera(1, 1, true);
    h.AddCamera(2, 2, true);
    h.Ini("OvinBank", "Ch 1 Motion Amount", "5");
    h.Ini("OvinBank", "Ch 2 Motion Amount", "5");
    h.SimIni("[Board0 Input2]\nFreeze=1\n");
    ASSERT_TRUE(h.Start()) << h.error;

    // Every frame moves the clock by 250 ms: each camera's frames come
    // about twice a second.
    std::vector<uint32_t> stored[2];  // tick of every stored lobby picture
    uint32_t last[2] = {0, 0};
    int frames = 0;
    const int64_t runMs = 200'000;
    for (int64_t t = 0; t < runMs; t += 250) {
      ASSERT_TRUE(h.StepFrame(0)) << t;
      ++frames;
      for (int c = 0; c < 2; ++c) {
        const uint32_t tick = Camera[c].dwLastTick;
        if (tick != last[c]) stored[c].push_back(tick);
        last[c] = tick;
      }
      plat::AdvanceTestClock(250);
    }
    h.Stop();

    // The moving scene keeps storing (every other of its frames, as the
    // capture rate of a motion camera paces it).
    EXPECT_GT(stored[0].size(), static_cast<size_t>(frames / 8));
    // The still one: its first picture, then one each time the no-image
    // time has run out, and never one in between.
    const uint32_t noImage = static_cast<uint32_t>(iMaxNoImageTime[0]);
    ASSERT_GE(stored[1].size(), 3u);
    EXPECT_LE(stored[1].size(), static_cast<size_t>(runMs / noImage + 1));
    for (size_t i = 1; i < stored[1].size(); ++i) {
      const uint32_t gap = stored[1][i] - stored[1][i - 1];
      EXPECT_GT(gap, noImage) << i;
      EXPECT_LE(gap, noImage + 1000) << i;  // at the camera's next frame
    }
  }
  plat::ClearTestClock();
}

}  // namespace
