// Motion detection on the running engine: two lobby cameras with motion
// detection on the driver stand-in, one whose scene moves and one whose
// scene stands still, with the test clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capture/s617app.h"
#include "platform/clock.h"
#include "testsupport/engine_harness.h"

namespace {

using enginetest::EngineHarness;
using enginetest::EpochMs;

// The times (ms into the hour) of the lobby pictures of each camera prefix
// in an hour folder, from their names <camera><MI><SS><CC>.
std::map<char, std::vector<int64_t>> PictureTimes(const std::string& hourFolder) {
  std::map<char, std::vector<int64_t>> times;
  for (const auto& e : std::filesystem::directory_iterator(hourFolder)) {
    const std::string n = e.path().filename().string();
    if (n.size() != 11) continue;
    const int64_t mi = std::stoi(n.substr(1, 2)), ss = std::stoi(n.substr(3, 2)),
                  cc = std::stoi(n.substr(5, 2));
    times[n[0]].push_back((mi * 60 + ss) * 1000 + cc * 10);
  }
  for (auto& [prefix, t] : times) std::sort(t.begin(), t.end());
  return times;
}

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
    // about twice a second, for 200 s.
    int frames = 0;
    const int64_t runMs = 200'000;
    for (int64_t t = 0; t < runMs; t += 250) {
      ASSERT_TRUE(h.StepFrame(0)) << t;
      ++frames;
      plat::AdvanceTestClock(250);
    }
    h.Stop();
    const uint32_t noImage = static_cast<uint32_t>(iMaxNoImageTime[0]);

    std::map<char, std::vector<int64_t>> stored = PictureTimes(h.Site().Host("D/IMG/L030805/10"));
    // The moving scene keeps storing (every other of its frames, as the
    // capture rate of a motion camera paces it).
    EXPECT_GT(stored['1'].size(), static_cast<size_t>(frames / 8));
    // The still one: its first picture, then one each time the no-image
    // time has run out, and never one in between.
    const std::vector<int64_t>& still = stored['2'];
    ASSERT_GE(still.size(), 3u);
    EXPECT_LE(still.size(), static_cast<size_t>(runMs / noImage + 1));
    for (size_t i = 1; i < still.size(); ++i) {
      const int64_t gap = still[i] - still[i - 1];
      EXPECT_GT(gap, static_cast<int64_t>(noImage)) << i;
      EXPECT_LE(gap, static_cast<int64_t>(noImage) + 1000) << i;  // at the camera's next frame
    }
  }
  plat::ClearTestClock();
}

}  // namespace
