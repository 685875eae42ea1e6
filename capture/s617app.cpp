#include "capture/s617app.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "capture/hc_video.h"
#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

std::array<BoardStruct, S617_MAX_BOARDS> bs;
PCI pci{};
int32_t CompFactor = 208;
const std::array<int32_t, 9> CompFactor2Value = {128, 144, 160, 176, 192, 208, 224, 240, 256};
std::atomic<int32_t> skipPossibleBadFrames{0};
std::atomic<int32_t> ecode{0};
std::array<int32_t, S617_MAX_BOARDS> iMaxNoImageTime = {60000, 60000, 60000, 60000};

std::mutex mVideoRdy;
plat::Event eVideoRdy{true, false};
int32_t iVideoChRdy = 0;

const std::array<const char*, 4> CaptionLoc = {"Upper Left Corner", "Upper Right Corner",
                                               "Lower Left Corner", "Lower Right Corner"};

namespace {

constexpr const char* kDllName = "libs617.so";
constexpr const char* kPrimingCaption = "^d^n^t2";
constexpr const char* kCaption = "^d^n^t2^n";
constexpr uint32_t kDioMask = 0xFFFF0000u;
constexpr int32_t kLossDelay = 150;
constexpr int32_t kSkipAfterLoss = 4;
// Present frames, more than absent ones, before a camera's frames are copied.
constexpr int32_t kPresentFrames = 4;

std::atomic<uint64_t> handOffs{0};

// The bound entry points of the driver library.
struct DriverTable {
  S617_InitSystem_fn InitSystem = nullptr;
  S617_CloseSystem_fn CloseSystem = nullptr;
  S617_OpenBoard_fn OpenBoard = nullptr;
  S617_CloseBoard_fn CloseBoard = nullptr;
  S617_SetMode_fn SetMode = nullptr;
  S617_CmdQueueFull_fn CmdQueueFull = nullptr;
  S617_QueueCmd_fn QueueCmd = nullptr;
  S617_GetBuffer_fn GetBuffer = nullptr;
  S617_ReleaseBuffer_fn ReleaseBuffer = nullptr;
};

struct State {
  std::mutex pathLock;
  std::string libraryPath;  // empty: the default
  plat::DynLibHandle hS617 = nullptr;
  DriverTable fn;
  void* hInstance = nullptr;
  HWND hWndMain = nullptr;
  // Serialises the building and queueing of a board's next command between
  // StartVideo and the board's callback (the board reuses one COMMAND).
  std::array<std::mutex, S617_MAX_BOARDS> cmdLock;
  std::atomic<CameraRepaintHook> repaint{nullptr};
};

State& S() {
  static State state;
  return state;
}

template <typename Fn>
bool Bind(plat::DynLibHandle lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(plat::DynLibSymbol(lib, name));
  return out != nullptr;
}

// Looks up the nine entry points by name; false when one is missing.
bool GetFuncPtrs(plat::DynLibHandle lib, DriverTable& t) {
  bool ok = true;
  ok &= Bind(lib, "S617_InitSystem", t.InitSystem);
  ok &= Bind(lib, "S617_CloseSystem", t.CloseSystem);
  ok &= Bind(lib, "S617_OpenBoard", t.OpenBoard);
  ok &= Bind(lib, "S617_CloseBoard", t.CloseBoard);
  ok &= Bind(lib, "S617_SetMode", t.SetMode);
  ok &= Bind(lib, "S617_CmdQueueFull", t.CmdQueueFull);
  ok &= Bind(lib, "S617_QueueCmd", t.QueueCmd);
  ok &= Bind(lib, "S617_GetBuffer", t.GetBuffer);
  ok &= Bind(lib, "S617_ReleaseBuffer", t.ReleaseBuffer);
  return ok;
}

int ReadInt(const char* section, const char* key, int def) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

// Boards in use: the count the driver reported, cut to the boards that have
// port-table entries.
int BoardCount() { return std::clamp<int32_t>(pci.boards, 0, kUsedBoards); }

bool ValidPortIndex(int i) { return i >= 0 && i < kMaxPorts; }

// The input 1..16 of the port at the board's sequence index.
int32_t InputAt(const BoardStruct& b) { return b.CapSequenceIndex - b.FirstCameraPort + 1; }

// Fills the board's command for the port at its sequence index and queues it,
// then advances the round robin. Called with the board's command lock held.
void QueueNextCapture(int board, const char* caption, int32_t dioout) {
  BoardStruct& b = bs[board];
  const DriverTable& fn = S().fn;
  b.cmd.pCaption = caption;
  b.cmd.offset = 0;
  b.cmd.xpchan = InputAt(b);
  b.cmd.compfactor = CompFactor;
  SetImageParam(b);
  b.cmd.vxp = b.VideoOut;
  b.cmd.dioout = dioout;
  fn.QueueCmd(board, &b.cmd);
  FindNextEnabledCameraIndex(b);
}

// Takes one from the shared skip count when it is above 0; true when taken.
bool TakeSkip() {
  int32_t s = skipPossibleBadFrames.load();
  while (s > 0 && !skipPossibleBadFrames.compare_exchange_weak(s, s - 1)) {
  }
  return s > 0;
}

}  // namespace

