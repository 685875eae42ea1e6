// Motion and low-light detection on hand-made bitmaps in camera 1's record
// (buffers built from a temporary site's settings), with the test clock.
#include "capture/lightlevel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture/hc_video.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"
#include "testsupport/text_count.h"

namespace {

constexpr int kW = 128;
constexpr int kH = 96;

class LightLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(testsupport::EpochMs(2005, 3, 8, 9, 0, 0, 0));
    plat::SetTestTicks(100000);
    ClearStatusFlag(kStatusAllBits);
    // The log leaves out a line equal to the one before: a test's first
    // report must not meet the last test's.
    LogAppError("Light level test", 7);
  }
  void TearDown() override {
    CloseLightLevel();
    DeleteCameraBuffers();
    bVideoNoiseFilter = true;
    bLuminAdj = false;
    iPixelDelta = 30;
    bShowCameraViews = false;
    ClearStatusFlag(kStatusAllBits);
    plat::ClearTestClock();
  }

  // Camera 1 on port 1 with the given keys of [OvinBank] ("Ch 1 ..." lines).
  void Start(const std::string& camKeys, const std::string& more = "") {
    site_.WriteFile("C/WINNT/REDURE.INI",
                    "[OvinBank]\nLobby Camera 1=1\nLobby Camera 1 On=YES\n" +
                        camKeys + more);
    ReadCameraInfo();
    ASSERT_TRUE(BuildCameraBuffers());
    InitIllumCameras();
  }

  CameraDef& Cam() { return Camera[0]; }

  // Puts a bitmap of w x h pixels as camera 1's newest frame, with a JPEG.
  void Frame(const std::vector<uint8_t>& bits, int w = kW, int h = kH,
             uint16_t flags = IMGF_JPEG | IMGF_BITMAP) {
    imgBuf& b = Cam().DVR;
    ASSERT_LE(bits.size(), Cam().dwImgSize);
    std::memcpy(b.pImgMem, bits.data(), bits.size());
    b.bmpsize = static_cast<uint32_t>(bits.size());
    b.bmi.fill(0);
    const int32_t v[] = {40, w, h};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 4; ++k) b.bmi[i * 4 + k] = static_cast<uint8_t>(v[i] >> (8 * k));
    b.Flags = flags;
  }
  static std::vector<uint8_t> Solid(uint8_t v, int w = kW, int h = kH) {
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v);
  }
  // Sets pixel (x, memory row y) of a bitmap to three bytes.
  static void Px(std::vector<uint8_t>& bits, int x, int y, uint8_t a, uint8_t b, uint8_t c,
                 int w = kW) {
    const size_t p = (static_cast<size_t>(y) * w + x) * 3;
    bits[p] = a;
    bits[p + 1] = b;
    bits[p + 2] = c;
  }
  static void Block(std::vector<uint8_t>& bits, int x0, int y0, int bw, int bh, uint8_t v) {
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = x0; x < x0 + bw; ++x) Px(bits, x, y, v, v, v);
  }

  // Analyses a black first frame, which becomes the reference.
  void BlackReference() {
    Frame(Solid(0));
    AnalyzeImage(0);
    ASSERT_TRUE(Cam().DVR.Flags & IMGF_MOTION);
  }
  // Motion of a frame against the reference.
  bool Moves(const std::vector<uint8_t>& bits, int w = kW, int h = kH) {
    Frame(bits, w, h);
    AnalyzeImage(0);
    return (Cam().DVR.Flags & IMGF_MOTION) != 0;
  }
  int Diff(const std::vector<uint8_t>& bits) {
    Frame(bits);
    return ImageDiff(0);
  }

  std::string Log() { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  static int Count(const std::string& text, const std::string& what) {
    return static_cast<int>(testsupport::CountOf(text, what));
  }
  bool LowLightBit() { return (std::stoul(SystemStatusStr(), nullptr, 16) & kStatusLowLight) != 0; }

  testsupport::ScopedTz tz_{"UTC0"};
  testsupport::TempSiteRoot site_;
};

// A zone list of "Camera %d Zone" with one zone left out.
std::string ZoneKey(int leftOut) {
  std::string s = "Camera 1 Zone=";
  for (int z = 0; z < 64; ++z) s += std::string(z ? "," : "") + (z == leftOut ? "1" : "0");
  return s + "\n";
}

