// The cost of storing pictures.
//
// BM_StoreLobbyPictures: the image-control thread's work for one kept frame
// of each of 32 cameras (swap the buffers, look up the lobby schedule in the
// settings, select the lobby picture, name it in the day's hour folder,
// write it, note it in the availability map), without the driver. BM_PlainWrite writes the same bytes as new files into
// the same folders with open/write/close: the floor the engine path is
// compared with (items per second of the two, their ratio); BM_StoreOverPlain
// runs both in one loop and gives their ratio as a counter; BM_BulkWrite the
// picture write under a temporary name alone.
//
// BM_TransactionLatency: from ReqPicture of a transaction to its picture
// file closed, with the real image-control thread; the port's next kept frame
// is handed off at once, so the wait for the frame itself is not counted.
//
// The picture is a real 320 x 240 frame of the driver stand-in's scene at the
// default compression (quality 63).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "common/hostflags.h"
#include "drivers/s617/picture.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "platform/bulkfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

std::vector<uint8_t> SceneJpeg() {
  s617sim::Image img;
  img.Resize(320, 240);
  s617sim::InputSettings in;
  s617sim::SceneState st;
  st.frameNo = 17;
  s617sim::RenderScene(img, in, st, true);
  std::vector<uint8_t> jpeg;
  size_t size = 0;
  s617sim::EncodeJpeg(img, s617sim::QualityForCompFactor(208), jpeg, &size);
  jpeg.resize(size);
  return jpeg;
}

// A site with 32 cameras on ports 1..32 (lobby recording on), the image
// store on drive D and the camera buffers built.
void SetUpSite(testsupport::TempSiteRoot& site, bool motionDetection) {
  plat::MakeDirectories(site.Host("D/IMG"));
  std::string ini = "[OvinFile]\nDrives=1\n[Global]\nVideo Channels=32\n[OvinBank]\n";
  for (int n = 1; n <= 32; ++n) {
    ini += "Lobby Camera " + std::to_string(n) + "=" + std::to_string(n) + "\n";
    ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
    ini += "Ch " + std::to_string(n) + " Motion Detection=" + (motionDetection ? "1" : "0") + "\n";
  }
  site.WriteFile("C/WINNT/REDURE.INI", ini);
  ReadCameraInfo();
  BuildCameraBuffers();
  LoadOvinFileSettings();
  UpdateAvailTimes(kAvailLoad);
  InitOvinFile();
}

void TearDownSite() {
  CloseOvinFile();
  DeleteCameraBuffers();
}

// What the frame callback leaves in a camera's capture buffer.
void DeliverFrame(CameraDef& cam, const std::vector<uint8_t>& jpeg) {
  std::lock_guard<std::mutex> lock(cam.csImgBuf);
  std::memcpy(cam.S617.pJpegMem, jpeg.data(), jpeg.size());
  cam.S617.jpegsize = static_cast<uint32_t>(jpeg.size());
  cam.S617.Flags |= IMGF_KEPT_JPEG;
}

void BM_StoreLobbyPictures(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  // One hundredth of a second per round keeps every name new.
  plat::SetTestClock(1083579330070);  // 3 May 2004 10:15:30.07 UTC
  SetUpSite(site, false);
  const std::vector<uint8_t> jpeg = SceneJpeg();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int c = 0; c < 32; ++c) {
      DeliverFrame(Camera[c], jpeg);
      CopyImageBuffers(c);
      // The schedule decides between day and night lobby pictures, as for
      // every lobby request the thread serves.
      const int type = SchedOnTime() ? kPictLobby : kPictLobbyNight;
      if (!bGetImage(type, 0, static_cast<uint32_t>(c + 1), 0, 0, c + 1)) {
        state.SkipWithError("a picture was not stored");
        break;
      }
      bytes += static_cast<int64_t>(jpeg.size());
    }
    plat::AdvanceTestClock(10);
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetBytesProcessed(bytes);
  state.counters["jpeg_bytes"] = static_cast<double>(jpeg.size());
  UpdateAvailTimes(kAvailSave);
  TearDownSite();
  plat::ClearTestClock();
}
BENCHMARK(BM_StoreLobbyPictures)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_PlainWrite(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  const std::vector<uint8_t> jpeg = SceneJpeg();
  // The lobby day folder with its hour folder, as the engine makes it.
  const std::string folder = site.Host("D/IMG/L050304/10");
  plat::MakeDirectories(folder);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int c = 0; c < 32; ++c) {
      const std::string path = folder + "/W" + std::to_string(n++) + ".PCX";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size())) {
        state.SkipWithError("write failed");
        if (fd >= 0) ::close(fd);
        break;
      }
      ::close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32 *
                          static_cast<int64_t>(jpeg.size()));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The two above in one loop: each round stores a picture of each of the 32
