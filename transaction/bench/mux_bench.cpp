// The multiplexer road's hot paths, on a temporary site with the image store
// running (transaction texts are filed for real):
//   - frames classified and dispatched on one port, in process: the bytes of
//     a batch of frames collected at ETX and handed to ProcessMsg, the "ME"
//     answers taken by a writer that keeps nothing;
//   - the same through the port's input thread on a pseudo-terminal, the far
//     end writing a batch of "MR" frames and reading back all the answers;
//   - the time from the ETX of one "MR" frame written to the pseudo-terminal
//     to its "ME" read back whole.
// Frame mixes: 0 report frames without a transaction (VE, VD, HR, an unknown
// type, an alarm report of an input that is off); 1 the same "MR" again
// (filed, decoded, answered; no picture); 2 a new "MR" each time (filed,
// decoded, counted, a picture request posted, answered). With mix 2 the
// requests are taken out of the list again as part of the work, since no
// image-control thread serves them.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/serial.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "testsupport/site_root.h"
#include "transaction/bankproto.h"
#include "transaction/muxproto.h"
#include "transaction/ovincomm.h"

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr int kChannel = 3;  // the primary's channel 3: unit and video port 3

// The site and the engine parts the road touches, for one benchmark.
class Site {
 public:
  Site() {
    setenv("TZ", "UTC0", 1);
    tzset();
    for (const char* drive : {"C", "D"}) plat::MakeDirectories(root_.Host(std::string(drive) + "/IMG"));
    WritePrivateProfileString("OvinFile", "Drives", "1", "REDURE.INI");
    InitRecovery(nullptr);
    LoadOvinFileSettings();
    InitOvinFile();
    ResetMuxProtoForTesting();
    ResetBankProtoStateForTesting();
    BankProtocol = 1;
    PPTrans = 1;
    PNTrans = 0;
    ShutDownInProcess = false;
    VideoPort[kChannel - 1].Enabled = true;  // the unit's port takes requests
  }
  ~Site() {
    VideoPort[kChannel - 1].Enabled = false;
    ClearRequests();
    ResetMuxProtoForTesting();
    CloseOvinFile();
    CloseRecovery(nullptr);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  static void ClearRequests() {
    std::lock_guard<std::mutex> lock(csImageList);
    for (ImageAction& e : ImageList) e = ImageAction{};
  }

 private:
  testsupport::TempSiteRoot root_;
};

// `n` frames of a mix, as the multiplexer sends them. Mix 2 numbers its
// sequences 1 to n: a transaction is a repeat only of the channel's last
// one, so the frames of a batch sent again and again (n > 1) are all new.
std::vector<std::string> Frames(int mix, int n) {
  static const char* const kStatus[] = {"\x01VE01\x03", "\x01VD02\x03", "\x01HR01\x03",
                                        "\x01ZZ05abc\x03", "\x01" "AL03\x03"};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    if (mix == 0)
      out.emplace_back(kStatus[i % 5]);
    else if (mix == 1)
      out.emplace_back("\x01MR03B:12 T:5 S:77 ACCT #\x03");
    else
      out.emplace_back("\x01MR03B:12 T:5 S:" + std::to_string(1 + i) + " ACCT #\x03");
  }
  return out;
}

std::string Join(const std::vector<std::string>& frames) {
  std::string s;
  for (const std::string& f : frames) s += f;
  return s;
}

const char* MixLabel(int mix) {
  return mix == 0 ? "no transaction" : mix == 1 ? "MR repeated" : "MR new";
}

// ---------------------------------------------------------------------------

void BM_DispatchInProcess(benchmark::State& state) {
  Site site;
  const int mix = static_cast<int>(state.range(0));
  constexpr int kBatch = 32;  // at most half the request list
  ComPort[0].MuxValid = true;  // the writer below takes the port's frames
  size_t answers = 0;
  SetMuxPortWriterForTesting([&answers](int, std::string_view) {
    ++answers;
    return true;
  });
  size_t counted = 0;  // new transactions (UpdateStatus 6)
  SetMuxProtoObserverForTesting({[&counted](HWND, int, int) { ++counted; }, {}});
  std::string partial;
  const std::string bytes = Join(Frames(mix, kBatch));
  for (auto _ : state) {
    CollectMuxFrame(
        partial, bytes, kSerialFrameMax, [](std::string_view frame) { ProcessMsg(nullptr, frame, 0); },
        [](std::string_view noise) { MuxUnknownMsg(noise, 0); });
    if (mix == 2) Site::ClearRequests();
  }
  SetMuxPortWriterForTesting({});
  SetMuxProtoObserverForTesting({});
  ComPort[0].MuxValid = false;
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(MixLabel(mix));
  const size_t frames = static_cast<size_t>(state.iterations()) * kBatch;
  if (mix != 0 && answers != frames) state.SkipWithError("an MR frame went unanswered");
  if (mix == 2 && counted != frames) state.SkipWithError("a new transaction was taken as a repeat");
}
BENCHMARK(BM_DispatchInProcess)->Arg(0)->Arg(1)->Arg(2);