constexpr const char* kMotion5 = "Ch 1 Motion Detection=1\nCh 1 Motion Amount=5\n";

TEST_F(LightLevelTest, ThresholdAtFivePercentWithEitherFilter) {
  // A solid block of w x h changed pixels counts (w-2)(h-2) with either
  // filter; 128 x 96 at 5 % needs 76.
  struct Case {
    int w, h;
    bool motion;
  } cases[] = {{6, 21, true}, {5, 27, false}};
  for (bool filter : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filter " << filter);
      Start(kMotion5);
      bVideoNoiseFilter = filter;
      BlackReference();
      std::vector<uint8_t> bits = Solid(0);
      Block(bits, 30, 30, c.w, c.h, 200);
      EXPECT_EQ(Diff(bits), (c.w - 2) * (c.h - 2));
      EXPECT_EQ(Moves(bits), c.motion);
      DeleteCameraBuffers();
    }
  }
}

TEST_F(LightLevelTest, PixelDeltaOnIntegerMeans) {
  Start(kMotion5);
  BlackReference();
  struct Case {
    uint8_t a, b, c;
    int counted;  // a 5 x 5 block with the noise filter: 9 when changed
  } cases[] = {{30, 30, 30, 0}, {31, 31, 31, 9}, {30, 30, 32, 0} /* mean 30.67 -> 30 */,
               {31, 31, 32, 9}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bits = Solid(0);
    for (int y = 40; y < 45; ++y)
      for (int x = 40; x < 45; ++x) Px(bits, x, y, c.a, c.b, c.c);
    EXPECT_EQ(Diff(bits), c.counted) << int(c.a) << "," << int(c.b) << "," << int(c.c);
  }
}

TEST_F(LightLevelTest, NoiseFilterShapes) {
  Start(kMotion5);
  BlackReference();
  std::vector<uint8_t> pixel = Solid(0);
  Px(pixel, 50, 50, 255, 255, 255);
  std::vector<uint8_t> line = Solid(0);
  Block(line, 20, 50, 60, 1, 255);
  std::vector<uint8_t> square = Solid(0);
  Block(square, 50, 50, 3, 3, 255);
  std::vector<uint8_t> plus = Solid(0);
  Block(plus, 49, 50, 3, 1, 255);
  Block(plus, 50, 49, 1, 3, 255);

  bVideoNoiseFilter = true;
  EXPECT_EQ(Diff(pixel), 0);
  EXPECT_EQ(Diff(line), 0);
  EXPECT_EQ(Diff(square), 1);
  EXPECT_EQ(Diff(plus), 0);
  bVideoNoiseFilter = false;
  EXPECT_EQ(Diff(pixel), 0);
  EXPECT_EQ(Diff(line), 0);
  EXPECT_EQ(Diff(plus), 1);
  EXPECT_EQ(Diff(square), 1);
}

TEST_F(LightLevelTest, NeighboursRunAcrossTheEndOfARowInMemoryOrder) {
  Start(kMotion5);
  BlackReference();
  bVideoNoiseFilter = false;
  // A cross around the last pixel of row 40: its right neighbour is the
  // first pixel of row 41.
  std::vector<uint8_t> bits = Solid(0);
  Px(bits, kW - 1, 40, 255, 255, 255);
  Px(bits, kW - 2, 40, 255, 255, 255);
  Px(bits, 0, 41, 255, 255, 255);
  Px(bits, kW - 1, 39, 255, 255, 255);
  Px(bits, kW - 1, 41, 255, 255, 255);
  EXPECT_EQ(Diff(bits), 1);
  // With the noise filter: a block over columns W-2..W-1 and 0..1 of the
  // next rows is whole in memory order.
  bVideoNoiseFilter = true;
  std::vector<uint8_t> wrap = Solid(0);
  for (int y = 40; y < 44; ++y) {
    Block(wrap, kW - 2, y, 2, 1, 255);
    Block(wrap, 0, y + 1, 2, 1, 255);
  }
  // Counted: the pixels (W-1, 41), (W-1, 42), (0, 42), (0, 43).
  EXPECT_EQ(Diff(wrap), 4);
}

