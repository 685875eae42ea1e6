#include "testsupport/engine_harness.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "capture/s617app.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "runtime/recovery.h"
#include "runtime/syssentinel.h"
#include "testsupport/wait.h"
#include "transaction/ovincomm.h"

namespace enginetest {

namespace {

// The harness looks often: a frame step waits for the image-control thread
// many times over.
constexpr uint32_t kWaitMs = 10000;
constexpr std::chrono::microseconds kPoll(200);


uint64_t Fnv1a(const std::string& bytes, uint64_t basis) {
  uint64_t h = basis;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool SameAsFrame(const std::string& bytes, uint64_t hash) {
  // The stand-in's offset basis differs from FNV's standard one; either
  // identifies the bytes.
  return Fnv1a(bytes, 1469598103934665603ull) == hash ||
         Fnv1a(bytes, 14695981039346656037ull) == hash;
}

bool DecodesWithDjpeg(const std::string& hostPath) {
  int code = -1;
  const plat::RunResult r = plat::RunProgramAndWait(
      "/usr/bin/djpeg", {"-outfile", "/dev/null", hostPath}, 20000, &code);
  return r == plat::RunResult::kExited && code == 0;
}

EngineHarness::EngineHarness() {
  setenv("TZ", "UTC0", 1);
  tzset();
  testsupport::MakeImageDrives(site_);
  // The placeholder as the install puts it into the program folder.
  const std::optional<std::string> placeholder =
      plat::ReadWholeFile(plat::ProgramDirectory() + "/ImageNotAvail.JPG");
  if (placeholder) site_.WriteFile("C/BANKOVIN_NT/ImageNotAvail.JPG", *placeholder);
  Ini("OvinFile", "Drives", "1");
  // The day clean-up cleans locally: no storage cleaner is installed here.
  Ini("OvinFile", "External Trash Removal", "0");
}

EngineHarness::~EngineHarness() {
  Stop();
  plat::DynLibClose(sim_);
}

void EngineHarness::Ini(const char* section, const std::string& key, const std::string& value) {
  WritePrivateProfileString(section, key.c_str(), value.c_str(), kIni);
}

void EngineHarness::AddCamera(int n, int port, bool motionDetection) {
  Ini("OvinBank", "Lobby Camera " + std::to_string(n), std::to_string(port));
  Ini("OvinBank", "Lobby Camera " + std::to_string(n) + " On", "YES");
  Ini("OvinBank", "Ch " + std::to_string(n) + " Motion Detection", motionDetection ? "1" : "0");
  ++lobbyCameras_;
}

void EngineHarness::SimIni(const std::string& extra) { simIni_ += extra; }

void EngineHarness::UseMultiplexers(HWND window, std::function<void()> beforeBarrier) {
  multiplexers_ = true;
  muxWindow_ = window;
  beforeBarrier_ = std::move(beforeBarrier);
}

void EngineHarness::UseNetMonitor() { netMonitor_ = true; }

bool EngineHarness::BindSim() {
  sim_ = plat::DynLibOpen(S617LibraryPath());
  if (!sim_) return false;
  step_ = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(plat::DynLibSymbol(sim_, "S617Sim_Step"));
  lastFrame_ = reinterpret_cast<int32_t (*)(int32_t, int32_t, uint64_t*, uint32_t*)>(
      plat::DynLibSymbol(sim_, "S617Sim_LastFrame"));
  return step_ && lastFrame_;
}

bool EngineHarness::Start() {
  if (running_) return true;
  site_.WriteFile("s617.ini", simIni_);
  // The log writes a text that repeats the line before it only once: each
  // start begins with a line of the test's own.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  LogAppError(std::string("engine start for ") + (info ? info->name() : "a test"), 7);

  // The engine's own start, without the links to the outside and, unless
  // asked for, the multiplexers.
  EngineSteps e = EngineModuleSteps();
  e.InitTCPIP = nullptr;
  e.InitPipe = nullptr;
  e.InitModem = nullptr;
  if (!netMonitor_) {
    e.InitNetTrans = nullptr;
    e.CloseNetTrans = nullptr;
  }
  e.ClosePipe = nullptr;
  e.CloseModem = nullptr;
  e.CloseTCPIP = nullptr;
  if (multiplexers_) {
    e.InitMuxChannel = [w = muxWindow_](HWND) { InitMuxChannel(w); };
  } else {
    e.InitMuxChannel = nullptr;
    e.CloseMuxChannel = nullptr;
  }
  e.CaptureFailed = [](HWND) { bCloseFG(); };
  // No watchdog task is started (it is a program of its own, tested with the
  // recorder); the other watchdog steps run. The watchdog's "engine runs" is
  // the last step before the barrier.
  e.NotifySysSentinel = [inner = e.NotifySysSentinel, before = beforeBarrier_](HWND w, int code) {
    if (inner && code != kSentinelStart) inner(w, code);
    if (before && code == kSentinelWatchdogOn) before();
  };
  // The start-up quiet period ends at once, as if its timer had fired.
  e.StartUpTimer = [](HWND) { StartUpTimeActive = false; };
  if (!RunEngineStart(nullptr, e)) {
    error = "bInitFG failed: " + Log();
    return false;
  }
  steps_ = std::move(e);
  running_ = true;

  if (!sim_ && !BindSim()) {
    error = "the stand-in's test controls cannot be bound";
    return false;
  }
  // The threads run: the image-control thread waits for a frame and the
  // lobby scan thread has posted its permanent requests.
  if (!testsupport::WaitUntil([] { return eVideoRdy.WaitingThreads() > 0; }, kWaitMs, kPoll)) {
    error = "the image-control thread does not wait for frames";
    return false;
  }
  const int lobby = lobbyCameras_;
  if (!testsupport::WaitUntil([lobby] { return ImageListUsed() >= lobby; }, kWaitMs, kPoll)) {
    error = "the lobby requests were not posted";
    return false;
  }
  return true;
}

void EngineHarness::Stop() {
  if (!running_) return;
  running_ = false;
  RunEngineStop(nullptr, steps_);
}

bool EngineHarness::StepFrame(int board) {
  if (!running_ || !step_) return false;
  if (!testsupport::WaitUntil([] { return eVideoRdy.WaitingThreads() > 0; }, kWaitMs, kPoll))
    return false;
  const uint64_t served = ImageControlFrames();
  // A camera's first frames with video are kept but not handed off until its
  // present count lets them through (at most three of each camera after a
  // start or a loss): they are stepped over.
  bool handedOff = false;
  for (int warming = 0; warming <= 3 * kPortsPerBoard && !handedOff; ++warming) {
    const uint64_t handOffs = VideoHandOffs();
    const uint32_t accepted = bs[board].FrameCounter.load();
    if (step_(board, 1) != 1) return false;
    handedOff = VideoHandOffs() != handOffs;
    if (!handedOff && !WarmingUp(board, accepted)) return false;
  }
  if (!handedOff) return false;
  return testsupport::WaitUntil(
      [served] {
        if (ImageControlFrames() > served) return eVideoRdy.WaitingThreads() > 0;
        // The thread's wait may have timed out just as the frame came: then
        // it waits again without having seen the hand-off. The frame is
        // still the newest; hand it off once more.
        if (eVideoRdy.WaitingThreads() > 0 && ImageControlFrames() == served) eVideoRdy.Pulse();
        return false;
      },
      kWaitMs, kPoll);
}

// The board's last frame was accepted, kept by its camera's capture rate,
// had video, and found the camera's present count below the first copy.
bool EngineHarness::WarmingUp(int board, uint32_t acceptedBefore) const {
  const BUFFER& buf = bs[board].buf;
  if (bs[board].FrameCounter.load() == acceptedBefore || !buf.videopresent) return false;
  if (buf.xpchan < 1 || buf.xpchan > kPortsPerBoard) return false;
  const int port = board * kPortsPerBoard + buf.xpchan;
  if (!IsCameraPortOn(port)) return false;
  const CameraDef& cam = ::Camera[static_cast<size_t>(VideoPort[port - 1].Camera)];
  return cam.CaptureNumber == 0 && cam.VideoPresentCnt < 4;
}

bool EngineHarness::StepPort(int port, int frames) {
  if (port < 1 || port > kMaxPorts) return false;
  const int board = (port - 1) / kPortsPerBoard;
  const int camera = VideoPort[port - 1].Camera + 1;
  int served = 0;
  for (int tries = 0; tries < 64 * frames && served < frames; ++tries) {
    if (StepFrame(board) && GetVideoChRdy() == camera) ++served;
  }
  return served == frames;
}

bool EngineHarness::WarmUp(int port) {
  const int c = VideoPort[port - 1].Camera;
  for (int i = 0; i < 16; ++i) {
    if (!StepPort(port)) return false;
    if (::Camera[c].DVR.Flags & IMGF_JPEG) return true;
  }
  return false;
}

bool EngineHarness::WaitPasses(uint64_t passes) {
  const uint64_t target = ImageControlPasses() + passes;
  return testsupport::WaitUntil([target] { return ImageControlPasses() >= target; }, kWaitMs,
                                kPoll);
}

bool EngineHarness::LastFrame(int board, int input, uint64_t* hash, uint32_t* size) {
  return lastFrame_ && lastFrame_(board, input, hash, size) == 0;
}

std::string EngineHarness::Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

bool EngineHarness::Exists(const std::string& relative) const {
  return plat::FileExists(site_.Host(relative));
}

std::string EngineHarness::Placeholder() const {
  return site_.ReadFile("C/BANKOVIN_NT/ImageNotAvail.JPG");
}

void ExpectDriverJpeg(EngineHarness& h, const std::string& relative, int port) {
  ASSERT_TRUE(h.Exists(relative)) << relative;
  uint64_t hash = 0;
  uint32_t size = 0;
  ASSERT_TRUE(h.LastFrame((port - 1) / 16, (port - 1) % 16 + 1, &hash, &size));
  const std::string bytes = h.Read(relative);
  EXPECT_EQ(bytes.size(), size) << relative;
  EXPECT_TRUE(SameAsFrame(bytes, hash)) << relative;
  EXPECT_TRUE(DecodesWithDjpeg(h.Site().Host(relative))) << relative;
}

}  // namespace enginetest