// ---------------------------------------------------------------------------
// Over a pseudo-terminal: the primary multiplexer's port opened by
// InitMuxChannel, its input thread past the start barrier.

class PtyPort {
 public:
  explicit PtyPort(benchmark::State& state) {
    if (!pty_.Ok()) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    WritePrivateProfileString("PriMux", "Comm Port", pty_.SlavePath().c_str(), "REDURE.INI");
    SyncStart.Close();
    InitMuxChannel(nullptr);
    SyncStart.Open();
    // The start-up request and the version request.
    if (!ComPort[0].MuxValid || pty_.Receive(16, kWaitMs).size() != 16)
      state.SkipWithError("the port did not start");
  }
  ~PtyPort() {
    CloseMuxChannel();
    SyncStart.Close();
  }
  plat::PtyPair& Line() { return pty_; }

 private:
  plat::PtyPair pty_;
};

void BM_DispatchOverPty(benchmark::State& state) {
  Site site;
  PtyPort port(state);
  const int mix = static_cast<int>(state.range(0));
  constexpr int kBatch = 32;
  const std::string bytes = Join(Frames(mix, kBatch));
  for (auto _ : state) {
    port.Line().Send(bytes);
    if (port.Line().Receive(kBatch * 8, kWaitMs).size() != kBatch * 8u) {
      state.SkipWithError("answers missing");
      break;
    }
    if (mix == 2) Site::ClearRequests();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(MixLabel(mix));
}
BENCHMARK(BM_DispatchOverPty)->Arg(1)->Arg(2)->UseRealTime();

// From the write of an "MR" frame (its ETX the last byte of the write) to
// the last byte of its "ME" read on the far end.
void BM_MrToMeOverPty(benchmark::State& state) {
  Site site;
  PtyPort port(state);
  const int mix = static_cast<int>(state.range(0));
  // Mix 2 sends two transactions in turn, each new after the other.
  const std::vector<std::string> frames = Frames(mix, 2);
  const std::string me = MuxCommandFrame("ME", kChannel);
  size_t turn = 0;
  for (auto _ : state) {
    const std::string& frame = frames[turn++ % 2];
    const auto start = std::chrono::steady_clock::now();
    port.Line().Send(frame);
    const std::string answer = port.Line().Receive(8, kWaitMs);
    const auto end = std::chrono::steady_clock::now();
    if (answer != me) {
      state.SkipWithError("wrong answer");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (mix == 2) Site::ClearRequests();
  }
  state.SetLabel(MixLabel(mix));
}
BENCHMARK(BM_MrToMeOverPty)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The status monitor's share of a bad picture on the image-control thread.

int CameraOfPort(int port) { return port; }
bool NoChange(int, bool) { return false; }

void BM_BadPictureOverPty(benchmark::State& state) {
  Site site;
  PtyPort port(state);
  SetCameraHooks({CameraOfPort, NoChange});
  StartUpTimeActive = false;
  UpdateStatus(nullptr, kStatusAllocate, 0);
  LogVideoProblem(nullptr, -1, false);
  // The camera turns bad at its 4th bad picture; from then on every bad
  // picture commands relays 1 and 2 (channels 1 and 2 of the primary).
  for (int i = 0; i < 4; ++i) UpdateStatus(nullptr, kStatusBadPicture, kChannel);
  const std::string expected = MuxCommandFrame("RO", 1) + MuxCommandFrame("RO", 2);
  if (port.Line().Receive(16, kWaitMs) != expected) state.SkipWithError("no relay commands");
  for (auto _ : state) {
    UpdateStatus(nullptr, kStatusBadPicture, kChannel);
    benchmark::DoNotOptimize(LogVideoProblem(nullptr, kChannel, false));
    if (port.Line().Receive(16, kWaitMs) != expected) {
      state.SkipWithError("wrong relay commands");
      break;
    }
  }
  LogVideoProblem(nullptr, -2, false);
  UpdateStatus(nullptr, kStatusFree, 0);
  ClearStatusFlag(kStatusAllBits);
  port.Line().Receive(16, 100);
  SetCameraHooks({});
}
BENCHMARK(BM_BadPictureOverPty)->Unit(benchmark::kMicrosecond);

void BM_BareRelayWritesOverPty(benchmark::State& state) {
  Site site;
  PtyPort port(state);
  const std::string expected = MuxCommandFrame("RO", 1) + MuxCommandFrame("RO", 2);
  for (auto _ : state) {
    SendMuxMsg("RO", 1);
    SendMuxMsg("RO", 2);
    if (port.Line().Receive(16, kWaitMs) != expected) {
      state.SkipWithError("wrong relay commands");
      break;
    }
  }
}
BENCHMARK(BM_BareRelayWritesOverPty)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
