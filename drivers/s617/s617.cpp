// The simulated boards: entry points, one thread per open board, the command
// queue, the frame pool and the test controls.
//
// Locks, always taken in this order: gLife (board and system life cycle; never
// held while a thread is joined), then a board's `m` (its queue, pool, mode
// and counters), then the settings store's lock (a leaf). No lock is held
// while a callback runs.
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "drivers/s617/picture.h"
#include "drivers/s617/s617.h"
#include "drivers/s617/settings.h"
#include "platform/paths.h"

namespace s617sim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How long an idle board thread sleeps before it looks at the settings again.
constexpr auto kIdlePoll = std::chrono::milliseconds(250);
constexpr uint32_t kCommandLog = 256;
constexpr int kBmpMaxBytes = 256 * 192 * 3;

struct QueuedCmd {
  COMMAND cmd{};
  std::array<char, S617_CAPTION_MAX + 1> caption{};
};

enum class SlotState { kFree, kFilling, kReady, kHeld };

struct Slot {
  SlotState state = SlotState::kFree;
  std::vector<uint8_t> jpeg;
  size_t jpegSize = 0;
  std::vector<uint8_t> bmp;
  std::array<uint8_t, S617_BITMAPINFO_SIZE> bmi{};
  bool hasJpeg = false;
  bool hasBmp = false;
  int32_t xpchan = 0;
  int32_t vxp = 0;
  S617_TIMESTAMP timestamp{};
  int32_t valid = 0;
  int32_t videopresent = 0;
  int32_t compfactor = 0, bright = 0, contrast = 0, sat = 0, hue = 0;
  int32_t getBufferResult = 0;
  bool encodeFailed = false;
  uint64_t hash = 0;
  uint32_t serial = 0;  // of the hand-out, while held
};

enum class Life { kClosed, kOpen, kClosing };

struct LastFrame {
  bool have = false;
  uint64_t hash = 0;
  uint32_t size = 0;
};

struct Board {
  // Under gLife.
  Life life = Life::kClosed;
  std::thread thread;
  // Set when the board closes; the board's thread ends at the next look.
  std::atomic<bool> stop{false};
  std::mutex stepMutex;  // one S617Sim_Step at a time

  // Under m.
  std::mutex m;
  std::condition_variable cv;
  bool accepting = false;  // open and not closing: commands are taken
  S617_CALLBACK callback = nullptr;
  uintptr_t context = 0;
  MODE mode{};
  std::array<QueuedCmd, S617_CMD_QUEUE> queue{};
  size_t head = 0, count = 0;
  std::array<Slot, S617_FRAME_POOL> pool{};
  bool poolReady = false;
  uint32_t bqfull = 0, incomplete = 0, zerror = 0, cqempty = 0;
  std::array<QueuedCmd, kCommandLog> log{};
  uint32_t accepted = 0;
  uint32_t handedOut = 0;  // frames handed out: the serial of the last one
  std::array<LastFrame, S617_INPUTS> last{};
  int32_t stepBudget = 0;
  int32_t stepDone = 0;
  bool stepActive = false;
  // Counts the steps begun: a step that began while the board thread was
  // reading the settings file may follow a change the thread has not read.
  uint64_t stepsBegun = 0;
  bool inCallback = false;

  std::atomic<uint32_t> callbacks{0};
  std::atomic<uint32_t> callbacksAfterClose{0};
  std::atomic<bool> closeReturned{false};

  // Owned by the board's thread (reset by S617_OpenBoard before it starts).
  Image scene;
  std::array<uint32_t, S617_INPUTS> frameNo{};
  std::array<bool, S617_INPUTS> frozen{};
  std::array<std::tm, S617_INPUTS> frozenClock{};
};

