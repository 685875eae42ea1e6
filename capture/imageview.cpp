/*
 * Keeps the state behind the camera windows: their places, what a paint must show, the motion zone
 * grid, the popup menu and the picture sliders. Work on real windows goes through the hooks set by
 * `SetCameraViewHost`; without a hook that step is skipped. `InitChildData` fills `childData` from
 * the profile before windows are created, then popup commands change flag bits that
 * `PlanCameraPaint` turns into drawing decisions. A slider is loaded by `OpenSlider`, acts on the
 * camera at each move, and ends in `SliderOk`, which stores the value, or `SliderCancel`, which
 * reads the stored one back. Camera indexes start at 0, while profile keys count from 1.
 */
#include "capture/imageview.h"
#include "common/mainini.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "capture/hc_video.h"
#include "platform/profile.h"
#include "platform/text.h"

// Indexed by the camera number less one, so camera 1 is entry 0.
std::array<child_data, 32> childData;
// The 8 by 8 zone rectangles, row by row: zone = row * 8 + column. One grid serves all the
// cameras.
std::array<ZoneRect, 64> rGRID;

namespace {

constexpr size_t kWindowNameMax = 79;

// The rows stand in `SliderKind` order, because the enum value is used as the index. The numbers
// are minimum, maximum and default. A null global key keeps a slider per camera even while global
// settings are on.
const SliderSpec kSliders[kSliderKinds] = {
    {0, 127, 68, "Global Contrast", "Camera Contrast", "Less Contrast", "More Contrast",
     "Adjust Image Contrast - Global", "Adjust Image Contrast - %s"},
    {0, 255, 127, "Global Bright", "Camera Bright", "Dimmer", "Brighter",
     "Adjust Image Brightness - Global", "Adjust Image Brightness - %s"},
    {-128, 127, 0, "Global Hue", "Camera Hue", "Less Hue", "More Hue", "Adjust Image Hue - Global",
     "Adjust Image Hue - %s"},
    {0, 127, 68, "Global Sat", "Camera Sat", "Muted Colors", "Vivid Colors",
     "Adjust Image Saturation - Global", "Adjust Image Saturation - %s"},
    {0, 100, 5, nullptr, "Motion Amount", "More Sensitive", "Less Sensitive",
     "Adjust Motion Detection Sensitivity - %s", "Adjust Motion Detection Sensitivity - %s"},
};

// One per slider kind, so a kind can be open for one camera at a time. While it is closed,
// `camera` is -1.
struct SliderState {
  bool open = false;
  int camera = -1;
  int value = 0;
  std::string caption;
};

// The hooks are atomic, and a caller loads one once into a local before testing and calling it, so
// the pointer tested is the pointer called even if the host changes in between.
struct ViewState {
  std::atomic<HWND (*)(int)> createWindow{nullptr};
  std::atomic<void (*)(int)> closeWindow{nullptr};
  std::atomic<void (*)(int)> positionWindow{nullptr};
  std::atomic<void (*)()> invalidateMain{nullptr};
  std::atomic<void (*)(int)> requestRepaint{nullptr};
  std::atomic<void (*)()> closeSliders{nullptr};
  std::atomic<int (*)()> desktopWidth{nullptr};
  std::array<SliderState, kSliderKinds> sliders;  // GUI thread
};

ViewState& S() {
  static ViewState s;
  return s;
}

bool Valid(int i) { return i >= 0 && i < kMaxCameras; }

int Ini(const char* section, const std::string& key, int def) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

std::string ChKey(int n, const char* item) { return plat::Format("Ch %d %s", n, item); }

bool GlobalSettings() { return Ini("OvinVideo", "Global Settings", 1) != 0; }

// The key a slider reads and writes now: section and name.
std::pair<const char*, std::string> SliderKey(SliderKind kind, int camera) {
  // The global switch is read again at each call. With it off, contrast of camera index 2 is "Ch 3
  // Camera Contrast" in OvinBank; with it on, "Global Contrast" in OvinVideo.
  const SliderSpec& spec = kSliders[static_cast<int>(kind)];
  if (spec.globalKey != nullptr && GlobalSettings()) return {"OvinVideo", spec.globalKey};
  return {"OvinBank", ChKey(camera + 1, spec.cameraKey)};
}

// Passes the value to the video side and stores nothing. A negative hue goes over as its unsigned
// 32-bit pattern: -128 becomes 0xFFFFFF80.
void ApplySlider(SliderKind kind, int camera, int v) {
  switch (kind) {
    case SliderKind::kContrast: SetVideoContrast(camera, static_cast<uint32_t>(v)); break;
    case SliderKind::kBrightness: SetVideoBright(camera, static_cast<uint32_t>(v)); break;
    case SliderKind::kHue: SetVideoHue(camera, static_cast<uint32_t>(v)); break;
    case SliderKind::kSat: SetVideoSat(camera, static_cast<uint32_t>(v)); break;
    case SliderKind::kMotion: SetVideoMotion(camera, v); break;
  }
}

SliderState& Slider(SliderKind kind) { return S().sliders[static_cast<size_t>(kind)]; }

// The value is clamped before it is kept and applied, so stepping past an end stays at that end:
// contrast 127 plus 1 remains 127. The slider must be open, since its camera is used as it stands.
void SetSliderValue(SliderKind kind, int v) {
  const SliderSpec& spec = kSliders[static_cast<int>(kind)];
  SliderState& st = Slider(kind);
  st.value = std::clamp(v, spec.min, spec.max);
  ApplySlider(kind, st.camera, st.value);
}

int StoredSliderValue(SliderKind kind, int camera) {
  const auto [section, key] = SliderKey(kind, camera);
  return Ini(section, key, kSliders[static_cast<int>(kind)].def);
}

// Neighbouring rectangles share their edge. With 32 by 24 cells, zone 10 is row 1, column 2: left
// 64, top 24, right 96, bottom 48.
void BuildGrid(int w, int h) {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) rGRID[static_cast<size_t>(r * 8 + c)] = {c * w, r * h, c * w + w, r * h + h};
}

