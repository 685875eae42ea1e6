// The frame-grabber driver: binding the driver library at run time, setting up
// the boards, the frame callback with its keep rule and the round robin over
// the ports of each board, and the hand-off of each kept frame to the
// image-control thread.
//
// Threads: `Capture` runs on the driver's thread of each opened board (one per
// board, so two can run at once). It takes the camera's capture lock while
// copying a kept frame and `mVideoRdy` while writing `iVideoChRdy`; the
// building and queueing of a board's next command is serialised with
// `StartVideo` by a lock of the board. The counters the status dialog reads
// and resets, the spot-monitor output and the shared skip count are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/types.h"
#include "drivers/s617/s617.h"
#include "platform/sync.h"

// Boards whose ports have entries in the port table.
constexpr int kUsedBoards = 2;
constexpr int kPortsPerBoard = 16;

// Results of S617_DLLOpen.
constexpr int S617_DLL_READY = 0;
constexpr int S617_DLL_NOT_LOADED = 9;
constexpr int S617_DLL_ENTRY_MISSING = 10;

// Callback message of a capture time-out.
constexpr uint32_t kCaptureTimeoutMsg = 20;

// The state of one board.
struct BoardStruct {
  MODE mode{};
  BUFFER buf{};
  COMMAND cmd{};                            // reused for every command of the board
  int32_t CapSequenceIndex = 15;            // port index of the capture queued next
  std::atomic<uint32_t> FrameCounter{0};    // frames accepted
  std::atomic<uint32_t> Timeouts{0};        // time-out messages
  std::atomic<uint32_t> timer{0};           // tick when the board was primed
  std::atomic<uint16_t> videopresent{0};    // one bit per input: last frame had video
  int32_t FirstCameraPort = 0;              // 16 x board
  int32_t LastCameraPort = 15;              // 16 x board + 15
  std::atomic<int32_t> VideoOut{0};         // spot-monitor output of every command
  std::atomic<uint32_t> incomplete_total{0};  // driver error totals of the last frame
  std::atomic<uint32_t> zerror_total{0};
  std::atomic<uint32_t> bqfull{0};
};

extern std::array<BoardStruct, S617_MAX_BOARDS> bs;
extern PCI pci;                    // boards: the board count in use
extern int32_t CompFactor;         // compression value of every command
extern const std::array<int32_t, 9> CompFactor2Value;
extern std::atomic<int32_t> skipPossibleBadFrames;
extern std::atomic<int32_t> ecode;  // result of the last S617_GetBuffer
extern std::array<int32_t, S617_MAX_BOARDS> iMaxNoImageTime;  // ms, per board

// The hand-off to the image-control thread: `iVideoChRdy` holds the camera
// number 1..32 of the newest kept frame and is read and written only under
// `mVideoRdy`; `eVideoRdy` (manual reset) is pulsed after each write, so a
// pulse that finds nobody waiting is lost and the newest frame wins.
extern std::mutex mVideoRdy;
extern plat::Event eVideoRdy;
extern int32_t iVideoChRdy;

// The caption corners, in code order 0..3.
extern const std::array<const char*, 4> CaptionLoc;

// The library the engine binds: by default "libs617.so" in the program's own
// folder. A test may name another file; an empty path restores the default.
void SetS617LibraryPath(const std::string& hostPath);
std::string S617LibraryPath();

// Loads the library and binds its nine entry points: 0 ready, 9 the library
// cannot be loaded, 10 an entry point is missing (the library is unloaded).
int S617_DLLOpen();
void S617_DLLClose();
bool S617_DLLBound();

// Engine start-up of the capture engine; false when it cannot run.
bool bInitFG(void* hInstance, HWND hWnd);
// Opens and primes every board that carries an enabled port.
void StartVideo();
// Closes the boards and the driver, unloads the library and frees the camera
// buffers. Harmless when the driver was never bound, and when called again.
bool bCloseFG();

// The frame callback; ctx is the board index.
void Capture(uint32_t msg, uintptr_t ctx);
// Copies the board's current frame into its camera's capture buffer.
void SaveImageToBuffer(int board);
// Puts port index 0..31 on its board's spot-monitor output.
void SelectVideoOut(int portIndex);

bool IsCameraPortOn(int port);             // port 1..32
int PortToCamera(int portIndex);           // camera index, 0 without a camera
int ActivePorts(int board);
bool BoardCamerasEnabled(const BoardStruct& board);
void FindNextEnabledCameraIndex(BoardStruct& board);
void SetImageParam(BoardStruct& board);
int GetCaptionLocation();

// The image-control thread's side of the hand-off: waits up to timeoutMs for
// the next pulse and returns the newest camera number, 0 on time-out.
int WaitVideoRdy(uint32_t timeoutMs);
// The camera number 1..32 of the newest kept frame (0 before the first).
int GetVideoChRdy();
// The image-control thread's read of the hand-off: the newest camera number
// when that hand-off is not the one `taken` names, which then names it; 0
// when it is. A callback held up between its write and its pulse may pulse
// after the thread has already taken its frame (woken by another pulse): that
// late pulse brings nothing new, and serving the camera again would find its
// capture buffer emptied by the swap.
int TakeVideoChRdy(uint64_t& taken);
// Frames handed off to the image-control thread since the process started
// (counted under `mVideoRdy` with each write of `iVideoChRdy`).
uint64_t VideoHandOffs();

// Asked for with the camera index 0..31 when a camera's video is lost, so its
// window can show the no-video picture. Runs on the driver's thread; the
// hook must only post the repaint. No hook (the service) means nothing.
using CameraRepaintHook = void (*)(int cameraIndex);
void SetCameraRepaintHook(CameraRepaintHook hook);
// Asks the hook for a repaint of camera index c's window (the newest picture
// changed); nothing without a hook.
void RepaintCamera(int c);
