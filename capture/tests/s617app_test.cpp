// The frame-grabber binding and board sequencing, against the driver stand-in
// (bin/libs617.so, step mode) and against the small fake driver of these tests.
#include "capture/s617app.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/hc_video.h"
#include "platform/dynlib.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"
#include "testsupport/text_count.h"
#include "testsupport/wait.h"

namespace {

std::string BinPath(const char* file) { return plat::ProgramDirectory() + "/" + file; }

// Within the loop the xor comes before the multiply, which is what makes this FNV-1a and not
// FNV-1. The product wraps modulo 2^64, as unsigned arithmetic does. Changing either the order or
// the width would make every comparison with the driver's reported hash fail.
uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t basis) {
  uint64_t h = basis;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

// The stand-in reports the FNV-1a hash of a frame's JPEG bytes.
bool SameJpeg(const uint8_t* p, size_t n, uint64_t reported) {
  return Fnv1a(p, n, 14695981039346656037ull) == reported;
}

using testsupport::CountOf;

// The stand-in's test controls, reached through the test's own handle on the
// library the engine loads (the same library and state).
struct Sim {
  // This handle is separate from the engine's own, so the library stays loaded after the engine
  // has closed and its counters can still be read then.
  plat::DynLibHandle lib = nullptr;
  int32_t (*Step)(int32_t, int32_t) = nullptr;
  uint32_t (*CallbackCount)(int32_t) = nullptr;
  uint32_t (*CallbacksAfterClose)(int32_t) = nullptr;
  int32_t (*QueuedCommands)(int32_t) = nullptr;
  int32_t (*HeldBuffers)(int32_t) = nullptr;
  uint32_t (*CommandsAccepted)(int32_t) = nullptr;
  int32_t (*GetCommand)(int32_t, uint32_t, COMMAND*, char*, size_t) = nullptr;
  int32_t (*LastFrame)(int32_t, int32_t, uint64_t*, uint32_t*) = nullptr;
  int32_t (*QueueCmd)(int32_t, const COMMAND*) = nullptr;

  // Binds the entries one by one and stops at the first one missing. The handle then stays open
  // until Close or the next Open. Closing first lets one Sim serve several engine starts within a
  // test.
  bool Open(const std::string& path) {
    Close();
    lib = plat::DynLibOpen(path);
    if (!lib) return false;
    return Get("S617Sim_Step", Step) && Get("S617Sim_CallbackCount", CallbackCount) &&
           Get("S617Sim_CallbacksAfterClose", CallbacksAfterClose) &&
           Get("S617Sim_QueuedCommands", QueuedCommands) &&
           Get("S617Sim_HeldBuffers", HeldBuffers) &&
           Get("S617Sim_CommandsAccepted", CommandsAccepted) &&
           Get("S617Sim_GetCommand", GetCommand) && Get("S617Sim_LastFrame", LastFrame) &&
           Get("S617_QueueCmd", QueueCmd);
  }
  template <typename Fn>
  bool Get(const char* name, Fn& fn) {
    // The cast takes the function's type from the member passed in and nothing checks it against
    // the library, so each pointer declared above must match its export exactly.
    fn = reinterpret_cast<Fn>(plat::DynLibSymbol(lib, name));
    return fn != nullptr;
  }
  // Drops the handle but leaves the function pointers as they are, so Open has to succeed again
  // before any of them is called.
  void Close() {
    plat::DynLibClose(lib);
    lib = nullptr;
  }
  Sim() = default;
  // The destructor closes the handle, so a copy would close the same one a second time.
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  ~Sim() { Close(); }

  // The command accepted as number `index` since the board was opened.
  COMMAND Command(int board, uint32_t index, std::string* caption = nullptr) {
    // Numbers start at 0. A failed lookup marks the test as failed but does not end it, and the
    // caller goes on with whatever the zeroed command holds.
    COMMAND c{};
    char text[300] = {};
    EXPECT_EQ(GetCommand(board, index, &c, text, sizeof text), 0) << "command " << index;
    if (caption) *caption = text;
    return c;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error log is read from C/IMG, so something is put into that folder before the first line
    // is logged.
    site_.WriteFile("C/IMG/.keep", "");
    // The log writes a text repeating the one before it only once; a line of
    // this test's own keeps the previous test's last line from hiding one.
    LogAppError(std::string("capture test ") +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                7);
  }
  void TearDown() override {
    // The engine is closed while the library path and the repaint hook of the test are still set;
    // both are put back afterwards so that the next test starts without them.
    bCloseFG();
    SetS617LibraryPath("");
    SetCameraRepaintHook(nullptr);
  }

  void Ini(const std::string& text) { site_.WriteFile("C/WINNT/REDURE.INI", text); }
  void SimIni(const std::string& text) { site_.ReplaceFile("s617.ini", text); }
  std::string Log() { return site_.ReadFile("C/IMG/OVINERR.TXT"); }

  // Starts the engine on the stand-in and binds the test controls.
  void StartOnStandIn() {
    // The engine loads the library first and the test then opens the same path, so both share one
    // state. Capture starts last, once the controls are bound. An assertion that fails here leaves
    // this helper but not the test that called it.
    ASSERT_TRUE(bInitFG(nullptr, nullptr)) << Log();
    ASSERT_TRUE(sim_.Open(S617LibraryPath())) << plat::DynLibLastError();
    StartVideo();
  }

  // One frame of a board in step mode.
  void Step(int board) { ASSERT_EQ(sim_.Step(board, 1), 1) << "board " << board; }

  // Members are destroyed in reverse order, so the test's library handle goes before the temporary
  // site.
  testsupport::TempSiteRoot site_;
  Sim sim_;
};

// Cameras: number -> port, and "Capture Rate" values.
std::string CameraIni(const std::map<int, int>& ports, const std::map<int, int>& rates = {},
                      const std::string& extra = "") {
  // The section header comes first and extra is appended last, so its lines fall under [OvinBank]
  // unless they open a section of their own. Text that a caller puts in front must end with a
  // newline. A camera without an entry in rates gets no Capture Rate key at all.
  std::string ini = "[OvinBank]\n";
  for (const auto& [n, port] : ports) {
    ini += "Lobby Camera " + std::to_string(n) + "=" + std::to_string(port) + "\n";
    ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
  }
  for (const auto& [n, rate] : rates)
    ini += "Ch " + std::to_string(n) + " Capture Rate=" + std::to_string(rate) + "\n";
  return ini + extra;
}

const char* kStepBoth = "[Board0]\nStep=1\n[Board1]\nStep=1\n";

TEST_F(EngineTest, RoundRobinKeepsEveryCaptureRateFrameOnBothBoards) {
  // Board 0: ports 1, 3, 16; board 1: ports 17, 20. Rates 1, 2, 1, 4, 1.
  const std::map<int, int> ports = {{1, 1}, {2, 3}, {3, 16}, {4, 17}, {5, 20}};
  // The ini value is not the rate itself: camera 4 is given 2 here and ends with 6 of its 24
  // frames kept, one in four.
  Ini(CameraIni(ports, {{2, 1}, {4, 2}}));
  SimIni(kStepBoth);
  StartOnStandIn();

  // Inputs count from 1 on each board, so port 20 is input 4 of board 1: 20 - 16 = 4.
  const std::map<int, std::vector<int>> expectedInputs = {{0, {1, 3, 16}}, {1, {1, 4}}};
  std::map<int, int> accepted, kept;  // per camera index
  const int kFrames = 48;
  for (int k = 0; k < kFrames; ++k) {
    for (int board = 0; board < 2; ++board) {
      // Read before the step, so that the difference further down belongs to this one frame.
      const uint64_t handOffs = VideoHandOffs();
      Step(board);
      // Command k is the one whose frame has just arrived, not the newest: two commands are queued
      // at the start and each frame adds another behind them.
      const COMMAND cmd = sim_.Command(board, static_cast<uint32_t>(k));
      const std::vector<int>& seq = expectedInputs.at(board);
      ASSERT_EQ(cmd.xpchan, seq[k % seq.size()]) << "board " << board << " frame " << k;

      const int port = board * 16 + cmd.xpchan;
      // This is an index from 0, while the ready camera reported further down is a number from 1,
      // hence the c + 1 there.
      const int c = VideoPort[port - 1].Camera;
      CameraDef& cam = Camera[c];
      const int rate = cam.CaptureRate;
      // The count goes up before the test, so a camera of rate 4 keeps its 4th, 8th and 12th
      // frames and not its first. Port 17 gets every second frame of its board, so its 16th frame
      // comes at k = 30. That is its 4th kept frame and the first one copied.
      const bool keep = ++accepted[c] % rate == 0;
      // The present count climbs with each kept frame; from the 4th on, a
      // kept frame is copied.
      const bool copied = keep && ++kept[c] >= 4;

      // The flags, the sizes and the picture memory are read together under the buffer lock, so a
      // copy made by the engine cannot change them between two checks.
      std::lock_guard<std::mutex> lock(cam.csImgBuf);
      if (copied) {
        ASSERT_EQ(cam.S617.Flags & (IMGF_KEPT_JPEG | IMGF_BITMAP), IMGF_KEPT_JPEG | IMGF_BITMAP)
            << "camera " << c + 1 << " frame " << k;
        uint64_t hash = 0;
        uint32_t size = 0;
        ASSERT_EQ(sim_.LastFrame(board, cmd.xpchan, &hash, &size), 0);
        EXPECT_EQ(cam.S617.jpegsize, size);
        EXPECT_TRUE(SameJpeg(cam.S617.pJpegMem, cam.S617.jpegsize, hash));
        cam.S617.Flags = 0;  // seen; the next copy sets them again
      } else {
        // The flags were zeroed after the last copy, so a bit set here would mean that a frame was
        // copied out of turn.
        EXPECT_EQ(cam.S617.Flags, 0) << "camera " << c + 1 << " frame " << k;
      }
      // Only a copied frame is handed off: the kept frames before the first
      // copy have video but no picture yet.
      EXPECT_EQ(VideoHandOffs() - handOffs, copied ? 1u : 0u)
          << "camera " << c + 1 << " frame " << k;
      if (copied) {
        EXPECT_EQ(GetVideoChRdy(), c + 1);
      }
    }
  }
  // The counter covers accepted frames, including those the capture rate then leaves out, so both
  // boards reach 48 although port 17 kept one in four.
  EXPECT_EQ(bs[0].FrameCounter, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(bs[1].FrameCounter, static_cast<uint32_t>(kFrames));
  // Port 17's camera (rate 4) was kept 24 / 4 = 6 times, copied from the 4th.
  EXPECT_EQ(kept[3], 6);
  // Picture and compare memory exists just for the five cameras that are on; the other entries of
  // the table stay null.
  for (int i = 0; i < kMaxCameras; ++i) {
    const bool enabled = i < 5;
    EXPECT_EQ(Camera[i].S617.pJpegMem != nullptr, enabled) << i;
    EXPECT_EQ(Camera[i].pCmpMem != nullptr, enabled) << i;
  }
  // A frame that is not kept must give its driver buffer back as well, otherwise the count here
  // would be above zero.
  EXPECT_EQ(sim_.HeldBuffers(0), 0);
  EXPECT_EQ(sim_.HeldBuffers(1), 0);
}

struct PictureCase {
  const char* video;  // [OvinVideo] lines
  int jpegW, jpegH, bmpW, bmpH;
};

// Reads the width and height from a binary PPM header.
bool PpmSize(const std::string& path, int& w, int& h) {
  // The stream operators skip the white space between the header fields. A short or malformed
  // header fails the chain and gives false.
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  if (!(in >> magic >> w >> h >> maxval)) return false;
  return magic == "P6" && maxval == 255;
}

TEST_F(EngineTest, KeptPicturesDecodeAtTheirSize) {
  const PictureCase cases[] = {
      {"", 320, 240, 128, 96},
      {"Image X Size=640\nLarge Bitmap=1\n", 640, 480, 256, 192},
  };
  for (const PictureCase& pc : cases) {
    SCOPED_TRACE(pc.video);
    // One camera on each board makes Camera[board] the camera of the frame just stepped.
    Ini(std::string("[OvinVideo]\nEnable Captions=1\n") + pc.video +
        CameraIni({{1, 1}, {2, 17}}));
    // Top half red-ish, bottom half blue-ish; the bitmap comes bottom row first.
    const std::string split = "Scene=split\nColor=200,40,10\nColor2=10,90,220\n";
    SimIni(std::string(kStepBoth) + "[Board0 Input1]\n" + split + "[Board1 Input1]\n" + split);
    StartOnStandIn();
    int decoded = 0;
    // Rounds 0 to 2 bring each present count to 3. Rounds 3 to 6 then give one picture per board,
    // 4 x 2 = 8, which the count after the loop confirms.
    for (int k = 0; k < 7; ++k) {
      for (int board = 0; board < 2; ++board) {
        Step(board);
        CameraDef& cam = Camera[board];
        if (k < 3) continue;  // the present count is not up to 4 yet
        SCOPED_TRACE(testing::Message() << "board " << board << " frame " << k);
        std::lock_guard<std::mutex> lock(cam.csImgBuf);
        ASSERT_EQ(cam.S617.Flags & (IMGF_JPEG | IMGF_BITMAP), IMGF_JPEG | IMGF_BITMAP);
        cam.S617.Flags = 0;

        const std::string jpg = site_.Host("kept.jpg");
        const std::string ppm = site_.Host("kept.ppm");
        // The output of an earlier round is removed, so that it cannot pass for the result of this
        // one.
        std::remove(ppm.c_str());
        {
          // The inner block closes the stream, which writes out its buffer before djpeg opens the
          // file.
          std::ofstream out(jpg, std::ios::binary | std::ios::trunc);
          out.write(reinterpret_cast<const char*>(cam.S617.pJpegMem), cam.S617.jpegsize);
        }
        const std::string cmd = "djpeg -pnm -outfile '" + ppm + "' '" + jpg + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        int w = 0, h = 0;
        ASSERT_TRUE(PpmSize(ppm, w, h));
        EXPECT_EQ(w, pc.jpegW);
        EXPECT_EQ(h, pc.jpegH);
        ++decoded;

        const s617::BitmapInfo bi = s617::ReadBitmapInfo(cam.S617.bmi.data());
        EXPECT_EQ(bi.biWidth, pc.bmpW);
        EXPECT_EQ(bi.biHeight, pc.bmpH);  // positive: bottom row first
        EXPECT_EQ(bi.biBitCount, 24);
        // Rows carry no padding at these widths: 128 x 3 = 384 and 256 x 3 = 768 bytes are both
        // multiples of 4. The smaller bitmap is therefore 384 x 96 = 36864 bytes.
        ASSERT_EQ(cam.S617.bmpsize, static_cast<uint32_t>(pc.bmpW * pc.bmpH * 3));
        const uint8_t* bottom = cam.S617.pImgMem;
        // The last row in memory is the top of the picture; at 128 x 96 it begins at byte 95 x 384
        // = 36480.
        const uint8_t* top = cam.S617.pImgMem + (pc.bmpH - 1) * pc.bmpW * 3;
        // Blue, green, red.
        EXPECT_EQ(bottom[0], 220);
        EXPECT_EQ(bottom[1], 90);
        EXPECT_EQ(bottom[2], 10);
        EXPECT_EQ(top[0], 10);
        EXPECT_EQ(top[1], 40);
        EXPECT_EQ(top[2], 200);
      }
    }
    EXPECT_EQ(decoded, 8);
    // The engine and the test both let go of the library, so the next size starts from its own ini
    // text.
    bCloseFG();
    sim_.Close();
  }
}

TEST_F(EngineTest, BindingResults) {
  Ini(CameraIni({{1, 1}}));
  // Three libraries take the three ways through the binding: a path with no file, a library that
  // lacks an entry, and a complete one. The first two must also make the engine start fail, each
  // with its own error number in the log.
  SetS617LibraryPath(site_.Host("none/libs617.so"));
  EXPECT_EQ(S617_DLLOpen(), S617_DLL_NOT_LOADED);
  EXPECT_FALSE(bInitFG(nullptr, nullptr));
  EXPECT_EQ(CountOf(Log(), "  Error: Unable to load s617.dll; error 9\r\n"), 1u) << Log();
  EXPECT_TRUE(bCloseFG());

  const std::string noEntry = BinPath("libs617_noreleasebuffer.so");
  SetS617LibraryPath(noEntry);
  EXPECT_EQ(S617_DLLOpen(), S617_DLL_ENTRY_MISSING);
  EXPECT_FALSE(S617_DLLBound());
  EXPECT_FALSE(plat::DynLibIsLoaded(noEntry));  // unloaded again
  EXPECT_FALSE(bInitFG(nullptr, nullptr));
  EXPECT_EQ(CountOf(Log(), "  Error: Unable to load s617.dll; error 10\r\n"), 1u) << Log();

  const std::string fake = BinPath("libs617_fake.so");
  SetS617LibraryPath(fake);
  // After a successful bind the library stays loaded until the explicit close, which the two load
  // checks around that close show.
  EXPECT_EQ(S617_DLLOpen(), S617_DLL_READY);
  EXPECT_TRUE(S617_DLLBound());
  EXPECT_TRUE(plat::DynLibIsLoaded(fake));
  S617_DLLClose();
  EXPECT_FALSE(plat::DynLibIsLoaded(fake));
}

TEST_F(EngineTest, DefaultLibraryIsBesideTheProgram) {
  SetS617LibraryPath("");
  EXPECT_EQ(S617LibraryPath(), BinPath("libs617.so"));
}

TEST_F(EngineTest, CloseWithoutBindingIsHarmless) {
  // Closing has to succeed with nothing bound, twice in a row, and again after a start that the
  // driver refused.
  EXPECT_TRUE(bCloseFG());
  EXPECT_TRUE(bCloseFG());
  StartVideo();  // nothing bound: nothing happens
  Ini(CameraIni({{1, 1}}));
  SimIni("[S617]\nInitResult=5\n");
  EXPECT_FALSE(bInitFG(nullptr, nullptr));
  EXPECT_EQ(CountOf(Log(), "  Error: S617 Initialization error 5\r\n"), 1u) << Log();
  EXPECT_TRUE(bCloseFG());
  EXPECT_TRUE(bCloseFG());
  EXPECT_FALSE(S617_DLLBound());
}

TEST_F(EngineTest, OpenAndModeFailuresAreLoggedAndStartGoesOn) {
  Ini(CameraIni({{1, 1}, {2, 17}}));
  SimIni("[Board0]\nStep=1\nOpenResult=6\n[Board1]\nStep=1\nSetModeResult=7\n");
  // The helper asserts that the start succeeded, so neither the failed open of board 0 nor the
  // failed mode of board 1 may turn it into a failure.
  StartOnStandIn();
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "  Error: Open failed for video board 0; error 6\r\n"), 1u) << log;
  EXPECT_EQ(CountOf(log, "  Error: SetMode failed for board 1; error 7\r\n"), 1u) << log;
  Step(1);  // board 1 was opened and runs
}