// Changes the given bit in one atomic step, so bits set by other threads meanwhile are kept. The
// caller has checked the index.
void Flip(int i, uint16_t bit, bool on) {
  if (on) childData[static_cast<size_t>(i)].Flags.fetch_or(bit);
  else childData[static_cast<size_t>(i)].Flags.fetch_and(static_cast<uint16_t>(~bit));
}

}  // namespace

// Hooks are replaced one by one, not as a set. A null member switches that step off.
void SetCameraViewHost(const CameraViewHost& host) {
  ViewState& s = S();
  s.createWindow = host.createWindow;
  s.closeWindow = host.closeWindow;
  s.positionWindow = host.positionWindow;
  s.invalidateMain = host.invalidateMain;
  s.requestRepaint = host.requestRepaint;
  s.closeSliders = host.closeSliders;
  s.desktopWidth = host.desktopClientWidth;
}

void InitChildData(bool windowed) {
  const bool large = Ini("OvinVideo", "Large Bitmap", 0) != 0;
  const std::string folder = plat::Truncate(
      GetPrivateProfileString("OvinFile", "Site Definitions Path", "C:\\BankOVIN_NT\\", kIni), 119);
  const std::string siteDef = folder + "SiteDef.DAT";
  // Positions wait for the second loop, because a window's place depends on its own size and on
  // the `ShowImage` values of the cameras before it.
  for (int i = 0; i < kMaxCameras; ++i) {
    child_data& d = childData[static_cast<size_t>(i)];
    const int n = i + 1;
    d.iCh = n;
    d.hWndView = nullptr;
    d.Flags = 0;
    d.x = d.y = d.cx = d.cy = 0;
    d.WindowName = plat::Truncate(
        GetPrivateProfileString("Camera Names", std::to_string(n), "", siteDef), kWindowNameMax);
    if (d.WindowName.empty()) d.WindowName = plat::Format("Camera %d", n);
    d.BitmapWidth = large ? kLargePictureW : kSmallPictureW;
    d.BitmapHeight = large ? kLargePictureH : kSmallPictureH;
    const std::string on = plat::Truncate(
        GetPrivateProfileString("OvinBank", plat::Format("Lobby Camera %d On", n), "NO", kIni), 7);
    d.ShowImage = plat::EqualNoCase(on, "YES");
  }
  for (int i = 0; i < kMaxCameras; ++i) ComputeChildWinLoc(i);
  if (windowed) BuildGrid(large ? 32 : 16, large ? 24 : 12);
}

