// The frame-grabber stand-in, loaded and bound the way the engine does it.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/s617/picture.h"
#include "drivers/s617/s617.h"
#include "testsupport/site_root.h"

namespace {

// ---- The library, bound by name ---------------------------------------------

struct Api {
  // Null when dlopen failed. The function pointers are then null too, which is why SetUp checks
  // the handle before a test calls anything.
  void* handle = nullptr;
  S617_InitSystem_fn InitSystem = nullptr;
  S617_CloseSystem_fn CloseSystem = nullptr;
  S617_OpenBoard_fn OpenBoard = nullptr;
  S617_CloseBoard_fn CloseBoard = nullptr;
  S617_SetMode_fn SetMode = nullptr;
  S617_CmdQueueFull_fn CmdQueueFull = nullptr;
  S617_QueueCmd_fn QueueCmd = nullptr;
  S617_GetBuffer_fn GetBuffer = nullptr;
  S617_ReleaseBuffer_fn ReleaseBuffer = nullptr;
  // decltype only takes the type from the header's declaration; the test needs no definition of
  // these functions at link time.
  decltype(&S617Sim_Step) Step = nullptr;
  decltype(&S617Sim_CallbackCount) CallbackCount = nullptr;
  decltype(&S617Sim_CallbacksAfterClose) CallbacksAfterClose = nullptr;
  decltype(&S617Sim_QueuedCommands) QueuedCommands = nullptr;
  decltype(&S617Sim_HeldBuffers) HeldBuffers = nullptr;
  decltype(&S617Sim_CommandsAccepted) CommandsAccepted = nullptr;
  decltype(&S617Sim_GetCommand) GetCommand = nullptr;
  decltype(&S617Sim_LastFrame) LastFrame = nullptr;
};

// F is deduced from the field, so the cast follows its type. A name the library does not export
// leaves the field null.
template <typename F>
void Bind(void* handle, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
}

// Loads the library on the first call and keeps it for the whole run. Initialisation of a local
// static is thread-safe, so callbacks on other threads may call Lib() too. The library is not
// unloaded between tests, so its state carries over unless CloseSystem resets it.
const Api& Lib() {
  static const Api api = [] {
    Api a;
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the names out of the global scope, so the second library, which exports the same names, can
    // be loaded beside this one.
    a.handle = dlopen(S617_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!a.handle) return a;
    Bind(a.handle, a.InitSystem, "S617_InitSystem");
    Bind(a.handle, a.CloseSystem, "S617_CloseSystem");
    Bind(a.handle, a.OpenBoard, "S617_OpenBoard");
    Bind(a.handle, a.CloseBoard, "S617_CloseBoard");
    Bind(a.handle, a.SetMode, "S617_SetMode");
    Bind(a.handle, a.CmdQueueFull, "S617_CmdQueueFull");
    Bind(a.handle, a.QueueCmd, "S617_QueueCmd");
    Bind(a.handle, a.GetBuffer, "S617_GetBuffer");
    Bind(a.handle, a.ReleaseBuffer, "S617_ReleaseBuffer");
    Bind(a.handle, a.Step, "S617Sim_Step");
    Bind(a.handle, a.CallbackCount, "S617Sim_CallbackCount");
    Bind(a.handle, a.CallbacksAfterClose, "S617Sim_CallbacksAfterClose");
    Bind(a.handle, a.QueuedCommands, "S617Sim_QueuedCommands");
    Bind(a.handle, a.HeldBuffers, "S617Sim_HeldBuffers");
    Bind(a.handle, a.CommandsAccepted, "S617Sim_CommandsAccepted");
    Bind(a.handle, a.GetCommand, "S617Sim_GetCommand");
    Bind(a.handle, a.LastFrame, "S617Sim_LastFrame");
    return a;
  }();
  return api;
}

constexpr const char* kEntryPoints[] = {
    "S617_InitSystem", "S617_CloseSystem",  "S617_OpenBoard", "S617_CloseBoard",
    "S617_SetMode",    "S617_CmdQueueFull", "S617_QueueCmd",  "S617_GetBuffer",
    "S617_ReleaseBuffer"};

// ---- Frames as the callback saw them -----------------------------------------------

struct Frame {
  uint32_t msg = 0;
  // Stays -1 when GetBuffer was not called, as for a timeout message, and so differs from success,
  // which is 0.
  int32_t getResult = -1;
  BUFFER buf{};  // pointers as delivered; not to be followed after the callback
  // The pictures are copied inside the callback, because the buffer is normally given back before
  // it ends.
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> bmp;
  s617::BitmapInfo bmi{};
};

// The context of a board's callback in these tests.
struct Recorder {
  int32_t board = 0;
  bool fetch = true;     // call S617_GetBuffer for a frame message
  bool release = true;   // and give the frame back
  std::function<void(Recorder&, uint32_t)> after;  // runs last in the callback
  // Guards frames, and is also held while calls is raised, so that waiters on cv do not miss the
  // change.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Frame> frames;
  std::vector<BUFFER> held;
  std::atomic<int> calls{0};
  // True from the first to the last step of the callback; the closing tests read it to prove that
  // none is still running.
  std::atomic<bool> inside{false};
};

// Runs in a fixed order: fetch and copy the frame, give it back, record it, run after, then count
// the call. Within after the current frame is therefore already in frames, but not yet in calls.
void OnFrame(uint32_t msg, uintptr_t ctx) {
  // The context is the Recorder's address, so the Recorder must live as long as callbacks can
  // arrive.
  Recorder& r = *reinterpret_cast<Recorder*>(ctx);
  r.inside = true;
  Frame f;
  f.msg = msg;
  if (msg == S617_MSG_FRAME && r.fetch) {
    BUFFER buf{};
    f.getResult = Lib().GetBuffer(r.board, &buf);
    f.buf = buf;
    if (f.getResult == 0) {
      if (buf.pJpeg) f.jpeg.assign(buf.pJpeg, buf.pJpeg + buf.jpegsize);
      if (buf.lpbmi) {
        f.bmi = s617::ReadBitmapInfo(buf.lpbmi);
        const int h = f.bmi.biHeight < 0 ? -f.bmi.biHeight : f.bmi.biHeight;
        // Rows are taken without padding. That holds for 24-bit rows of 128 and 256 pixels: 384
        // and 768 bytes are already multiples of four, as bitmap rows must be.
        f.bmp.assign(buf.pBmp, buf.pBmp + static_cast<size_t>(f.bmi.biWidth) * h * 3);
      }
      if (r.release)
        EXPECT_EQ(Lib().ReleaseBuffer(r.board, &buf), 0);
      else
        r.held.push_back(buf);
    }
  }
  {
    std::lock_guard lk(r.m);
    r.frames.push_back(std::move(f));
  }
  // No lock is held here, since after may queue commands, wait for another thread or close the
  // board.
  if (r.after) r.after(r, msg);
  r.inside = false;
  {
    // Raising the count under the mutex keeps a waiter from testing its condition, missing this
    // change and then sleeping through the notification.
    std::lock_guard lk(r.m);
    r.calls.fetch_add(1);
  }
  r.cv.notify_all();
}

// Asks for both pictures with neutral colour values, so a test sets only the fields it is about.
// pCaption borrows the caller's string, which must stay valid until QueueCmd has copied it.
COMMAND MakeCmd(int32_t xpchan, const char* caption = "^d^n^t2^n", int32_t captionmode = 0) {
  COMMAND c{};
  c.jpegon = 1;
  c.bmpon = 1;
  c.xpchan = xpchan;
  c.compfactor = 208;
  c.bright = S617_NEUTRAL_BRIGHT;
  c.contrast = S617_NEUTRAL_CONTRAST;
  c.sat = S617_NEUTRAL_SAT;
  c.hue = S617_NEUTRAL_HUE;
  c.captionmode = captionmode;
  c.pCaption = caption;
  return c;
}

MODE MakeMode(uint32_t jpgsize = S617_JPG_320, uint32_t bmpsize = S617_BMP_128,
              uint32_t captionpos = 2) {
  // The values are matched to the fields of MODE by position, so a change in the order of its
  // fields must be followed here.
  return MODE{0, 1, S617_BMPCOLOR_24, bmpsize, jpgsize, 1, captionpos, 0, 0xFFFF0000u, 0, 1};
}

// ---- Pictures ----------------------------------------------------------------------

struct Ppm {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  // Rows run from the top, three bytes to a pixel: in a picture 320 wide, At(160, 120) starts at
  // byte (120 * 320 + 160) * 3 = 115680. The coordinates are not checked.
  const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Decodes JPEG bytes with djpeg; width 0 when djpeg refused them.
Ppm Decode(const testsupport::TempSiteRoot& site, const std::vector<uint8_t>& jpeg) {
  const std::string in = site.Host("frame.jpg"), out = site.Host("frame.ppm");
  // Removes the picture of an earlier call, which uses the same name, so that it cannot be taken
  // for the result of this one.
  std::remove(out.c_str());
  {
    // The inner scope closes the stream, so all bytes are in the file before djpeg opens it.
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  const std::string cmd = "/usr/bin/djpeg -pnm -outfile '" + out + "' '" + in + "' 2>/dev/null";
  Ppm p;
  if (std::system(cmd.c_str()) != 0) return p;
  std::ifstream f(out, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> p.width >> p.height >> maxval;
  // Exactly one blank character stands between the header and the pixels. Skipping more could
  // swallow pixel bytes that happen to have the value of a space or line feed.
  f.get();
  if (magic != "P6" || maxval != 255) return Ppm{};
  p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
  f.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
  // A file that ends early counts as a failed decode, so callers need to look only at the width.
  if (!f) return Ppm{};
  return p;
}

// Pixel (x, y) of a bitmap, y counted from the top of the picture, as B, G, R.
std::array<uint8_t, 3> BmpPixel(const Frame& f, int x, int y) {
  const int h = f.bmi.biHeight < 0 ? -f.bmi.biHeight : f.bmi.biHeight;
  // A positive height means the bottom row comes first: with 96 rows, y = 0 is row 95 in memory.
  // With -96 it is row 0.
  const int row = f.bmi.biHeight > 0 ? h - 1 - y : y;
  const uint8_t* p = f.bmp.data() + (static_cast<size_t>(row) * f.bmi.biWidth + x) * 3;
  return {p[0], p[1], p[2]};
}

// from and to are byte offsets, to exclusive. The range must hold whole pixels and lie within
// bytes.
bool AllPixels(const std::vector<uint8_t>& bytes, size_t from, size_t to,
               std::array<uint8_t, 3> bgr) {
  for (size_t i = from; i < to; i += 3)
    if (bytes[i] != bgr[0] || bytes[i + 1] != bgr[1] || bytes[i + 2] != bgr[2]) return false;
  return true;
}

// ---- Fixture -----------------------------------------------------------------------

class S617Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test calls
    // through null pointers.
    ASSERT_NE(Lib().handle, nullptr) << dlerror();
  }
  // Runs also when a test stopped at a failed assertion, so boards left open do not reach into the
  // next test.
  void TearDown() override { Lib().CloseSystem(); }

  // May be called before Start or with a board already open; the library notices the new file by
  // itself.
  void Settings(const std::string& text) { site_.ReplaceFile("s617.ini", text); }

  // Init, open the board with the recorder and set the mode.
  void Start(Recorder& r, const MODE& mode = MakeMode()) {
    // Start initialises the whole system, so a test that needs a second board opens that one
    // directly with OpenBoard. An assertion that fails in here ends only this helper, not the
    // test.
    PCI pci{};
    ASSERT_EQ(Lib().InitSystem(&pci), 0);
    ASSERT_EQ(Lib().OpenBoard(r.board, OnFrame, reinterpret_cast<uintptr_t>(&r)), 0);
    ASSERT_EQ(Lib().SetMode(r.board, &mode), 0);
  }

  // Queues without completing anything, so in step mode the list must fit the free places of the
  // command queue.
  void Queue(int32_t board, std::initializer_list<int32_t> inputs, int32_t captionmode = 0) {
    for (int32_t x : inputs) {
      const COMMAND c = MakeCmd(x, "^d^n^t2^n", captionmode);
      ASSERT_EQ(Lib().QueueCmd(board, &c), 0);
    }
  }

  // Queues one command per input and completes them in step mode, in turns
  // that fit the command queue.
  std::vector<Frame> Capture(Recorder& r, std::initializer_list<int32_t> inputs,
                             int32_t captionmode = 0) {
    std::vector<int32_t> left(inputs);
    while (!left.empty()) {
      // With a queue of four, nine inputs go in turns of 4, 4 and 1. Step must complete the whole
      // turn, or the next one would find the queue partly filled.
      const size_t n = std::min<size_t>(left.size(), S617_CMD_QUEUE);
      for (size_t i = 0; i < n; ++i) {
        const COMMAND c = MakeCmd(left[i], "^d^n^t2^n", captionmode);
        EXPECT_EQ(Lib().QueueCmd(r.board, &c), 0);
      }
      EXPECT_EQ(Lib().Step(r.board, static_cast<int32_t>(n)), static_cast<int32_t>(n));
      left.erase(left.begin(), left.begin() + static_cast<ptrdiff_t>(n));
    }
    std::lock_guard lk(r.m);
    std::vector<Frame> out = std::move(r.frames);
    // A moved-from vector has no guaranteed contents; clearing it makes the next Capture return
    // only its own frames.
    r.frames.clear();
    return out;
  }

  testsupport::TempSiteRoot site_;
};

// ---- Binding -----------------------------------------------------------------------

TEST_F(S617Test, LibrariesExportTheEntryPointsByName) {
  for (const char* name : kEntryPoints) EXPECT_NE(dlsym(Lib().handle, name), nullptr) << name;

  void* partial = dlopen(S617_NORELEASE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(partial, nullptr) << dlerror();
  for (const char* name : kEntryPoints) {
    // The second library differs in this one name. A caller that binds by name must be able to
    // tell from the null result that it cannot give frames back.
    const bool expected = std::strcmp(name, "S617_ReleaseBuffer") != 0;
    EXPECT_EQ(dlsym(partial, name) != nullptr, expected) << name;
  }
  dlclose(partial);
}

// The libraries are loaded with dlopen: they must hold no thread-local
// storage (no PT_TLS segment), whose dynamic blocks LeakSanitizer's exit scan
// mis-measures and crashes on in every program that loaded them.
TEST_F(S617Test, TheLibrariesKeepNoThreadLocalStorage) {
  for (const char* path : {S617_LIBRARY_PATH, S617_NORELEASE_LIBRARY_PATH}) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr)) << path;
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    // The magic and the class are checked before the program headers are used, since the 64-bit
    // structures fit only such a file.
    ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0) << path;
    ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64) << path;
    ASSERT_GT(eh.e_phnum, 0) << path;
    for (size_t i = 0; i < eh.e_phnum; ++i) {
      // Steps by the entry size given in the file, and checks that each header lies within the
      // bytes before it is copied out.
      const size_t at = eh.e_phoff + i * eh.e_phentsize;
      ASSERT_LE(at + sizeof(Elf64_Phdr), bytes.size()) << path;
      Elf64_Phdr ph;
      // Copied instead of cast, because the bytes of a string need not be aligned for an
      // Elf64_Phdr.
      std::memcpy(&ph, bytes.data() + at, sizeof ph);
      EXPECT_NE(ph.p_type, static_cast<uint32_t>(PT_TLS)) << path << " holds thread-local storage";
    }
  }
}

