// The picture request list and the image-control thread: requests served
// from the frames of the driver stand-in through the running engine, and the
// selection, failure and lamp rules called directly.
#include "capture/imagecontrol.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "capture/hc_video.h"
#include "capture/s617app.h"
#include "testsupport/engine_harness.h"
#include "common/hostflags.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "testsupport/record_bytes.h"
#include "testsupport/wait.h"

namespace {

using enginetest::EngineHarness;
using enginetest::EpochMs;

// Monday 3 May 2004, 10:15:30.07 (UTC, the harness's local time).
const int64_t kMonday1015 = EpochMs(2004, 5, 3, 10, 15, 30, 70);
// A tick count far from 0, so that a camera that never stored a lobby
// picture (last tick 0) has run out of its no-image time.
constexpr uint64_t kTicks = 10'000'000;

struct Outcome {
  int port;
  int type;
  bool good;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{port " << o.port << ", type " << o.type << (o.good ? ", good}" : ", bad}");
}

// Records what the image-control thread reports.
class Recorder {
 public:
  Recorder() {
    ImageControlObserver obs;
    obs.outcome = [this](int port, int type, bool good) {
      std::lock_guard<std::mutex> lock(mu_);
      outcomes_.push_back({port, type, good});
    };
    obs.lamp = [this](const char* command, int port) {
      std::lock_guard<std::mutex> lock(mu_);
      lamps_.push_back(std::string(command) + std::to_string(port));
    };
    SetImageControlObserverForTesting(obs);
  }
  ~Recorder() { SetImageControlObserverForTesting({}); }

  std::vector<Outcome> Outcomes() {
    std::lock_guard<std::mutex> lock(mu_);
    return outcomes_;
  }
  // The outcomes of one port only (the lobby requests of other cameras are
  // served too).
  std::vector<Outcome> OutcomesOf(int port, int type) {
    std::vector<Outcome> out;
    for (const Outcome& o : Outcomes())
      if (o.port == port && o.type == type) out.push_back(o);
    return out;
  }
  std::vector<std::string> Lamps() {
    std::lock_guard<std::mutex> lock(mu_);
    return lamps_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    outcomes_.clear();
    lamps_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<Outcome> outcomes_;
  std::vector<std::string> lamps_;
};

// The day's index header "D:\IMG\T050304" with the next picture number.
std::string IndexHeader(uint16_t next) {
  return testsupport::IndexHeaderBytes("D:\\IMG\\T050304", next);
}

// One index record of a transaction picture named at 10:15:30.07.
std::string IndexRecord(uint32_t branch, uint32_t teller, uint32_t sequence, uint32_t account,
                        const std::string& name) {
  return testsupport::IndexRecordBytes(1, branch, teller, sequence, account, {15, 10, 7, 30}, name);
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(kMonday1015);
    plat::SetTestTicks(kTicks);
  }
  void TearDown() override {
    h_.Stop();
    ShutDownInProcess = false;
    plat::ClearTestClock();
  }

  void Start() { ASSERT_TRUE(h_.Start()) << h_.error; }

  // The stand-in's last frame of the port must be the file's bytes.
  void ExpectDriverJpeg(const std::string& relative, int port) {
    enginetest::ExpectDriverJpeg(h_, relative, port);
  }

  EngineHarness h_;
};

// ---- Transaction pictures --------------------------------------------------

TEST_F(RecordingTest, TransactionPictureIsTheDriversJpegWithItsIndexRecord) {
  h_.AddCamera(1, 1);
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.WarmUp(1));
  rec.Clear();

  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 12, 5, 77, 0, nullptr, 1));
  ASSERT_TRUE(h_.StepPort(1));

  ExpectDriverJpeg("D/IMG/T050304/I000000.PCX", 1);
  // Branch 12, teller 5, sequence 77 and, with the default bank protocol,
  // the camera number in the account field.
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF"),
            IndexHeader(1) + IndexRecord(12, 5, 77, 1, "I000000"));
  EXPECT_EQ(rec.OutcomesOf(1, kPictTransaction), (std::vector<Outcome>{{1, 1, true}}));
  // A transaction picture switches no lamp.
  for (const std::string& lamp : rec.Lamps()) EXPECT_NE(lamp, "LE1") << "only the lobby's";
  EXPECT_EQ(ImageListUsed(), 1);  // the lobby request alone
}

TEST_F(RecordingTest, TransactionOnAPortWithoutVideoGetsItsRecordAndThePlaceholder) {
  h_.AddCamera(1, 1);
  h_.SimIni("[Board0 Input1]\nVideo=0\n");
  Recorder rec;
  Start();
  ASSERT_FALSE(h_.Placeholder().empty()) << "the build installs ImageNotAvail.JPG";

  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 12, 5, 77, 0, nullptr, 1));
  ASSERT_TRUE(h_.StepPort(1));

  EXPECT_TRUE(h_.Read("D/IMG/T050304/I000000.PCX") == h_.Placeholder()) << "a copy of it";
  EXPECT_TRUE(enginetest::DecodesWithDjpeg(h_.Site().Host("D/IMG/T050304/I000000.PCX")));
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF"),
            IndexHeader(1) + IndexRecord(12, 5, 77, 1, "I000000"));
  EXPECT_EQ(rec.OutcomesOf(1, kPictTransaction), (std::vector<Outcome>{{1, 1, false}}));
  EXPECT_EQ(VideoErrorCode.load(), kVideoErrNoPicture);
}