// Forgets the window handles without closing anything. `CloseAllCameraWindows` finds its windows
// by these handles, so it has to run first.
void DestroyChildData() {
  for (child_data& d : childData) {
    d.iCh = 0;
    d.hWndView = nullptr;
    d.ShowImage = false;
    d.WindowName.clear();
    d.BitmapWidth = d.BitmapHeight = 0;
    d.x = d.y = d.cx = d.cy = 0;
    d.Flags = 0;
  }
}

// Without a width hook the desktop counts as 1024 wide: windows of 330 give 3 per row. The result
// is at least 1, even for a window wider than the desktop, because the caller divides by it.
int MaxWindowsOnDesktop(int cx) {
  auto width = S().desktopWidth.load();
  const int desktop = width ? width() : 1024;
  if (cx <= 0) return 1;
  return std::max(1, desktop / cx);
}

int WindowsPerRow(int displayFormat, int cx) {
  switch (displayFormat) {
    case 0: return MaxWindowsOnDesktop(cx);
    case 1: return 2;
    case 2: return 4;
    case 3: return 6;
    case 4: return 8;
    default: return 4;
  }
}

// Shown cameras close up over hidden ones: the slot is the number of shown cameras before this
// one. With 4 per row and cameras 0, 2 and 5 shown, camera 5 takes slot 2, in the first row; slot
// 5 would be row 1, column 1. A hidden camera keeps its own index as slot. Changing `ShowImage`
// therefore moves later cameras too, once they are computed again.
void ComputeChildWinLoc(int i) {
  if (!Valid(i)) return;
  child_data& d = childData[static_cast<size_t>(i)];
  d.cx = d.BitmapWidth + kCameraFrameDx;
  d.cy = d.BitmapHeight + kCameraFrameDy;
  const int perRow = WindowsPerRow(Ini("OvinVideo", "Display Format", 0), d.cx);
  int slot = i;
  if (d.ShowImage) {
    slot = 0;
    for (int k = 0; k < i; ++k) slot += childData[static_cast<size_t>(k)].ShowImage ? 1 : 0;
  }
  d.x = (slot % perRow) * d.cx;
  d.y = (slot / perRow) * d.cy;
}

// Moves an existing window to the place already computed. Without a window nothing happens, and
// the main window is invalidated after the move.
void PositionChildWindow(int i) {
  if (!Valid(i) || childData[static_cast<size_t>(i)].hWndView == nullptr) return;
  if (auto move = S().positionWindow.load()) move(i);
  if (auto inv = S().invalidateMain.load()) inv();
}

void UpdateChildWinLoc(int i) {
  ComputeChildWinLoc(i);
  PositionChildWindow(i);
}

void CreateCameraWindow(int i) {
  if (!Valid(i) || !childData[static_cast<size_t>(i)].ShowImage) return;
  auto create = S().createWindow.load();
  if (create == nullptr) return;
  HWND view = create(i);
  if (view != nullptr) OnCameraWindowCreated(i, view);
}

void CreateCameraWindows() {
  for (int i = 0; i < kMaxCameras; ++i) CreateCameraWindow(i);
}

// The record and motion bits are read from the profile again for each new window. `iCh` must
// already be filled by `InitChildData`, as it is part of the key.
void OnCameraWindowCreated(int i, HWND view) {
  if (!Valid(i)) return;
  child_data& d = childData[static_cast<size_t>(i)];
  d.hWndView = view;
  Flip(i, CWF_SHOW_MOTION, Ini("OvinBank", ChKey(d.iCh, "Announce Motion"), 0) != 0);
  Flip(i, CWF_SHOW_RECORD, Ini("OvinBank", ChKey(d.iCh, "Announce Save"), 0) != 0);
}

void OnCameraWindowDestroyed(int i) {
  if (!Valid(i)) return;
  // Every open slider goes with any camera window.
  if (auto close = S().closeSliders.load()) close();
  // The sliders are forgotten even if no close hook is set. An unconfirmed value is not written to
  // the profile here.
  for (int k = 0; k < kSliderKinds; ++k) SliderForget(static_cast<SliderKind>(k));
  childData[static_cast<size_t>(i)].hWndView = nullptr;
}

void CloseAllCameraWindows() {
  auto close = S().closeWindow.load();
  for (int i = 0; i < kMaxCameras; ++i) {
    if (childData[static_cast<size_t>(i)].hWndView == nullptr) continue;
    if (close) close(i);
    // Called here directly, so the handle is cleared whether or not a close hook exists.
    OnCameraWindowDestroyed(i);
  }
}