// ---- Settings: board count and failures ---------------------------------------

TEST_F(S617Test, InitReportsTheConfiguredBoardCount) {
  // An empty file gives the default of two boards. The last two rows show the clamp: 9 becomes 4
  // and -3 becomes 0.
  const struct {
    const char* settings;
    int32_t boards;
  } cases[] = {
      {"", 2},
      {"[S617]\nBoards=0\n", 0},
      {"[S617]\nBoards=1\n", 1},
      {"[S617]\nBoards=4\n", 4},
      {"[S617]\nBoards=9\n", 4},
      {"[S617]\nBoards=-3\n", 0},
  };
  for (const auto& c : cases) {
    Settings(c.settings);
    PCI pci{};
    // A value Init cannot report, so the comparison below proves that the field was written.
    pci.boards = -1;
    ASSERT_EQ(Lib().InitSystem(&pci), 0) << c.settings;
    EXPECT_EQ(pci.boards, c.boards) << c.settings;
    Recorder r;
    r.board = c.boards;  // the first board that does not exist
    if (c.boards < S617_MAX_BOARDS) {
      EXPECT_EQ(Lib().OpenBoard(c.boards, OnFrame, reinterpret_cast<uintptr_t>(&r)),
                S617_ERR_BOARD);
    }
    Lib().CloseSystem();
  }
}