void SetS617LibraryPath(const std::string& hostPath) {
  std::lock_guard<std::mutex> lock(S().pathLock);
  S().libraryPath = hostPath;
}

std::string S617LibraryPath() {
  {
    std::lock_guard<std::mutex> lock(S().pathLock);
    if (!S().libraryPath.empty()) return S().libraryPath;
  }
  const std::string dir = plat::ProgramDirectory();
  if (dir.empty()) return std::string();
  return dir == "/" ? dir + kDllName : dir + "/" + kDllName;
}

int S617_DLLOpen() {
  State& st = S();
  if (st.hS617) return S617_DLL_READY;
  plat::DynLibHandle lib = plat::DynLibOpen(S617LibraryPath());
  if (!lib) return S617_DLL_NOT_LOADED;
  DriverTable t;
  if (!GetFuncPtrs(lib, t)) {
    plat::DynLibClose(lib);
    return S617_DLL_ENTRY_MISSING;
  }
  st.fn = t;
  st.hS617 = lib;
  return S617_DLL_READY;
}

void S617_DLLClose() {
  State& st = S();
  if (!st.hS617) return;
  st.fn = DriverTable{};
  plat::DynLibClose(st.hS617);
  st.hS617 = nullptr;
}

bool S617_DLLBound() { return S().hS617 != nullptr; }

bool IsCameraPortOn(int port) {
  if (port < 1 || port > kMaxPorts) return false;
  return VideoPort[port - 1].Enabled;
}

int PortToCamera(int portIndex) {
  if (!ValidPortIndex(portIndex)) return 0;
  return VideoPort[portIndex].Camera;
}

int ActivePorts(int board) {
  if (board < 0 || board >= kUsedBoards) return 0;
  int n = 0;
  for (int i = board * kPortsPerBoard; i < (board + 1) * kPortsPerBoard; ++i)
    n += VideoPort[i].Enabled ? 1 : 0;
  return n;
}

bool BoardCamerasEnabled(const BoardStruct& board) {
  const int first = std::max(board.FirstCameraPort, 0);
  const int last = std::min(board.LastCameraPort, kMaxPorts - 1);
  for (int i = first; i <= last; ++i)
    if (VideoPort[i].Enabled) return true;
  return false;
}

void FindNextEnabledCameraIndex(BoardStruct& board) {
  if (board.FirstCameraPort < 0 || board.LastCameraPort >= kMaxPorts ||
      board.FirstCameraPort > board.LastCameraPort)
    return;
  // A board starts at index 15 whatever its range, so that the first advance
  // lands on its first port; from outside the range the advance is the one
  // from the last port, and the lap then ends where it began.
  if (board.CapSequenceIndex < board.FirstCameraPort ||
      board.CapSequenceIndex > board.LastCameraPort)
    board.CapSequenceIndex = board.LastCameraPort;
  const int32_t start = board.CapSequenceIndex;
  int32_t i = start;
  for (;;) {
    i = i >= board.LastCameraPort ? board.FirstCameraPort : i + 1;
    _video_port_def_& p = VideoPort[i];
    if (p.Delay > 0) --p.Delay;
    if (i == start || (p.Enabled && p.Delay == 0)) break;
  }
  board.CapSequenceIndex = i;
}