std::mutex gLife;
std::condition_variable gLifeCv;
bool gInit = false;
int gBoardCount = 0;
SettingsStore gSettings;
std::array<Board, S617_MAX_BOARDS> gBoards;
// The thread of each open board. The board a caller's own thread runs is
// found by its thread id rather than kept in a thread_local: this library is
// loaded with dlopen, and LeakSanitizer's exit scan mis-measures the dynamic
// TLS blocks of such a library (a bogus range that crashes its tracer), so
// the library keeps no thread-local storage at all.
std::array<std::atomic<std::thread::id>, S617_MAX_BOARDS> gBoardThreads{};

// The board whose thread the caller is, or -1.
int OwnBoard() {
  const std::thread::id self = std::this_thread::get_id();
  for (size_t i = 0; i < gBoardThreads.size(); ++i)
    if (gBoardThreads[i].load() == self) return static_cast<int>(i);
  return -1;
}

constexpr MODE kDefaultMode{0, 1, S617_BMPCOLOR_24, S617_BMP_128, S617_JPG_320, 1, 2, 0,
                            0xFFFF0000u, 0, 1};

bool ValidIndex(int32_t board) { return board >= 0 && board < S617_MAX_BOARDS; }

std::string SettingsPath() { return plat::SiteRoot() + "/s617.ini"; }

// ---- Board thread ----------------------------------------------------------

// Under b.m.
void EndStep(Board& b) {
  b.stepActive = false;
  b.stepBudget = 0;
  b.cv.notify_all();
}

// Under b.m: a free slot, else the finished frame nobody fetched, else none.
Slot* AcquireSlot(Board& b) {
  if (!b.poolReady) return nullptr;
  for (Slot& s : b.pool)
    if (s.state == SlotState::kFree) {
      s.state = SlotState::kFilling;
      return &s;
    }
  for (Slot& s : b.pool)
    if (s.state == SlotState::kReady) {
      s.state = SlotState::kFilling;
      return &s;
    }
  return nullptr;
}

// Renders and encodes the frame of one command into a slot the thread owns.
void Produce(Board& b, Slot& slot, const QueuedCmd& qc, const InputSettings& in, const MODE& mode) {
  const COMMAND& c = qc.cmd;
  const bool inRange = c.xpchan >= 1 && c.xpchan <= S617_INPUTS;
  const bool video = inRange && in.video;
  const int jw = mode.jpgsize == S617_JPG_640 ? 640 : 320;
  const int jh = mode.jpgsize == S617_JPG_640 ? 480 : 240;
  const int bw = mode.bmpsize == S617_BMP_128 ? 128 : 256;
  const int bh = mode.bmpsize == S617_BMP_128 ? 96 : 192;
  const bool bottomUp = mode.bmpflip != 0;

  // Capture time.
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const time_t secs = tv.tv_sec;
  const int ms = static_cast<int>(tv.tv_usec / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  slot.timestamp = S617_TIMESTAMP{};
  slot.timestamp.seconds = static_cast<int32_t>(secs);
  slot.timestamp.milliseconds = static_cast<int16_t>(ms);
  slot.timestamp.dstflag = static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0);
  slot.timestamp.timezone =
      static_cast<int16_t>(-local.tm_gmtoff / 60 + (local.tm_isdst > 0 ? 60 : 0));

  SceneState st;
  st.input = inRange ? c.xpchan : 1;
  st.clock = local;
  if (inRange) {
    const size_t i = static_cast<size_t>(c.xpchan - 1);
    if (in.freeze) {
      if (!b.frozen[i]) {
        b.frozen[i] = true;
        b.frozenClock[i] = local;
      }
      st.clock = b.frozenClock[i];
      st.frameNo = b.frameNo[i];
    } else {
      b.frozen[i] = false;
      st.frameNo = ++b.frameNo[i];
    }
  }

  b.scene.Resize(jw, jh);
  RenderScene(b.scene, in, st, video);
  if (video) ApplyColour(b.scene, c.bright, c.contrast, c.sat, c.hue);

  slot.hasBmp = c.bmpon != 0;
  if (slot.hasBmp) {
    DownscaleBgr(b.scene, bw, bh, bottomUp, slot.bmp.data());
    WriteBitmapHeader(bw, bh, bottomUp, slot.bmi.data());
  }
  slot.hasJpeg = c.jpegon != 0;
  slot.encodeFailed = false;
  slot.jpegSize = 0;
  slot.hash = 0;
  if (slot.hasJpeg) {
    if ((c.captionmode & S617_CAPTION_ON) == S617_CAPTION_ON) {
      const int scale = (jw == 640 ? 2 : 1) + static_cast<int>(std::min<uint32_t>(mode.fontsize, 3));
      DrawCaption(b.scene, ExpandCaption(qc.caption.data(), local, ms, c.xpchan),
                  static_cast<int>(mode.captionpos), scale);
    }
    slot.encodeFailed =
        !EncodeJpeg(b.scene, QualityForCompFactor(c.compfactor), slot.jpeg, &slot.jpegSize);
    if (!slot.encodeFailed && in.oversizeJpeg)
      PadJpeg(slot.jpeg, &slot.jpegSize, static_cast<size_t>(jw) * jh * 3);
    slot.hash = HashBytes(slot.jpeg.data(), slot.jpegSize);
  }
  slot.xpchan = in.xpchan != 0 ? in.xpchan : c.xpchan;
  slot.vxp = c.vxp;
  slot.valid = (in.valid && !slot.encodeFailed) ? 1 : 0;
  slot.videopresent = video ? 1 : 0;
  slot.compfactor = c.compfactor;
  slot.bright = c.bright;
  slot.contrast = c.contrast;
  slot.sat = c.sat;
  slot.hue = c.hue & 0xFF;
  slot.getBufferResult = in.getBufferResult;
}