// The first row gives the column, then that column gives the row; -1 means outside the grid. Edges
// are inclusive and the first match wins, so a point on a shared edge belongs to the left or upper
// zone. With 16 by 12 cells, (40, 30) is column 2, row 2, zone 18.
int GetZone(int x, int y) {
  int column = -1;
  for (int c = 0; c < 8; ++c) {
    const ZoneRect& z = rGRID[static_cast<size_t>(c)];
    if (z.left <= x && x <= z.right) {
      column = c;
      break;
    }
  }
  if (column < 0) return -1;
  for (int r = 0; r < 8; ++r) {
    const ZoneRect& z = rGRID[static_cast<size_t>(column + 8 * r)];
    if (z.top <= y && y <= z.bottom) return column + 8 * r;
  }
  return -1;
}

// True only when a zone was switched, which needs the zones to be on display and the point to lie
// in the grid. The exclusive-or flips bit 0 and keeps the zone's other bits; the change is written
// at once.
bool OnCameraClick(int i, int x, int y) {
  if (!Valid(i) || (childData[static_cast<size_t>(i)].Flags.load() & CWF_ZONES) == 0) return false;
  const int z = GetZone(x, y);
  if (z < 0) return false;
  CameraDef& cam = Camera[static_cast<size_t>(i)];
  cam.Active.Zone[static_cast<size_t>(z)] ^= 0x01;
  WriteCameraZoneInfo(i);
  return true;
}

bool ZoneActive(int i, int z) {
  if (!Valid(i) || z < 0 || z >= kZoneCount) return false;
  return (Camera[static_cast<size_t>(i)].Active.Zone[static_cast<size_t>(z)] & 0x01) != 0;
}

// Arms the record icon for the next paint that takes it, if the window announces saves. It asks
// for no repaint itself, and several saves before that paint show one icon.
void ShowImageSaved(int i) {
  if (!Valid(i)) return;
  child_data& d = childData[static_cast<size_t>(i)];
  if (d.Flags.load() & CWF_SHOW_RECORD) d.Flags.fetch_or(CWF_RECORD_DUE);
}

void RequestCameraRepaint(int i) {
  if (!Valid(i)) return;
  if (auto hook = S().requestRepaint.load()) hook(i);
}

CameraPaintPlan PlanCameraPaint(int i) {
  CameraPaintPlan plan;
  if (!Valid(i)) return plan;
  child_data& d = childData[static_cast<size_t>(i)];
  const bool video = Camera[static_cast<size_t>(i)].VideoPresent.load();
  // The black plan returns before the flags are touched, so a pause just asked for and a due
  // record icon wait for a later paint.
  if (!video && Ini("OvinVideo", "No Video No Image", 1) != 0) {
    plan.black = true;
    return plan;
  }
  // Pausing takes two paints: the one that finds the pause asked for still draws the picture,
  // because this copy was read before the paused bit is set. Later paints leave the picture and
  // the zones out, so the last image stays, and repeat the pause icon.
  const uint16_t flags = d.Flags.load();
  if ((flags & CWF_PAUSED) == 0) {
    plan.picture = true;
    plan.zones = (flags & CWF_ZONES) != 0;
  }
  plan.noVideoIcon = !video;
  if (flags & CWF_PAUSE_ASKED) {
    plan.pauseIcon = true;
    d.Flags.fetch_or(CWF_PAUSED);
  }
  // The icon is due once: the bit is taken, so an arming that comes between
  // the test and the clearing is not lost.
  plan.recordIcon = (d.Flags.fetch_and(static_cast<uint16_t>(~CWF_RECORD_DUE)) & CWF_RECORD_DUE) != 0;
  return plan;
}

bool CopyCameraPicture(int i, std::vector<uint8_t>& out, int& width, int& height) {
  if (!Valid(i)) return false;
  CameraDef& cam = Camera[static_cast<size_t>(i)];
  // The display buffer's lock is held through the checks and the copy, so the buffer and its size
  // belong together. On a false return the caller's outputs are unchanged.
  std::lock_guard<std::mutex> guard(cam.csDispBuf);
  const imgBuf& b = cam.DVR;
  if (b.pImgMem == nullptr || (b.Flags & IMGF_BITMAP) == 0) return false;
  const int w = cam.BitmapSize_X, h = cam.BitmapSize_Y;
  if (w <= 0 || h <= 0) return false;
  const size_t want = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  // Copies no more than the buffer holds; an image size of 0 means unknown, and the buffer size
  // alone is the limit. For 100 by 80 pixels 24000 bytes are wanted: with 20000 present, the last
  // 4000 are zeroed.
  const size_t have = std::min<size_t>(want, std::min(b.bmpsize, cam.dwImgSize == 0 ? b.bmpsize : cam.dwImgSize));
  out.resize(want);
  std::memcpy(out.data(), b.pImgMem, have);
  if (have < want) std::memset(out.data() + have, 0, want - have);
  width = w;
  height = h;
  return true;
}

