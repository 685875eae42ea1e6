// The camera windows' records and behaviour, without a toolkit.
//
// `childData` holds one record per camera (index = camera number - 1): whether
// the camera is shown, its caption, picture size, place in the main window's
// client area and display flags. Both hosts fill the records (the service
// without windows); the capture engine reads `Flags` (0x02: paint motion
// red) and arms the record icon through ShowImageSaved. The windowed host
// draws the windows (its CameraViewHost) and forwards clicks, popup commands
// and slider moves here.
//
// Threads: records, zones, popups and sliders belong to the GUI thread.
// `Flags` is also changed by the image-control thread (0x20), so it is an
// atomic changed bit by bit. Repaint requests (RequestCameraRepaint) come from
// engine threads: the host only posts them, never waits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/types.h"

// Bits of `child_data::Flags`.
constexpr uint16_t CWF_SHOW_RECORD = 0x01;  // a stored picture arms the record icon
constexpr uint16_t CWF_SHOW_MOTION = 0x02;  // motion paints the changed pixels red
constexpr uint16_t CWF_PAUSED = 0x04;       // the picture is no longer repainted
constexpr uint16_t CWF_PAUSE_ASKED = 0x08;  // the next paint freezes the picture
constexpr uint16_t CWF_ZONES = 0x10;        // the zone grid is drawn; clicks flip zones
constexpr uint16_t CWF_RECORD_DUE = 0x20;   // the next paint draws the record icon once

// Picture sizes in the camera window.
constexpr int kSmallPictureW = 129, kSmallPictureH = 96;
constexpr int kLargePictureW = 256, kLargePictureH = 192;
// The window's frame around the picture: a 1-pixel border and a 17-pixel
// caption, so a window is 131 x 115 (258 x 211 large).
constexpr int kCameraFrameDx = 2;
constexpr int kCameraFrameDy = 19;
constexpr int kCameraBorder = 1;
constexpr int kCameraCaption = 17;

struct child_data {
  int32_t iCh = 0;          // camera number 1..32
  HWND hWndView = nullptr;  // the host's window, null without one (GUI thread)
  bool ShowImage = false;   // [OvinBank] "Lobby Camera %d On" is "YES" (any case)
  std::string WindowName;   // caption, at most 79 characters
  int32_t BitmapWidth = 0;
  int32_t BitmapHeight = 0;
  int32_t x = 0, y = 0, cx = 0, cy = 0;  // place in the main window's client area
  std::atomic<uint16_t> Flags{0};
};
extern std::array<child_data, 32> childData;

// A rectangle, right and bottom inclusive edges for the zone test.
struct ZoneRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
// The 64 zones in picture coordinates, index = row x 8 + column.
extern std::array<ZoneRect, 64> rGRID;

// What the windowed host does for the records; the service installs none.
// GUI thread, except requestRepaint (any thread; it only posts).
struct CameraViewHost {
  HWND (*createWindow)(int index) = nullptr;       // null when it could not be made
  void (*closeWindow)(int index) = nullptr;        // its destroy handling follows
  void (*positionWindow)(int index) = nullptr;     // moved to the record's rectangle
  void (*invalidateMain)() = nullptr;              // the main window painted again
  void (*requestRepaint)(int index) = nullptr;     // the camera's picture changed
  void (*closeSliders)() = nullptr;                // every open slider dialog closes
  int (*desktopClientWidth)() = nullptr;           // for Display Format 0
};
void SetCameraViewHost(const CameraViewHost& host);

// Engine start: all 32 records from the settings (site names, sizes, shown
// cameras, places); with windows, the zone grid for the picture size.
void InitChildData(bool windowed);
// Engine stop: every record cleared.
void DestroyChildData();
// Place and outer size of record i.
void ComputeChildWinLoc(int i);
// ComputeChildWinLoc, then the window moved when there is one.
void UpdateChildWinLoc(int i);
void PositionChildWindow(int i);
// How many windows of width cx fit across the desktop: at least 1.
int MaxWindowsOnDesktop(int cx);
// Windows per row of a "Display Format" value.
int WindowsPerRow(int displayFormat, int cx);