// Completes one command: the frame (or time-out) and its callback. Entered
// and left with lk (b.m) held; released while working and during the callback.
void Complete(Board& b, const QueuedCmd& qc, const BoardSettings& bs,
              std::unique_lock<std::mutex>& lk) {
  const COMMAND& c = qc.cmd;
  const bool inRange = c.xpchan >= 1 && c.xpchan <= S617_INPUTS;
  InputSettings in = inRange ? bs.inputs[static_cast<size_t>(c.xpchan - 1)] : InputSettings{};
  if (!inRange) in.video = false;

  uint32_t msg = S617_MSG_FRAME;
  if (in.timeout) {
    msg = S617_MSG_TIMEOUT;
  } else {
    Slot* slot = AcquireSlot(b);
    if (!slot) ++b.bqfull;
    const MODE mode = b.mode;
    lk.unlock();
    if (slot) Produce(b, *slot, qc, in, mode);
    lk.lock();
    if (slot) {
      if (b.stop) {
        slot->state = SlotState::kFree;
      } else {
        for (Slot& s : b.pool)
          if (s.state == SlotState::kReady) s.state = SlotState::kFree;
        slot->state = SlotState::kReady;
        if (in.incomplete) ++b.incomplete;
        if (in.compressionError || slot->encodeFailed) ++b.zerror;
        if (inRange && slot->hasJpeg)
          b.last[static_cast<size_t>(c.xpchan - 1)] =
              LastFrame{true, slot->hash, static_cast<uint32_t>(slot->jpegSize)};
      }
    }
  }
  if (b.stop || !b.callback) return;

  const S617_CALLBACK cb = b.callback;
  const uintptr_t ctx = b.context;
  b.inCallback = true;
  if (b.stepActive) ++b.stepDone;
  b.callbacks.fetch_add(1);
  if (b.closeReturned.load()) b.callbacksAfterClose.fetch_add(1);
  lk.unlock();
  cb(msg, ctx);
  lk.lock();
  b.inCallback = false;
  b.cv.notify_all();
}