TEST_F(S617Test, InitOpenAndSetModeFailWhenTheSettingsSaySo) {
  // Each failure has its consequences in the same row: a failed init leaves nothing to open, and a
  // board that failed to open refuses SetMode. The other board is not affected.
  const struct {
    const char* settings;
    int32_t init, open0, open1, setMode0;
  } cases[] = {
      {"", 0, 0, 0, 0},
      {"[S617]\nInitResult=5\n", 5, S617_ERR_NOT_INIT, S617_ERR_NOT_INIT, S617_ERR_NOT_OPEN},
      {"[Board1]\nOpenResult=12\n", 0, 0, 12, 0},
      {"[Board0]\nOpenResult=-7\n", 0, -7, 0, S617_ERR_NOT_OPEN},
      {"[Board0]\nSetModeResult=13\n", 0, 0, 0, 13},
  };
  for (const auto& c : cases) {
    Settings(c.settings);
    PCI pci{};
    Recorder r0, r1;
    r1.board = 1;
    EXPECT_EQ(Lib().InitSystem(&pci), c.init) << c.settings;
    EXPECT_EQ(Lib().OpenBoard(0, OnFrame, reinterpret_cast<uintptr_t>(&r0)), c.open0) << c.settings;
    EXPECT_EQ(Lib().OpenBoard(1, OnFrame, reinterpret_cast<uintptr_t>(&r1)), c.open1) << c.settings;
    const MODE mode = MakeMode();
    EXPECT_EQ(Lib().SetMode(0, &mode), c.setMode0) << c.settings;
    // Closing what did not open is harmless.
    EXPECT_EQ(Lib().CloseBoard(0), 0);
    EXPECT_EQ(Lib().CloseBoard(1), 0);
    EXPECT_EQ(Lib().CloseBoard(3), 0);
    Lib().CloseSystem();
  }
}

TEST_F(S617Test, SetModeRefusesValuesItCannotDeliver) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r);
  // Each mode has one value just past its range: JPEG size 2, bitmap size 2 and caption corner 4.
  for (MODE bad : {MakeMode(2), MakeMode(0, 2), MakeMode(0, 0, 4)}) {
    EXPECT_EQ(Lib().SetMode(0, &bad), S617_ERR_PARAM);
  }
  MODE colour16 = MakeMode();
  colour16.bmpcolor = 1;
  EXPECT_EQ(Lib().SetMode(0, &colour16), S617_ERR_PARAM);
}

// ---- Commands and callbacks ---------------------------------------------------------

TEST_F(S617Test, EachCommandGivesOneCallbackForItsInput) {
  // In step mode frames are completed only by Step. Once it has returned, the test may read
  // r.frames without taking the lock.
  Settings("[Board1]\nStep=1\n");
  Recorder r;
  r.board = 1;
  Start(r);
  Queue(1, {3, 7, 16});
  EXPECT_EQ(Lib().QueuedCommands(1), 3);
  EXPECT_EQ(Lib().Step(1, 10), 3);  // stops when the queue runs empty
  ASSERT_EQ(r.frames.size(), 3u);
  const int32_t inputs[] = {3, 7, 16};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.frames[i].msg, S617_MSG_FRAME);
    EXPECT_EQ(r.frames[i].getResult, 0);
    EXPECT_EQ(r.frames[i].buf.xpchan, inputs[i]);
    EXPECT_EQ(r.frames[i].buf.valid, 1);
  }
  EXPECT_EQ(Lib().QueuedCommands(1), 0);
  EXPECT_EQ(Lib().CallbackCount(1), 3u);
  // An empty queue is no error: Step reports that it completed 0 commands.
  EXPECT_EQ(Lib().Step(1, 1), 0);
  EXPECT_EQ(Lib().HeldBuffers(1), 0);
}

TEST_F(S617Test, TheQueueHoldsFourCommands) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r);
  for (int i = 1; i <= S617_CMD_QUEUE; ++i) {
    EXPECT_EQ(Lib().CmdQueueFull(0), 0);
    const COMMAND c = MakeCmd(i);
    EXPECT_EQ(Lib().QueueCmd(0, &c), 0);
  }
  EXPECT_NE(Lib().CmdQueueFull(0), 0);
  const COMMAND extra = MakeCmd(9);
  EXPECT_EQ(Lib().QueueCmd(0, &extra), S617_ERR_QUEUE_FULL);
  // The refused fifth command must not be counted as accepted.
  EXPECT_EQ(Lib().CommandsAccepted(0), static_cast<uint32_t>(S617_CMD_QUEUE));
}