TEST_F(EngineTest, NoCallbackAfterCloseAndEveryBufferFreed) {
  Ini(CameraIni({{1, 1}, {2, 2}, {3, 17}, {4, 32}}));
  SimIni("[Board0]\nFrameRate=0\n[Board1]\nFrameRate=0\n");
  // The boards run on their own threads here, not in steps, so each round lets the close meet the
  // callbacks at a different moment.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    StartOnStandIn();
    // Let both boards run at full speed for a while (40 frames each).
    testsupport::WaitUntil(
        [&] { return sim_.CallbackCount(0) >= 40 && sim_.CallbackCount(1) >= 40; }, 30000,
        std::chrono::microseconds(100));
    ASSERT_TRUE(bCloseFG());
    // These counters can be read after the engine's close because the test's own handle keeps the
    // library loaded; that is also why sim_ is closed last.
    EXPECT_EQ(sim_.CallbacksAfterClose(0), 0u);
    EXPECT_EQ(sim_.CallbacksAfterClose(1), 0u);
    // Shows that frames really ran before the close; without it a wait that timed out would let
    // the checks above pass on idle boards.
    EXPECT_GE(sim_.CallbackCount(0), 40u);
    for (const CameraDef& cam : Camera) {
      EXPECT_EQ(cam.S617.pJpegMem, nullptr);
      EXPECT_EQ(cam.DVR.pJpegMem, nullptr);
      EXPECT_EQ(cam.Past.pImgMem, nullptr);
      EXPECT_EQ(cam.pCmpMem, nullptr);
    }
    sim_.Close();
  }
}

