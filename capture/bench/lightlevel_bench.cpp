// The motion test per frame (AnalyzeImage on a frame without motion, so only
// the change map and its count run) at both bitmap sizes, with the noise
// filter on and off, next to one bare pass over the same bitmap bytes (the
// byte sum of the light measurement).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "capture/hc_video.h"
#include "capture/lightlevel.h"
#include "testsupport/site_root.h"

namespace {

// Camera 1 with motion detection at 5 %, its reference a scene with grain,
// and a newest frame of the same scene with other grain and a small change.
bool Prepare(testsupport::TempSiteRoot& site, bool large, bool filter) {
  std::string ini = "[OvinVideo]\n";
  if (large) ini += "Large Bitmap=1\n";
  ini += "[OvinBank]\nLobby Camera 1=1\nLobby Camera 1 On=YES\nCh 1 Motion Detection=1\n"
         "Ch 1 Motion Amount=5\n";
  site.WriteFile("C/WINNT/REDURE.INI", ini);
  ReadCameraInfo();
  if (!BuildCameraBuffers()) return false;
  bVideoNoiseFilter = filter;
  const int w = large ? 256 : 128, h = large ? 192 : 96;
  CameraDef& cam = Camera[0];
  const uint32_t bytes = static_cast<uint32_t>(w * h * 3);
  for (imgBuf* b : {&cam.DVR, &cam.Past}) {
    b->bmpsize = bytes;
    b->bmi.fill(0);
    const int32_t v[] = {40, w, h};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 4; ++k) b->bmi[i * 4 + k] = static_cast<uint8_t>(v[i] >> (8 * k));
    b->Flags = IMGF_JPEG | IMGF_BITMAP;
  }
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < bytes; ++i) {
    seed = seed * 1103515245u + 12345u;
    const uint8_t scene = static_cast<uint8_t>((i / 3 % w) * 200 / w);
    cam.Past.pImgMem[i] = static_cast<uint8_t>(scene + (seed >> 28));
    cam.DVR.pImgMem[i] = static_cast<uint8_t>(scene + (seed >> 24 & 0x0F));
  }
  // A 10 x 10 change, far below the motion threshold.
  for (int y = 40; y < 50; ++y)
    std::memset(cam.DVR.pImgMem + (static_cast<size_t>(y) * w + 40) * 3, 255, 30);
  return true;
}

void BM_MotionTest(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  const bool large = state.range(0) != 0;
  if (!Prepare(site, large, state.range(1) != 0)) {
    state.SkipWithError("no buffers");
    return;
  }
  for (auto _ : state) {
    Camera[0].DVR.Flags = IMGF_JPEG | IMGF_BITMAP;
    AnalyzeImage(0);
    benchmark::DoNotOptimize(Camera[0].DVR.Flags);
  }
  if (Camera[0].DVR.Flags & IMGF_MOTION) state.SkipWithError("the frame was taken as motion");
  state.SetItemsProcessed(state.iterations());
  DeleteCameraBuffers();
}
BENCHMARK(BM_MotionTest)->ArgNames({"large", "filter"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_BarePass(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  const bool large = state.range(0) != 0;
  if (!Prepare(site, large, true)) {
    state.SkipWithError("no buffers");
    return;
  }
  const imgBuf& b = Camera[0].DVR;
  for (auto _ : state) benchmark::DoNotOptimize(AvgIllum(b.pImgMem, 0, b.bmpsize));
  state.SetItemsProcessed(state.iterations());
  DeleteCameraBuffers();
}
BENCHMARK(BM_BarePass)->ArgNames({"large"})->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