// ---- Video problem reports ----------------------------------------------------
// The harness's start-up period ends at once, as on a loaded machine where
// the boards deliver their first frames only after it.

TEST_F(RecordingTest, CameraWithVideoIsReportedRestoredAtTheStartNeverAProblem) {
  h_.AddCamera(1, 1, false);
  h_.AddCamera(2, 17, false);
  h_.Ini("OvinBank", "Ch 2 Capture Rate", "3");  // every 8th frame kept
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.StepPort(1, 10));
  ASSERT_TRUE(h_.StepPort(17, 10));
  const std::string log = h_.Log();
  for (const char* port : {"01", "17"}) {
    EXPECT_NE(log.find(std::string("Video Restored on Port ") + port), std::string::npos) << log;
    EXPECT_EQ(log.find(std::string("Video Problem on Port ") + port), std::string::npos) << log;
  }
  // Every picture served was a good one.
  for (int port : {1, 17})
    for (const Outcome& o : rec.OutcomesOf(port, kPictLobby)) EXPECT_TRUE(o.good) << port;
}

TEST_F(RecordingTest, CameraWithoutSignalIsReportedAsAVideoProblem) {
  h_.AddCamera(1, 1, false);
  h_.AddCamera(2, 2, false);
  h_.SimIni("[Board0 Input2]\nVideo=0\n");
  Recorder rec;
  Start();
  // Its first frame fails its lobby request, which is reported at once: a
  // camera starts with a bad verdict.
  ASSERT_TRUE(h_.StepPort(2));
  EXPECT_NE(h_.Log().find("Urgent Error: Video Problem on Port 02"), std::string::npos)
      << h_.Log();
  // The camera beside it, with video, is restored and nothing else.
  ASSERT_TRUE(h_.StepPort(1, 7));
  EXPECT_NE(h_.Log().find("Video Restored on Port 01"), std::string::npos) << h_.Log();
  EXPECT_EQ(h_.Log().find("Video Problem on Port 01"), std::string::npos) << h_.Log();
  EXPECT_EQ(h_.Log().find("Video Restored on Port 02"), std::string::npos) << h_.Log();
  EXPECT_EQ(rec.OutcomesOf(2, kPictLobby), (std::vector<Outcome>{{2, 2, false}}));
}

// A frame callback that is held up between writing the hand-off and pulsing
// the event (a loaded machine) may pulse only after the image-control thread
// has already taken that frame, woken by another board's pulse. The late
// pulse brings no new frame: it must not serve the port's requests again from
// the emptied capture buffer, which would fail them on a camera with video.
TEST_F(RecordingTest, LatePulseOfAFrameAlreadyServedServesNothing) {
  h_.AddCamera(1, 1, false);
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.StepPort(1));
  ASSERT_EQ(rec.OutcomesOf(1, kPictLobby), (std::vector<Outcome>{{1, kPictLobby, true}}));
  // A transaction waits for the port's next frame.
  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 1, 2, 3, 0, nullptr, 1));

  const uint64_t frames = ImageControlFrames();
  eVideoRdy.Pulse();
  ASSERT_TRUE(testsupport::WaitUntil(
      [frames] { return ImageControlFrames() > frames && eVideoRdy.WaitingThreads() > 0; }));
  EXPECT_EQ(rec.OutcomesOf(1, kPictLobby), (std::vector<Outcome>{{1, kPictLobby, true}}));
  EXPECT_TRUE(rec.OutcomesOf(1, kPictTransaction).empty());
  EXPECT_EQ(h_.Log().find("Video Problem on Port 01"), std::string::npos) << h_.Log();

  // The next frame of the camera serves the transaction with its picture.
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_EQ(rec.OutcomesOf(1, kPictTransaction),
            (std::vector<Outcome>{{1, kPictTransaction, true}}));
  EXPECT_EQ(h_.Log().find("Video Problem on Port 01"), std::string::npos) << h_.Log();
}

TEST_F(RecordingTest, CountedRequestIsServedByThatManyKeptFrames) {
  h_.AddCamera(1, 1);
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.WarmUp(1));

  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 12, 5, 77, 0, nullptr, 3));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ImageListUsed(), 2) << "before frame " << k;
    ASSERT_TRUE(h_.StepPort(1));
    ExpectDriverJpeg("D/IMG/T050304/I00000" + std::to_string(k) + ".PCX", 1);
  }
  EXPECT_EQ(ImageListUsed(), 1);
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_FALSE(h_.Exists("D/IMG/T050304/I000003.PCX"));
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF").size(), 42u + 3 * 30u);
}

