// What the frame-grabber stand-in delivers: frames a second for 32 cameras
// (two boards of 16 inputs) at both picture sizes, and the CPU time of the
// parts of a frame (scene and bitmap, JPEG encoding).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/s617/picture.h"
#include "drivers/s617/s617.h"

namespace {

// A temporary site root holding the stand-in's settings.
class Site {
 public:
  Site() {
    char tmpl[] = "/tmp/s617-bench-XXXXXX";
    if (mkdtemp(tmpl)) root_ = tmpl;
    setenv("OVIN_ROOT", root_.c_str(), 1);
  }
  ~Site() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Settings(const std::string& text) const {
    std::ofstream(root_ + "/s617.ini", std::ios::trunc) << text;
  }

 private:
  std::string root_;
};

const Site& TheSite() {
  static const Site site;
  return site;
}

// The engine's share of a frame: fetch it, give it back, queue the next input.
struct BoardLoop {
  int32_t board = 0;
  int32_t next = 1;
  std::mutex m;
  std::condition_variable cv;
  uint64_t frames = 0;
};

BoardLoop gLoops[2];

COMMAND Command(int32_t xpchan) {
  COMMAND c{};
  c.jpegon = c.bmpon = 1;
  c.xpchan = xpchan;
  c.compfactor = 208;
  c.bright = S617_NEUTRAL_BRIGHT;
  c.contrast = S617_NEUTRAL_CONTRAST;
  c.sat = S617_NEUTRAL_SAT;
  c.captionmode = S617_CAPTION_ON;
  c.pCaption = "^d^n^t2^n";
  return c;
}

void OnFrame(uint32_t msg, uintptr_t ctx) {
  BoardLoop& l = gLoops[ctx];
  BUFFER buf{};
  if (msg == S617_MSG_FRAME && S617_GetBuffer(l.board, &buf) == 0) {
    benchmark::DoNotOptimize(buf.pJpeg[buf.jpegsize - 1]);
    S617_ReleaseBuffer(l.board, &buf);
  }
  if (S617_CmdQueueFull(l.board) == 0) {
    const COMMAND c = Command(l.next);
    l.next = l.next % S617_INPUTS + 1;
    S617_QueueCmd(l.board, &c);
  }
  {
    std::lock_guard lk(l.m);
    ++l.frames;
  }
  l.cv.notify_all();
}

bool StartBoards(const std::string& settings, uint32_t jpgsize) {
  TheSite().Settings(settings);
  PCI pci{};
  if (S617_InitSystem(&pci) != 0 || pci.boards < 2) return false;
  const MODE mode{0, 1, S617_BMPCOLOR_24, S617_BMP_128, jpgsize, 1, 2, 0, 0xFFFF0000u, 0, 1};
  for (int32_t b = 0; b < 2; ++b) {
    BoardLoop& l = gLoops[b];
    l.board = b;
    l.next = 1;
    l.frames = 0;
    if (S617_OpenBoard(b, OnFrame, static_cast<uintptr_t>(b)) != 0 || S617_SetMode(b, &mode) != 0)
      return false;
    for (int i = 0; i < 2; ++i) {  // primed like the engine does
      const COMMAND c = Command(l.next);
      l.next = l.next % S617_INPUTS + 1;
      S617_QueueCmd(b, &c);
    }
  }
  return true;
}

// Step mode: each iteration delivers one frame of every camera, both boards
// stepping at the same time.
void BM_StepAllCameras(benchmark::State& state) {
  const uint32_t jpgsize = static_cast<uint32_t>(state.range(0));
  if (!StartBoards("[Board0]\nStep=1\n[Board1]\nStep=1\n", jpgsize)) {
    state.SkipWithError("the boards did not start");
    S617_CloseSystem();
    return;
  }
  for (auto _ : state) {
    std::thread other([] { S617Sim_Step(1, S617_INPUTS); });
    S617Sim_Step(0, S617_INPUTS);
    other.join();
  }
  state.SetItemsProcessed(state.iterations() * 2 * S617_INPUTS);
  state.SetLabel(jpgsize ? "640x480, frames/s" : "320x240, frames/s");
  S617_CloseSystem();
}
BENCHMARK(BM_StepAllCameras)->Arg(S617_JPG_320)->Arg(S617_JPG_640)->UseRealTime()->Unit(benchmark::kMillisecond);

// Free run without pacing: as fast as the two board threads go.
void BM_FreeRunAllCameras(benchmark::State& state) {
  const uint32_t jpgsize = static_cast<uint32_t>(state.range(0));
  if (!StartBoards("[Board0]\nFrameRate=0\n[Board1]\nFrameRate=0\n", jpgsize)) {
    state.SkipWithError("the boards did not start");
    S617_CloseSystem();
    return;
  }
  const auto total = [] {
    uint64_t n = 0;
    for (BoardLoop& l : gLoops) {
      std::lock_guard lk(l.m);
      n += l.frames;
    }
    return n;
  };
  const uint64_t start = total();
  for (auto _ : state) {
    // Until both boards delivered 16 more frames each (they run on meanwhile).
    for (BoardLoop& l : gLoops) {
      std::unique_lock lk(l.m);
      const uint64_t target = l.frames + S617_INPUTS;
      l.cv.wait(lk, [&] { return l.frames >= target; });
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(total() - start));
  state.SetLabel(jpgsize ? "640x480, frames/s" : "320x240, frames/s");
  S617_CloseSystem();
}
BENCHMARK(BM_FreeRunAllCameras)->Arg(S617_JPG_320)->Arg(S617_JPG_640)->UseRealTime()->Unit(benchmark::kMillisecond);

// The paced free run the engine sees: 30 commands a second per board.
void BM_PacedFrameRate(benchmark::State& state) {
  if (!StartBoards("", S617_JPG_320)) {
    state.SkipWithError("the boards did not start");
    S617_CloseSystem();
    return;
  }
  for (auto _ : state) {
    BoardLoop& l = gLoops[0];
    std::unique_lock lk(l.m);
    const uint64_t target = l.frames + 30;
    l.cv.wait(lk, [&] { return l.frames >= target; });
  }
  state.SetItemsProcessed(state.iterations() * 30);
  state.SetLabel("one board, frames/s");
  S617_CloseSystem();
}
BENCHMARK(BM_PacedFrameRate)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

s617sim::Image MovingScene(int w, int h, uint32_t frameNo) {
  s617sim::Image img;
  img.Resize(w, h);
  s617sim::SceneState st;
  st.input = 3;
  st.frameNo = frameNo;
  s617sim::RenderScene(img, s617sim::InputSettings{}, st, true);
  return img;
}

// CPU time of the JPEG encoding of one frame.
void BM_EncodeJpeg(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  const s617sim::Image img = MovingScene(w, h, 17);
  std::vector<uint8_t> out;
  size_t size = 0;
  for (auto _ : state) {
    s617sim::EncodeJpeg(img, s617sim::QualityForCompFactor(208), out, &size);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeJpeg)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

// CPU time of the rest of a frame: scene, colour controls, bitmap, caption.
void BM_SceneAndBitmap(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = w * 3 / 4;
  s617sim::Image img;
  img.Resize(w, h);
  std::vector<uint8_t> bmp(128 * 96 * 3);
  std::tm t{};
  uint32_t n = 0;
  for (auto _ : state) {
    s617sim::SceneState st;
    st.input = 3;
    st.frameNo = ++n;
    s617sim::RenderScene(img, s617sim::InputSettings{}, st, true);
    s617sim::ApplyColour(img, 140, 70, 60, 4);
    s617sim::DownscaleBgr(img, 128, 96, true, bmp.data());
    s617sim::DrawCaption(img, s617sim::ExpandCaption("^d^n^t2^n", t, 0, 3), 2, w / 320);
    benchmark::DoNotOptimize(bmp.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SceneAndBitmap)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
