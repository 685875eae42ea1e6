// Camera records, the port table, the camera settings of the main INI file and
// the three picture buffers of every enabled camera.
//
// Locks: each camera has a capture lock `csImgBuf` (guards `S617` and the
// buffer swap) and a display lock `csDispBuf` (guards `DVR` against the camera
// window during the swap). Order: `csImgBuf` first, then `csDispBuf`, never the
// other way round. Both live as long as the process, so a window that paints
// after the engine closed still finds its lock; it finds the buffer pointers
// cleared.
//
// Colour values, the global colour switch and the motion amount are read by
// the frame callback and written by window and link threads without a lock;
// they are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/types.h"

constexpr int kMaxCameras = 32;
constexpr int kMaxPorts = 32;
constexpr int kZoneCount = 64;

// Size of the bitmap header that travels with a frame: a BITMAPINFOHEADER of
// 40 bytes and one colour entry.
constexpr size_t kBitmapInfoSize = 44;

// Buffer capacities.
constexpr uint32_t kJpegBufferSmall = 230400;   // 320 x 240 x 3
constexpr uint32_t kJpegBufferLarge = 921600;   // 640 x 480 x 3
constexpr uint32_t kBitmapBufferSmall = 36864;  // 128 x 96 x 3
constexpr uint32_t kBitmapBufferLarge = 147456; // 256 x 192 x 3

// Flag bits of `imgBuf::Flags`.
constexpr uint16_t IMGF_JPEG = 0x01;           // JPEG present
constexpr uint16_t IMGF_MOTION = 0x04;         // motion seen in this frame
constexpr uint16_t IMGF_PEND_LOBBY = 0x10;     // pending for picture types 2 and 4
constexpr uint16_t IMGF_PEND_REMOTE = 0x20;    // pending for type 3
constexpr uint16_t IMGF_PEND_TRANS = 0x40;     // pending for type 1
constexpr uint16_t IMGF_PEND_ALARM = 0x80;     // pending for type 5
constexpr uint16_t IMGF_BITMAP = 0x100;        // bitmap present
// Clears JPEG, bitmap and the four pending bits; keeps motion and the rest.
constexpr uint16_t IMGF_KEEP_MASK = 0xFE0E;
constexpr uint16_t IMGF_KEPT_JPEG = 0xF1;      // JPEG present and all four pending

// Bits of `CameraDef::Settings`.
constexpr uint16_t CAMS_MOTION = 0x01;
constexpr uint16_t CAMS_ILLUM = 0x02;
constexpr uint16_t CAMS_ILLUM_CAL = 0x04;

// One picture buffer. The memory blocks are owned by the camera record and
// change hands between the buffers of one camera only by the swap.
struct imgBuf {
  uint8_t* pImgMem = nullptr;   // bitmap bits
  uint32_t bmpsize = 0;         // bytes of bitmap data
  std::array<uint8_t, kBitmapInfoSize> bmi{};  // the bitmap's header, as delivered
  uint8_t* pJpegMem = nullptr;  // JPEG bytes
  uint32_t jpegsize = 0;
  uint16_t Flags = 0;
};

// The picture as 8 x 8 zones, zone 0 at the top left, row by row; bit 0x01 of
// a zone leaves it out of the motion test.
struct _cameraZone {
  std::array<uint8_t, kZoneCount> Zone{};
};