void RunBoard(int index) {
  gBoardThreads[static_cast<size_t>(index)].store(std::this_thread::get_id());
  // Cleared on the way out: a later thread may be given this one's id.
  struct Leave {
    int index;
    ~Leave() { gBoardThreads[static_cast<size_t>(index)].store(std::thread::id()); }
  } leave{index};
  Board& b = gBoards[static_cast<size_t>(index)];
  bool idle = true;
  SteadyClock::time_point due{};
  std::unique_lock lk(b.m);
  while (!b.stop.load()) {
    const uint64_t stepsBefore = b.stepsBegun;
    lk.unlock();
    gSettings.CheckForChange();
    const BoardSettings bs = gSettings.Board(index);
    lk.lock();
    if (b.stop.load()) break;
    // A step begun meanwhile is run on the settings in force when it began.
    if (b.stepsBegun != stepsBefore) continue;
    if (b.stepActive && !bs.step) EndStep(b);

    bool stepped = false;
    if (bs.step) {
      idle = true;
      if (!b.stepActive) {
        b.cv.wait_for(lk, kIdlePoll);
        continue;
      }
      if (b.count == 0) {
        ++b.cqempty;
        EndStep(b);
        continue;
      }
      --b.stepBudget;
      stepped = true;
    } else {
      if (b.count == 0) {
        if (!idle) ++b.cqempty;
        idle = true;
        b.cv.wait_for(lk, kIdlePoll);
        continue;
      }
      if (bs.frameRate > 0) {
        const auto now = SteadyClock::now();
        const auto interval = std::chrono::microseconds(1000000 / bs.frameRate);
        if (idle) {
          due = now + interval;  // a capture takes one frame time
          idle = false;
        }
        if (now < due) {
          b.cv.wait_until(lk, std::min(due, now + kIdlePoll));
          continue;
        }
        due += interval;
        if (due < now) due = now;  // no burst to catch up
      } else {
        idle = false;
      }
    }

    const QueuedCmd qc = b.queue[b.head];
    b.head = (b.head + 1) % b.queue.size();
    --b.count;
    Complete(b, qc, bs, lk);
    if (stepped && b.stepActive && b.stepBudget <= 0) EndStep(b);
  }
}

// ---- Life cycle --------------------------------------------------------------

// Under gLife, board open: no more commands, no more callbacks.
void BeginClose(Board& b) {
  b.stop.store(true);
  std::lock_guard lk(b.m);
  b.accepting = false;
  b.count = 0;
  b.stepActive = false;
  b.stepBudget = 0;
  b.cv.notify_all();
}

// Under gLife, after the thread is gone or from the thread's own callback.
void FinishClose(Board& b) {
  std::lock_guard lk(b.m);
  for (Slot& s : b.pool)
    if (s.state == SlotState::kReady || s.state == SlotState::kFilling) s.state = SlotState::kFree;
  b.callback = nullptr;
  b.closeReturned.store(true);
  b.cv.notify_all();
}

// Joins the board's thread with gLife released; the board counts as closing
// meanwhile, so no open or close of it interferes.
void JoinThread(Board& b, std::unique_lock<std::mutex>& life) {
  if (!b.thread.joinable()) return;
  std::thread t = std::move(b.thread);
  const Life was = b.life;
  b.life = Life::kClosing;
  life.unlock();
  t.join();
  life.lock();
  b.life = was;
  gLifeCv.notify_all();
}

int32_t CloseBoardLocked(int32_t board, std::unique_lock<std::mutex>& life) {
  Board& b = gBoards[static_cast<size_t>(board)];
  if (OwnBoard() == board) {
    // From the board's own callback: no waiting for ourselves.
    if (b.life != Life::kOpen) return S617_OK;
    BeginClose(b);
    FinishClose(b);
    b.life = Life::kClosed;
    gLifeCv.notify_all();
    return S617_ERR_IN_CALLBACK;
  }
  while (b.life == Life::kClosing) gLifeCv.wait(life);
  const bool wasOpen = b.life == Life::kOpen;
  if (wasOpen) BeginClose(b);
  JoinThread(b, life);  // also a thread whose board closed from its callback
  if (wasOpen) {
    FinishClose(b);
    b.life = Life::kClosed;
    gLifeCv.notify_all();
  }
  return S617_OK;
}