TEST_F(RecordingTest, EveryTransactionOfOneFrameGetsItsOwnPicture) {
  h_.AddCamera(1, 1);
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.WarmUp(1));
  rec.Clear();

  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 12, 5, 77, 0, nullptr, 1));
  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 12, 6, 78, 0, nullptr, 1));
  ASSERT_TRUE(h_.StepPort(1));

  EXPECT_TRUE(h_.Exists("D/IMG/T050304/I000000.PCX"));
  EXPECT_TRUE(h_.Exists("D/IMG/T050304/I000001.PCX"));
  EXPECT_EQ(h_.Read("D/IMG/T050304/I000000.PCX"), h_.Read("D/IMG/T050304/I000001.PCX"));
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF"),
            IndexHeader(2) + IndexRecord(12, 5, 77, 1, "I000000") +
                IndexRecord(12, 6, 78, 1, "I000001"));
  EXPECT_EQ(rec.OutcomesOf(1, kPictTransaction),
            (std::vector<Outcome>{{1, 1, true}, {1, 1, true}}));
  EXPECT_EQ(ImageListUsed(), 1);
}

// ---- The request list ------------------------------------------------------

TEST_F(RecordingTest, FullListRefusesEveryRequestUntilAnEntryIsFreed) {
  h_.AddCamera(1, 1);
  h_.AddCamera(2, 17);
  Start();
  ASSERT_TRUE(h_.WarmUp(1));
  ASSERT_EQ(ImageListUsed(), 2);

  ASSERT_TRUE(ReqPicture(1, kPictTransaction, 1, 1, 1, 0, nullptr, 1));
  for (int i = 0; i < 61; ++i)
    ASSERT_TRUE(ReqPicture(17, kPictTransaction, 1, 2, static_cast<uint32_t>(i), 0, nullptr, 1))
        << i;
  ASSERT_EQ(ImageListUsed(), kImageListSize);

  for (int type : {1, 2, 3, 5})
    EXPECT_FALSE(ReqPicture(1, type, 1, 1, 1, 0, std::make_shared<_PictInfo>(), 1)) << type;
  EXPECT_EQ(ImageListUsed(), kImageListSize);

  // Port 1's frame serves (and frees) its transaction entry.
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_EQ(ImageListUsed(), kImageListSize - 1);
  EXPECT_TRUE(ReqPicture(1, kPictTransaction, 1, 1, 2, 0, nullptr, 1));
  EXPECT_FALSE(ReqPicture(1, kPictTransaction, 1, 1, 3, 0, nullptr, 1));
}

TEST_F(RecordingTest, PortWithoutAnEnabledCameraIsRefusedWithoutTakingASlot) {
  h_.AddCamera(1, 1);
  Start();
  const int used = ImageListUsed();
  for (int port : {0, -1, 2, 16, 17, 32, 33, 1000})
    EXPECT_FALSE(ReqPicture(port, kPictTransaction, 1, 1, 1, 0, nullptr, 1)) << port;
  EXPECT_EQ(ImageListUsed(), used);
  EXPECT_TRUE(ReqPicture(1, kPictTransaction, 1, 1, 1, 0, nullptr, 1));
}

TEST_F(RecordingTest, RequestsAreRefusedWhileTheEngineStops) {
  h_.AddCamera(1, 1);
  Start();
  const int used = ImageListUsed();
  ShutDownInProcess = true;
  EXPECT_FALSE(ReqPicture(1, kPictTransaction, 1, 1, 1, 0, nullptr, 1));
  EXPECT_FALSE(ReqPicture(1, kPictRemote, 0, 0, 3, 0, std::make_shared<_PictInfo>(), 1));
  EXPECT_EQ(ImageListUsed(), used);
  ShutDownInProcess = false;
  EXPECT_TRUE(ReqPicture(1, kPictTransaction, 1, 1, 1, 0, nullptr, 1));
}

// ---- Remote live pictures --------------------------------------------------

struct LiveCase {
  bool video;
  bool ready;  // the good bit after the frame, and the file written
};

class LivePictureTest : public RecordingTest, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(LivePictureTest, ServedRequestSetsItsBitAndSignalsOnce) {
  const LiveCase c = GetParam();
  h_.AddCamera(1, 1);
  if (!c.video) h_.SimIni("[Board0 Input1]\nVideo=0\n");
  Start();
  if (c.video) {
    ASSERT_TRUE(h_.WarmUp(1));
  }

  auto info = std::make_shared<_PictInfo>();
  info->ImageStatus = PICT_READY;  // left from an earlier request: cleared on failure
  if (c.video) info->ImageStatus = 0;
  ASSERT_TRUE(ReqPicture(1, kPictRemote, 0, 0, 7, 0, info, 1));
  ASSERT_FALSE(info->eSigRdy.IsSet());
  ASSERT_TRUE(h_.StepPort(1));