TEST_F(LightLevelTest, ZonesCountFromTheTopOfABottomUpBitmap) {
  Start(kMotion5 + ZoneKey(0));
  ASSERT_EQ(Cam().Active.Zone[0] & 1, 1);
  BlackReference();
  EXPECT_EQ(GetZoneLinear(0, 0), 56);              // first memory pixel: bottom left
  EXPECT_EQ(GetZoneLinear(0, kW * kH - 1), 7);     // last: top right
  EXPECT_EQ(GetZoneLinear(0, (kH - 1) * kW), 0);   // last memory row, left
  // The last memory rows at the left are zone 0: left out, no motion.
  std::vector<uint8_t> bits = Solid(0);
  Block(bits, 0, kH - 12, 16, 12, 255);
  EXPECT_EQ(Diff(bits), 0);
  EXPECT_FALSE(Moves(bits));

  DeleteCameraBuffers();
  Start(kMotion5 + ZoneKey(56));
  BlackReference();
  EXPECT_GT(Diff(bits), 76);
  EXPECT_TRUE(Moves(bits));
}

TEST_F(LightLevelTest, FirstFrameSizeChangeAndStaleBitmaps) {
  Start(kMotion5);
  // The first frame has no reference: motion, and it becomes the reference.
  Frame(Solid(7));
  AnalyzeImage(0);
  EXPECT_TRUE(Cam().DVR.Flags & IMGF_MOTION);
  EXPECT_EQ(Cam().Past.bmpsize, static_cast<uint32_t>(kW * kH * 3));
  EXPECT_EQ(Cam().Past.pImgMem[0], 7);
  EXPECT_FALSE(Moves(Solid(7)));

  // A frame of another width or height is motion without the test.
  EXPECT_TRUE(Moves(Solid(7, 64, 192), 64, 192));
  EXPECT_FALSE(Moves(Solid(7, 64, 192), 64, 192));
  EXPECT_TRUE(Moves(Solid(7, 64, 184), 64, 184));

  // A JPEG without a bitmap is neither tested nor taken as the reference.
  Frame(Solid(200, 64, 184), 64, 184, IMGF_JPEG);
  AnalyzeImage(0);
  EXPECT_FALSE(Cam().DVR.Flags & IMGF_MOTION);
  EXPECT_EQ(Cam().Past.pImgMem[0], 7);
  // A header that promises more pixels than the bitmap holds is motion.
  std::vector<uint8_t> small = Solid(7, 64, 184);
  Frame(small, 128, 96);
  Cam().DVR.bmpsize = 64 * 184 * 3;  // 35328 < 36864
  AnalyzeImage(0);
  EXPECT_TRUE(Cam().DVR.Flags & IMGF_MOTION);
  // No JPEG: nothing at all.
  Frame(Solid(0), kW, kH, IMGF_BITMAP);
  AnalyzeImage(0);
  EXPECT_FALSE(Cam().DVR.Flags & IMGF_MOTION);
}

TEST_F(LightLevelTest, LargeBitmapSwitchMakesTheFirstFrameMotion) {
  Start(kMotion5, "[OvinVideo]\nLarge Bitmap=0\n");
  BlackReference();
  EXPECT_FALSE(Moves(Solid(0)));
  DeleteCameraBuffers();
  // The next run with large bitmaps keeps the old reference's header: the
  // first 256 x 192 frame differs in size and is motion.
  site_.WriteFile("C/WINNT/REDURE.INI",
                  "[OvinBank]\nLobby Camera 1=1\nLobby Camera 1 On=YES\n" + std::string(kMotion5) +
                      "[OvinVideo]\nLarge Bitmap=1\n");
  ReadCameraInfo();
  ASSERT_TRUE(BuildCameraBuffers());
  ASSERT_EQ(Cam().dwImgSize, kBitmapBufferLarge);
  Frame(Solid(0, 256, 192), 256, 192);
  AnalyzeImage(0);
  EXPECT_TRUE(Cam().DVR.Flags & IMGF_MOTION);
  Frame(Solid(0, 256, 192), 256, 192);
  AnalyzeImage(0);
  EXPECT_FALSE(Cam().DVR.Flags & IMGF_MOTION);
  // 256 x 192 at 5 %: 307 counted pixels are motion, 306 not.
  // Blocks of 9 x 41 and 8 x 8 count 273 + 36.
  std::vector<uint8_t> bits = Solid(0, 256, 192);
  for (int y = 20; y < 61; ++y)
    for (int x = 20; x < 29; ++x) {
      const size_t p = (static_cast<size_t>(y) * 256 + x) * 3;
      bits[p] = bits[p + 1] = bits[p + 2] = 255;
    }
  Frame(bits, 256, 192);
  EXPECT_EQ(ImageDiff(0), 7 * 39);
  AnalyzeImage(0);
  EXPECT_FALSE(Cam().DVR.Flags & IMGF_MOTION);
  for (int y = 100; y < 108; ++y)
    for (int x = 100; x < 108; ++x) {
      const size_t p = (static_cast<size_t>(y) * 256 + x) * 3;
      bits[p] = bits[p + 1] = bits[p + 2] = 255;
    }
  Frame(bits, 256, 192);
  EXPECT_EQ(ImageDiff(0), 273 + 36);
  AnalyzeImage(0);
  EXPECT_TRUE(Cam().DVR.Flags & IMGF_MOTION);
}