void ResetBoard(Board& b, S617_CALLBACK cb, uintptr_t ctx) {
  std::lock_guard lk(b.m);
  b.callback = cb;
  b.context = ctx;
  b.mode = kDefaultMode;
  b.head = b.count = 0;
  if (!b.poolReady) {
    for (Slot& s : b.pool) {
      s = Slot{};
      s.jpeg.resize(65536);
      s.bmp.resize(kBmpMaxBytes);
    }
    b.poolReady = true;
  }
  for (Slot& s : b.pool)
    if (s.state != SlotState::kHeld) s.state = SlotState::kFree;
  b.bqfull = b.incomplete = b.zerror = b.cqempty = 0;
  b.accepted = 0;
  b.last = {};
  b.stepBudget = b.stepDone = 0;
  b.stepActive = false;
  b.inCallback = false;
  b.frameNo = {};
  b.frozen = {};
  b.callbacks.store(0);
  b.callbacksAfterClose.store(0);
  b.closeReturned.store(false);
  b.stop.store(false);
  b.accepting = true;
}

// Stops every board and frees every frame; used by S617_CloseSystem and at unload.
void CloseAll() {
  std::unique_lock life(gLife);
  for (int32_t i = 0; i < S617_MAX_BOARDS; ++i) CloseBoardLocked(i, life);
  for (Board& b : gBoards) {
    std::lock_guard lk(b.m);
    for (Slot& s : b.pool) s = Slot{};
    b.poolReady = false;
  }
  gInit = false;
}

// At unload or exit: stop the boards, so no thread outlives the library.
struct Shutdown {
  ~Shutdown() {
    CloseAll();
    for (Board& b : gBoards)
      if (b.thread.joinable()) b.thread.detach();  // only the calling board thread itself
  }
} gShutdown;

}  // namespace
}  // namespace s617sim

using namespace s617sim;

// ---- Entry points ----------------------------------------------------------------

extern "C" {

int32_t S617_InitSystem(PCI* pci) {
  if (!pci) return S617_ERR_PARAM;
  std::lock_guard life(gLife);
  gSettings.Load(SettingsPath());
  const Settings s = gSettings.All();
  if (s.initResult != 0) return s.initResult;
  gBoardCount = s.boards;
  pci->boards = s.boards;
  for (int i = 0; i < 4; ++i) pci->PCIslot[i] = i < s.boards ? static_cast<uint32_t>(i + 1) : 0;
  gInit = true;
  return S617_OK;
}

int32_t S617_CloseSystem(void) {
  CloseAll();
  return S617_OK;
}

int32_t S617_OpenBoard(int32_t board, S617_CALLBACK callback, uintptr_t context) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (OwnBoard() == board) return S617_ERR_IN_CALLBACK;
  if (!callback) return S617_ERR_PARAM;
  std::unique_lock life(gLife);
  Board& b = gBoards[static_cast<size_t>(board)];
  for (;;) {
    if (!gInit) return S617_ERR_NOT_INIT;
    if (board >= gBoardCount) return S617_ERR_BOARD;
    if (b.life == Life::kClosing) {
      gLifeCv.wait(life);
      continue;
    }
    if (b.life == Life::kOpen) return S617_ERR_ALREADY_OPEN;
    if (b.thread.joinable()) {  // closed from its own callback: finish that first
      JoinThread(b, life);
      continue;
    }
    break;
  }
  gSettings.CheckForChange();
  const int32_t injected = gSettings.Board(board).openResult;
  if (injected != 0) return injected;
  ResetBoard(b, callback, context);
  b.life = Life::kOpen;
  b.thread = std::thread(RunBoard, static_cast<int>(board));
  return S617_OK;
}

int32_t S617_CloseBoard(int32_t board) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  std::unique_lock life(gLife);
  return CloseBoardLocked(board, life);
}