// The engine's way: every callback queues the next command, from inside.
TEST_F(S617Test, CallbackCanQueueTheNextCommandFromInside) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  // Inputs 1 and 2 are queued from outside, so the callbacks go on with 3.
  int next = 3;
  r.after = [&next](Recorder& rec, uint32_t) {
    if (Lib().CmdQueueFull(rec.board) == 0) {
      const COMMAND c = MakeCmd(next);
      // Runs round the inputs 1 to 16: 15 gives 16, and 16 gives 1. Frame 16, counted from 0, is
      // therefore input 1 again.
      next = next % 16 + 1;
      EXPECT_EQ(Lib().QueueCmd(rec.board, &c), 0);
    }
  };
  Start(r);
  Queue(0, {1, 2});
  EXPECT_EQ(Lib().Step(0, 20), 20);
  ASSERT_EQ(r.frames.size(), 20u);
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(r.frames[i].buf.xpchan, static_cast<int32_t>(i % 16 + 1));
  // Each callback takes one command out and puts one in, so the two that started the chain are
  // still waiting after 20 steps.
  EXPECT_EQ(Lib().QueuedCommands(0), 2);
  // A negative count completes nothing, although two commands are waiting.
  EXPECT_EQ(Lib().Step(0, -1), 0);
  EXPECT_EQ(Lib().HeldBuffers(0), 0);
}

TEST_F(S617Test, CaptionIsCopiedWhenTheCommandIsQueued) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r);
  char caption[400];
  std::strcpy(caption, "^d^n^t2^n");
  COMMAND c = MakeCmd(5, caption, S617_CAPTION_ON);
  c.vxp = 4;
  c.dioout = 0x1234;
  ASSERT_EQ(Lib().QueueCmd(0, &c), 0);
  // The command was accepted before this, so neither the new text nor the new input number below
  // may show up in it.
  std::strcpy(caption, "overwritten");
  c.xpchan = 9;

  // A caption that is too long is cut and not refused; the log must hold the first
  // S617_CAPTION_MAX characters.
  std::memset(caption, 'x', 300);
  caption[300] = '\0';
  ASSERT_EQ(Lib().QueueCmd(0, &c), 0);
  std::memset(caption, 0, sizeof caption);

  COMMAND logged{};
  char text[512];
  // The log counts accepted commands from 0 and can be read before they are completed. The text
  // comes back in the caller's buffer, so pCaption in the logged copy is null.
  ASSERT_EQ(Lib().GetCommand(0, 0, &logged, text, sizeof text), 0);
  EXPECT_STREQ(text, "^d^n^t2^n");
  EXPECT_EQ(logged.xpchan, 5);
  EXPECT_EQ(logged.vxp, 4);
  EXPECT_EQ(logged.dioout, 0x1234);
  EXPECT_EQ(logged.captionmode, S617_CAPTION_ON);
  EXPECT_EQ(logged.pCaption, nullptr);
  ASSERT_EQ(Lib().GetCommand(0, 1, &logged, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), std::string(S617_CAPTION_MAX, 'x'));
  // Only two commands were accepted, so index 2 must fail.
  EXPECT_NE(Lib().GetCommand(0, 2, &logged, text, sizeof text), 0);

  EXPECT_EQ(Lib().Step(0, 2), 2);
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[0].buf.xpchan, 5);
  EXPECT_EQ(r.frames[0].buf.vxp, 4);
  EXPECT_EQ(r.frames[1].buf.xpchan, 9);
}

// ---- Pictures -----------------------------------------------------------------------

TEST_F(S617Test, PicturesHaveTheSizesOfTheMode) {
  Settings("[Board0]\nStep=1\n");
  const struct {
    uint32_t jpgsize, bmpsize;
    int jw, jh, bw, bh;
  } cases[] = {
      {S617_JPG_320, S617_BMP_128, 320, 240, 128, 96},
      {S617_JPG_320, S617_BMP_256, 320, 240, 256, 192},
      {S617_JPG_640, S617_BMP_128, 640, 480, 128, 96},
      {S617_JPG_640, S617_BMP_256, 640, 480, 256, 192},
  };
  for (const auto& c : cases) {
    Recorder r;
    Start(r, MakeMode(c.jpgsize, c.bmpsize));
    const std::vector<Frame> frames = Capture(r, {2}, S617_CAPTION_ON);
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    ASSERT_EQ(f.getResult, 0);
    ASSERT_GE(f.jpeg.size(), 4u);
    // 0xFF 0xD8 is the start marker of a JPEG stream.
    EXPECT_EQ(f.jpeg[0], 0xFF);
    EXPECT_EQ(f.jpeg[1], 0xD8);
    // An ordinary frame stays within the size of the raw picture, here 320 * 240 * 3 = 230400
    // bytes for the small one. The fault test further down goes past this bound on purpose.
    EXPECT_LE(f.jpeg.size(), static_cast<size_t>(c.jw) * c.jh * 3);
    const Ppm p = Decode(site_, f.jpeg);
    EXPECT_EQ(p.width, c.jw);
    EXPECT_EQ(p.height, c.jh);

    EXPECT_EQ(f.bmi.biSize, 40u);
    EXPECT_EQ(f.bmi.biWidth, c.bw);
    EXPECT_EQ(f.bmi.biHeight, c.bh);
    EXPECT_EQ(f.bmi.biPlanes, 1);
    EXPECT_EQ(f.bmi.biBitCount, 24);
    EXPECT_EQ(f.bmi.biCompression, 0u);
    EXPECT_EQ(f.bmi.biSizeImage, static_cast<uint32_t>(c.bw * c.bh * 3));
    EXPECT_EQ(f.bmp.size(), static_cast<size_t>(c.bw * c.bh * 3));
    Lib().CloseSystem();
  }
}

TEST_F(S617Test, BitmapIsBlueGreenRedWithTheBottomRowFirst) {
  Settings(
      "[Board0]\nStep=1\n"
      "[Board0 Input1]\nScene=split\nColor=255,0,0\nColor2=0,0,255\n"
      "[Board0 Input2]\nScene=solid\nColor=10,20,30\n"
      "[Board0 Input3]\nVideo=0\n");
  // Both row orders are tried. The raw bytes change places, while BmpPixel must find the same
  // colours, because it follows the sign of the height.
  for (uint32_t flip : {1u, 0u}) {
    Recorder r;
    MODE mode = MakeMode(S617_JPG_320, S617_BMP_128);
    mode.bmpflip = flip;
    Start(r, mode);
    const std::vector<Frame> frames = Capture(r, {1, 2, 3});
    ASSERT_EQ(frames.size(), 3u);
    // A row takes 384 bytes and the picture 36864, so the first and last 384 bytes are its two
    // outer rows.
    const size_t rowBytes = 128 * 3, total = rowBytes * 96;

    // Split: red on top, blue below. Bottom row first in memory with flip 1.
    const Frame& split = frames[0];
    EXPECT_EQ(split.bmi.biHeight, flip ? 96 : -96);
    // Written in B, G, R order, so blue has its 255 first and red has it last.
    const std::array<uint8_t, 3> blue{255, 0, 0}, red{0, 0, 255};
    EXPECT_TRUE(AllPixels(split.bmp, 0, rowBytes, flip ? blue : red));
    EXPECT_TRUE(AllPixels(split.bmp, total - rowBytes, total, flip ? red : blue));
    EXPECT_EQ(BmpPixel(split, 0, 0), red);
    EXPECT_EQ(BmpPixel(split, 127, 95), blue);

    EXPECT_TRUE(AllPixels(frames[1].bmp, 0, total, {30, 20, 10}));
    EXPECT_EQ(frames[1].buf.videopresent, 1);
    // No signal: the board's own blue picture.
    EXPECT_TRUE(AllPixels(frames[2].bmp, 0, total, blue));
    EXPECT_EQ(frames[2].buf.videopresent, 0);
    EXPECT_EQ(frames[2].buf.valid, 1);

    // The JPEG shows the same scene, in R, G, B order.
    const Ppm p = Decode(site_, frames[1].jpeg);
    ASSERT_EQ(p.width, 320);
    const uint8_t* c = p.At(160, 120);
    // JPEG loses a little even in a plain area, hence the tolerance. The bitmap above is compared
    // exactly.
    EXPECT_NEAR(c[0], 10, 6);
    EXPECT_NEAR(c[1], 20, 6);
    EXPECT_NEAR(c[2], 30, 6);
    const Ppm top = Decode(site_, split.jpeg);
    ASSERT_EQ(top.width, 320);
    // Rows 10 and 230 lie far from the edge between the two halves, where compression mixes the
    // colours.
    EXPECT_GT(top.At(160, 10)[0], 200);
    EXPECT_GT(top.At(160, 230)[2], 200);
    Lib().CloseSystem();
  }
}