TEST_F(EngineTest, FrameOfAPortWithoutCameraIsDropped) {
  // Input 1 carries camera 1; its frames claim input 2 (no camera) or one
  // outside the board.
  for (const char* xp : {"2", "17", "-3"}) {
    SCOPED_TRACE(xp);
    Ini(CameraIni({{1, 1}}));
    // The frames also report no video, so a frame charged to the wrong camera would show up as a
    // video loss in the checks below. Input 2 is within the board but has no camera, while 17 and
    // -3 lie on either side of the range 1 to 16.
    SimIni(std::string("[Board0]\nStep=1\n[Board0 Input1]\nVideo=0\nXpchan=") + xp + "\n");
    StartOnStandIn();
    // Set by hand because none of these frames is accepted; the check further down can then tell
    // whether one of them cleared it.
    Camera[0].VideoPresent = true;
    for (int k = 0; k < 8; ++k) Step(0);
    EXPECT_EQ(bs[0].FrameCounter, 0u);
    EXPECT_EQ(Camera[0].S617.Flags, 0);
    EXPECT_EQ(Camera[0].CaptureNumber, 0);
    EXPECT_EQ(GetVideoChRdy(), 0);
    // Its missing video is no camera's loss.
    EXPECT_TRUE(Camera[0].VideoPresent);
    EXPECT_EQ(skipPossibleBadFrames, 0);
    EXPECT_EQ(VideoPort[0].Delay, 0);
    // A dropped frame must still return its buffer to the driver.
    EXPECT_EQ(sim_.HeldBuffers(0), 0);
    bCloseFG();
    sim_.Close();
  }
}