std::vector<PopupItem> CameraPopupItems(int i) {
  std::vector<PopupItem> items;
  if (!Valid(i)) return items;
  const bool global = GlobalSettings();
  const int n = i + 1;
  const uint16_t flags = childData[static_cast<size_t>(i)].Flags.load();
  // The empty item moves with the global switch: after the four picture sliders when it is on,
  // directly after "Global Adjust" when it is off.
  items.push_back({IDM_CAM_GLOBAL, "Global Adjust", global, true});
  if (!global) items.push_back({});
  items.push_back({IDM_CAM_CONTRAST, "Contrast", false, false});
  items.push_back({IDM_CAM_BRIGHTNESS, "Brightness", false, false});
  items.push_back({IDM_CAM_HUE, "Hue", false, false});
  items.push_back({IDM_CAM_SAT, "Saturation", false, false});
  if (global) items.push_back({});
  // The two check marks come from the profile, not from the window's flags, so they also hold for
  // a camera without a window.
  items.push_back({IDM_CAM_SHOW_RECORD, "Show Record", Ini("OvinBank", ChKey(n, "Announce Save"), 0) != 0, true});
  items.push_back({IDM_CAM_SHOW_MOTION, "Show Motion", Ini("OvinBank", ChKey(n, "Announce Motion"), 0) != 0, true});
  items.push_back({IDM_CAM_MOTION, "Motion Sensitivity", false, false});
  items.push_back({IDM_CAM_RESTORE, "Restore Size and Position", false, false});
  items.push_back({IDM_CAM_PAUSE, (flags & CWF_PAUSED) ? "Resume Live Display" : "Pause Live Display", false, false});
  if (flags & CWF_ZONES) items.push_back({IDM_CAM_HIDE_ZONES, "Hide Active Zones", false, false});
  else items.push_back({IDM_CAM_SHOW_ZONES, "Show Active Zones", false, false});
  return items;
}

// For a slider command the result is the `SliderKind` index, and the slider is not opened here.
// Commands carried out here, unknown ones and a bad camera index give -1.
int OnCameraPopupCommand(int i, int id) {
  if (!Valid(i)) return -1;
  const int n = i + 1;
  child_data& d = childData[static_cast<size_t>(i)];
  switch (id) {
    case IDM_CAM_GLOBAL: {
      const bool on = !GlobalSettings();
      WritePrivateProfileString("OvinVideo", "Global Settings", on ? "1" : "0", kIni);
      SetGlobalSettings(on);
      return -1;
    }
    case IDM_CAM_CONTRAST: return static_cast<int>(SliderKind::kContrast);
    case IDM_CAM_BRIGHTNESS: return static_cast<int>(SliderKind::kBrightness);
    case IDM_CAM_HUE: return static_cast<int>(SliderKind::kHue);
    case IDM_CAM_SAT: return static_cast<int>(SliderKind::kSat);
    case IDM_CAM_MOTION: return static_cast<int>(SliderKind::kMotion);
    case IDM_CAM_SHOW_RECORD:
    case IDM_CAM_SHOW_MOTION: {
      const bool record = id == IDM_CAM_SHOW_RECORD;
      const std::string key = ChKey(n, record ? "Announce Save" : "Announce Motion");
      const bool on = Ini("OvinBank", key, 0) == 0;
      WritePrivateProfileString("OvinBank", key.c_str(), on ? "1" : "0", kIni);
      Flip(i, record ? CWF_SHOW_RECORD : CWF_SHOW_MOTION, on);
      return -1;
    }
    case IDM_CAM_RESTORE:
      ComputeChildWinLoc(i);
      PositionChildWindow(i);
      return -1;
    case IDM_CAM_PAUSE:
      // Resuming clears both bits, or the next paint would find the request and pause again.
      // Pausing sets just the request; `PlanCameraPaint` completes it.
      if (d.Flags.load() & CWF_PAUSED) d.Flags.fetch_and(static_cast<uint16_t>(~(CWF_PAUSED | CWF_PAUSE_ASKED)));
      else d.Flags.fetch_or(CWF_PAUSE_ASKED);
      return -1;
    case IDM_CAM_SHOW_ZONES: Flip(i, CWF_ZONES, true); return -1;
    case IDM_CAM_HIDE_ZONES: Flip(i, CWF_ZONES, false); return -1;
    default: return -1;
  }
}