  EXPECT_TRUE(info->eSigRdy.IsSet());
  EXPECT_EQ(info->Signals.load(), 1u);
  EXPECT_EQ(info->ImageStatus.load(), c.ready ? PICT_READY : 0);
  EXPECT_EQ(h_.Exists("C/Usr0007.CMP"), c.ready);
  if (c.ready) {
    ExpectDriverJpeg("C/Usr0007.CMP", 1);
  }
  EXPECT_EQ(ImageListUsed(), 1);
  EXPECT_EQ(info.use_count(), 1) << "the list keeps no share of a served record";
}

INSTANTIATE_TEST_SUITE_P(Video, LivePictureTest,
                         ::testing::Values(LiveCase{true, true}, LiveCase{false, false}));

TEST_F(RecordingTest, CancelledLivePictureIsDroppedAndSignalledOnce) {
  h_.AddCamera(1, 1);
  h_.AddCamera(17, 17);
  Start();
  auto info = std::make_shared<_PictInfo>();
  ASSERT_TRUE(ReqPicture(17, kPictRemote, 0, 0, 9, 0, info, 1));
  ASSERT_EQ(ImageListUsed(), 3);
  info->ImageStatus.fetch_or(PICT_CANCELLED);

  // A frame of another camera: its pass drops the given-up request.
  ASSERT_TRUE(h_.StepPort(1));
  EXPECT_TRUE(info->eSigRdy.IsSet());
  EXPECT_EQ(info->Signals.load(), 1u);
  EXPECT_EQ(info->ImageStatus.load(), 0);
  EXPECT_EQ(ImageListUsed(), 2);
  EXPECT_EQ(info.use_count(), 1);

  // The port's own frames find nothing of it any more.
  ASSERT_TRUE(h_.WarmUp(17));
  ASSERT_TRUE(h_.StepPort(17));
  EXPECT_EQ(info->Signals.load(), 1u);
  EXPECT_FALSE(h_.Exists("C/Usr0009.CMP"));
}

TEST_F(RecordingTest, StopEndsWaitingLivePicturesWithOneSignal) {
  h_.AddCamera(1, 1);
  Start();
  auto info = std::make_shared<_PictInfo>();
  ASSERT_TRUE(ReqPicture(1, kPictRemote, 0, 0, 4, 0, info, 1));
  h_.Stop();
  EXPECT_TRUE(info->eSigRdy.IsSet());
  EXPECT_EQ(info->Signals.load(), 1u);
  EXPECT_EQ(info->ImageStatus.load() & PICT_READY, 0);
  EXPECT_EQ(info.use_count(), 1);
  EXPECT_EQ(ImageListUsed(), 0);
}

// Requesters on several threads post live pictures (and transactions) while
// the image-control thread serves frames: every request with a record ends
// with exactly one signal, given up or not. Run under ThreadSanitizer too.
TEST_F(RecordingTest, ManyRequestersEachGetExactlyOneSignalPerRequest) {
  h_.AddCamera(1, 1);
  h_.AddCamera(17, 17);
  Start();
  ASSERT_TRUE(h_.WarmUp(1));
  ASSERT_TRUE(h_.WarmUp(17));

  constexpr int kThreads = 4;
  constexpr int kRequests = 40;
  std::atomic<bool> stepping{true};
  std::thread frames([&] {
    for (int k = 0; stepping; ++k) h_.StepFrame(k % 2);
  });

  std::vector<std::vector<std::shared_ptr<_PictInfo>>> posted(kThreads);
  std::atomic<int> refused{0};
  std::vector<std::thread> requesters;
  for (int t = 0; t < kThreads; ++t) {
    requesters.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        const int port = (i + t) % 2 == 0 ? 1 : 17;
        ReqPicture(port, kPictTransaction, 1, static_cast<uint32_t>(t), static_cast<uint32_t>(i),
                   0, nullptr, 1);
        auto info = std::make_shared<_PictInfo>();
        if (!ReqPicture(port, kPictRemote, 0, 0, static_cast<uint32_t>(t + 1), 0, info, 1)) {
          ++refused;
          continue;
        }
        posted[t].push_back(info);
        // Every third request is given up at once, the others after a
        // short wait when they were not served by then.
        if (i % 3 == 0 || !info->eSigRdy.Wait(5)) info->ImageStatus.fetch_or(PICT_CANCELLED);
        info->eSigRdy.Wait(20000);
      }
    });
  }
  for (std::thread& r : requesters) r.join();
  stepping = false;
  frames.join();
  h_.Stop();

  int served = 0;
  int dropped = 0;
  for (const auto& list : posted) {
    for (const auto& info : list) {
      EXPECT_EQ(info->Signals.load(), 1u);
      EXPECT_TRUE(info->eSigRdy.IsSet());
      EXPECT_EQ(info.use_count(), 1);
      if (info->ImageStatus.load() & PICT_READY)
        ++served;
      else
        ++dropped;
    }
  }
  // Both ends of a request were taken: served, and given up before a frame.
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(refused.load() + [&] {
    int n = 0;
    for (const auto& list : posted) n += static_cast<int>(list.size());
    return n;
  }(), kThreads * kRequests);
  EXPECT_GT(served, 0);
}

