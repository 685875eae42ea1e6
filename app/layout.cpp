/*
 * Fits the main window around the camera windows, scrolls them and keeps their places in a file of
 * fixed size. PlanResize only calculates; ResizeMainWindow collects its input from childData and
 * the LayoutView callbacks, stores the bars in VertScroll and HorzScroll and applies the plan. The
 * scroll functions and SaveDesktop rely on those two globals, where Pos times Inc is the distance
 * the content has moved. SetLayoutView has to come first, since an unset callback is silently
 * skipped. Nothing here locks this state.
 */
#include "app/layout.h"
#include "common/mainini.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "capture/imageview.h"
#include "common/lefields.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

SCROLL_DEF VertScroll;
SCROLL_DEF HorzScroll;

namespace {

// Room for the vertical bar when the height does not fit.
constexpr int kScrollBarAllowance = 16;
// A restored place further out than this is not a place on any screen.
constexpr int32_t kMaxCoordinate = 32767;

// Record field offsets in the file.
constexpr size_t kRecCh = 0, kRecHandle = 4, kRecShow = 8, kRecName = 9, kRecNameSize = 80,
                 kRecBitmapW = 92, kRecBitmapH = 96, kRecX = 100, kRecY = 104, kRecCx = 108,
                 kRecCy = 112, kRecFlags = 116;
// Four 4-byte numbers of the main rectangle come first, then 32 records; a changed size stops the
// build instead of shifting the fields of saved files.
static_assert(16 + 32 * kDesktopRecordSize == kDesktopFileSize);
// The flags take two bytes and two unused ones follow, so a record has 116 + 2 + 2 = 120 bytes.
// The name fills bytes 9 to 88, which leaves three unused before the width at 92.
static_assert(kRecFlags + 2 + 2 == kDesktopRecordSize);

struct LayoutState {
  LayoutView view;
};

LayoutState& S() {
  static LayoutState s;
  return s;
}

LayoutView& V() { return S().view; }

std::string DesktopPath() { return plat::ToHostPath(kDesktopFileName); }

int32_t Clamp(int32_t v) { return std::clamp(v, -kMaxCoordinate, kMaxCoordinate); }

// Also called for an inactive bar, so the view learns that it has to go.
void Bar(bool vertical, const SCROLL_DEF& s) {
  if (V().setBar) V().setBar(vertical, s.active, s.Range, s.Pos);
}

void Scroll(int dx, int dy) {
  if ((dx != 0 || dy != 0) && V().scrollContent) V().scrollContent(dx, dy);
}

}  // namespace

void SetLayoutView(LayoutView view) { S().view = std::move(view); }

