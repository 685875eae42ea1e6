// Resident memory of the engine while it records.
//
// BM_RecordingResidentMemory: the engine started in its order (driver
// stand-in with both boards free running at their frame rate, the image
// store on drive D, the alarm inputs, the image-control thread, the lobby
// scan thread) with 32 lobby cameras on the 32 ports of two boards, motion
// detection off, so that every kept frame becomes a lobby picture. Argument
// 0: 320 x 240 pictures with the small bitmap; 1: 640 x 480 with the large
// bitmap. Each run is a fresh child process, so that one size never inherits
// the heap of the other.
//
// Counters (kB, from /proc/self/status of the child):
//   rss_idle_kB   before the engine starts
//   rss_warm_kB   after the warm-up (10 pictures per camera stored)
//   rss_end_kB    after 20 more pictures per camera
//   hwm_kB        the peak resident set of the child
//   engine_kB     rss_end_kB - rss_idle_kB: the engine's own share
//   pictures_per_s  pictures stored per second after the warm-up
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "common/hostflags.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"

namespace {

constexpr int kCameras = 32;
constexpr int kWarmUpPictures = 10 * kCameras;
constexpr int kMeasuredPictures = 20 * kCameras;
constexpr auto kPictureWait = std::chrono::seconds(120);

// A "Vm...:" line of /proc/self/status, in kB; 0 when missing.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtol(line.c_str() + n + 1, nullptr, 10);
  return 0;
}

struct Figures {
  long rssIdle = 0, rssWarm = 0, rssEnd = 0, hwm = 0;
  double picturesPerSecond = 0;
  int ok = 0;
};

std::atomic<int> gStored{0};

bool WaitForPictures(int count) {
  const auto deadline = std::chrono::steady_clock::now() + kPictureWait;
  while (gStored.load() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// In the child: records with the engine and measures.
Figures Record(bool large) {
  Figures f;
  testsupport::TempSiteRoot site;
  plat::MakeDirectories(site.Host("D/IMG"));
  std::string ini = "[OvinFile]\nDrives=1\n[Global]\nVideo Channels=32\n";
  if (large) ini += "[OvinVideo]\nImage X Size=640\nLarge Bitmap=1\n";
  ini += "[OvinBank]\n";
  for (int n = 1; n <= kCameras; ++n) {
    ini += "Lobby Camera " + std::to_string(n) + "=" + std::to_string(n) + "\n";
    ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
    ini += "Ch " + std::to_string(n) + " Motion Detection=0\n";
  }
  site.WriteFile("C/WINNT/REDURE.INI", ini);
  site.WriteFile("s617.ini", "[Board0]\nFrameRate=30\n[Board1]\nFrameRate=30\n");

  ImageControlObserver obs;
  obs.outcome = [](int, int type, bool good) {
    if (good && type == kPictLobby) gStored.fetch_add(1);
  };
  SetImageControlObserverForTesting(obs);
  f.rssIdle = StatusKb("VmRSS");

  // The engine start, in its order (the steps not needed for recording
  // left out).
  ShutDownInProcess = false;
  StartUpTimeActive = true;
  if (!bInitFG(nullptr, nullptr)) {
    bCloseFG();
    return f;
  }
  SyncStart.Close();
  InitRecovery(nullptr);
  UpdateAvailTimes(kAvailLoad);
  InitAlarms(nullptr);
  InitImageCapture(nullptr);
  InitLobbyCameras(nullptr);
  InitOvinFile();
  SyncStart.Open();
  StartVideo();
  StartUpTimeActive = false;

  bool ok = WaitForPictures(kWarmUpPictures);
  f.rssWarm = StatusKb("VmRSS");
  const int from = gStored.load();
  const auto t0 = std::chrono::steady_clock::now();
  ok = ok && WaitForPictures(from + kMeasuredPictures);
  const auto t1 = std::chrono::steady_clock::now();
  f.picturesPerSecond =
      (gStored.load() - from) / std::chrono::duration<double>(t1 - t0).count();
  f.rssEnd = StatusKb("VmRSS");
  f.hwm = StatusKb("VmHWM");

  ShutDownInProcess = true;
  CloseImageCapture();
  CloseLobbyCameras();
  CloseCriticalSection();
  bCloseFG();
  UpdateAvailTimes(kAvailSave);
  CloseOvinFile();
  CloseAlarms();
  CloseRecovery(nullptr);
  SyncStart.Close();
  SetImageControlObserverForTesting({});
  f.ok = ok ? 1 : 0;
  return f;
}

// Runs Record in a child process; false when the child failed.
bool RecordInChild(bool large, Figures& f) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    const Figures mine = Record(large);
    const ssize_t w = write(fds[1], &mine, sizeof mine);
    _exit(w == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(fds[1]);
  const ssize_t r = read(fds[0], &f, sizeof f);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return r == static_cast<ssize_t>(sizeof f) && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0 && f.ok;
}

void BM_RecordingResidentMemory(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  Figures f;
  for (auto _ : state) {
    if (!RecordInChild(large, f)) {
      state.SkipWithError("the engine did not record");
      return;
    }
  }
  state.SetLabel(large ? "32 cameras at 640 x 480" : "32 cameras at 320 x 240");
  state.counters["rss_idle_kB"] = static_cast<double>(f.rssIdle);
  state.counters["rss_warm_kB"] = static_cast<double>(f.rssWarm);
  state.counters["rss_end_kB"] = static_cast<double>(f.rssEnd);
  state.counters["hwm_kB"] = static_cast<double>(f.hwm);
  state.counters["engine_kB"] = static_cast<double>(f.rssEnd - f.rssIdle);
  state.counters["pictures_per_s"] = f.picturesPerSecond;
}
BENCHMARK(BM_RecordingResidentMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