// ---- Lobby requests and the schedule ----------------------------------------

struct ScheduleCase {
  const char* name;
  const char* enabled;   // [Schedule] "Enabled"
  const char* mon10;     // [Schedule] "MON10" (Monday 10:00 to 10:59)
  const char* mdWhenOff; // [Schedule] "MD When Off"
  bool motionDetection;
  int servedAs;          // the type the lobby request is served as
  bool stored;
};

class ScheduleTest : public RecordingTest, public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleTest, LobbyRequestIsServedByTheSchedule) {
  const ScheduleCase c = GetParam();
  h_.AddCamera(1, 1, c.motionDetection);
  h_.Ini("Schedule", "Enabled", c.enabled);
  h_.Ini("Schedule", "MON10", c.mon10);
  h_.Ini("Schedule", "MD When Off", c.mdWhenOff);
  Recorder rec;
  Start();
  ASSERT_TRUE(h_.WarmUp(1));

  // The first frame with a picture, after the no-image time of a camera
  // that never stored one.
  const std::vector<Outcome> lobby = rec.OutcomesOf(1, c.servedAs);
  ASSERT_FALSE(lobby.empty());
  EXPECT_TRUE(lobby.back().good);
  const std::string picture = "D/IMG/L050304/10/1153007.PCX";
  EXPECT_EQ(h_.Exists(picture), c.stored);
  if (c.stored) {
    ExpectDriverJpeg(picture, 1);
  }
  EXPECT_EQ(ImageListUsed(), 1) << "the lobby request stays for good";
  EXPECT_EQ(Camera[0].dwLastTick, c.stored ? static_cast<uint32_t>(kTicks) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ScheduleTest,
    ::testing::Values(
        ScheduleCase{"NoSchedule", "0", "0", "0", true, kPictLobby, true},
        ScheduleCase{"ScheduleOn", "1", "1", "0", false, kPictLobby, true},
        ScheduleCase{"OffNotAllowed", "1", "0", "0", false, kPictLobbyNight, false},
        ScheduleCase{"OffAllowed", "1", "0", "1", true, kPictLobbyNight, true}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

// ---- Spot-monitor outputs ----------------------------------------------------

TEST_F(RecordingTest, SpotOutputCyclesOverTheScanSetOnly) {
  h_.AddCamera(1, 1);
  h_.Ini("OvinVideo", "Camera Scan 2 On", "yes");
  h_.Ini("OvinVideo", "Camera Scan 5 On", "YES");
  h_.Ini("OvinVideo", "Camera Scan 7 On", "NO");
  Start();

  std::vector<int> outputs;
  for (int k = 0; k < 4; ++k) {
    plat::AdvanceTestClock(1000);
    const int before = bs[0].VideoOut;
    for (int i = 0; i < 40 && bs[0].VideoOut == before; ++i) ASSERT_TRUE(h_.StepPort(1));
    outputs.push_back(bs[0].VideoOut);
    // Within the second the output stands.
    ASSERT_TRUE(h_.StepPort(1));
    EXPECT_EQ(bs[0].VideoOut, outputs.back());
  }
  EXPECT_EQ(outputs, (std::vector<int>{2, 5, 2, 5}));
}

TEST_F(RecordingTest, SpotOutputStandsWithAnEmptyScanSet) {
  h_.AddCamera(1, 1);
  Start();
  for (int k = 0; k < 40; ++k) {
    plat::AdvanceTestClock(1000);
    ASSERT_TRUE(h_.StepPort(1));
    ASSERT_EQ(bs[0].VideoOut, 0) << k;
  }
}

// ---- Single requests, called directly ------------------------------------------
//
// The camera records, buffers and the image store of a site, without the
// threads: the test plays the image-control thread.

class DirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(kMonday1015);
    plat::SetTestTicks(kTicks);
    h_.AddCamera(1, 1);
    ReadCameraInfo();
    ASSERT_TRUE(BuildCameraBuffers());
    LoadOvinFileSettings();
    InitOvinFile();
    jpeg_ = h_.Placeholder();
    ASSERT_FALSE(jpeg_.empty());
  }
  void TearDown() override {
    CloseOvinFile();
    DeleteCameraBuffers();
    plat::ClearTestClock();
  }

  // Camera 1's newest frame: a picture with these flags.
  void Frame(uint16_t flags) {
    CameraDef& cam = Camera[0];
    std::memcpy(cam.DVR.pJpegMem, jpeg_.data(), jpeg_.size());
    cam.DVR.jpegsize = static_cast<uint32_t>(jpeg_.size());
    cam.DVR.Flags = flags;
  }
  bool LobbyStored() { return h_.Exists("D/IMG/L050304/10/1153007.PCX"); }

  EngineHarness h_;  // the site only; never started
  std::string jpeg_;
};

struct SelectCase {
  const char* name;
  int type;
  bool motionDetection;
  uint16_t flags;       // besides the JPEG bit
  bool noImageTimeOut;
  int enableNight;
  bool stored;
};

class SelectionTest : public DirectTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectionTest, LobbyPictureIsTakenByTheRules) {
  const SelectCase c = GetParam();
  CameraDef& cam = Camera[0];
  cam.Settings = c.motionDetection ? CAMS_MOTION : 0;
  // Run out once more than the board's no-image time has passed.
  const uint32_t limit = static_cast<uint32_t>(iMaxNoImageTime[0]);
  cam.dwLastTick = static_cast<uint32_t>(kTicks) - limit - (c.noImageTimeOut ? 1u : 0u);
  const int32_t night = EnableNight;
  EnableNight = c.enableNight;
  Frame(static_cast<uint16_t>(IMGF_JPEG | c.flags));

