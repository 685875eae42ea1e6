// Teller pictures kept a second while transactions come in fast.
//
// BM_TellerPictures: the engine started by its own sequence (the link
// servers, the modem and the network monitor left out) on the driver
// stand-in with both boards free running at their frame rate, four cameras on
// ports 1..4 of the first board, and the primary multiplexer on a
// pseudo-terminal. The far end sends distinct "MR" transactions of units 1..4
// in turn at the given rate for five seconds ([Transaction] "Number of
// Images" 1) and reads back every answer. Argument: transactions a second.
//
// Counters:
//   tx_per_s           transactions sent a second
//   answered_per_s     "ME" answers read back a second
//   pictures_per_s     teller pictures stored a second
//   frames_per_s       frames of the four cameras the image-control thread served
//   kept_share         pictures over transactions (1: every transaction has
//                      its picture)
//   frame_share        pictures over frames (the share of frames that became
//                      teller pictures)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "engine/enginesteps.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "testsupport/site_root.h"

namespace {

constexpr int kUnits = 4;
constexpr auto kRun = std::chrono::seconds(5);

struct Figures {
  double tx = 0, answered = 0, pictures = 0, frames = 0;
};

bool NoTimer(HWND, uint32_t, uint32_t, HostTimerProc) { return true; }
void NoKill(HWND, uint32_t) {}
int NoBox(HWND, const char*, const char*, uint32_t) { return 1; }

Figures Run(int perSecond) {
  Figures f;
  setenv("TZ", "UTC0", 1);
  tzset();
  testsupport::TempSiteRoot site;
  plat::PtyPair mux;
  for (const char* drive : {"C", "D"}) plat::MakeDirectories(site.Host(std::string(drive) + "/IMG"));
  std::string ini = "[OvinFile]\r\nDrives=1\r\n[Transaction]\r\nNumber of Images=1\r\n"
                    "[PriMux]\r\nComm Port=Com3\r\n[OvinBank]\r\n";
  for (int n = 1; n <= kUnits; ++n) {
    ini += plat::Format("Lobby Camera %d=%d\r\nLobby Camera %d On=YES\r\n", n, n, n);
  }
  site.WriteFile("C/WINNT/REDURE.INI", ini);
  site.WriteFile("host.ini", "[Serial]\r\nCOM3=" + mux.SlavePath() + "\r\n");
  site.WriteFile("s617.ini", "[Board0]\r\nFrameRate=30\r\n[Board1]\r\nFrameRate=30\r\n");

  std::atomic<uint64_t> pictures{0};
  ImageControlObserver obs;
  obs.outcome = [&pictures](int, int type, bool good) {
    if (good && type == kPictTransaction) pictures.fetch_add(1);
  };
  SetImageControlObserverForTesting(obs);
  SetHostHooks({NoTimer, NoKill, nullptr, NoBox});

  EngineSteps steps = EngineModuleSteps();
  steps.InitTCPIP = nullptr;
  steps.InitPipe = nullptr;
  steps.InitModem = nullptr;
  steps.InitNetTrans = nullptr;
  steps.CloseTCPIP = nullptr;
  steps.ClosePipe = nullptr;
  steps.CloseModem = nullptr;
  steps.CloseNetTrans = nullptr;
  if (!RunEngineStart(nullptr, steps)) {
    SetImageControlObserverForTesting({});
    SetHostHooks({});
    return f;
  }
  // The cameras' first frames are no video yet.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::atomic<bool> reading{true};
  std::atomic<uint64_t> answers{0};
  std::thread reader([&] {
    while (reading) {
      const std::string got = mux.ReceiveAvailable(50);
      for (size_t at = got.find("\x01ME"); at != std::string::npos; at = got.find("\x01ME", at + 1))
        answers.fetch_add(1);
    }
  });

  const uint64_t picturesBefore = pictures.load();
  const uint64_t framesBefore = ImageControlFrames();
  const auto start = std::chrono::steady_clock::now();
  const auto gap = std::chrono::nanoseconds(1'000'000'000 / perSecond);
  uint64_t sent = 0;
  for (auto next = start; next - start < kRun; next += gap) {
    std::this_thread::sleep_until(next);
    const int unit = static_cast<int>(sent % kUnits) + 1;
    mux.Send(plat::Format("\x01MR%02dB:1 T:%d S:%llu\x03", unit, unit,
                          static_cast<unsigned long long>(sent + 1)));
    ++sent;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The last requests are served by the next frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.tx = static_cast<double>(sent) / seconds;
  f.answered = static_cast<double>(answers.load()) / seconds;
  f.pictures = static_cast<double>(pictures.load() - picturesBefore) / seconds;
  f.frames = static_cast<double>(ImageControlFrames() - framesBefore) / seconds;

  reading = false;
  reader.join();
  RunEngineStop(nullptr, steps);
  SetImageControlObserverForTesting({});
  SetHostHooks({});
  return f;
}

void BM_TellerPictures(benchmark::State& state) {
  Figures f;
  for (auto _ : state) f = Run(static_cast<int>(state.range(0)));
  if (f.tx == 0) {
    state.SkipWithError("the engine did not start");
    return;
  }
  state.counters["tx_per_s"] = f.tx;
  state.counters["answered_per_s"] = f.answered;
  state.counters["pictures_per_s"] = f.pictures;
  state.counters["frames_per_s"] = f.frames;
  state.counters["kept_share"] = f.pictures / f.tx;
  state.counters["frame_share"] = f.frames > 0 ? f.pictures / f.frames : 0;
}
BENCHMARK(BM_TellerPictures)->Arg(100)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