TEST_F(LightLevelTest, SlowDriftWithoutAndWithLuminCompensation) {
  for (bool adjust : {false, true}) {
    SCOPED_TRACE(adjust ? "compensation on" : "compensation off");
    Start(kMotion5);
    bLuminAdj = adjust;
    BlackReference();
    int firstMotion = 0;
    for (int step = 1; step <= 20 && firstMotion == 0; ++step)
      if (Moves(Solid(static_cast<uint8_t>(step * 4)))) firstMotion = step;
    // Off: the fixed reference is 0 until brightness 32 (> 30) moves.
    EXPECT_EQ(firstMotion, adjust ? 0 : 8);
    DeleteCameraBuffers();
  }
}

TEST_F(LightLevelTest, FourDarkMeasurementsReportOnceAndLatch) {
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Alarm=30\nCh 1 Illumination Scan=1\n");
  auto measure = [&](uint8_t v) {
    Frame(Solid(v));
    AnalyzeImage(0);
    plat::AdvanceTestClock(1000);
  };
  for (int i = 0; i < 3; ++i) measure(10);
  EXPECT_FALSE(LowLightBit());
  EXPECT_EQ(Count(Log(), "Low Light Detected"), 0);
  measure(10);
  EXPECT_TRUE(LowLightBit());
  EXPECT_EQ(Count(Log(), "  Error: Low Light Detected on Illum Camera 1"), 1);
  measure(10);  // the fifth is silent
  ClearStatusFlag(kStatusLowLight);
  measure(100);  // a bright one clears nothing
  EXPECT_EQ(GetIllumCamera(1).Alarms, 4);
  for (int i = 0; i < 4; ++i) measure(10);
  EXPECT_FALSE(LowLightBit());
  EXPECT_EQ(Count(Log(), "Low Light Detected"), 1);

  // Within the scan time nothing is measured.
  CloseLightLevel();
  InitIllumCameras();
  for (int i = 0; i < 8; ++i) {
    Frame(Solid(10));
    AnalyzeImage(0);
    plat::AdvanceTestClock(100);
  }
  EXPECT_EQ(GetIllumCamera(1).Alarms, 1);
}

TEST_F(LightLevelTest, BrightResetsTheCountAndReportsGoAsAlerts) {
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Alarm=30\nCh 1 Illumination Scan=1\n",
        "[Alarms]\nReport Illum Alarm=1\n");
  const uint8_t seq[] = {10, 10, 100, 10, 10, 10};
  for (uint8_t v : seq) {
    Frame(Solid(v));
    AnalyzeImage(0);
    plat::AdvanceTestClock(1000);
  }
  EXPECT_EQ(Count(Log(), "Low Light Detected"), 0);
  Frame(Solid(10));
  AnalyzeImage(0);
  EXPECT_EQ(Count(Log(), "  Illum Error: Low Light Detected on Illum Camera 1"), 1);
  EXPECT_TRUE(LowLightBit());
}