int32_t S617_SetMode(int32_t board, const MODE* mode) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (!mode) return S617_ERR_PARAM;
  std::lock_guard life(gLife);
  Board& b = gBoards[static_cast<size_t>(board)];
  if (b.life != Life::kOpen) return S617_ERR_NOT_OPEN;
  gSettings.CheckForChange();
  const int32_t injected = gSettings.Board(board).setModeResult;
  if (injected != 0) return injected;
  if (mode->jpgsize > 1 || mode->bmpsize > 1 || mode->bmpcolor != S617_BMPCOLOR_24 ||
      mode->bmpflip > 1 || mode->captionpos > 3)
    return S617_ERR_PARAM;
  std::lock_guard lk(b.m);
  b.mode = *mode;
  return S617_OK;
}

int32_t S617_CmdQueueFull(int32_t board) {
  if (!ValidIndex(board)) return 1;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  return (!b.accepting || b.count >= b.queue.size()) ? 1 : 0;
}

int32_t S617_QueueCmd(int32_t board, const COMMAND* cmd) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (!cmd) return S617_ERR_PARAM;
  Board& b = gBoards[static_cast<size_t>(board)];
  QueuedCmd qc;
  qc.cmd = *cmd;
  qc.cmd.pCaption = nullptr;
  if (cmd->pCaption) {
    const size_t n = strnlen(cmd->pCaption, S617_CAPTION_MAX);
    std::memcpy(qc.caption.data(), cmd->pCaption, n);
    qc.caption[n] = '\0';
  }
  std::lock_guard lk(b.m);
  if (!b.accepting) return S617_ERR_NOT_OPEN;
  if (b.count >= b.queue.size()) return S617_ERR_QUEUE_FULL;
  b.queue[(b.head + b.count) % b.queue.size()] = qc;
  ++b.count;
  b.log[b.accepted % kCommandLog] = qc;
  ++b.accepted;
  b.cv.notify_all();
  return S617_OK;
}

int32_t S617_GetBuffer(int32_t board, BUFFER* buf) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (!buf) return S617_ERR_PARAM;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  Slot* slot = nullptr;
  for (Slot& s : b.pool)
    if (s.state == SlotState::kReady) slot = &s;
  if (!slot) return S617_ERR_NO_FRAME;
  if (slot->getBufferResult != 0) {
    slot->state = SlotState::kFree;
    return slot->getBufferResult;
  }
  *buf = BUFFER{};
  buf->pBmp = slot->hasBmp ? slot->bmp.data() : nullptr;
  buf->lpbmi = slot->hasBmp ? slot->bmi.data() : nullptr;
  buf->pJpeg = slot->hasJpeg ? slot->jpeg.data() : nullptr;
  buf->jpegsize = static_cast<uint32_t>(slot->jpegSize);
  buf->xpchan = slot->xpchan;
  buf->vxp = slot->vxp;
  buf->timestamp = slot->timestamp;
  buf->valid = slot->valid;
  buf->videopresent = slot->videopresent;
  buf->dioin = 0;
  buf->cqempty = b.cqempty;
  buf->bqfull = b.bqfull;
  buf->incomplete = b.incomplete;
  buf->zerror = b.zerror;
  buf->compfactor = slot->compfactor;
  buf->bright = slot->bright;
  buf->contrast = slot->contrast;
  buf->sat = slot->sat;
  buf->hue = slot->hue;
  // The record names its frame for S617_ReleaseBuffer.
  slot->serial = ++b.handedOut;
  if (slot->serial == 0) slot->serial = ++b.handedOut;
  buf->reserved[0] = static_cast<int32_t>(slot - b.pool.data()) + 1;
  buf->reserved[1] = static_cast<int32_t>(slot->serial);
  slot->state = SlotState::kHeld;
  return S617_OK;
}