TEST_F(EngineTest, VideoLossSkipsFramesOfEveryBoardAndDelaysThePort) {
  Ini(CameraIni({{1, 1}, {2, 3}, {3, 17}}));
  SimIni(std::string(kStepBoth) + "[Board0 Input3]\nVideo=0\n");
  std::vector<int> repainted;
  // The hook lambda captures nothing, so it reaches the test's vector through a static pointer.
  static std::vector<int>* sink = nullptr;
  sink = &repainted;
  SetCameraRepaintHook([](int c) { sink->push_back(c); });
  StartOnStandIn();
  Step(0);  // input 1: accepted, not yet copied, so not handed off
  EXPECT_EQ(bs[0].FrameCounter, 1u);
  EXPECT_EQ(GetVideoChRdy(), 0);
  Step(0);  // input 3: no video, handed off so that its requests fail
  EXPECT_EQ(GetVideoChRdy(), 2);
  EXPECT_FALSE(Camera[1].VideoPresent);
  // The hook is given the index 1, while the ready camera above is the number 2; both mean the
  // camera on port 3.
  EXPECT_EQ(repainted, std::vector<int>{1});
  EXPECT_EQ(VideoPort[2].Delay, 150);
  EXPECT_EQ(skipPossibleBadFrames, 4);
  // The next four frames of any board are passed over.
  Step(1);
  Step(1);
  Step(0);
  Step(1);
  EXPECT_EQ(skipPossibleBadFrames, 0);
  // Frames passed over are not counted as accepted. The three skipped on board 1 leave its counter
  // at 0, and the fifth frame after the loss is the first to raise it.
  EXPECT_EQ(bs[1].FrameCounter, 0u);
  Step(1);
  EXPECT_EQ(bs[1].FrameCounter, 1u);
  EXPECT_TRUE(Camera[2].VideoPresent);
  sink = nullptr;
}