TEST_F(LightLevelTest, DailyResetAfterNoonOfALaterDayAndTickWrap) {
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Alarm=30\nCh 1 Illumination Scan=1\n"
        "Ch 2 Illumination Alarm Times=2\n");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(ReportIllumCameraAlarm(1, kIllumDark));
  EXPECT_EQ(GetIllumCamera(1).Alarms, 3);
  EXPECT_EQ(GetIllumCamera(2).MaxAlarms, 2);
  EXPECT_TRUE(ReportIllumCameraAlarm(1, kIllumDark));
  // Noon of the start day: no reset (the counters started that day).
  plat::SetTestClock(testsupport::EpochMs(2005, 3, 8, 15, 0, 0, 0));
  EXPECT_FALSE(ReportIllumCameraAlarm(1, kIllumDark));
  plat::SetTestClock(testsupport::EpochMs(2005, 3, 9, 11, 59, 0, 0));
  EXPECT_FALSE(ReportIllumCameraAlarm(1, kIllumDark));
  EXPECT_EQ(GetIllumCamera(1).Alarms, 4);
  plat::SetTestClock(testsupport::EpochMs(2005, 3, 9, 12, 0, 0, 0));
  EXPECT_FALSE(ReportIllumCameraAlarm(1, kIllumDark));
  EXPECT_EQ(GetIllumCamera(1).Alarms, 1);
  // Camera numbers outside 1..32 are held to the range.
  ReportIllumCameraAlarm(0, kIllumDark);
  EXPECT_EQ(GetIllumCamera(1).Alarms, 2);

  // A measurement just before the tick count wraps, the next one a second
  // later across the wrap.
  CloseLightLevel();
  InitIllumCameras();
  plat::SetTestTicks(0xFFFFFF00u);
  Frame(Solid(10));
  AnalyzeImage(0);
  plat::AdvanceTestClock(1000);
  Frame(Solid(10));
  AnalyzeImage(0);
  EXPECT_EQ(GetIllumCamera(1).Alarms, 2);
}

TEST_F(LightLevelTest, CalibrationTakesTheDarkestOfItsMeasurements) {
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Scan=60\nCh 1 Illumination Cal=1\n"
        "Ch 1 Illumination Cal Number=25\n");
  ASSERT_EQ(Cam().IllumCalCount, 1500);
  int measured = 0;
  for (int i = 0; i < 1500; ++i) {
    const uint8_t v = i == 700 ? 37 : static_cast<uint8_t>(60 + i % 50);
    Frame(Solid(v));
    AnalyzeImage(0);
    plat::AdvanceTestClock(60000);
    ++measured;
    if (i == 1498) {
      EXPECT_TRUE(Cam().Settings & CAMS_ILLUM_CAL);
      EXPECT_EQ(Cam().IllumAlarmLevel, 0);
    }
  }
  EXPECT_FALSE(Cam().Settings & CAMS_ILLUM_CAL);
  EXPECT_EQ(Cam().IllumAlarmLevel, 29);
  EXPECT_EQ(GetPrivateProfileString("OvinBank", "Ch 1 Illumination Alarm", "", "REDURE.INI"), "29");
  EXPECT_EQ(GetPrivateProfileString("OvinBank", "Ch 1 Illumination Cal", "", "REDURE.INI"), "0");
  EXPECT_EQ(Count(Log(), "Low Light"), 0);
  // The next start reads the level and does not calibrate again.
  DeleteCameraBuffers();
  ReadCameraInfo();
  EXPECT_EQ(Cam().IllumAlarmLevel, 29);
  EXPECT_FALSE(Cam().Settings & CAMS_ILLUM_CAL);
}

TEST_F(LightLevelTest, ScanZeroMeasuresEveryFrameAndCalibratesOnceASecond) {
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Alarm=30\nCh 1 Illumination Scan=0\n");
  for (int i = 0; i < 4; ++i) {
    Frame(Solid(10));
    AnalyzeImage(0);  // no clock move: every frame is measured
  }
  EXPECT_TRUE(LowLightBit());

  DeleteCameraBuffers();
  CloseLightLevel();
  Start("Ch 1 Illumination Detection=1\nCh 1 Illumination Scan=0\nCh 1 Illumination Cal=1\n"
        "Ch 1 Illumination Cal Number=1\n");
  ASSERT_EQ(Cam().IllumCalCount, 3600);
  for (int i = 0; i < 10; ++i) {
    Frame(Solid(50));
    AnalyzeImage(0);
    plat::AdvanceTestClock(250);
  }
  EXPECT_EQ(Cam().IllumCalCount, 3600 - 3);  // at 0, 1000 and 2000 ms
}

TEST_F(LightLevelTest, AvgIllumIsTheTruncatedMean) {
  const uint8_t b[] = {1, 2, 2, 9, 200};
  EXPECT_EQ(AvgIllum(b, 0, 4), 3);   // 14 / 4
  EXPECT_EQ(AvgIllum(b, 1, 5), 53);  // 213 / 4
  EXPECT_EQ(AvgIllum(b, 2, 2), 0);
}

}  // namespace