TEST_F(S617Test, BitmapMatchesTheJpegPicture) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r, MakeMode(S617_JPG_640, S617_BMP_128));
  const std::vector<Frame> frames = Capture(r, {4});
  ASSERT_EQ(frames.size(), 1u);
  const Ppm p = Decode(site_, frames[0].jpeg);
  ASSERT_EQ(p.width, 640);
  // Every bitmap pixel is the mean of a 5 x 5 box of the picture.
  long worst = 0;
  // Steps of 7 take a sample of 14 rows by 19 columns, spread over the whole bitmap. The box is 5
  // wide because 640 / 128 = 5, and 5 high because 480 / 96 = 5.
  for (int y = 0; y < 96; y += 7)
    for (int x = 0; x < 128; x += 7) {
      long sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 5; ++dy)
        for (int dx = 0; dx < 5; ++dx)
          for (int k = 0; k < 3; ++k) sum[k] += p.At(x * 5 + dx, y * 5 + dy)[k];
      const auto bgr = BmpPixel(frames[0], x, y);
      // k counts R, G, B while the bitmap pixel is B, G, R, so 2 - k pairs the same colours.
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::labs(sum[k] / 25 - bgr[2 - k]));
    }
  EXPECT_LE(worst, 24);  // JPEG loss only
}

// Counts the pixels whose three channels are all below 60, or all above 180. The right and bottom
// limits are exclusive. A mid-grey scene of 128 counts as neither, so what is found comes from the
// caption.
int DarkOrBright(const Ppm& p, int x0, int y0, int x1, int y1, bool dark) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* c = p.At(x, y);
      if (dark ? (c[0] < 60 && c[1] < 60 && c[2] < 60) : (c[0] > 180 && c[1] > 180 && c[2] > 180))
        ++n;
    }
  return n;
}

TEST_F(S617Test, CaptionIsDrawnInTheCornerTheModeAsks) {
  Settings("[Board0]\nStep=1\n[Board0 Input1]\nScene=solid\nColor=128,128,128\n");
  for (uint32_t corner = 0; corner <= 4; ++corner) {
    const bool captions = corner < 4;  // 4: captions off
    Recorder r;
    Start(r, MakeMode(S617_JPG_320, S617_BMP_128, captions ? corner : 0));
    const std::vector<Frame> frames = Capture(r, {1}, captions ? S617_CAPTION_ON : 0);
    ASSERT_EQ(frames.size(), 1u);
    const Ppm p = Decode(site_, frames[0].jpeg);
    ASSERT_EQ(p.width, 320);
    // The boxes stand in the order of the corner values: top left, top right, bottom left, bottom
    // right.
    const int boxes[4][4] = {{0, 0, 100, 40}, {220, 0, 320, 40}, {0, 200, 100, 240}, {220, 200, 320, 240}};
    for (uint32_t k = 0; k < 4; ++k) {
      const auto& b = boxes[k];
      const int dark = DarkOrBright(p, b[0], b[1], b[2], b[3], true);
      const int bright = DarkOrBright(p, b[0], b[1], b[2], b[3], false);
      // The chosen corner must hold dark and bright pixels in number; one stray pixel in another
      // corner fails the test.
      if (captions && k == corner) {
        EXPECT_GT(dark, 200) << corner;
        EXPECT_GT(bright, 50) << corner;
      } else {
        EXPECT_EQ(dark, 0) << corner << " " << k;
        EXPECT_EQ(bright, 0) << corner << " " << k;
      }
    }
    // The bitmap is the scene without the caption.
    EXPECT_TRUE(AllPixels(frames[0].bmp, 0, frames[0].bmp.size(), {128, 128, 128}));
    Lib().CloseSystem();
  }
}