TEST_F(EngineTest, BitmapHeaderIsCheckedAgainstTheBuffer) {
  Ini(CameraIni({{1, 1}}));
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  ASSERT_TRUE(bInitFG(nullptr, nullptr));
  struct Case {
    int32_t width, height;
    uint16_t bpp;
    bool taken;
  };
  // The first row fills the buffer exactly, and 128 x 97 is one row too many. The huge sizes test
  // the arithmetic: 65536 x 65536 x 3 is 3 x 2^32, which wraps to 0 in 32 bits and would look as
  // if it fitted. The pair of negative sizes gives the same product, so the signs have to be
  // checked before multiplying.
  const Case cases[] = {
      {128, 96, 24, true},       {64, 48, 24, true},       {128, 97, 24, false},
      {128, -96, 24, false},     {-128, 96, 24, false},    {0, 96, 24, false},
      {128, 96, 32, false},      {128, 96, 8, false},      {65536, 65536, 24, false},
      {INT32_MAX, 2, 24, false}, {-65536, -65536, 24, false},
  };
  // Holds twice the bytes of a 128 x 97 picture, 74496 in all, more than any accepted case reads.
  std::vector<uint8_t> bits(128 * 97 * 3 * 2, 0x5A);
  std::vector<uint8_t> jpeg(1000, 0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bpp);
    s617::BitmapInfo h;
    h.biWidth = c.width;
    h.biHeight = c.height;
    h.biBitCount = c.bpp;
    uint8_t header[44];
    s617::WriteBitmapInfo(h, header);
    BUFFER& buf = bs[0].buf;
    buf = BUFFER{};
    buf.xpchan = 1;
    buf.videopresent = 1;
    buf.valid = 1;
    buf.pBmp = bits.data();
    buf.lpbmi = header;
    buf.pJpeg = jpeg.data();
    buf.jpegsize = static_cast<uint32_t>(jpeg.size());
    CameraDef& cam = Camera[0];
    // With the count already at 4, a single present frame is copied at once and each case needs
    // just one call.
    cam.VideoPresentCnt = 4;
    cam.S617.Flags = 0;
    cam.S617.bmpsize = 0;
    // Zeroed for each case, so that bytes left by an accepted bitmap cannot be taken for a copy in
    // a refused one.
    std::fill(cam.S617.pImgMem, cam.S617.pImgMem + cam.dwImgSize, 0);
    SaveImageToBuffer(0);
    EXPECT_EQ((cam.S617.Flags & IMGF_BITMAP) != 0, c.taken);
    EXPECT_EQ(cam.S617.Flags & IMGF_KEPT_JPEG, IMGF_KEPT_JPEG);  // the JPEG is still taken
    if (c.taken) {
      EXPECT_EQ(cam.S617.bmpsize, static_cast<uint32_t>(c.width * c.height * 3));
      // The last byte of the picture shows that the copy ran to its full length; the memory was
      // zero before.
      EXPECT_EQ(cam.S617.pImgMem[cam.S617.bmpsize - 1], 0x5A);
      EXPECT_EQ(cam.S617.bmi[4], header[4]);
    } else {
      EXPECT_EQ(cam.S617.bmpsize, 0u);
      EXPECT_EQ(cam.S617.pImgMem[0], 0);
    }
  }
}

TEST_F(EngineTest, PresentCountGatesTheCopy) {
  Ini(CameraIni({{1, 1}}));
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  ASSERT_TRUE(bInitFG(nullptr, nullptr));
  std::vector<uint8_t> jpeg(100, 1);
  BUFFER& buf = bs[0].buf;
  buf = BUFFER{};
  buf.xpchan = 1;
  buf.pJpeg = jpeg.data();
  buf.jpegsize = 100;
  CameraDef& cam = Camera[0];
  // Present, present, present, present (copied), absent (not), present (copied).
  const struct {
    int present;
    int count;
    bool copied;
  } steps[] = {{1, 1, false}, {1, 2, false}, {1, 3, false}, {1, 4, true},
               {1, 4, true},  {0, 3, false}, {1, 4, true},  {0, 3, false},
               {0, 2, false}, {0, 1, false}, {0, 0, false}, {0, 0, false}};
  // The count moves by one a frame and is held between 0 and 4. A single absent frame lowers it
  // from 4 to 3, so the next present one is copied at once, whereas a camera that fell to 0 needs
  // four present frames again.
  for (const auto& s : steps) {
    buf.videopresent = s.present;
    // Both flags are set again before each step, so the result shows what this one call adds or
    // clears.
    cam.S617.Flags = IMGF_PEND_LOBBY | IMGF_MOTION;
    SaveImageToBuffer(0);
    EXPECT_EQ(cam.VideoPresentCnt, s.count);
    EXPECT_EQ((cam.S617.Flags & IMGF_JPEG) != 0, s.copied);
    if (s.count == 0) {
      EXPECT_EQ(cam.S617.Flags, IMGF_MOTION);  // picture flags cleared
    }
  }
  // A JPEG larger than the buffer is not taken.
  std::vector<uint8_t> big(cam.dwJpgSize + 1, 2);
  buf.pJpeg = big.data();
  buf.jpegsize = static_cast<uint32_t>(big.size());
  buf.videopresent = 1;
  // The steps above left the count at 0, so four present frames are needed to bring it back to 4.
  // The flags are then cleared, and the fifth call is refused for its size alone, one byte over
  // the buffer.
  for (int k = 0; k < 4; ++k) SaveImageToBuffer(0);
  cam.S617.Flags = 0;
  SaveImageToBuffer(0);
  EXPECT_EQ(cam.S617.Flags & IMGF_JPEG, 0);
}