// cameras and then writes the same bytes 32 times with open/write/close,
// each half timed on the thread's CPU clock. On a machine whose load comes
// and goes, the two halves of a round see the same load, so their ratio
// (counter plain_over_store, the goal's figure) holds better than that of
// two benchmarks run one after the other.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_StoreOverPlain(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  plat::SetTestClock(1083579330070);  // 3 May 2004 10:15:30.07 UTC
  SetUpSite(site, false);
  const std::vector<uint8_t> jpeg = SceneJpeg();
  const std::string folder = site.Host("D/IMG/L050304/10");
  double store = 0, plain = 0;
  uint64_t n = 0;
  for (auto _ : state) {
    const double t0 = ThreadCpuSeconds();
    for (int c = 0; c < 32; ++c) {
      DeliverFrame(Camera[c], jpeg);
      CopyImageBuffers(c);
      const int type = SchedOnTime() ? kPictLobby : kPictLobbyNight;
      if (!bGetImage(type, 0, static_cast<uint32_t>(c + 1), 0, 0, c + 1)) {
        state.SkipWithError("a picture was not stored");
        break;
      }
    }
    const double t1 = ThreadCpuSeconds();
    for (int c = 0; c < 32; ++c) {
      const std::string path = folder + "/W" + std::to_string(n++) + ".PCX";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, jpeg.data(), jpeg.size()) != static_cast<ssize_t>(jpeg.size())) {
        state.SkipWithError("write failed");
        if (fd >= 0) ::close(fd);
        break;
      }
      ::close(fd);
    }
    const double t2 = ThreadCpuSeconds();
    store += t1 - t0;
    plain += t2 - t1;
    plat::AdvanceTestClock(10);
  }
  state.SetItemsProcessed(state.iterations() * 32);
  if (store > 0) state.counters["plain_over_store"] = plain / store;
  UpdateAvailTimes(kAvailSave);
  TearDownSite();
  plat::ClearTestClock();
}
BENCHMARK(BM_StoreOverPlain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The same through the engine's picture write alone (a temporary file
// renamed into place), to tell its share from that of naming and the
// availability files.
void BM_BulkWrite(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  const std::vector<uint8_t> jpeg = SceneJpeg();
  const std::string folder = site.Host("D/IMG/L050304/10");
  plat::MakeDirectories(folder);
  uint64_t n = 0;
  for (auto _ : state) {
    for (int c = 0; c < 32; ++c) {
      const std::string path = folder + "/W" + std::to_string(n++) + ".PCX";
      if (plat::WriteBulkFile(path, jpeg) != plat::BulkWriteResult::kOk) {
        state.SkipWithError("write failed");
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_BulkWrite)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TransactionLatency(benchmark::State& state) {
  testsupport::TempSiteRoot site;
  // With motion detection and a still scene the camera's lobby request
  // stores a picture only once a minute, so what is timed is the
  // transaction's picture.
  SetUpSite(site, true);
  const std::vector<uint8_t> jpeg = SceneJpeg();

  std::atomic<bool> done{false};
  ImageControlObserver obs;
  obs.outcome = [&done](int, int type, bool) {
    if (type == kPictTransaction) done = true;
  };
  SetImageControlObserverForTesting(obs);
  ShutDownInProcess = false;
  SyncStart.Close();
  InitImageCapture(nullptr);
  InitLobbyCameras(nullptr);
  SyncStart.Open();
  auto waitingForFrame = [] { return eVideoRdy.WaitingThreads() > 0; };
  while (!waitingForFrame()) std::this_thread::yield();

  uint32_t sequence = 0;
  for (auto _ : state) {
    done = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (!ReqPicture(1, kPictTransaction, 12, 5, ++sequence, 0, nullptr, 1)) {
      state.SkipWithError("request refused");
      break;
    }
    // The port's next kept frame, handed off as the frame callback does.
    DeliverFrame(Camera[0], jpeg);
    {
      std::lock_guard<std::mutex> lock(mVideoRdy);
      iVideoChRdy = 1;
    }
    eVideoRdy.Pulse();
    while (!done) {
      // A pulse that came just as the thread's wait timed out is lost: the
      // thread then waits again without having served the frame.
      if (waitingForFrame() && !done) eVideoRdy.Pulse();
      std::this_thread::yield();
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    while (!waitingForFrame()) std::this_thread::yield();
  }

  ShutDownInProcess = true;
  CloseImageCapture();
  CloseLobbyCameras();
  SyncStart.Close();
  ShutDownInProcess = false;
  SetImageControlObserverForTesting({});
  TearDownSite();
}
BENCHMARK(BM_TransactionLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