void SetImageParam(BoardStruct& board) {
  if (UseGlobalSettings) {
    board.cmd.bright = GlobalBrightness;
    board.cmd.contrast = GlobalContrast;
    board.cmd.sat = GlobalSat;
    board.cmd.hue = GlobalHue & 0xFF;
    return;
  }
  const int port = board.CapSequenceIndex;
  const int c = ValidPortIndex(port) ? VideoPort[port].Camera : 0;
  const CameraDef& cam = Camera[c];
  board.cmd.bright = static_cast<int32_t>(cam.Brightness.load());
  board.cmd.contrast = static_cast<int32_t>(cam.Contrast.load());
  board.cmd.sat = static_cast<int32_t>(cam.Sat.load());
  board.cmd.hue = static_cast<int32_t>(cam.Hue.load() & 0xFF);
}

int GetCaptionLocation() {
  const std::string pos =
      plat::Truncate(GetPrivateProfileString("OvinVideo", "Caption Position", "", kIni), 79);
  for (size_t i = 0; i < CaptionLoc.size(); ++i)
    if (pos == CaptionLoc[i]) return static_cast<int>(i);
  return 2;
}

bool bInitFG(void* hInstance, HWND hWnd) {
  State& st = S();
  st.hInstance = hInstance;
  st.hWndMain = hWnd;

  // The hand-off and the camera locks live for the process; a new start
  // begins with an empty hand-off.
  {
    std::lock_guard<std::mutex> lock(mVideoRdy);
    iVideoChRdy = 0;
  }
  eVideoRdy.Reset();

  ReadCameraInfo();
  BuildCameraBuffers();

  const int dll = S617_DLLOpen();
  if (dll != S617_DLL_READY) {
    LogAppError(plat::Format("Unable to load s617.dll; error %d", dll), 3);
    return false;
  }
  pci = PCI{};
  const int32_t init = st.fn.InitSystem(&pci);
  if (init != 0) {
    LogAppError(plat::Format("S617 Initialization error %d", init), 3);
    pci.boards = 0;
    return false;
  }

  // Index |value| - 1 into the table, held to its ends; 64-bit so that the
  // most negative value has a size too.
  const int64_t factor = ReadInt("OvinVideo", "Compression Factor", -6);
  const int64_t index = std::clamp<int64_t>(std::llabs(factor) - 1, 0, 8);
  CompFactor = CompFactor2Value[static_cast<size_t>(index)];

  if (ReadInt("Global", "Port Banking", 1) < 2 && pci.boards > 2) {
    pci.boards = 2;
  } else if (pci.boards > kUsedBoards) {
    // The port table holds the ports of two boards; further boards stay shut.
    LogAppError(plat::Format("S617 reports %d video boards; only boards 0 and 1 are used",
                             pci.boards),
                3);
    pci.boards = kUsedBoards;
  }
  if (pci.boards < 0) pci.boards = 0;

  const int captionPos = GetCaptionLocation();
  iMaxNoImageTime.fill(60000);
  for (int b = 0; b < BoardCount(); ++b) {
    BoardStruct& board = bs[b];
    board.VideoOut = 0;
    board.FrameCounter = 0;
    board.Timeouts = 0;
    board.incomplete_total = 0;
    board.zerror_total = 0;
    board.bqfull = 0;
    board.videopresent = 0;
    board.buf = BUFFER{};
    board.cmd = COMMAND{};
    board.cmd.compfactor = CompFactor;
    board.FirstCameraPort = kPortsPerBoard * b;
    board.LastCameraPort = kPortsPerBoard * b + kPortsPerBoard - 1;
    board.CapSequenceIndex = 15;
    if (BoardCamerasEnabled(board)) FindNextEnabledCameraIndex(board);

    MODE& m = board.mode;
    m.format = 0;
    m.bmpflip = 1;
    m.bmpcolor = S617_BMPCOLOR_24;
    m.bmpsize = LargeBitmap ? S617_BMP_256 : S617_BMP_128;
    m.jpgsize = JpegRes ? S617_JPG_640 : S617_JPG_320;
    m.captionformat = 1;
    m.captionpos = static_cast<uint32_t>(captionPos);
    m.fontsize = 0;
    m.diomask = kDioMask;
    m.dioinit = 0;
    m.boardver = 1;

    const float n = static_cast<float>(ActivePorts(b));
    iMaxNoImageTime[b] = static_cast<int32_t>(60000.0f - n * (1.0f / 30.0f) * 1000.0f);
  }
  return true;
}

