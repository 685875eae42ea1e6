// The main window's layout around the camera windows: its size and place at
// the engine start and after the images-per-row commands, the scroll bars
// that move the camera windows by whole windows, and the desktop file
// "HvxWindowDim.DAT" that keeps the operator's window places from one run to
// the next.
//
// The arithmetic is here, toolkit-free; the window (LayoutView) reports its
// sizes and applies the results. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/types.h"

struct SCROLL_DEF {
  bool active = false;  // the bar is shown
  int32_t Range = 0;    // highest position; positions count whole camera windows
  int32_t Inc = 0;      // pixels per position
  int32_t Pos = 0;
  int32_t PageSize = 0;  // not used: a page step moves one position
  int32_t Max = 0;       // content size in pixels
};
extern SCROLL_DEF VertScroll;
extern SCROLL_DEF HorzScroll;

// A rectangle in Windows form: right and bottom exclusive.
struct WinRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WinRect&) const = default;
};

// What the layout needs of the main window.
struct LayoutView {
  std::function<void()> showNormal;
  std::function<void()> maximize;
  std::function<int()> statusHeight;
  std::function<void(int& w, int& h)> desktopSize;
  // Outer size minus client size (the client includes the status line).
  std::function<void(int& w, int& h)> frameSize;
  std::function<void(int& w, int& h)> clientSize;
  std::function<void(int x, int y, int w, int h)> moveWindow;
  // A bar shown with its range and thumb, or hidden.
  std::function<void(bool vertical, bool shown, int range, int pos)> setBar;
  std::function<void(int pos, bool vertical)> setThumb;
  // Moves the content, camera windows included, by the pixels.
  std::function<void(int dx, int dy)> scrollContent;
  std::function<void()> invalidate;
  // The main window's normal (not minimised or maximised) rectangle on the
  // screen, and moving it there.
  std::function<WinRect()> normalRect;
  std::function<void(const WinRect&)> moveToRect;
  // Camera window i's top left in client coordinates; false without a window.
  std::function<bool(int i, int& x, int& y)> cameraPos;
  std::function<void(int i, int x, int y)> moveCamera;
};
void SetLayoutView(LayoutView view);

// What ResizeMainWindow works out from the sizes it is given.
struct ResizeInput {
  int displayFormat = 0;
  int statusHeight = 0;
  int desktopW = 0, desktopH = 0;
  int frameW = 0, frameH = 0;
  // The shown cameras' rectangles (client coordinates) that have a window.
  std::array<WinRect, 32> windows{};
  int windowCount = 0;
};
struct ResizePlan {
  bool showNormal = false;
  bool maximize = false;
  int x = 0, y = 0, w = 0, h = 0;
  SCROLL_DEF vert, horz;
};
ResizePlan PlanResize(const ResizeInput& in);

void ResizeMainWindow(HWND window);
// After a size change: a bar where the client is smaller than the content,
// else the content scrolled back and the bar hidden.
void CheckScrollBars(HWND window);
// The content scrolled back to the origin; the thumbs stay.
void ResetScroll(HWND window);

// Scroll messages of either bar.
enum class ScrollCode { kLineUp, kLineDown, kPageUp, kPageDown, kThumbPosition, kOther };
void OnScroll(bool vertical, ScrollCode code, int thumb = 0);

// The desktop file: the main rectangle and the 32 records, 3,856 bytes.
constexpr size_t kDesktopFileSize = 3856;
constexpr size_t kDesktopRecordSize = 120;
constexpr char kDesktopFileName[] = "HvxWindowDim.DAT";
struct DesktopRecord {
  int32_t iCh = 0;
  bool ShowImage = false;
  std::string WindowName;
  int32_t BitmapWidth = 0, BitmapHeight = 0, x = 0, y = 0, cx = 0, cy = 0;
  uint16_t Flags = 0;
};
struct DesktopFile {
  WinRect main;
  std::array<DesktopRecord, 32> records;
};
std::string EncodeDesktop(const DesktopFile& file);
// Only a file of exactly 3,856 bytes decodes.
std::optional<DesktopFile> DecodeDesktop(const std::string& bytes);

// Engine stop, step 2: the file written (also when Restore is off).
void SaveDesktop(HWND window);
// The file differs from the live records (a record of another camera, a size
// or a shown camera changed, or a file that is not whole); false without a file.
bool IsDesktopConfigChanged(HWND window);
// Engine start, step 8: with [Desktop] "Restore" set and nothing changed, the
// main window and the shown cameras' windows go back to the saved places.
void RestoreDesktop(HWND window);

void ResetLayoutForTesting();