TEST_F(EngineTest, ChangedDriverTotalDropsThatFrameOnly) {
  Ini(CameraIni({{1, 1}}));
  SimIni("[Board0]\nStep=1\n");
  StartOnStandIn();
  for (int k = 0; k < 4; ++k) Step(0);
  ASSERT_EQ(bs[0].FrameCounter, 4u);
  // One frame with an incomplete compression: not accepted; the next is.
  SimIni("[Board0]\nStep=1\n[Board0 Input1]\nIncomplete=1\n");
  Step(0);
  EXPECT_EQ(bs[0].FrameCounter, 4u);
  // The driver's figure is a running total that stays at 1 afterwards, yet the next frame is
  // accepted. A frame is thus judged by whether the total moved since the last one, not by whether
  // it is zero.
  EXPECT_EQ(bs[0].incomplete_total, 1u);
  SimIni("[Board0]\nStep=1\n");
  Step(0);
  EXPECT_EQ(bs[0].FrameCounter, 5u);
}

TEST_F(EngineTest, CommandStream) {
  Ini("[OvinVideo]\nEnable Captions=1\nGlobal Settings=0\n" +
      CameraIni({{1, 1}, {2, 2}}, {},
                "Ch 1 Camera Hue=511\nCh 1 Camera Bright=100\nCh 1 Camera Contrast=50\n"
                "Ch 1 Camera Sat=40\nCh 2 Camera Hue=3\n"));
  SimIni("[Board0]\nStep=1\n");
  StartOnStandIn();
  std::string caption;
  // These two commands were queued by the start, before any frame had come, hence the digital
  // output of 0.
  for (uint32_t i = 0; i < 2; ++i) {
    const COMMAND c = sim_.Command(0, i, &caption);
    EXPECT_EQ(caption, "^d^n^t2");
    EXPECT_EQ(c.dioout, 0);
    EXPECT_EQ(c.jpegon, 1);
    EXPECT_EQ(c.bmpon, 1);
    EXPECT_EQ(c.captionmode, 0x11);
    EXPECT_EQ(c.compfactor, 208);
    EXPECT_EQ(c.offset, 0);
  }
  // 511 is 0x1FF, and keeping the low 8 bits gives 0xFF.
  EXPECT_EQ(sim_.Command(0, 0).hue, 0xFF);  // camera 1: 511, low 8 bits
  EXPECT_EQ(sim_.Command(0, 0).bright, 100);
  EXPECT_EQ(sim_.Command(0, 0).contrast, 50);
  EXPECT_EQ(sim_.Command(0, 0).sat, 40);
  EXPECT_EQ(sim_.Command(0, 1).hue, 3);

  SelectVideoOut(4);
  // Each frame queues one more command behind the first two, so six frames make commands 2 to 7.
  for (int k = 0; k < 6; ++k) Step(0);
  for (uint32_t i = 2; i < 8; ++i) {
    const COMMAND c = sim_.Command(0, i, &caption);
    EXPECT_EQ(caption, "^d^n^t2^n");
    // Command 2 is built after the first accepted frame and carries 1; command 7 carries 6.
    EXPECT_EQ(c.dioout, static_cast<int32_t>(i - 1));  // frames accepted by then
    // The output was selected by an index from 0, and the command carries it from 1, so 4 becomes
    // 5.
    EXPECT_EQ(c.vxp, 5);
  }
  // With the global switch, every command takes the global values.
  SetGlobalSettings(true);
  GlobalHue = 0x1FE;
  GlobalBrightness = 11;
  // Settings are read when a command is built, so the commands already queued keep theirs and
  // number 8 is the first to carry the global ones.
  Step(0);
  const COMMAND g = sim_.Command(0, 8);
  EXPECT_EQ(g.hue, 0xFE);
  EXPECT_EQ(g.bright, 11);
  // The test does not set the global contrast; 68 is the value it already had.
  EXPECT_EQ(g.contrast, 68);
}

TEST_F(EngineTest, QueueFullTimeoutQueuesNothing) {
  Ini(CameraIni({{1, 1}, {2, 2}}));
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  ASSERT_TRUE(bInitFG(nullptr, nullptr));
  StartVideo();
  // A second handle on the library the engine has loaded reaches the same state, so the queue can
  // be made full under the engine.
  plat::DynLibHandle fake = plat::DynLibOpen(BinPath("libs617_fake.so"));
  ASSERT_NE(fake, nullptr);
  auto setFull = reinterpret_cast<void (*)(int32_t)>(plat::DynLibSymbol(fake, "FakeS617_SetQueueFull"));
  auto queued = reinterpret_cast<uint32_t (*)(int32_t)>(plat::DynLibSymbol(fake, "FakeS617_Queued"));
  ASSERT_TRUE(setFull && queued);
  ASSERT_EQ(queued(0), 2u);  // primed
  // Remembers the port whose turn was taken last. While nothing can be queued the index must stand
  // still, or a port would lose its turn without a command having been sent for it.
  const int32_t index = bs[0].CapSequenceIndex;

  setFull(1);
  Capture(kCaptureTimeoutMsg, 0);
  EXPECT_EQ(bs[0].Timeouts, 1u);
  EXPECT_EQ(queued(0), 2u);
  EXPECT_EQ(bs[0].CapSequenceIndex, index);
  Capture(S617_MSG_FRAME, 0);  // a frame is still taken, nothing queued
  EXPECT_EQ(bs[0].FrameCounter, 1u);
  EXPECT_EQ(queued(0), 2u);
  EXPECT_EQ(bs[0].CapSequenceIndex, index);

  // With room again, one timeout queues one command and the sequence moves on from where it stood.
  setFull(0);
  Capture(kCaptureTimeoutMsg, 0);
  EXPECT_EQ(bs[0].Timeouts, 2u);
  EXPECT_EQ(queued(0), 3u);
  EXPECT_NE(bs[0].CapSequenceIndex, index);
  plat::DynLibClose(fake);
}