TEST(S617Caption, MarkupExpandsToDateAndTimeLines) {
  // Calls ExpandCaption directly and needs no fixture. tm_year counts from 1900 and tm_mon from 0,
  // so 11 is December.
  std::tm t{};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 58;
  // The rows fix the details: a "^n" at the end adds no line, but one at the start leaves an empty
  // line. 456 ms is cut to ".45", not rounded. Channel 7 is written "07", "^^" gives one "^", and
  // an unknown mark such as "^x" stays as it is.
  const struct {
    const char* markup;
    std::vector<std::string> lines;
  } cases[] = {
      {"^d^n^t2^n", {"12/31/2005", "23:59:58"}},
      {"^d^n^t2", {"12/31/2005", "23:59:58"}},
      {"^t", {"23:59"}},
      {"^t1 ^t3", {"23:59 23:59:58.45"}},
      {"Lobby ^c", {"Lobby CH 07"}},
      {"^^d ^x", {"^d ^x"}},
      {"", {}},
      {"^n^nA", {"", "", "A"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s617sim::ExpandCaption(c.markup, t, 456, 7), c.lines) << c.markup;
}

TEST_F(S617Test, FrozenInputRepeatsItsPictureAndOthersMove) {
  Settings("[Board0]\nStep=1\nNoise=6\n[Board0 Input2]\nFreeze=1\n");
  Recorder r;
  Start(r, MakeMode(S617_JPG_320, S617_BMP_256));
  // Even places in f are input 1 and odd places input 2. Noise is set for the whole board, so the
  // frozen input has to repeat its noise as well to give identical bytes.
  const std::vector<Frame> f = Capture(r, {1, 2, 1, 2, 1, 2});
  ASSERT_EQ(f.size(), 6u);
  EXPECT_NE(f[0].jpeg, f[2].jpeg);
  EXPECT_NE(f[2].jpeg, f[4].jpeg);
  EXPECT_NE(f[0].bmp, f[2].bmp);
  EXPECT_EQ(f[1].jpeg, f[3].jpeg);
  EXPECT_EQ(f[3].jpeg, f[5].jpeg);
  EXPECT_EQ(f[1].bmp, f[5].bmp);
  uint64_t hash = 0;
  uint32_t size = 0;
  // LastFrame describes the latest JPEG of one input, here f[5]. Input 3 has had no frame, so
  // asking for it below must fail.
  ASSERT_EQ(Lib().LastFrame(0, 2, &hash, &size), 0);
  EXPECT_EQ(size, f[5].jpeg.size());
  EXPECT_EQ(hash, s617sim::HashBytes(f[5].jpeg.data(), f[5].jpeg.size()));
  EXPECT_NE(Lib().LastFrame(0, 3, &hash, &size), 0);
}

// Integer weights that add up to 1000: R 150, G 60, B 30 give (44850 + 35220 + 3420) / 1000 = 83.
uint8_t Luma(std::array<uint8_t, 3> bgr) {
  return static_cast<uint8_t>((bgr[2] * 299 + bgr[1] * 587 + bgr[0] * 114) / 1000);
}

TEST_F(S617Test, LightAndColourValuesChangeThePicture) {
  Settings(
      "[Board0]\nStep=1\nScene=solid\nColor=150,60,30\n"
      "[Board0 Input2]\nLight=10\n");
  // The colour 150,60,30 of the settings in the byte order of the bitmap.
  const std::array<uint8_t, 3> original{30, 60, 150};
  // The first row must leave the colour as it is, which makes it the reference for the others.
  // Light=10 takes each channel to a tenth. Raising bright from 127 to 187 must lift the luma by
  // about those 60 steps, and without contrast all ends near 128. The hue 128 + 0x300 is 896,
  // whose low byte is 128 again.
  const struct {
    const char* name;
    int32_t input, bright, contrast, sat, hue;
    std::function<bool(std::array<uint8_t, 3>)> holds;
  } cases[] = {
      {"neutral", 1, 127, 68, 68, 0, [&](auto c) { return c == original; }},
      {"low light", 2, 127, 68, 68, 0, [](auto c) { return c == std::array<uint8_t, 3>{3, 6, 15}; }},
      {"no saturation", 1, 127, 68, 0, 0,
       [](auto c) { return std::abs(c[0] - c[1]) <= 1 && std::abs(c[1] - c[2]) <= 1; }},
      {"brighter", 1, 187, 68, 68, 0,
       [&](auto c) { return std::abs(Luma(c) - Luma(original) - 60) <= 3; }},
      {"no contrast", 1, 127, 0, 68, 0, [](auto c) { return std::abs(Luma(c) - 128) <= 3; }},
      {"hue turned half round", 1, 127, 68, 68, 128 + 0x300,  // only the low 8 bits count
       [](auto c) { return c[0] > c[2]; }},
  };
  for (const auto& c : cases) {
    Recorder r;
    Start(r);
    COMMAND cmd = MakeCmd(c.input);
    cmd.bright = c.bright;
    cmd.contrast = c.contrast;
    cmd.sat = c.sat;
    cmd.hue = c.hue;
    ASSERT_EQ(Lib().QueueCmd(0, &cmd), 0);
    ASSERT_EQ(Lib().Step(0, 1), 1);
    ASSERT_EQ(r.frames.size(), 1u);
    const Frame& f = r.frames[0];
    EXPECT_TRUE(c.holds(BmpPixel(f, 64, 48))) << c.name;
    // The scene is one plain colour, so the change must reach all pixels alike and not just the
    // one tested above.
    EXPECT_TRUE(AllPixels(f.bmp, 0, f.bmp.size(), BmpPixel(f, 0, 0))) << c.name;
    EXPECT_EQ(f.buf.bright, c.bright) << c.name;
    EXPECT_EQ(f.buf.hue, c.hue & 0xFF) << c.name;
    Lib().CloseSystem();
  }
}

TEST_F(S617Test, CommandAsksForTheJpegAndTheBitmapSeparately) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r);
  // The last pair asks for neither picture. The command still gives a callback, and GetBuffer
  // still succeeds, with null pointers and size 0.
  const int32_t asks[][2] = {{1, 1}, {1, 0}, {0, 1}, {0, 0}};
  for (const auto& a : asks) {
    COMMAND c = MakeCmd(1);
    c.jpegon = a[0];
    c.bmpon = a[1];
    ASSERT_EQ(Lib().QueueCmd(0, &c), 0);
    ASSERT_EQ(Lib().Step(0, 1), 1);
  }
  ASSERT_EQ(r.frames.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const BUFFER& b = r.frames[i].buf;
    EXPECT_EQ(r.frames[i].getResult, 0);
    EXPECT_EQ(b.pJpeg != nullptr, asks[i][0] != 0) << i;
    EXPECT_EQ(b.jpegsize > 0, asks[i][0] != 0) << i;
    EXPECT_EQ(b.pBmp != nullptr, asks[i][1] != 0) << i;
    EXPECT_EQ(b.lpbmi != nullptr, asks[i][1] != 0) << i;
  }
  EXPECT_EQ(Lib().HeldBuffers(0), 0);
}

TEST_F(S617Test, HigherCompressionValueGivesSmallerPictures) {
  // Freezing keeps the picture the same in all four frames, so the sizes differ through compfactor
  // alone.
  Settings("[Board0]\nStep=1\nFreeze=1\n");
  Recorder r;
  Start(r, MakeMode(S617_JPG_640));
  std::vector<size_t> sizes;
  for (int32_t cf : {128, 176, 208, 256}) {
    COMMAND c = MakeCmd(6);
    c.compfactor = cf;
    ASSERT_EQ(Lib().QueueCmd(0, &c), 0);
  }
  ASSERT_EQ(Lib().Step(0, 4), 4);
  ASSERT_EQ(r.frames.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_LT(r.frames[i].jpeg.size(), r.frames[i - 1].jpeg.size());
  // The quality falls from 100 at 128 to 40 at 256; 64 and 999 lie outside that range and give the
  // value of the nearer end.
  EXPECT_EQ(s617sim::QualityForCompFactor(128), 100);
  EXPECT_EQ(s617sim::QualityForCompFactor(256), 40);
  EXPECT_EQ(s617sim::QualityForCompFactor(64), 100);
  EXPECT_EQ(s617sim::QualityForCompFactor(999), 40);
}

TEST_F(S617Test, FrameCarriesItsCaptureTime) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  Start(r);
  const auto before = std::chrono::system_clock::now();
  const std::vector<Frame> f = Capture(r, {1});
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(f.size(), 1u);
  const auto ts = std::chrono::system_clock::time_point(
      std::chrono::seconds(f[0].buf.timestamp.seconds) +
      std::chrono::milliseconds(f[0].buf.timestamp.milliseconds));
  // The timestamp has whole milliseconds only, so before must be cut the same way. A frame taken
  // at 12.3458 s reads 12.345 s, which would seem earlier than a start at 12.3456 s.
  EXPECT_GE(ts, std::chrono::time_point_cast<std::chrono::milliseconds>(before));
  EXPECT_LE(ts, after);
  EXPECT_LT(f[0].buf.timestamp.milliseconds, 1000);
}

// ---- Settings file changes and injections --------------------------------------