struct CameraDef {
  int32_t Port = 0;                // port 1..32 that carries the camera
  bool Enabled = false;
  uint32_t dwLastTick = 0;         // tick of the last stored lobby picture
  int32_t CaptureRate = 1;         // store every n-th accepted frame
  int32_t CaptureNumber = 0;       // accepted frames since the last stored one
  int32_t DelayDay = 0;
  int32_t DelayNight = 0;
  imgBuf S617;                     // capture buffer, written by the frame callback
  imgBuf DVR;                      // newest frame
  imgBuf Past;                     // motion reference
  uint32_t dwJpgSize = 0;          // capacity of each JPEG buffer
  uint32_t dwImgSize = 0;          // capacity of each bitmap buffer
  uint8_t* pCmpMem = nullptr;      // change map of the motion test
  int32_t BitmapSize_X = 128;
  int32_t BitmapSize_Y = 96;
  std::atomic<bool> VideoPresent{false};
  int32_t VideoPresentCnt = 0;     // 0..4 count of present frames
  std::atomic<uint32_t> Contrast{0};
  std::atomic<uint32_t> Brightness{0};
  std::atomic<uint32_t> Sat{0};
  std::atomic<uint32_t> Hue{0};
  HWND hDisplayWnd = nullptr;
  int32_t IllumAlarmLevel = 0;
  int32_t IllumLeft = 0;
  int32_t IllumRight = 0;
  int32_t IllumTop = 0;
  int32_t IllumBottom = 0;
  int32_t IllumMinLevel = 0;
  int32_t IllumCalCount = 0;
  int32_t IllumScanDelay = 0;      // seconds between low-light checks
  uint32_t IllumTick = 0;
  std::atomic<int32_t> MotionAmount{0};  // percent
  int32_t MotionLeft = 0;
  int32_t MotionRight = 0;
  int32_t MotionTop = 0;
  int32_t MotionBottom = 0;
  int32_t PctChange = 0;
  uint16_t Settings = 0;
  _cameraZone Active;
  std::mutex csImgBuf;   // capture lock
  std::mutex csDispBuf;  // display lock
};

// One port: whether it carries an enabled camera and which.
struct _video_port_def_ {
  bool Enabled = false;
  int32_t Camera = 0;          // camera index 0..31
  int32_t Delay = 0;           // round-robin turns to skip after a video loss
  CameraDef* pData = nullptr;  // the camera's record
};

// The camera records (index = camera number - 1) and the port table
// (index = port number - 1).
extern std::array<CameraDef, kMaxCameras> Camera;
extern std::array<_video_port_def_, kMaxPorts> VideoPort;

// Global video settings, read at engine start by ReadCameraInfo.
extern std::atomic<bool> bShowCameraViews;
extern std::atomic<bool> UseGlobalSettings;
extern std::atomic<int32_t> GlobalHue;
extern std::atomic<int32_t> GlobalSat;
extern std::atomic<int32_t> GlobalContrast;
extern std::atomic<int32_t> GlobalBrightness;
extern bool bLuminAdj;
extern bool bVideoNoiseFilter;
extern int32_t iPixelDelta;
extern int32_t JpegRes;         // 0: JPEG 320 wide, 1: 640 x 480
extern int32_t LargeBitmap;     // non-zero: bitmaps of 256 x 192
extern int32_t EnableNight;     // 1: lobby pictures outside the schedule allowed

// Reads the global and per-camera settings and builds the port table.
void ReadCameraInfo();
// Allocates the seven zero-filled blocks of every enabled camera; false when
// any allocation failed (that camera then stores nothing).
bool BuildCameraBuffers();
// Frees every camera's blocks, clearing the pointers under the locks.
void DeleteCameraBuffers();
// Swaps the capture buffer and the newest-frame buffer of camera index c.
void CopyImageBuffers(int c);
// Copies bitmap size, flag word, bitmap bits and header from source to target.
void CopyBitmapImage(imgBuf& target, const imgBuf& source);
// The record of camera index c (0..31); null outside that range.
CameraDef* GetCameraBuffer(int c);

// In-memory setters of the camera adjustment dialogs (camera index 0..31).
void SetGlobalSettings(bool b);
void SetVideoContrast(int c, uint32_t v);
void SetVideoHue(int c, uint32_t v);
void SetVideoSat(int c, uint32_t v);
void SetVideoBright(int c, uint32_t v);
void SetVideoMotion(int c, int32_t v);

// Setters that also write the INI file (camera number 1..32). They return
// false, changing nothing, when the camera number would be needed and lies
// outside 1..32.
bool SetCameraContrast(int n, int v);
bool SetCameraBrightness(int n, int v);
bool SetCameraMotion(int v, int n);

// The remote video command of the link: 1 contrast, 2 brightness, 3 motion
// amount, 4 global colour switch. True when done.
bool RemoteVideoCmd(int command, int n, int value, int unused);

// The zone mask of camera index c from and to [OvinBank] "Camera %d Zone".
void ReadCameraZoneInfo(int c);
void WriteCameraZoneInfo(int c);