  EXPECT_TRUE(bGetImage(c.type, 0, 1, 0, 0, 1));  // served, stored or not
  EnableNight = night;

  EXPECT_EQ(LobbyStored(), c.stored);
  if (c.stored) {
    EXPECT_TRUE(h_.Read("D/IMG/L050304/10/1153007.PCX") == jpeg_) << "the frame's bytes";
    EXPECT_EQ(cam.DVR.Flags & (IMGF_PEND_LOBBY | IMGF_MOTION), 0);
    EXPECT_EQ(cam.dwLastTick, static_cast<uint32_t>(kTicks));
  } else {
    EXPECT_EQ(cam.DVR.Flags, IMGF_JPEG | c.flags) << "nothing taken";
  }
}

constexpr uint16_t kP = IMGF_PEND_LOBBY;
constexpr uint16_t kM = IMGF_MOTION;

INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionTest,
    ::testing::Values(
        SelectCase{"LobbyWithoutMotionDetection", 2, false, kP, false, 1, true},
        SelectCase{"LobbyWithMotion", 2, true, kP | kM, false, 1, true},
        SelectCase{"LobbyNoImageTimeRunOut", 2, true, kP, true, 1, true},
        SelectCase{"LobbyStillScene", 2, true, kP, false, 1, false},
        SelectCase{"LobbyAlreadyTaken", 2, false, kM, true, 1, false},
        SelectCase{"NightWithMotion", 4, true, kP | kM, false, 1, true},
        SelectCase{"NightNoImageTimeRunOut", 4, false, kP, true, 1, true},
        SelectCase{"NightStillSceneEvenWithoutDetection", 4, false, kP, false, 1, false},
        SelectCase{"NightNotAllowed", 4, true, kP | kM, true, 0, false}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return info.param.name; });

TEST_F(DirectTest, EachTypeTakesItsOwnPendingBitOnce) {
  const uint16_t all = IMGF_JPEG | IMGF_PEND_LOBBY | IMGF_PEND_REMOTE | IMGF_PEND_TRANS |
                       IMGF_PEND_ALARM;
  Frame(all);
  ASSERT_TRUE(bGetImage(kPictTransaction, 12, 5, 77, 0, 1));
  EXPECT_EQ(Camera[0].DVR.Flags, all & ~IMGF_PEND_TRANS);
  ASSERT_TRUE(bGetImage(kPictAlarm, 0, 1, 0, 0, 1));
  EXPECT_EQ(Camera[0].DVR.Flags, all & ~(IMGF_PEND_TRANS | IMGF_PEND_ALARM));
  EXPECT_TRUE(h_.Exists("D/IMG/E050304/10/1153007.PCX"));
  // A transaction that finds the frame's teller bit taken has no picture:
  // it says so and does not count as good (the pass over the list puts the
  // bit back for each teller request of a frame).
  EXPECT_FALSE(bGetImage(kPictTransaction, 12, 5, 78, 0, 1));
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF").size(), 42u + 30u);
  EXPECT_NE(h_.Log().find("Teller Picture Not Taken on Port 01"), std::string::npos) << h_.Log();
  // Remote pictures are stored for every request.
  ASSERT_TRUE(bGetImage(kPictRemote, 0, 0, 3, 0, 1));
  plat::RemoveFile(h_.Site().Host("C/Usr0003.CMP"));
  ASSERT_TRUE(bGetImage(kPictRemote, 0, 0, 3, 0, 1));
  EXPECT_TRUE(h_.Read("C/Usr0003.CMP") == jpeg_) << "the frame's bytes";
}

TEST_F(DirectTest, AccountNumberReplacesTheCameraOnlyWithItsProtocol) {
  Frame(IMGF_JPEG | IMGF_PEND_TRANS);
  ASSERT_TRUE(bGetImage(kPictTransaction, 12, 5, 77, 4321, 1));
  // The bank protocol is not 6 before the multiplexers start.
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF"),
            IndexHeader(1) + IndexRecord(12, 5, 77, 1, "I000000"));
  // Once the multiplexers' hooks say 6, the account goes in its place.
  SetMuxHooks({nullptr, nullptr, nullptr, [] { return 6; }});
  Frame(IMGF_JPEG | IMGF_PEND_TRANS);
  const bool served = bGetImage(kPictTransaction, 12, 5, 78, 4321, 1);
  SetMuxHooks({});
  ASSERT_TRUE(served);
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF"), IndexHeader(2) +
                                               IndexRecord(12, 5, 77, 1, "I000000") +
                                               IndexRecord(12, 5, 78, 4321, "I000001"));
}

