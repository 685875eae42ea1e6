// The engine's cost per frame in the frame callback (keep rule, copy into the
// capture buffer, hand-off, next command), apart from any picture encoding:
// the callback is fed one prepared frame by the small fake driver library
// (bin/libs617_fake.so), which does no work of its own beyond a table copy.
#include <benchmark/benchmark.h>

#include <string>

#include "capture/hc_video.h"
#include "capture/s617app.h"
#include "platform/dynlib.h"
#include "testsupport/site_root.h"

namespace {

using SetFrameFn = void (*)(uint32_t, int32_t, int32_t, int32_t);

// Sixteen cameras on board 0 at the given capture rate shift, the fake
// driver's frame of jpegSize bytes with a small or large bitmap.
bool StartEngine(testsupport::TempSiteRoot& site, int rateShift, uint32_t jpegSize, bool large,
                 plat::DynLibHandle& fake) {
  std::string ini = "[OvinVideo]\n";
  if (large) ini += "Large Bitmap=1\n";
  if (jpegSize > 230400) ini += "Image X Size=640\n";  // 640 x 480 buffers
  ini += "[OvinBank]\n";
  for (int n = 1; n <= 16; ++n) {
    ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
    ini += "Ch " + std::to_string(n) + " Capture Rate=" + std::to_string(rateShift) + "\n";
  }
  site.WriteFile("C/WINNT/REDURE.INI", ini);
  const std::string lib = plat::ProgramDirectory() + "/libs617_fake.so";
  SetS617LibraryPath(lib);
  fake = plat::DynLibOpen(lib);
  auto setFrame = reinterpret_cast<SetFrameFn>(plat::DynLibSymbol(fake, "FakeS617_SetFrame"));
  if (!setFrame) return false;
  setFrame(jpegSize, large ? 256 : 128, large ? 192 : 96, 1);
  if (!bInitFG(nullptr, nullptr)) return false;
  StartVideo();
  // Every camera's present count up to 4, so each kept frame is copied.
  for (int i = 0; i < 16 * 8; ++i) Capture(S617_MSG_FRAME, 0);
  return true;
}

void StopEngine(plat::DynLibHandle fake) {
  bCloseFG();
  plat::DynLibClose(fake);
}

// Every frame kept and copied: args are the JPEG bytes and the bitmap size.
void BM_CaptureKeptFrame(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  plat::DynLibHandle fake = nullptr;
  const uint32_t jpeg = static_cast<uint32_t>(state.range(0));
  const bool large = state.range(1) != 0;
  if (!StartEngine(site, 0, jpeg, large, fake)) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) Capture(S617_MSG_FRAME, 0);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() *
                          (int64_t(jpeg) + (large ? 256 * 192 * 3 : 128 * 96 * 3)));
  StopEngine(fake);
}
BENCHMARK(BM_CaptureKeptFrame)
    ->Args({20000, 0})
    ->Args({60000, 0})
    ->Args({60000, 1})
    ->Args({230000, 1})
    ->Args({900000, 1});

// Frames accepted but not kept (capture rate 2^30): the keep rule, the
// release and the next command only.
void BM_CaptureAcceptedNotKept(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  plat::DynLibHandle fake = nullptr;
  if (!StartEngine(site, 30, 20000, false, fake)) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) Capture(S617_MSG_FRAME, 0);
  state.SetItemsProcessed(state.iterations());
  StopEngine(fake);
}
BENCHMARK(BM_CaptureAcceptedNotKept);

// A time-out message: the counter and the next command.
void BM_CaptureTimeout(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  plat::DynLibHandle fake = nullptr;
  if (!StartEngine(site, 0, 20000, false, fake)) {
    state.SkipWithError("engine did not start");
    return;
  }
  for (auto _ : state) Capture(kCaptureTimeoutMsg, 0);
  state.SetItemsProcessed(state.iterations());
  StopEngine(fake);
}
BENCHMARK(BM_CaptureTimeout);

}  // namespace

BENCHMARK_MAIN();