void StartVideo() {
  State& st = S();
  if (!st.hS617) return;
  const bool captions = ReadInt("OvinVideo", "Enable Captions", 0) != 0;
  for (int b = 0; b < BoardCount(); ++b) {
    BoardStruct& board = bs[b];
    if (!BoardCamerasEnabled(board)) continue;
    std::lock_guard<std::mutex> lock(st.cmdLock[b]);
    const int32_t open = st.fn.OpenBoard(b, &Capture, static_cast<uintptr_t>(b));
    if (open != 0)
      LogAppError(plat::Format("Open failed for video board %d; error %d", b, open), 3);
    const int32_t mode = st.fn.SetMode(b, &board.mode);
    if (mode != 0)
      LogAppError(plat::Format("SetMode failed for board %d; error %d", b, mode), 3);
    board.cmd.jpegon = 1;
    board.cmd.bmpon = 1;
    board.cmd.captionmode = captions ? S617_CAPTION_ON : 0;
    for (int i = 0; i < 2; ++i) QueueNextCapture(b, kPrimingCaption, 0);
    board.timer = plat::GetTickCount();
  }
}

bool bCloseFG() {
  State& st = S();
  if (st.hS617) {
    // Every board below the count, opened or not: closing one that is not
    // open is harmless, and once it returns no callback of it runs.
    for (int b = 0; b < BoardCount(); ++b) st.fn.CloseBoard(b);
    st.fn.CloseSystem();
    S617_DLLClose();
  }
  pci.boards = 0;
  DeleteCameraBuffers();
  // The camera locks, mVideoRdy and eVideoRdy live on with the process.
  return true;
}

void SelectVideoOut(int portIndex) {
  if (!ValidPortIndex(portIndex)) return;
  bs[portIndex / kPortsPerBoard].VideoOut = portIndex % kPortsPerBoard + 1;
}

void SaveImageToBuffer(int board) {
  if (board < 0 || board >= kUsedBoards) return;
  const BUFFER& buf = bs[board].buf;
  const int port = board * kPortsPerBoard + buf.xpchan - 1;
  if (buf.xpchan < 1 || buf.xpchan > kPortsPerBoard || !VideoPort[port].Enabled) return;
  CameraDef& cam = Camera[VideoPort[port].Camera];

  if (buf.videopresent)
    ++cam.VideoPresentCnt;
  else if (cam.VideoPresentCnt > 0)
    --cam.VideoPresentCnt;

  if (cam.VideoPresentCnt == 0) {
    std::lock_guard<std::mutex> lock(cam.csImgBuf);
    cam.S617.Flags &= IMGF_KEEP_MASK;
  }
  if (cam.VideoPresentCnt < kPresentFrames) return;
  cam.VideoPresentCnt = kPresentFrames;

  std::lock_guard<std::mutex> lock(cam.csImgBuf);
  imgBuf& dst = cam.S617;
  if (dst.pJpegMem && buf.pJpeg && buf.jpegsize <= cam.dwJpgSize) {
    std::memcpy(dst.pJpegMem, buf.pJpeg, buf.jpegsize);
    dst.jpegsize = buf.jpegsize;
    dst.Flags |= IMGF_KEPT_JPEG;
  }
  if (dst.pImgMem && buf.pBmp && buf.lpbmi) {
    // The header comes from the driver: only a 24-bit bottom-up bitmap whose
    // bits fit the camera's buffer is taken.
    const s617::BitmapInfo h = s617::ReadBitmapInfo(buf.lpbmi);
    const int64_t size = static_cast<int64_t>(h.biWidth) * h.biHeight * 3;
    if (h.biBitCount == 24 && h.biWidth > 0 && h.biHeight > 0 && size <= cam.dwImgSize) {
      dst.bmpsize = static_cast<uint32_t>(size);
      std::memcpy(dst.pImgMem, buf.pBmp, static_cast<size_t>(size));
      std::memcpy(dst.bmi.data(), buf.lpbmi, kBitmapInfoSize);
      dst.Flags |= IMGF_BITMAP;
    }
  }
}