TEST_F(S617Test, SettingsAreReadAgainWhenTheFileChanges) {
  Settings("[Board0]\nStep=1\n[Board0 Input1]\nVideo=1\n");
  Recorder r;
  Start(r);
  // The board stays open throughout. Round 0 writes what is already there; the later rounds switch
  // the signal off, on and off again.
  for (int round = 0; round < 4; ++round) {
    const bool video = round % 2 == 0;
    // Same size every time: the change must be seen all the same.
    Settings(std::string("[Board0]\nStep=1\n[Board0 Input1]\nVideo=") + (video ? "1" : "0") + "\n");
    const std::vector<Frame> f = Capture(r, {1});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].buf.videopresent, video ? 1 : 0) << round;
  }
}

// A second write inside the clock tick of the first, in place, keeps size,
// identity and modification time; it must be seen all the same.
TEST_F(S617Test, SettingsWrittenTwiceWithinOneClockTickAreSeen) {
  const std::string path = site_.Host("s617.ini");
  timespec tick{};
  clock_gettime(CLOCK_REALTIME, &tick);
  // With a file time in the future its age is negative, so the store does not regard the file as
  // settled and reads it again at each check. Stamping both writes with this time makes them alike
  // without depending on the speed of the test.
  tick.tv_sec += 5;  // a tick that has not passed yet
  const timespec times[2] = {tick, tick};
  site_.WriteFile("s617.ini", "[Board0]\nStep=1\n[Board0 Input1]\nVideo=1\n");
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  Recorder r;
  Start(r);
  std::vector<Frame> f = Capture(r, {1});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].buf.videopresent, 1);

  // "0" takes the place of "1", so the size stays the same as well.
  site_.WriteFile("s617.ini", "[Board0]\nStep=1\n[Board0 Input1]\nVideo=0\n");
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  f = Capture(r, {1});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].buf.videopresent, 0);
}

TEST_F(S617Test, InputSectionsOverrideTheirBoardSection) {
  // Input 2 has its own section, written in lower case to show that case does not matter. Inputs 1
  // and 3 take Video=0 from the board, and board 1 falls back to the default.
  Settings(
      "[Board0]\nStep=1\nVideo=0\n"
      "[board0 input2]\nVideo=1\n"
      "[Board1]\nStep=1\n");
  Recorder r0, r1;
  r1.board = 1;
  Start(r0);
  // Opened by hand, because Start would initialise the system a second time.
  ASSERT_EQ(Lib().OpenBoard(1, OnFrame, reinterpret_cast<uintptr_t>(&r1)), 0);
  const std::vector<Frame> f0 = Capture(r0, {1, 2, 3});
  const std::vector<Frame> f1 = Capture(r1, {1});
  ASSERT_EQ(f0.size(), 3u);
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_EQ(f0[0].buf.videopresent, 0);
  EXPECT_EQ(f0[1].buf.videopresent, 1);
  EXPECT_EQ(f0[2].buf.videopresent, 0);
  EXPECT_EQ(f1[0].buf.videopresent, 1);
}

TEST_F(S617Test, FaultsOfSingleFramesCanBeInjected) {
  Settings(
      "[Board0]\nStep=1\n"
      "[Board0 Input2]\nTimeout=1\n"
      "[Board0 Input3]\nGetBufferResult=21\n"
      "[Board0 Input4]\nValid=0\n"
      "[Board0 Input5]\nXpchan=17\n"
      "[Board0 Input6]\nIncomplete=1\n"
      "[Board0 Input7]\nCompressionError=1\n"
      "[Board0 Input8]\nOversizeJpeg=1\n");
  Recorder r;
  Start(r);
  // Input 1 stands at both ends: the first frame shows the normal case, and the last that a fault
  // of one input does not stay with the board.
  const std::vector<Frame> f = Capture(r, {1, 2, 3, 4, 5, 6, 7, 8, 1});
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[0].msg, S617_MSG_FRAME);
  EXPECT_EQ(f[0].getResult, 0);
  EXPECT_EQ(f[1].msg, S617_MSG_TIMEOUT);  // the command is used up all the same
  EXPECT_EQ(f[2].getResult, 21);
  EXPECT_EQ(f[3].buf.valid, 0);
  EXPECT_EQ(f[4].buf.xpchan, 17);
  // The error fields are running counts, so each is compared with the frame before it. One faulty
  // frame adds exactly one, and the other count stands still.
  EXPECT_EQ(f[5].buf.incomplete, f[4].buf.incomplete + 1);
  EXPECT_EQ(f[6].buf.zerror, f[5].buf.zerror + 1);
  EXPECT_EQ(f[6].buf.incomplete, f[5].buf.incomplete);
  // The JPEG is larger than the 230400 bytes of the raw picture and still decodes, so only its
  // size is out of the ordinary.
  EXPECT_GT(f[7].jpeg.size(), 320u * 240 * 3);
  EXPECT_EQ(Decode(site_, f[7].jpeg).width, 320);
  EXPECT_EQ(f[8].buf.zerror, f[6].buf.zerror);
  EXPECT_EQ(f[8].buf.bqfull, 0u);
  // The GetBuffer that failed with 21 must not leave a frame marked as held.
  EXPECT_EQ(Lib().HeldBuffers(0), 0);
}

TEST_F(S617Test, FramesHeldTooLongCountAsBufferQueueFull) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  // The recorder keeps each frame it gets, so the pool is used up and the fifth GetBuffer finds
  // none.
  r.release = false;
  Start(r);
  const std::vector<Frame> f = Capture(r, {1, 2, 3, 4, 5});
  ASSERT_EQ(f.size(), 5u);
  for (int i = 0; i < S617_FRAME_POOL; ++i) EXPECT_EQ(f[static_cast<size_t>(i)].getResult, 0);
  EXPECT_EQ(f[4].getResult, S617_ERR_NO_FRAME);
  EXPECT_EQ(Lib().HeldBuffers(0), S617_FRAME_POOL);
  // A held frame stays as it was delivered.
  EXPECT_EQ(std::vector<uint8_t>(r.held[0].pJpeg, r.held[0].pJpeg + r.held[0].jpegsize), f[0].jpeg);

  EXPECT_EQ(Lib().ReleaseBuffer(0, &r.held[0]), 0);
  // A frame can be given back only once; the copy of the BUFFER is no longer accepted after that.
  EXPECT_EQ(Lib().ReleaseBuffer(0, &r.held[0]), S617_ERR_NOT_HELD);
  r.release = true;
  const std::vector<Frame> g = Capture(r, {6});
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].getResult, 0);
  // The loss shows in the next frame that can be delivered. That frame took the place just freed
  // and gave it back, so one less than the pool is held.
  EXPECT_EQ(g[0].buf.bqfull, 1u);
  EXPECT_EQ(Lib().HeldBuffers(0), S617_FRAME_POOL - 1);
  // Closing with frames still held frees them (the leak check watches).
}

// ---- Closing ------------------------------------------------------------------------

