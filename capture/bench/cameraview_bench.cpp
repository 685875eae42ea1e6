// The camera windows' paint: all 32 windows painted (the copy under the
// display lock, the turn, the draw, the zone grid) at both picture sizes,
// next to a bare QImage conversion of the same bitmaps. Offscreen.
//
// Also the latency of a status text posted from another thread until the
// GUI thread has put it into the status line's label, on an idle GUI thread
// and while 32 live camera windows are asked to repaint at 30 frames a
// second each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imageview.h"
#include "capture/qt/cameraview.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/site_root.h"

namespace {

// 32 shown cameras with filled bitmaps and their windows, zones on.
struct AppFirst {
  AppFirst() { testsupport::OffscreenApp(); }
};

struct Scene : AppFirst {
  explicit Scene(bool large) {
    std::string ini = std::string("[OvinVideo]\nLarge Bitmap=") + (large ? "1" : "0") +
                      "\nDisplay Format=4\nEnable Bitmap Display=1\n[OvinBank]\n";
    for (int n = 1; n <= 32; ++n) ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
    site.WriteFile("C/WINNT/REDURE.INI", ini);
    ReadCameraInfo();
    BuildCameraBuffers();
    for (int c = 0; c < 32; ++c) {
      CameraDef& cam = Camera[static_cast<size_t>(c)];
      std::lock_guard<std::mutex> g(cam.csDispBuf);
      for (uint32_t k = 0; k < cam.dwImgSize; ++k) cam.DVR.pImgMem[k] = static_cast<uint8_t>(k * 7 + c);
      cam.DVR.bmpsize = cam.dwImgSize;
      cam.DVR.Flags |= IMGF_BITMAP;
      cam.VideoPresent = true;
      cam.Active.Zone[static_cast<size_t>(c % 64)] = 1;
    }
    parent.resize(2100, 900);
    InstallCameraViews(&parent);
    InitChildData(true);
    CreateCameraWindows();
    for (int c = 0; c < 32; ++c) childData[static_cast<size_t>(c)].Flags.fetch_or(CWF_ZONES);
    parent.show();
    QApplication::processEvents();
  }
  ~Scene() {
    CloseAllCameraWindows();
    RemoveCameraViews();
    DestroyChildData();
    DeleteCameraBuffers();
  }
  testsupport::TempSiteRoot site;
  QWidget parent;
};

void BM_PaintAllCameraWindows(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  QImage target(300, 250, QImage::Format_RGB32);
  for (auto _ : state) {
    for (int c = 0; c < 32; ++c) CameraViewOf(c)->render(&target);
    benchmark::DoNotOptimize(target.bits());
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetLabel(state.range(0) ? "256x192" : "128x96");
}
BENCHMARK(BM_PaintAllCameraWindows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareConversion(benchmark::State& state) {
  Scene scene(state.range(0) != 0);
  for (auto _ : state) {
    for (int c = 0; c < 32; ++c) {
      const CameraDef& cam = Camera[static_cast<size_t>(c)];
      const QImage img(cam.DVR.pImgMem, cam.BitmapSize_X, cam.BitmapSize_Y, cam.BitmapSize_X * 3,
                       QImage::Format_BGR888);
      QImage upright = img.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
      benchmark::DoNotOptimize(upright.constBits());
    }
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetLabel(state.range(0) ? "256x192" : "128x96");
}
BENCHMARK(BM_BareConversion)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One post from another thread to a label on the GUI thread, measured until
// the label holds the text. With load, a thread asks the 32 windows to
// repaint at 30 frames a second each meanwhile.
void BM_StatusPostLatency(benchmark::State& state) {
  const bool load = state.range(0) != 0;
  Scene scene(false);
  QLabel label(&scene.parent);
  std::atomic<bool> stop{false};
  std::thread engine;
  if (load) {
    engine = std::thread([&] {
      while (!stop) {
        for (int c = 0; c < 32; ++c) RequestCameraRepaint(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
  }
  std::vector<double> us;
  int n = 0;
  for (auto _ : state) {
    const QString text = QString::number(++n);
    std::atomic<int64_t> posted{0};
    std::thread poster([&] {
      posted = std::chrono::steady_clock::now().time_since_epoch().count();
      QMetaObject::invokeMethod(&label, [&label, text] { label.setText(text); }, Qt::QueuedConnection);
    });
    while (label.text() != text) QApplication::processEvents();
    const int64_t done = std::chrono::steady_clock::now().time_since_epoch().count();
    poster.join();
    us.push_back(static_cast<double>(done - posted.load()) / 1000.0);
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.ResumeTiming();
  }
  stop = true;
  if (engine.joinable()) engine.join();
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.SetLabel(load ? "32 live windows" : "idle");
}
BENCHMARK(BM_StatusPostLatency)->Arg(0)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