TEST_F(EngineTest, MoreThanTwoBoards) {
  struct Case {
    int boards, banking;
    size_t logged;
  };
  // The warning needs both more than two boards and a banking value above 1; either one alone logs
  // nothing.
  const Case cases[] = {{3, 1, 0}, {4, 1, 0}, {3, 2, 1}, {4, 3, 1}, {2, 2, 0}, {1, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boards << " boards, banking " << c.banking);
    // A different line in between lets the same warning be written again in the next case, since
    // an immediate repeat is left out of the log.
    LogAppError("next case", 7);
    const std::string before = Log();
    Ini("[Global]\nPort Banking=" + std::to_string(c.banking) + "\n" +
        CameraIni({{1, 1}, {2, 17}}));
    SimIni("[S617]\nBoards=" + std::to_string(c.boards) +
           "\n[Board0]\nStep=1\n[Board1]\nStep=1\n[Board2]\nStep=1\n[Board3]\nStep=1\n");
    StartOnStandIn();
    EXPECT_EQ(pci.boards, std::min(c.boards, 2));
    // Looks just at what this case added, as the log grows over all of them.
    const std::string added = Log().substr(before.size());
    EXPECT_EQ(CountOf(added, "only boards 0 and 1 are used"), c.logged) << added;
    if (c.boards > 2) {
      // The third board gets no command, while board 1 has the two that the start queues.
      EXPECT_EQ(sim_.CommandsAccepted(2), 0u);
      EXPECT_EQ(sim_.CommandsAccepted(1), 2u);
    }
    bCloseFG();
    sim_.Close();
  }
}

struct FactorCase {
  const char* value;
  int32_t expected;
};

TEST_F(EngineTest, CompressionFactorTable) {
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  // The sign is dropped, the value held to 1..9 and turned into 128 + 16 x (value - 1): 3 gives
  // 160, -8 gives 240, and 1000 counts as 9 and gives 256. A missing key counts as 6, and text
  // without a number ends at the lowest factor. The magnitude of -2147483648 does not fit in 32
  // bits, so it has to be handled without a plain negation.
  const FactorCase cases[] = {
      {nullptr, 208}, {"-6", 208},  {"1", 128},    {"-1", 128},          {"0", 128},
      {"9", 256},     {"-9", 256},  {"1000", 256}, {"-2147483648", 256}, {"3", 160},
      {"-8", 240},    {"junk", 128},
  };
  for (const FactorCase& c : cases) {
    std::string ini = "[OvinVideo]\n";
    if (c.value) ini += std::string("Compression Factor=") + c.value + "\n";
    Ini(ini + CameraIni({{1, 1}}));
    ASSERT_TRUE(bInitFG(nullptr, nullptr));
    EXPECT_EQ(CompFactor, c.expected) << (c.value ? c.value : "missing");
    EXPECT_EQ(bs[0].cmd.compfactor, c.expected);
    bCloseFG();
  }
}

TEST_F(EngineTest, NoImageTimePerBoard) {
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  struct Case {
    int board0, board1;  // enabled ports of each board
    int32_t expected0, expected1;
  };
  // Each enabled port takes 33 1/3 ms off 60000, and the result is cut to whole milliseconds: 3
  // ports give 59900, 16 give 59466.67 and so 59466, and a board without ports keeps the full
  // 60000.
  const Case cases[] = {{16, 1, 59466, 59966}, {15, 0, 59500, 60000}, {3, 16, 59900, 59466}};
  for (const Case& c : cases) {
    // Camera numbers run on across the boards while the ports restart at 17 for board 1, so with
    // 16 and 1 ports camera 17 sits on port 17.
    std::map<int, int> ports;
    int n = 1;
    for (int p = 1; p <= c.board0; ++p) ports[n++] = p;
    for (int p = 17; p < 17 + c.board1; ++p) ports[n++] = p;
    Ini(CameraIni(ports));
    ASSERT_TRUE(bInitFG(nullptr, nullptr));
    EXPECT_EQ(ActivePorts(0), c.board0);
    EXPECT_EQ(ActivePorts(1), c.board1);
    EXPECT_EQ(iMaxNoImageTime[0], c.expected0);
    EXPECT_EQ(iMaxNoImageTime[1], c.expected1);
    bCloseFG();
  }
}

TEST_F(EngineTest, ModeOfEachBoard) {
  SetS617LibraryPath(BinPath("libs617_fake.so"));
  Ini("[OvinVideo]\nImage X Size=640\nLarge Bitmap=1\nCaption Position=Upper Right Corner\n" +
      CameraIni({{1, 1}}));
  ASSERT_TRUE(bInitFG(nullptr, nullptr));
  // Both boards get the same mode, although only board 0 has a camera.
  for (int b = 0; b < 2; ++b) {
    const MODE& m = bs[b].mode;
    EXPECT_EQ(m.format, 0u);
    EXPECT_EQ(m.bmpflip, 1u);
    EXPECT_EQ(m.bmpcolor, 2u);
    EXPECT_EQ(m.bmpsize, 0u);  // 256 x 192
    EXPECT_EQ(m.jpgsize, 1u);
    EXPECT_EQ(m.captionformat, 1u);
    EXPECT_EQ(m.captionpos, 1u);
    EXPECT_EQ(m.diomask, 0xFFFF0000u);
    EXPECT_EQ(m.boardver, 1u);
  }
  // The start's first advance took board 0 from its initial 15 round to index 0, which is port 1.
  EXPECT_EQ(bs[0].CapSequenceIndex, 0);
  EXPECT_EQ(bs[1].CapSequenceIndex, 15);  // no enabled port: not advanced
}

struct CaptionCase {
  const char* text;
  int expected;
};