// Windows for the shown cameras, in camera order (engine start, step 6).
void CreateCameraWindow(int i);
void CreateCameraWindows();
// Every window closed, and every slider dialog with them (engine stop).
void CloseAllCameraWindows();
// A window's creation and destroy handling (the host calls them).
void OnCameraWindowCreated(int i, HWND view);
void OnCameraWindowDestroyed(int i);

// The zone under a point of the picture, 0..63, or -1.
int GetZone(int x, int y);
// A left click on the picture: with zones shown, flips the zone and stores the
// camera's zone mask. True when a zone changed.
bool OnCameraClick(int i, int x, int y);

// The capture engine after storing a picture of camera index i.
void ShowImageSaved(int i);
// A camera's picture changed (after an analysed frame, on video loss): the
// host repaints it later. Any thread; out-of-range indexes are ignored.
void RequestCameraRepaint(int i);

// What a paint draws, and the flag changes it makes (applied by the call).
struct CameraPaintPlan {
  bool black = false;        // no video and "No Video No Image": black only
  bool picture = false;      // the newest picture (not when paused)
  bool zones = false;        // the zone grid over it
  bool noVideoIcon = false;
  bool pauseIcon = false;    // the pause was honoured now
  bool recordIcon = false;   // shown once
};
CameraPaintPlan PlanCameraPaint(int i);

// Copies camera i's newest picture under its display lock, at most
// BitmapSize_X x BitmapSize_Y x 3 bytes of the buffer: false (out untouched)
// when the buffer is gone or holds no bitmap. Rows bottom first, blue green red.
bool CopyCameraPicture(int i, std::vector<uint8_t>& out, int& width, int& height);
// The zone mask bit of zone z of camera i.
bool ZoneActive(int i, int z);

// The popup of camera window i.
struct PopupItem {
  int id = 0;  // 0: a separator
  std::string label;
  bool checked = false;
  bool checkable = false;
};
std::vector<PopupItem> CameraPopupItems(int i);
constexpr int IDM_CAM_GLOBAL = 169;
constexpr int IDM_CAM_CONTRAST = 166;
constexpr int IDM_CAM_BRIGHTNESS = 167;
constexpr int IDM_CAM_HUE = 229;
constexpr int IDM_CAM_SAT = 230;
constexpr int IDM_CAM_SHOW_RECORD = 165;
constexpr int IDM_CAM_SHOW_MOTION = 168;
constexpr int IDM_CAM_MOTION = 170;
constexpr int IDM_CAM_RESTORE = 231;
constexpr int IDM_CAM_PAUSE = 51774;
constexpr int IDM_CAM_SHOW_ZONES = 51775;
constexpr int IDM_CAM_HIDE_ZONES = 51776;
// A popup command. Returns the slider kind to open (0..4), or -1 for none.
int OnCameraPopupCommand(int i, int id);

// The adjustment sliders `IDD_SLIDER`, one per kind across all cameras.
enum class SliderKind { kContrast = 0, kBrightness, kHue, kSat, kMotion };
constexpr int kSliderKinds = 5;
struct SliderSpec {
  int min, max, def;
  const char* globalKey;  // [OvinVideo]; null for the motion slider
  const char* cameraKey;  // "Ch %d <key>" in [OvinBank]
  const char* left;
  const char* right;
  const char* globalCaption;
  const char* cameraCaption;  // with the camera's name for %s
};
const SliderSpec& SliderSpecOf(SliderKind kind);
// Opens the kind for camera i: false when a slider of the kind is open.
bool OpenSlider(SliderKind kind, int i);
bool SliderOpen(SliderKind kind);
int SliderCamera(SliderKind kind);
int SliderValue(SliderKind kind);
std::string SliderCaption(SliderKind kind);
// The shown value: ConvertToRange as "%2.2f", the motion slider "%d".
std::string SliderText(SliderKind kind);
// Line or page steps: -1 or +1, clamped; applied at once.
void SliderStep(SliderKind kind, int delta);
// The thumb released at a position: clamped, applied.
void SliderThumb(SliderKind kind, int position);
void SliderOk(SliderKind kind);
void SliderCancel(SliderKind kind);
void SliderSetDefault(SliderKind kind);
// The slider is gone without OK or Cancel (its camera window closed).
void SliderForget(SliderKind kind);
float ConvertToRange(int value, int min, int max);

void ResetImageViewForTesting();
