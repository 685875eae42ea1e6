// A minimal driver library for the engine's own tests and benchmarks: the nine
// entry points, with no thread and no picture encoding. Every frame it hands
// out is one prepared picture (a fixed JPEG-sized block and a 24-bit bitmap
// with its header) showing the input of the oldest queued command. The
// callback is never called by the library: the test or benchmark calls the
// engine's callback itself.
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#define S617_BUILDING_LIBRARY 1
#include "drivers/s617/s617.h"

namespace {

struct Board {
  bool open = false;
  std::array<int32_t, S617_CMD_QUEUE> queue{};  // xpchan of queued commands
  int head = 0;
  int count = 0;
  uint32_t queued = 0;
};

struct Fake {
  std::mutex lock;
  int32_t boards = 2;
  std::array<Board, S617_MAX_BOARDS> board;
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> bmp;
  std::array<uint8_t, S617_BITMAPINFO_SIZE> bmi{};
  int32_t bmpWidth = 128;
  int32_t bmpHeight = 96;
  int32_t videoPresent = 1;
  int32_t queueFull = 0;
};

Fake& F() {
  static Fake f;
  return f;
}

void Prepare(Fake& f, uint32_t jpegSize, int32_t width, int32_t height) {
  f.jpeg.assign(jpegSize, 0);
  for (uint32_t i = 0; i < jpegSize; ++i) f.jpeg[i] = static_cast<uint8_t>(i * 31 + 7);
  if (jpegSize >= 2) {
    f.jpeg[0] = 0xFF;
    f.jpeg[1] = 0xD8;
  }
  f.bmpWidth = width;
  f.bmpHeight = height;
  f.bmp.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  for (size_t i = 0; i < f.bmp.size(); ++i) f.bmp[i] = static_cast<uint8_t>(i % 251);
  s617::BitmapInfo h;
  h.biWidth = width;
  h.biHeight = height;
  h.biSizeImage = static_cast<uint32_t>(f.bmp.size());
  s617::WriteBitmapInfo(h, f.bmi.data());
}

bool BoardOk(int32_t b) { return b >= 0 && b < F().boards && b < S617_MAX_BOARDS; }

}  // namespace

extern "C" {

// Test control: the prepared frame (JPEG length, bitmap width and height) and
// whether it has video.
S617_EXPORT void FakeS617_SetFrame(uint32_t jpegSize, int32_t width, int32_t height,
                                   int32_t videoPresent) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.lock);
  Prepare(f, jpegSize, width, height);
  f.videoPresent = videoPresent;
}

// Test control: boards reported by S617_InitSystem.
S617_EXPORT void FakeS617_SetBoards(int32_t boards) { F().boards = boards; }

// Test control: S617_CmdQueueFull reports a full queue while set.
S617_EXPORT void FakeS617_SetQueueFull(int32_t full) { F().queueFull = full; }

// Commands queued on a board since it was opened.
S617_EXPORT uint32_t FakeS617_Queued(int32_t board) {
  return BoardOk(board) ? F().board[board].queued : 0;
}

S617_EXPORT int32_t S617_InitSystem(PCI* pci) {
  if (!pci) return S617_ERR_PARAM;
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.lock);
  if (f.jpeg.empty()) Prepare(f, 20000, 128, 96);
  *pci = PCI{};
  pci->boards = f.boards;
  return S617_OK;
}

S617_EXPORT int32_t S617_CloseSystem(void) {
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.lock);
  for (Board& b : f.board) b = Board{};
  return S617_OK;
}

S617_EXPORT int32_t S617_OpenBoard(int32_t board, S617_CALLBACK, uintptr_t) {
  if (!BoardOk(board)) return S617_ERR_BOARD;
  std::lock_guard<std::mutex> lock(F().lock);
  F().board[board] = Board{};
  F().board[board].open = true;
  return S617_OK;
}

S617_EXPORT int32_t S617_CloseBoard(int32_t board) {
  if (!BoardOk(board)) return S617_OK;
  std::lock_guard<std::mutex> lock(F().lock);
  F().board[board].open = false;
  return S617_OK;
}

S617_EXPORT int32_t S617_SetMode(int32_t board, const MODE* mode) {
  if (!BoardOk(board)) return S617_ERR_BOARD;
  return mode ? S617_OK : S617_ERR_PARAM;
}

S617_EXPORT int32_t S617_CmdQueueFull(int32_t board) {
  if (!BoardOk(board)) return 1;
  // The oldest command is taken by the next frame, so the queue only fills
  // when a test says so.
  return F().queueFull;
}

S617_EXPORT int32_t S617_QueueCmd(int32_t board, const COMMAND* cmd) {
  if (!BoardOk(board) || !cmd) return S617_ERR_PARAM;
  std::lock_guard<std::mutex> lock(F().lock);
  Board& b = F().board[board];
  if (b.count == S617_CMD_QUEUE) {  // the oldest gives way
    b.head = (b.head + 1) % S617_CMD_QUEUE;
    --b.count;
  }
  b.queue[(b.head + b.count) % S617_CMD_QUEUE] = cmd->xpchan;
  ++b.count;
  ++b.queued;
  return S617_OK;
}

S617_EXPORT int32_t S617_GetBuffer(int32_t board, BUFFER* buf) {
  if (!BoardOk(board) || !buf) return S617_ERR_PARAM;
  Fake& f = F();
  std::lock_guard<std::mutex> lock(f.lock);
  Board& b = f.board[board];
  int32_t xpchan = 1;
  if (b.count > 0) {
    xpchan = b.queue[b.head];
    b.head = (b.head + 1) % S617_CMD_QUEUE;
    --b.count;
  }
  *buf = BUFFER{};
  buf->pBmp = f.bmp.data();
  buf->pJpeg = f.jpeg.data();
  buf->jpegsize = static_cast<uint32_t>(f.jpeg.size());
  buf->lpbmi = f.bmi.data();
  buf->xpchan = xpchan;
  buf->valid = 1;
  buf->videopresent = f.videoPresent;
  return S617_OK;
}

S617_EXPORT int32_t S617_ReleaseBuffer(int32_t board, BUFFER* buf) {
  if (!BoardOk(board) || !buf) return S617_ERR_PARAM;
  return S617_OK;
}

}  // extern "C"