TEST_F(EngineTest, CaptionLocation) {
  // The text must match exactly, case included. Anything else, such as "lower right corner" or a
  // missing key, gives the lower left corner, 2.
  const CaptionCase cases[] = {
      {"Upper Left Corner", 0},  {"Upper Right Corner", 1}, {"Lower Left Corner", 2},
      {"Lower Right Corner", 3}, {"lower right corner", 2}, {"", 2},
      {nullptr, 2},              {"xyz", 2},
  };
  for (const CaptionCase& c : cases) {
    Ini(c.text ? std::string("[OvinVideo]\nCaption Position=") + c.text + "\n" : "");
    EXPECT_EQ(GetCaptionLocation(), c.expected) << (c.text ? c.text : "missing");
  }
}

// The round robin alone, over a hand-made port table.
struct RobinCase {
  const char* name;
  int board;
  std::vector<int> ports;              // enabled ports 1..32
  std::map<int, int> delays;           // port -> Delay at the start
  std::vector<int> expected;           // ports chosen by successive advances
};

TEST(RoundRobin, Sequences) {
  // In the delayed case port 1 is chosen first. The second advance visits port 2, lowers its delay
  // from 2 to 1 and goes on round to port 1. The third lowers it to 0 and takes port 2, which from
  // then on has its normal turn.
  const RobinCase cases[] = {
      {"three ports", 0, {1, 3, 16}, {}, {1, 3, 16, 1, 3, 16, 1}},
      {"second board", 1, {17, 20}, {}, {17, 20, 17, 20}},
      {"delayed port", 0, {1, 2}, {{2, 2}}, {1, 1, 2, 1, 2}},
  };
  for (const RobinCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
    for (int p : c.ports) VideoPort[p - 1].Enabled = true;
    for (const auto& [p, d] : c.delays) VideoPort[p - 1].Delay = d;
    BoardStruct b;
    b.FirstCameraPort = 16 * c.board;
    b.LastCameraPort = 16 * c.board + 15;
    // The index runs over all 32 ports from 0. Starting at 15, board 0 wraps to its first port at
    // 0, and board 1 steps on to its own first port at 16.
    b.CapSequenceIndex = 15;
    for (int expected : c.expected) {
      FindNextEnabledCameraIndex(b);
      EXPECT_EQ(b.CapSequenceIndex + 1, expected);
    }
  }
}

TEST(RoundRobin, DelayedPortWaitsItsTurns) {
  for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
  for (int p : {1, 3, 16}) VideoPort[p - 1].Enabled = true;
  VideoPort[2].Delay = 150;
  BoardStruct b;
  b.CapSequenceIndex = 2;  // port 3 just lost its video
  int laps = 0;
  for (;;) {
    FindNextEnabledCameraIndex(b);
    if (b.CapSequenceIndex == 2) break;
    ASSERT_TRUE(b.CapSequenceIndex == 0 || b.CapSequenceIndex == 15);
    // Port 1 comes round once before each visit to port 3, so the laps count the visits.
    if (b.CapSequenceIndex == 0) ++laps;
    // Ends the test if port 3 is never taken again, as the loop has no other way out.
    ASSERT_LT(laps, 1000);
  }
  // Passed over on 149 visits, taken on the 150th.
  EXPECT_EQ(laps, 150);
  EXPECT_EQ(VideoPort[2].Delay, 0);
}

TEST(RoundRobin, SinglePortAfterLossIsCapturedAgain) {
  for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
  VideoPort[4].Enabled = true;
  VideoPort[4].Delay = 150;
  BoardStruct b;
  b.CapSequenceIndex = 4;
  // With no other port enabled the search comes back to where it started and keeps that port,
  // although its delay has just gone from 150 to 149. The board therefore still has something to
  // capture.
  FindNextEnabledCameraIndex(b);
  EXPECT_EQ(b.CapSequenceIndex, 4);  // the lap ends where it began
  EXPECT_EQ(VideoPort[4].Delay, 149);
}

struct PortHelperCase {
  int port;
  bool on;
};

TEST(PortHelpers, RangesAreChecked) {
  for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
  VideoPort[0].Enabled = true;
  VideoPort[31].Enabled = true;
  VideoPort[31].Camera = 7;
  // This helper takes a port number from 1 to 32. PortToCamera and SelectVideoOut below take an
  // index from 0 to 31, so 32 is valid here and out of range there.
  const PortHelperCase cases[] = {{1, true},  {32, true},  {2, false},
                                  {0, false}, {33, false}, {-1, false}};
  for (const PortHelperCase& c : cases) EXPECT_EQ(IsCameraPortOn(c.port), c.on) << c.port;
  EXPECT_EQ(PortToCamera(31), 7);
  EXPECT_EQ(PortToCamera(32), 0);
  EXPECT_EQ(PortToCamera(-1), 0);
  EXPECT_EQ(ActivePorts(0), 1);
  EXPECT_EQ(ActivePorts(1), 1);
  EXPECT_EQ(ActivePorts(2), 0);
  SelectVideoOut(31);
  // Index 31 is board 1, input 31 - 16 + 1 = 16.
  EXPECT_EQ(bs[1].VideoOut, 16);
  SelectVideoOut(0);
  EXPECT_EQ(bs[0].VideoOut, 1);
  SelectVideoOut(32);  // outside the table: nothing changes
  EXPECT_EQ(bs[1].VideoOut, 16);
}

TEST_F(EngineTest, HandOffWakesTheWaiter) {
  Ini(CameraIni({{7, 2}}));
  SimIni("[Board0]\nStep=1\n");
  StartOnStandIn();
  // Written by the waiter and polled by the stepping loop, hence atomic; -1 means that the wait
  // has not returned yet.
  std::atomic<int> got{-1};
  std::thread waiter([&] { got = WaitVideoRdy(10000); });
  // Frames until the waiter has its camera; a pulse before it waits is lost.
  for (int k = 0; k < 10000 && got.load() < 0; ++k) {
    Step(0);
    std::this_thread::yield();
  }
  waiter.join();
  // The result is the camera number 7, not its port 2.
  EXPECT_EQ(got, 7);
}

}  // namespace