const SliderSpec& SliderSpecOf(SliderKind kind) { return kSliders[static_cast<int>(kind)]; }

// False if this kind is already open, even for another camera. The stored value is clamped for
// display but not sent to the camera until the slider is used.
bool OpenSlider(SliderKind kind, int i) {
  if (!Valid(i)) return false;
  SliderState& st = Slider(kind);
  if (st.open) return false;
  const SliderSpec& spec = SliderSpecOf(kind);
  st.open = true;
  st.camera = i;
  const bool global = spec.globalKey != nullptr && GlobalSettings();
  st.caption = global ? spec.globalCaption
                      : plat::Format(spec.cameraCaption, childData[static_cast<size_t>(i)].WindowName.c_str());
  st.value = std::clamp(StoredSliderValue(kind, i), spec.min, spec.max);
  return true;
}

bool SliderOpen(SliderKind kind) { return Slider(kind).open; }
int SliderCamera(SliderKind kind) { return Slider(kind).camera; }
int SliderValue(SliderKind kind) { return Slider(kind).value; }
std::string SliderCaption(SliderKind kind) { return Slider(kind).caption; }

std::string SliderText(SliderKind kind) {
  const SliderSpec& spec = SliderSpecOf(kind);
  const int v = Slider(kind).value;
  if (kind == SliderKind::kMotion) return plat::Format("%d", v);
  // Picture sliders show their place in the range as -1.00 to 1.00: 68 in 0..127 reads 0.07.
  // Motion shows its plain number.
  return plat::Format("%2.2f", static_cast<double>(ConvertToRange(v, spec.min, spec.max)));
}

// Only the sign of `delta` counts, so -120 moves one step down; zero moves one step up.
void SliderStep(SliderKind kind, int delta) {
  if (!Slider(kind).open) return;
  SetSliderValue(kind, Slider(kind).value + (delta < 0 ? -1 : 1));
}

void SliderThumb(SliderKind kind, int position) {
  if (!Slider(kind).open) return;
  SetSliderValue(kind, position);
}

// The key is looked up at this moment, so the value goes to the global or the camera's own setting
// according to the switch now. Forgetting comes last because it resets the camera number used
// above.
void SliderOk(SliderKind kind) {
  SliderState& st = Slider(kind);
  if (!st.open) return;
  const auto [section, key] = SliderKey(kind, st.camera);
  WritePrivateProfileString(section, key.c_str(), std::to_string(st.value).c_str(), kIni);
  ApplySlider(kind, st.camera, st.value);
  SliderForget(kind);
}

// Undoes the live changes by applying the stored setting again, which is possible because moves
// never write to the profile.
void SliderCancel(SliderKind kind) {
  SliderState& st = Slider(kind);
  if (!st.open) return;
  st.value = StoredSliderValue(kind, st.camera);
  ApplySlider(kind, st.camera, st.value);
  SliderForget(kind);
}

// Shows and applies the default, but it is stored only if `SliderOk` follows.
void SliderSetDefault(SliderKind kind) {
  if (!Slider(kind).open) return;
  SetSliderValue(kind, SliderSpecOf(kind).def);
}

// Closes the state without storing or applying anything. The last value and caption stay readable
// until the next opening.
void SliderForget(SliderKind kind) {
  SliderState& st = Slider(kind);
  st.open = false;
  st.camera = -1;
}

// Maps `min` to -1 and `max` to 1 linearly. An empty range gives 0 instead of dividing by zero.
float ConvertToRange(int value, int min, int max) {
  if (max == min) return 0.0f;
  return 2.0f * static_cast<float>(value - min) / static_cast<float>(max - min) - 1.0f;
}

// Puts tables, sliders, hooks and grid back to their empty state without calling a window hook.
void ResetImageViewForTesting() {
  DestroyChildData();
  for (int k = 0; k < kSliderKinds; ++k) SliderForget(static_cast<SliderKind>(k));
  SetCameraViewHost(CameraViewHost{});
  rGRID = {};
}