TEST_F(S617Test, NoCallbackRunsAfterCloseBoardReturns) {
  Settings("[Board0]\nFrameRate=0\n[Board1]\nFrameRate=0\n");
  PCI pci{};
  ASSERT_EQ(Lib().InitSystem(&pci), 0);
  // Boards 0 and 1 take turns, so each is opened and closed five times. The Recorder is new in
  // each round, and a late callback would reach into one already destroyed.
  for (int round = 0; round < 10; ++round) {
    Recorder r;
    r.board = round % 2;
    r.after = [](Recorder& rec, uint32_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // widen the window
      if (Lib().CmdQueueFull(rec.board) == 0) {
        const COMMAND c = MakeCmd(rec.calls % 16 + 1);
        // The result is ignored on purpose: the board may begin to close between the check and
        // this call.
        Lib().QueueCmd(rec.board, &c);
      }
    };
    ASSERT_EQ(Lib().OpenBoard(r.board, OnFrame, reinterpret_cast<uintptr_t>(&r)), 0);
    Queue(r.board, {1, 2});
    {
      std::unique_lock lk(r.m);
      // The 60 seconds only keep a failed run from hanging; the wait ends as soon as five
      // callbacks are done.
      ASSERT_TRUE(r.cv.wait_for(lk, std::chrono::seconds(60), [&] { return r.calls >= 5; }));
    }
    EXPECT_EQ(Lib().CloseBoard(r.board), 0);
    EXPECT_FALSE(r.inside.load());
    const int calls = r.calls;
    // The library's own count must agree with the recorder's. It also shows that the count starts
    // anew when a board is opened again.
    EXPECT_EQ(Lib().CallbackCount(r.board), static_cast<uint32_t>(calls));
    // A closed board reports a full queue, so a callback that asks first does not try to queue
    // another command.
    EXPECT_NE(Lib().CmdQueueFull(r.board), 0);
    const COMMAND c = MakeCmd(1);
    EXPECT_EQ(Lib().QueueCmd(r.board, &c), S617_ERR_NOT_OPEN);
    EXPECT_EQ(Lib().CloseBoard(r.board), 0);  // twice is harmless
    EXPECT_EQ(Lib().CallbacksAfterClose(r.board), 0u);
    EXPECT_EQ(r.calls, calls);
  }
}

TEST_F(S617Test, CloseBoardWaitsForTheRunningCallback) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  std::atomic<bool> closing{false}, finished{false};
  r.after = [&](Recorder&, uint32_t) {
    while (!closing) std::this_thread::yield();
    // closing is set just before CloseBoard is called, so the pause gives that call time to arrive
    // while this callback is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widen the window
    finished = true;
  };
  Start(r);
  Queue(0, {1, 2, 3});
  // Step does not return while the callback waits, so it needs a thread of its own.
  std::thread stepper([] { Lib().Step(0, 3); });
  // A frame is recorded before after runs. Once one is there, the callback has begun, and the
  // close is sure to meet it.
  for (bool started = false; !started; std::this_thread::yield()) {
    std::lock_guard lk(r.m);
    started = !r.frames.empty();
  }
  std::thread closer([&] {
    closing = true;
    EXPECT_EQ(Lib().CloseBoard(0), 0);
    // Checked right after CloseBoard returns: if it had not waited for the callback, this would
    // still be false.
    EXPECT_TRUE(finished.load());
  });
  closer.join();
  stepper.join();
  EXPECT_EQ(r.calls, 1);  // the other two commands were dropped with the close
  EXPECT_EQ(Lib().CallbacksAfterClose(0), 0u);
}

TEST_F(S617Test, CloseBoardFromItsOwnCallbackDoesNotDeadlock) {
  Settings("[Board0]\nStep=1\n");
  Recorder r;
  // The starting values differ from the expected results, so a callback that did not run cannot
  // pass.
  int32_t closeResult = -1, stepResult = 0;
  r.after = [&](Recorder& rec, uint32_t) {
    // Step returns a count, so it reports errors as negative numbers. Within a callback it is
    // refused instead of waiting for itself.
    stepResult = Lib().Step(rec.board, 1);
    closeResult = Lib().CloseBoard(rec.board);
  };
  Start(r);
  Queue(0, {1, 2, 3});
  // CloseBoard returns an error to the callback, but the board closes all the same: one command
  // was completed and the other two are dropped.
  EXPECT_EQ(Lib().Step(0, 3), 1);
  EXPECT_EQ(stepResult, -S617_ERR_IN_CALLBACK);
  EXPECT_EQ(closeResult, S617_ERR_IN_CALLBACK);
  EXPECT_EQ(Lib().Step(0, 1), -S617_ERR_NOT_OPEN);
  // Closing again from outside waits for the board's thread and is harmless.
  EXPECT_EQ(Lib().CloseBoard(0), 0);
  // The board opens again afterwards.
  r.after = nullptr;
  ASSERT_EQ(Lib().OpenBoard(0, OnFrame, reinterpret_cast<uintptr_t>(&r)), 0);
  Queue(0, {4});
  EXPECT_EQ(Lib().Step(0, 1), 1);
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(Lib().CallbacksAfterClose(0), 0u);
}

TEST_F(S617Test, StepIsRefusedOutsideStepMode) {
  Settings("[Board0]\nFrameRate=30\n");
  Recorder r;
  Start(r);
  EXPECT_EQ(Lib().Step(0, 1), -S617_ERR_NO_STEP);
  // Board 1 was not opened, and that is reported before the question of step mode.
  EXPECT_EQ(Lib().Step(1, 1), -S617_ERR_NOT_OPEN);
}

TEST_F(S617Test, CloseSystemStopsFreeRunningBoardsWithFramesHeld) {
  Settings("[Board0]\nFrameRate=0\n[Board1]\nFrameRate=0\n");
  Recorder r[2];
  PCI pci{};
  ASSERT_EQ(Lib().InitSystem(&pci), 0);
  for (int32_t b = 0; b < 2; ++b) {
    r[b].board = b;
    r[b].release = false;  // keep every frame it can get
    // Commands go on even when no frame can be had, since a failed GetBuffer does not stop the
    // callbacks.
    r[b].after = [](Recorder& rec, uint32_t) {
      if (Lib().CmdQueueFull(rec.board) == 0) {
        const COMMAND c = MakeCmd(1);
        Lib().QueueCmd(rec.board, &c);
      }
    };
    ASSERT_EQ(Lib().OpenBoard(b, OnFrame, reinterpret_cast<uintptr_t>(&r[b])), 0);
    Queue(b, {1, 2});
  }
  for (Recorder& rec : r) {
    std::unique_lock lk(rec.m);
    // Eight calls are more than the pool has frames, so by then the recorder holds all it can get.
    ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(60), [&] { return rec.calls >= 8; }));
  }
  EXPECT_EQ(Lib().HeldBuffers(0), S617_FRAME_POOL);
  EXPECT_EQ(Lib().CloseSystem(), 0);
  for (int32_t b = 0; b < 2; ++b) {
    EXPECT_FALSE(r[b].inside.load());
    EXPECT_EQ(Lib().CallbacksAfterClose(b), 0u);
    EXPECT_EQ(Lib().HeldBuffers(b), 0);
    // The recorder still has its BUFFER copies, but the frames went with the close. Giving one
    // back must be refused as not held.
    EXPECT_EQ(Lib().ReleaseBuffer(b, &r[b].held[0]), S617_ERR_NOT_HELD);
  }
}

}  // namespace