// Example: four 320x240 cameras in a square, a status line of 20, a frame of 8x40 and a desktop of
// 1024x768. The content is 640x500, the window 648x540 at (192, 144), and both ranges are 1 (500 /
// 240 - 1 and 640 / 320 - 1), though neither bar is active.
ResizePlan PlanResize(const ResizeInput& in) {
  ResizePlan p;
  p.showNormal = in.displayFormat != 0;
  WinRect bounds;
  bool any = false;
  // The second condition keeps the index below 32 whatever count the caller gives.
  for (int k = 0; k < in.windowCount && k < 32; ++k) {
    const WinRect& r = in.windows[static_cast<size_t>(k)];
    if (!any) {
      bounds = r;
      any = true;
    } else {
      bounds.left = std::min(bounds.left, r.left);
      bounds.top = std::min(bounds.top, r.top);
      bounds.right = std::max(bounds.right, r.right);
      bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    // The last window sets the scroll step, so the order of the windows matters only when their
    // sizes differ.
    p.vert.Inc = r.bottom - r.top;
    p.horz.Inc = r.right - r.left;
  }
  const int contentW = any ? bounds.right - bounds.left : 0;
  const int boundsH = any ? bounds.bottom - bounds.top : 0;
  const int contentH = boundsH + in.statusHeight;
  // The lower bound of 0 keeps the top left corner on the desktop when the content is larger than
  // it.
  p.x = std::max(0, in.desktopW / 2 - contentW / 2);
  p.y = std::max(0, in.desktopH / 2 - boundsH / 2);
  int frameW = in.frameW;
  const bool tall = in.desktopH < in.frameH + contentH;
  // Has to come before the width and the horizontal test. Content 1010 wide with a frame of 8 fits
  // a desktop of 1024, but the vertical bar raises the sum to 1034 and the horizontal bar is
  // needed too.
  if (tall) frameW += kScrollBarAllowance;
  p.h = std::min(in.frameH + contentH, in.desktopH);
  p.w = std::min(contentW + frameW, in.desktopW);
  // Without a shown camera there is no window size to count positions in.
  p.vert.Range = p.vert.Inc > 0 ? std::max(0, contentH / p.vert.Inc - 1) : 0;
  p.horz.Range = p.horz.Inc > 0 ? std::max(0, contentW / p.horz.Inc - 1) : 0;
  p.vert.Max = contentH;
  p.horz.Max = contentW;
  p.vert.active = any && tall;
  p.horz.active = any && contentW + frameW > in.desktopW;
  p.maximize = in.displayFormat == 0;
  return p;
}

void ResizeMainWindow(HWND) {
  LayoutView& v = V();
  ResizeInput in;
  in.displayFormat = GetPrivateProfileInt("OvinVideo", "Display Format", 0, kIni);
  // Comes before the size callbacks, so they measure the restored window.
  if (in.displayFormat != 0 && v.showNormal) v.showNormal();
  in.statusHeight = v.statusHeight ? v.statusHeight() : 0;
  if (v.desktopSize) v.desktopSize(in.desktopW, in.desktopH);
  if (v.frameSize) v.frameSize(in.frameW, in.frameH);
  for (const child_data& d : childData) {
    // Hidden cameras and those without a window take no part in the bounds.
    if (!d.ShowImage || d.hWndView == nullptr) continue;
    in.windows[static_cast<size_t>(in.windowCount++)] = {d.x, d.y, d.x + d.cx, d.y + d.cy};
  }
  const ResizePlan p = PlanResize(in);
  // The whole struct is replaced, Pos included, and no content is moved here; an offset still in
  // effect has to be undone with ResetScroll beforehand.
  VertScroll = p.vert;
  HorzScroll = p.horz;
  if (v.moveWindow) v.moveWindow(p.x, p.y, p.w, p.h);
  Bar(true, VertScroll);
  Bar(false, HorzScroll);
  if (p.maximize && v.maximize) v.maximize();
}

void CheckScrollBars(HWND) {
  int w = 0, h = 0;
  if (V().clientSize) V().clientSize(w, h);
  for (bool vertical : {true, false}) {
    SCROLL_DEF& s = vertical ? VertScroll : HorzScroll;
    const int client = vertical ? h : w;
    if (s.Inc > 0 && client < s.Max) {
      s.active = true;
    } else {
      // Worked out before Pos is cleared: at Pos 2 with Inc 240 the content moves back by 480.
      // Without this, cameras would stay shifted with no bar left to reach them.
      const int back = s.Pos * s.Inc;
      if (vertical) Scroll(0, back);
      else Scroll(back, 0);
      s.Pos = 0;
      s.active = false;
    }
    Bar(vertical, s);
  }
}

// Uses the Inc the content was scrolled with, so it has to run before a new plan replaces the
// bars.
void ResetScroll(HWND) {
  Scroll(0, VertScroll.Pos * VertScroll.Inc);
  VertScroll.Pos = 0;
  Scroll(HorzScroll.Pos * HorzScroll.Inc, 0);
  HorzScroll.Pos = 0;
}

// Line and page codes both move by one position, that is one camera size. Going from Pos 0 to 2
// with Inc 240 moves the content by -480.
void OnScroll(bool vertical, ScrollCode code, int thumb) {
  SCROLL_DEF& s = vertical ? VertScroll : HorzScroll;
  int to = s.Pos;
  switch (code) {
    case ScrollCode::kLineUp:
    case ScrollCode::kPageUp: to = s.Pos - 1; break;
    case ScrollCode::kLineDown:
    case ScrollCode::kPageDown: to = s.Pos + 1; break;
    case ScrollCode::kThumbPosition: to = std::clamp(thumb, 0, std::max(0, s.Range)); break;
    case ScrollCode::kOther: break;
  }
  // A step up from 0 gives -1 and a step down at the end gives Range + 1; both fail here and leave
  // Pos alone. Only the thumb position is clamped beforehand.
  if (code != ScrollCode::kOther && to >= 0 && to <= s.Range && to != s.Pos) {
    const int delta = -(to - s.Pos) * s.Inc;  // content moves against the thumb
    s.Pos = to;
    if (V().setThumb) V().setThumb(s.Pos, vertical);
    if (vertical) Scroll(0, delta);
    else Scroll(delta, 0);
  } else if (code == ScrollCode::kThumbPosition && V().setThumb) {
    V().setThumb(s.Pos, vertical);  // a thumb outside the range goes back
  }
  if (V().invalidate) V().invalidate();
}

std::string EncodeDesktop(const DesktopFile& f) {
  // Filled with zeros, so the unused bytes of each record have a fixed value.
  std::string out(kDesktopFileSize, '\0');
  lefield::PutI32(out, 0, f.main.left);
  lefield::PutI32(out, 4, f.main.top);
  lefield::PutI32(out, 8, f.main.right);
  lefield::PutI32(out, 12, f.main.bottom);
  for (size_t k = 0; k < 32; ++k) {
    const DesktopRecord& r = f.records[k];
    const size_t at = 16 + k * kDesktopRecordSize;
    lefield::PutI32(out, at + kRecCh, r.iCh);
    // A window handle means nothing to a later run, so 0 is stored and DecodeDesktop does not read
    // it.
    lefield::PutI32(out, at + kRecHandle, 0);
    out[at + kRecShow] = r.ShowImage ? 1 : 0;
    // At most 79 bytes of the name are written, which leaves the last byte of the field as its
    // terminating zero.
    lefield::PutText(out, at + kRecName, plat::Truncate(r.WindowName, kRecNameSize - 1), kRecNameSize - 1);
    lefield::PutI32(out, at + kRecBitmapW, r.BitmapWidth);
    lefield::PutI32(out, at + kRecBitmapH, r.BitmapHeight);
    lefield::PutI32(out, at + kRecX, r.x);
    lefield::PutI32(out, at + kRecY, r.y);
    lefield::PutI32(out, at + kRecCx, r.cx);
    lefield::PutI32(out, at + kRecCy, r.cy);
    lefield::PutU16(out, at + kRecFlags, r.Flags);
  }
  return out;
}

std::optional<DesktopFile> DecodeDesktop(const std::string& b) {
  // The exact size is what makes the fixed offsets below valid; a shorter or longer file is
  // refused as a whole.
  if (b.size() != kDesktopFileSize) return std::nullopt;
  DesktopFile f;
  f.main = {lefield::GetI32(b, 0), lefield::GetI32(b, 4), lefield::GetI32(b, 8), lefield::GetI32(b, 12)};
  for (size_t k = 0; k < 32; ++k) {
    DesktopRecord& r = f.records[k];
    const size_t at = 16 + k * kDesktopRecordSize;
    r.iCh = lefield::GetI32(b, at + kRecCh);
    r.ShowImage = b[at + kRecShow] != 0;
    // The view is limited to the 80 bytes of the field, so a name without a terminator cannot run
    // into the next fields.
    r.WindowName = std::string(lefield::CutAtNul(std::string_view(b).substr(at + kRecName, kRecNameSize)));
    r.BitmapWidth = lefield::GetI32(b, at + kRecBitmapW);
    r.BitmapHeight = lefield::GetI32(b, at + kRecBitmapH);
    r.x = lefield::GetI32(b, at + kRecX);
    r.y = lefield::GetI32(b, at + kRecY);
    r.cx = lefield::GetI32(b, at + kRecCx);
    r.cy = lefield::GetI32(b, at + kRecCy);
    r.Flags = lefield::GetU16(b, at + kRecFlags);
  }
  return f;
}

void SaveDesktop(HWND) {
  LayoutView& v = V();
  DesktopFile f;
  // The normal rectangle, also when minimised: a minimised window's place is
  // off every screen.
  if (v.normalRect) f.main = v.normalRect();
  for (size_t k = 0; k < 32; ++k) {
    const child_data& d = childData[k];
    DesktopRecord& r = f.records[k];
    r.iCh = d.iCh;
    r.ShowImage = d.ShowImage;
    r.WindowName = d.WindowName;
    r.BitmapWidth = d.BitmapWidth;
    r.BitmapHeight = d.BitmapHeight;
    r.x = d.x;
    r.y = d.y;
    int x = 0, y = 0;
    // Without a window, or when cameraPos fails, the place from childData stays. Otherwise the
    // scroll offset is added back: a camera seen at y -240 with Pos 1 and Inc 240 is saved at 0.
    if (d.hWndView != nullptr && v.cameraPos && v.cameraPos(static_cast<int>(k), x, y)) {
      // Content coordinates: where the window is with the scroll at the origin.
      r.x = x + HorzScroll.Pos * HorzScroll.Inc;
      r.y = y + VertScroll.Pos * VertScroll.Inc;
    }
    r.cx = d.cx;
    r.cy = d.cy;
    r.Flags = d.Flags.load();
  }
  // A failure loses the layout and is not reported.
  plat::WriteFileAtomic(DesktopPath(), EncodeDesktop(f));
}

namespace {

// The file's records when it is whole and sound, else nullopt; `present`
// tells whether there was a file at all.
std::optional<DesktopFile> ReadDesktop(bool& present) {
  const std::optional<std::string> bytes = plat::ReadWholeFile(DesktopPath());
  // Set before the contents are checked, so a caller can tell a missing file from a damaged one.
  present = bytes.has_value();
  if (!bytes) return std::nullopt;
  std::optional<DesktopFile> f = DecodeDesktop(*bytes);
  if (!f) return std::nullopt;
  for (size_t k = 0; k < 32; ++k) {
    const DesktopRecord& r = f->records[k];
    // Channels count from 1, so record 0 has to hold channel 1. One bad record rejects the whole
    // file, and no half-restored layout results.
    if (r.iCh != static_cast<int32_t>(k) + 1 || r.cx <= 0 || r.cy <= 0) return std::nullopt;
  }
  return f;
}

}  // namespace

// A missing file counts as unchanged and a damaged one as changed. Places are not compared,
// because a moved camera is just what RestoreDesktop puts back.
bool IsDesktopConfigChanged(HWND) {
  bool present = false;
  const std::optional<DesktopFile> f = ReadDesktop(present);
  if (!present) return false;
  if (!f) return true;
  for (size_t k = 0; k < 32; ++k) {
    const DesktopRecord& r = f->records[k];
    const child_data& d = childData[k];
    if (r.cx != d.cx || r.cy != d.cy || r.ShowImage != d.ShowImage) return true;
  }
  return false;
}

void RestoreDesktop(HWND window) {
  if (GetPrivateProfileInt("Desktop", "Restore", 0, kIni) == 0) return;
  if (IsDesktopConfigChanged(window)) return;
  bool present = false;
  const std::optional<DesktopFile> f = ReadDesktop(present);
  // Still needed after the check above, which also lets a missing file through.
  if (!f) return;
  LayoutView& v = V();
  if (v.moveToRect) {
    const WinRect m = f->main;
    // An empty or inverted rectangle is skipped, and the window stays where it is while the
    // cameras are still restored.
    if (m.right > m.left && m.bottom > m.top)
      v.moveToRect({Clamp(m.left), Clamp(m.top), Clamp(m.right), Clamp(m.bottom)});
  }
  for (size_t k = 0; k < 32; ++k) {
    const DesktopRecord& r = f->records[k];
    child_data& d = childData[k];
    // The file was read again since IsDesktopConfigChanged looked at it, so sizes and visibility
    // are compared once more for each camera.
    if (r.cx != d.cx || r.cy != d.cy || !r.ShowImage || !d.ShowImage || d.hWndView == nullptr) continue;
    if (v.moveCamera) v.moveCamera(static_cast<int>(k), Clamp(r.x), Clamp(r.y));
  }
}

void ResetLayoutForTesting() {
  VertScroll = SCROLL_DEF{};
  HorzScroll = SCROLL_DEF{};
  S().view = LayoutView{};
}