TEST_F(DirectTest, UnknownTypeIsLoggedAndServedWithoutAFile) {
  Frame(IMGF_KEPT_JPEG);
  EXPECT_TRUE(bGetImage(9, 0, 1, 0, 0, 1));
  EXPECT_NE(h_.Log().find("  Error: GetImage Error - Unknow Image Type\r\n"), std::string::npos)
      << h_.Log();
  EXPECT_EQ(Camera[0].DVR.Flags, IMGF_KEPT_JPEG);
}

TEST_F(DirectTest, FrameWithoutPictureFailsEveryTypeButStoresNothing) {
  for (int type : {2, 3, 4, 5}) {
    Frame(IMGF_PEND_LOBBY | IMGF_PEND_REMOTE | IMGF_PEND_ALARM);  // no JPEG bit
    VideoErrorCode = 0;
    EXPECT_FALSE(bGetImage(type, 0, 1, 3, 0, 1)) << type;
    EXPECT_EQ(VideoErrorCode.load(), kVideoErrNoPicture) << type;
  }
  EXPECT_FALSE(LobbyStored());
  EXPECT_FALSE(h_.Exists("C/Usr0003.CMP"));
  EXPECT_FALSE(h_.Exists("D/IMG/T050304.DTF")) << "only a transaction is indexed";
}

TEST_F(DirectTest, PictureThatCannotBeWrittenLeavesNoFileAndFails) {
  // A folder in the picture's place: the new file cannot take its name.
  ASSERT_TRUE(plat::MakeDirectories(h_.Site().Host("D/IMG/L050304/10/1153007.PCX")));
  Frame(IMGF_JPEG | IMGF_PEND_LOBBY);
  VideoErrorCode = 0;
  EXPECT_FALSE(bGetImage(kPictLobby, 0, 1, 0, 0, 1));
  EXPECT_EQ(VideoErrorCode.load(), kVideoErrWrite);
  EXPECT_FALSE(h_.Exists("D/IMG/L050304/10/1153007.PCX.tmp"));
  EXPECT_EQ(Camera[0].dwLastTick, 0u) << "a failed picture is no lobby picture";
  EXPECT_FALSE(h_.Exists("D/IMG/L050304/1015.IDT")) << "nor an entry of the minute list";
}

// The store keeps the hour folder it named into and the minute list it
// wrote last; a day removed behind it (and perhaps made again, whole or in
// part) must cost no picture and no minute-list entry.
TEST_F(DirectTest, DayRemovedBehindTheStoreIsMadeAgainWithoutLosingAPicture) {
  struct Case {
    const char* what;
    std::vector<std::string> remade;  // folders made again after the removal
  };
  const Case cases[] = {
      {"removed", {}},
      {"day folder made again", {"D/IMG/L050304"}},
      {"day and hour folders made again", {"D/IMG/L050304/10"}},
  };
  Camera[0].Settings = 0;  // every pending lobby frame is stored
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame(IMGF_JPEG | IMGF_PEND_LOBBY);
    ASSERT_TRUE(bGetImage(kPictLobby, 0, 1, 0, 0, 1));
    ASSERT_TRUE(LobbyStored());

    std::filesystem::remove_all(h_.Site().Host("D/IMG/L050304"));
    for (const std::string& f : c.remade) ASSERT_TRUE(plat::MakeDirectories(h_.Site().Host(f)));
    plat::AdvanceTestClock(10);
    Frame(IMGF_JPEG | IMGF_PEND_LOBBY);
    ASSERT_TRUE(bGetImage(kPictLobby, 0, 1, 0, 0, 1));
    EXPECT_TRUE(h_.Read("D/IMG/L050304/10/1153008.PCX") == jpeg_);
    // The minute list is the new day's, with the one picture stored since.
    const std::string minute = h_.Read("D/IMG/L050304/1015.IDT");
    ASSERT_EQ(minute.size(), 4u);
    EXPECT_EQ(static_cast<uint8_t>(minute[2]) | static_cast<uint8_t>(minute[3]) << 8, 1)
        << "camera 1";
    if (c.remade.empty()) {
      EXPECT_TRUE(h_.Exists("D/IMG/L050304/23")) << "the whole day is made";
    }

    std::filesystem::remove_all(h_.Site().Host("D/IMG/L050304"));
    plat::AdvanceTestClock(-10);
  }
}