#if !defined(S617_OMIT_RELEASEBUFFER)
int32_t S617_ReleaseBuffer(int32_t board, BUFFER* buf) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (!buf) return S617_ERR_PARAM;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  const int32_t index = buf->reserved[0] - 1;
  if (index < 0 || index >= S617_FRAME_POOL) return S617_ERR_NOT_HELD;
  Slot& s = b.pool[static_cast<size_t>(index)];
  if (s.state != SlotState::kHeld || s.serial != static_cast<uint32_t>(buf->reserved[1]))
    return S617_ERR_NOT_HELD;
  s.state = SlotState::kFree;
  s.serial = 0;
  return S617_OK;
}
#endif

// ---- Test controls -----------------------------------------------------------------

int32_t S617Sim_Step(int32_t board, int32_t n) {
  if (!ValidIndex(board)) return -S617_ERR_BOARD;
  if (OwnBoard() == board) return -S617_ERR_IN_CALLBACK;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard steps(b.stepMutex);
  gSettings.CheckForChange();
  const bool step = gSettings.Board(board).step;
  std::unique_lock lk(b.m);
  if (!b.accepting) return -S617_ERR_NOT_OPEN;
  if (!step) return -S617_ERR_NO_STEP;
  if (n <= 0) return 0;
  b.stepBudget = n;
  b.stepDone = 0;
  b.stepActive = true;
  ++b.stepsBegun;
  b.cv.notify_all();
  b.cv.wait(lk, [&] { return (!b.stepActive || b.stop.load()) && !b.inCallback; });
  if (b.stepActive) EndStep(b);
  return b.stepDone;
}

int32_t S617Sim_ReloadSettings(void) {
  gSettings.Reload();
  return S617_OK;
}

uint32_t S617Sim_CallbackCount(int32_t board) {
  return ValidIndex(board) ? gBoards[static_cast<size_t>(board)].callbacks.load() : 0;
}

uint32_t S617Sim_CallbacksAfterClose(int32_t board) {
  return ValidIndex(board) ? gBoards[static_cast<size_t>(board)].callbacksAfterClose.load() : 0;
}

int32_t S617Sim_QueuedCommands(int32_t board) {
  if (!ValidIndex(board)) return 0;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  return static_cast<int32_t>(b.count);
}

int32_t S617Sim_HeldBuffers(int32_t board) {
  if (!ValidIndex(board)) return 0;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  return static_cast<int32_t>(std::count_if(b.pool.begin(), b.pool.end(), [](const Slot& s) {
    return s.state == SlotState::kHeld;
  }));
}

uint32_t S617Sim_CommandsAccepted(int32_t board) {
  if (!ValidIndex(board)) return 0;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  return b.accepted;
}

int32_t S617Sim_GetCommand(int32_t board, uint32_t index, COMMAND* out, char* caption,
                           size_t captionSize) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  if (index >= b.accepted || b.accepted - index > kCommandLog) return S617_ERR_PARAM;
  const QueuedCmd& qc = b.log[index % kCommandLog];
  if (out) *out = qc.cmd;
  if (caption && captionSize > 0) {
    const size_t n = std::min(captionSize - 1, strnlen(qc.caption.data(), qc.caption.size()));
    std::memcpy(caption, qc.caption.data(), n);
    caption[n] = '\0';
  }
  return S617_OK;
}

int32_t S617Sim_LastFrame(int32_t board, int32_t input, uint64_t* jpegHash, uint32_t* jpegSize) {
  if (!ValidIndex(board)) return S617_ERR_BOARD;
  if (input < 1 || input > S617_INPUTS) return S617_ERR_PARAM;
  Board& b = gBoards[static_cast<size_t>(board)];
  std::lock_guard lk(b.m);
  const LastFrame& f = b.last[static_cast<size_t>(input - 1)];
  if (!f.have) return S617_ERR_NO_FRAME;
  if (jpegHash) *jpegHash = f.hash;
  if (jpegSize) *jpegSize = f.size;
  return S617_OK;
}

}  // extern "C"
