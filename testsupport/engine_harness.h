// The recording engine for tests: the capture engine on the frame-grabber
// stand-in (bin/libs617.so, both boards in step mode), the image store, the
// alarm inputs, the image-control thread and the lobby scan thread, started
// and stopped by the engine's own start and stop sequence
// (engine/enginesteps.h) in a temporary site root with image drives C: to F:.
// Pictures are recorded for real. The links to the outside (the TCP and
// pipe servers, the modem line, the network monitor) are left out of the
// sequence, and so are the multiplexers unless a test asks for them.
//
// Frames come only when a test steps a board. StepFrame waits until the
// image-control thread is waiting for a frame, steps the board once and, when
// the frame was handed off, waits until the thread has served it and is
// waiting again; so after it returns every request of that frame is done.
// A camera's first frames with video, which are not handed off until its
// present count lets them through, are stepped over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/types.h"
#include "engine/enginesteps.h"
#include "platform/dynlib.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"

namespace enginetest {

// Milliseconds since 1970 of a UTC date and time.
using testsupport::EpochMs;

class EngineHarness {
 public:
  // A fresh site root with the image drives, the placeholder picture in
  // C:\BANKOVIN_NT, the error log at C:\IMG\OVINERR.TXT, local time UTC, and
  // REDURE.INI holding [OvinFile] "Drives" = 1.
  EngineHarness();
  ~EngineHarness();  // stops the engine when it runs
  EngineHarness(const EngineHarness&) = delete;
  EngineHarness& operator=(const EngineHarness&) = delete;

  // Before Start: a key of REDURE.INI; a camera n on port p with lobby
  // recording on (and motion detection as given); the driver's settings file
  // (both boards in step mode unless the text says otherwise).
  void Ini(const char* section, const std::string& key, const std::string& value);
  void AddCamera(int n, int port, bool motionDetection = true);
  void SimIni(const std::string& extra);
  // Before Start: the multiplexer ports take their place in the start and
  // the stop (InitMuxChannel with `window` before the image-control thread,
  // CloseMuxChannel after the driver), and `beforeBarrier` (when given) runs
  // just before the start barrier opens, with every thread of the engine
  // started and waiting on it.
  void UseMultiplexers(HWND window = nullptr, std::function<void()> beforeBarrier = {});
  // Before Start: the network transaction monitor takes its place in the
  // start and the stop (left out otherwise, as the link servers are).
  void UseNetMonitor();

  // The engine start; false (with the reason in `error`) when a step that
  // the start examines failed. Returns once the image-control and lobby
  // threads run and the lobby requests are posted.
  bool Start();
  // The engine stop, in the engine's order. Harmless when not started.
  void Stop();
  bool Running() const { return running_; }

  // One frame of a board (see above): true when the frame was handed off to
  // the image-control thread and served.
  bool StepFrame(int board);
  // Steps the board of the port until `frames` frames of the port's camera
  // were served; false when the board never delivers them.
  bool StepPort(int port, int frames = 1);
  // Steps the port until its camera's newest picture holds a JPEG (the
  // driver's first frames of an input do not count as video yet).
  bool WarmUp(int port);
  // Waits until the image-control thread completed `passes` more loop
  // passes (frames or time-outs) than when called.
  bool WaitPasses(uint64_t passes);

  // The stand-in's record of the last frame of board/input: FNV-1a hash and
  // length of its JPEG.
  bool LastFrame(int board, int input, uint64_t* hash, uint32_t* size);

  testsupport::TempSiteRoot& Site() { return site_; }
  std::string Log() const;
  std::string Read(const std::string& relative) const { return site_.ReadFile(relative); }
  bool Exists(const std::string& relative) const;
  // The placeholder picture's bytes as installed.
  std::string Placeholder() const;
  std::string error;

 private:
  bool BindSim();
  bool WarmingUp(int board, uint32_t acceptedBefore) const;

  testsupport::TempSiteRoot site_;
  std::string simIni_ = "[Board0]\nStep=1\n[Board1]\nStep=1\n";
  int lobbyCameras_ = 0;
  bool multiplexers_ = false;
  bool netMonitor_ = false;
  HWND muxWindow_ = nullptr;
  std::function<void()> beforeBarrier_;
  bool running_ = false;
  EngineSteps steps_;  // the table of the running engine
  plat::DynLibHandle sim_ = nullptr;
  int32_t (*step_)(int32_t, int32_t) = nullptr;
  int32_t (*lastFrame_)(int32_t, int32_t, uint64_t*, uint32_t*) = nullptr;
};

// True when the bytes are the frame the stand-in reported by its hash.
bool SameAsFrame(const std::string& bytes, uint64_t hash);
// Decodes a JPEG file with djpeg; true when it decodes without error.
bool DecodesWithDjpeg(const std::string& hostPath);
// The file (relative to the site root) must be the stand-in's last frame of
// the port: the same bytes, and a whole JPEG.
void ExpectDriverJpeg(EngineHarness& h, const std::string& relative, int port);

}  // namespace enginetest