TEST_F(DirectTest, ImageFolderGoneForGoodIsAStorageFault) {
  Camera[0].Settings = 0;
  Frame(IMGF_JPEG | IMGF_PEND_LOBBY);
  ASSERT_TRUE(bGetImage(kPictLobby, 0, 1, 0, 0, 1));
  // The image folder replaced by a file: no folder can be made there.
  std::filesystem::remove_all(h_.Site().Host("D/IMG"));
  h_.Site().WriteFile("D/IMG", "not a folder");
  plat::AdvanceTestClock(10);
  Frame(IMGF_JPEG | IMGF_PEND_LOBBY);
  VideoErrorCode = 0;
  EXPECT_FALSE(bGetImage(kPictLobby, 0, 1, 0, 0, 1));
  EXPECT_EQ(VideoErrorCode.load(), kVideoErrStorage) << "a folder matter, not a video problem";
  EXPECT_NE(h_.Log().find("Error Create SubDir:D:\\IMG\\L050304"), std::string::npos) << h_.Log();
}

TEST_F(DirectTest, StoreThatCannotNameFailsAsAStorageFault) {
  // A folder too long for the index's fixed fields: the store refuses its
  // settings and names nothing.
  h_.Ini("OvinFile", "File Folder", std::string(60, 'X'));
  LoadOvinFileSettings();
  Frame(IMGF_JPEG | IMGF_PEND_TRANS | IMGF_PEND_LOBBY);
  for (int type : {1, 2}) {
    VideoErrorCode = 0;
    EXPECT_FALSE(bGetImage(type, 12, 1, 77, 0, 1)) << type;
    EXPECT_EQ(VideoErrorCode.load(), kVideoErrStorage) << type;
  }
}

TEST(SaveFileTest, ShortWriteRemovesThePartialFile) {
  testsupport::TempSiteRoot site;
  site.WriteFile("C/IMG/old.JPG", "old picture");
  const std::vector<uint8_t> bytes(64 * 1024, 0xAB);
  // In a child: a file size limit of 4 KB makes the write come up short.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    const bool a = savefile(bytes, "C:\\IMG\\new.JPG");
    const bool b = savefile(bytes, "C:\\IMG\\old.JPG");
    _exit(!a && !b ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "both writes must fail";
  EXPECT_FALSE(plat::FileExists(site.Host("C/IMG/new.JPG")));
  EXPECT_FALSE(plat::FileExists(site.Host("C/IMG/new.JPG.tmp")));
  EXPECT_FALSE(plat::FileExists(site.Host("C/IMG/old.JPG.tmp")));
  EXPECT_EQ(site.ReadFile("C/IMG/old.JPG"), "old picture");

  // Without the limit every byte lands.
  EXPECT_TRUE(savefile(bytes, "C:\\IMG\\new.JPG"));
  EXPECT_TRUE(site.ReadFile("C/IMG/new.JPG") == std::string(bytes.begin(), bytes.end()));
}

// ---- Indicator lamps ------------------------------------------------------

// HadGoodImage and HadBadImage as the thread calls them, with the thread
// started but held at the closed start barrier.
class LampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestTicks(kTicks);
    SyncStart.Close();
    InitImageCapture(nullptr);
  }
  void TearDown() override {
    CloseImageCapture();
    plat::ClearTestClock();
  }
  testsupport::TempSiteRoot site_;
  Recorder rec_;
};

TEST_F(LampTest, LampSwitchesAtMostOnceASecondPerCameraAndNeverForTransactions) {
  struct Step {
    int64_t advanceMs;
    bool good;
    int port;
    uint32_t teller;
    int type;
    const char* lamp;  // expected command, or null
  };
  const Step steps[] = {
      // The first pictures switch at once (each camera's second starts a
      // little later than the one before, from the engine start).
      {0, true, 3, 3, kPictLobby, "LE3"},
      {0, true, 4, 4, kPictLobbyNight, "LE4"},  // each camera has its own second
      {0, true, 5, 5, kPictAlarm, "LE5"},
      {0, true, 3, 3, kPictLobby, nullptr},
      {999, false, 3, 3, kPictLobby, nullptr},
      {1, false, 3, 3, kPictLobby, "LD3"},
      {5000, true, 3, 3, kPictTransaction, nullptr},  // a transaction switches none
      {0, true, 3, 0, kPictRemote, nullptr},          // nor a live picture
      {0, false, 3, 0, kPictRemote, nullptr},
      {0, true, 3, 0, kPictLobby, nullptr},  // no camera number: no lamp
      {0, true, 3, 33, kPictLobby, nullptr},
      {0, true, 3, 3, kPictLobby, "LE3"},
      {-10000, true, 3, 3, kPictLobby, "LE3"},  // a clock gone back counts as run out
  };
  size_t expected = 0;
  for (const Step& s : steps) {
    plat::AdvanceTestClock(s.advanceMs);
    if (s.good)
      HadGoodImage(s.port, s.teller, s.type, nullptr, nullptr);
    else
      HadBadImage(s.port, s.teller, s.type, nullptr, nullptr);
    if (s.lamp) ++expected;
    const std::vector<std::string> lamps = rec_.Lamps();
    ASSERT_EQ(lamps.size(), expected) << "after " << s.port << "/" << s.type;
    if (s.lamp) {
      EXPECT_EQ(lamps.back(), s.lamp);
    }
  }
}

}  // namespace