void Capture(uint32_t msg, uintptr_t ctx) {
  if (ctx >= static_cast<uintptr_t>(kUsedBoards)) return;
  const int board = static_cast<int>(ctx);
  BoardStruct& b = bs[board];
  State& st = S();
  const DriverTable& fn = st.fn;

  if (msg == kCaptureTimeoutMsg) {
    ++b.Timeouts;
  } else {
    const int32_t got = fn.GetBuffer(board, &b.buf);
    ecode = got;
    if (got == 0) {
      const BUFFER& buf = b.buf;
      // A frame that comes with a new driver error is never kept.
      bool clean = buf.incomplete == b.incomplete_total && buf.zerror == b.zerror_total &&
                   buf.bqfull == b.bqfull;
      b.incomplete_total = buf.incomplete;
      b.zerror_total = buf.zerror;
      b.bqfull = buf.bqfull;

      // In range: an input of the board whose port carries an enabled
      // camera. Any other frame is dropped, never taken for another camera.
      const bool inputOk = buf.xpchan >= 1 && buf.xpchan <= kPortsPerBoard;
      const int port = board * kPortsPerBoard + buf.xpchan - 1;
      const bool inRange = inputOk && VideoPort[port].Enabled;
      const int c = inRange ? VideoPort[port].Camera : 0;

      if (buf.valid && inRange && clean && skipPossibleBadFrames.load() == 0) {
        CameraDef& cam = Camera[c];
        if (b.cmd.jpegon || b.cmd.bmpon) {
          ++b.FrameCounter;
          if (++cam.CaptureNumber >= cam.CaptureRate) {
            cam.CaptureNumber = 0;
            SaveImageToBuffer(board);
            // A frame with video that the present count does not let through
            // yet (the first frames after the start or after a loss) holds no
            // picture, though nothing is wrong with the camera: it is not
            // handed off, so no request takes it for a failed picture and the
            // camera is not reported as a video problem while it warms up. A
            // frame without video is handed off and fails the requests.
            if (!buf.videopresent || cam.VideoPresentCnt >= kPresentFrames) {
              {
                std::lock_guard<std::mutex> lock(mVideoRdy);
                iVideoChRdy = c + 1;
                handOffs.fetch_add(1);
              }
              eVideoRdy.Pulse();
            }
          }
        }
        const uint16_t bit = static_cast<uint16_t>(1u << (buf.xpchan - 1));
        if (buf.videopresent)
          b.videopresent |= bit;
        else
          b.videopresent &= static_cast<uint16_t>(~bit);
      }

      if (!TakeSkip() && inRange) {
        CameraDef& cam = Camera[c];
        if (!buf.videopresent) {
          cam.VideoPresent = false;
          if (CameraRepaintHook hook = st.repaint.load()) hook(c);
          skipPossibleBadFrames = kSkipAfterLoss;
          VideoPort[port].Delay = kLossDelay;
        } else {
          cam.VideoPresent = true;
        }
      }
      fn.ReleaseBuffer(board, &b.buf);
    }
  }

  std::lock_guard<std::mutex> lock(st.cmdLock[board]);
  if (fn.CmdQueueFull(board) == 0)
    QueueNextCapture(board, kCaption,
                     static_cast<int32_t>(b.FrameCounter.load() & ~kDioMask));
}

int WaitVideoRdy(uint32_t timeoutMs) {
  if (!eVideoRdy.Wait(timeoutMs)) return 0;
  return GetVideoChRdy();
}

uint64_t VideoHandOffs() { return handOffs.load(); }

int TakeVideoChRdy(uint64_t& taken) {
  std::lock_guard<std::mutex> lock(mVideoRdy);
  const uint64_t newest = handOffs.load();
  if (newest == taken) return 0;
  taken = newest;
  return iVideoChRdy;
}

int GetVideoChRdy() {
  std::lock_guard<std::mutex> lock(mVideoRdy);
  return iVideoChRdy;
}

void SetCameraRepaintHook(CameraRepaintHook hook) { S().repaint = hook; }

void RepaintCamera(int c) {
  if (CameraRepaintHook hook = S().repaint.load()) hook(c);
}
