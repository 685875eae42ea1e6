/*
 * Turns the main INI file into the in-memory camera records and port table, and owns the picture
 * blocks those records point to. ReadCameraInfo must run before BuildCameraBuffers, because the
 * block sizes and the set of enabled cameras come from the settings it loads. Captured frames then
 * reach DVR through CopyImageBuffers, which exchanges buffers instead of copying pixels. The
 * setters fall in two groups: one changes memory only and takes an index from 0, the other also
 * writes the INI and takes a camera number from 1.
 */
#include "capture/hc_video.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "common/mainini.h"
#include "platform/pagealloc.h"
#include "platform/profile.h"
#include "platform/text.h"

std::array<CameraDef, kMaxCameras> Camera;
std::array<_video_port_def_, kMaxPorts> VideoPort;

std::atomic<bool> bShowCameraViews{false};
std::atomic<bool> UseGlobalSettings{true};
std::atomic<int32_t> GlobalHue{0};
std::atomic<int32_t> GlobalSat{68};
std::atomic<int32_t> GlobalContrast{68};
std::atomic<int32_t> GlobalBrightness{127};
bool bLuminAdj = false;
bool bVideoNoiseFilter = true;
int32_t iPixelDelta = 30;
int32_t JpegRes = 0;
int32_t LargeBitmap = 0;
int32_t EnableNight = 1;

namespace {

constexpr const char* kBank = "OvinBank";
constexpr const char* kVideo = "OvinVideo";

// An index counts from 0 and a number from 1, so camera 32 is index 31. Using the wrong check
// would admit number 0, which becomes index -1, or refuse number 32.
bool ValidIndex(int c) { return c >= 0 && c < kMaxCameras; }
bool ValidNumber(int n) { return n >= 1 && n <= kMaxCameras; }

int ReadInt(const char* section, const std::string& key, int def) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

// "Ch %d %s": a per-camera item.
int ReadChInt(int n, const char* item, int def) {
  return ReadInt(kBank, plat::Format("Ch %d %s", n, item), def);
}

bool WriteText(const char* section, const std::string& key, const std::string& value) {
  return WritePrivateProfileString(section, key.c_str(), value.c_str(), kIni);
}

// A number as the C library reads it at the start of a text: blanks, an
// optional sign, decimal digits; 0 when there are none.
long LeadingNumber(std::string_view s) {
  const std::string t(s);
  return std::strtol(t.c_str(), nullptr, 10);
}

// Everything of a record but its locks back to the cleared state.
void ClearCameraRecord(CameraDef& cam) {
  // The record holds mutexes and atomics, so it cannot be reset by assigning a fresh CameraDef. A
  // field added to the struct needs its own line here, or it carries its value over from the
  // previous run.
  cam.Port = 0;
  cam.Enabled = false;
  cam.dwLastTick = 0;
  cam.CaptureRate = 1;
  cam.CaptureNumber = 0;
  cam.DelayDay = 0;
  cam.DelayNight = 0;
  cam.dwJpgSize = 0;
  cam.dwImgSize = 0;
  cam.BitmapSize_X = 128;
  cam.BitmapSize_Y = 96;
  cam.VideoPresent = false;
  cam.VideoPresentCnt = 0;
  cam.Contrast = 0;
  cam.Brightness = 0;
  cam.Sat = 0;
  cam.Hue = 0;
  cam.hDisplayWnd = nullptr;
  cam.IllumAlarmLevel = 0;
  cam.IllumLeft = cam.IllumRight = cam.IllumTop = cam.IllumBottom = 0;
  cam.IllumMinLevel = 0;
  cam.IllumCalCount = 0;
  cam.IllumScanDelay = 0;
  cam.IllumTick = 0;
  cam.MotionAmount = 0;
  cam.MotionLeft = cam.MotionRight = cam.MotionTop = cam.MotionBottom = 0;
  cam.PctChange = 0;
  cam.Settings = 0;
  cam.Active = _cameraZone{};
  // The buffers keep their memory: the records are read once per engine
  // start, after the previous run freed its buffers.
}

// The blocks keep their capacities, but their memory follows the pictures
// written into them: untouched pages cost nothing.
uint8_t* AllocZeroed(uint32_t size, bool& ok) {
  // The flag is only ever cleared here, so one variable can collect the outcome of a whole series
  // of allocations.
  uint8_t* p = plat::AllocZeroPages(size);
  if (!p) ok = false;
  return p;
}

// Takes the pointer by reference so that the record itself ends up null. It also runs on pointers
// that are already null, such as those of a disabled camera.
void FreeBlock(uint8_t*& p) {
  plat::FreeZeroPages(p);
  p = nullptr;
}

void ReadOneCamera(int n, bool paceMotion, bool largeBitmap) {
  CameraDef& cam = Camera[n - 1];
  ClearCameraRecord(cam);

  cam.Port = ReadInt(kBank, plat::Format("Lobby Camera %d", n), n);
  const std::string on = plat::Truncate(
      GetPrivateProfileString(kBank, plat::Format("Lobby Camera %d On", n), "NO", kIni), 7);
  cam.Enabled = plat::EqualNoCase(on, "YES");
  cam.DelayDay = ReadInt(kBank, plat::Format("Lobby Camera %d Period Day", n), 120);
  cam.DelayNight = ReadInt(kBank, plat::Format("Lobby Camera %d Period Night", n), 120);

  // A missing key means motion detection is on. When it is off, MotionAmount keeps the 0 set by
  // ClearCameraRecord.
  if (ReadChInt(n, "Motion Detection", 1) != 0) {
    cam.Settings |= CAMS_MOTION;
    cam.MotionAmount = ReadChInt(n, "Motion Amount", 5);
  }
  cam.Hue = static_cast<uint32_t>(ReadChInt(n, "Camera Hue", 0));
  cam.Sat = static_cast<uint32_t>(ReadChInt(n, "Camera Sat", 68));
  cam.Contrast = static_cast<uint32_t>(ReadChInt(n, "Camera Contrast", 68));
  cam.Brightness = static_cast<uint32_t>(ReadChInt(n, "Camera Bright", 127));

  if (ReadChInt(n, "Illumination Detection", 0) != 0) cam.Settings |= CAMS_ILLUM;
  cam.IllumAlarmLevel = ReadChInt(n, "Illumination Alarm", 0);
  cam.IllumScanDelay = ReadChInt(n, "Illumination Scan", 60);
  // This has to follow the two reads above: it divides by the scan delay and replaces the alarm
  // level just read.
  if (ReadChInt(n, "Illumination Cal", 0) != 0) {
    cam.Settings |= CAMS_ILLUM_CAL;
    cam.IllumAlarmLevel = 0;
    cam.IllumMinLevel = 255;
    const int64_t hours = ReadChInt(n, "Illumination Cal Number", 25);
    // A scan delay of 0 (or less) would divide by zero: such a camera is
    // checked at every chance, which counts as one check a second.
    const int64_t delay = cam.IllumScanDelay > 0 ? cam.IllumScanDelay : 1;
    // With the defaults, 25 * 3600 / 60 gives 1500 checks. The 64-bit product cannot overflow for
    // any int read from the INI, and the result is then held to the 32-bit range.
    int64_t count = hours * 3600 / delay;
    if (count > INT32_MAX) count = INT32_MAX;
    if (count < INT32_MIN) count = INT32_MIN;
    cam.IllumCalCount = static_cast<int32_t>(count);
  }
  cam.IllumTop = ReadChInt(n, "Illumination Area Top", 0);
  cam.IllumBottom = ReadChInt(n, "Illumination Area Bottom", 100);
  cam.IllumLeft = ReadChInt(n, "Illumination Area Left", 0);
  cam.IllumRight = ReadChInt(n, "Illumination Area Right", 100);
  cam.MotionTop = ReadChInt(n, "Motion Area Top", 0);
  cam.MotionBottom = ReadChInt(n, "Motion Area Bottom", 100);
  cam.MotionLeft = ReadChInt(n, "Motion Area Left", 0);
  cam.MotionRight = ReadChInt(n, "Motion Area Right", 100);

  // The rate is stored as a power of two. A shift outside 0..30 has no
  // power of two in 32 bits; it is held to that range.
  int shift = ReadChInt(n, "Capture Rate", 0);
  if (shift < 0) shift = 0;
  if (shift > 30) shift = 30;
  // A "Capture Rate" of 3 becomes 8, and the upper limit of 30 still fits a signed 32-bit value.
  cam.CaptureRate = 1 << shift;

  // These dimensions must follow the same switch as the capacities chosen in BuildCameraBuffers:
  // 128 * 96 * 3 is 36864 bytes and 256 * 192 * 3 is 147456.
  cam.BitmapSize_X = largeBitmap ? 256 : 128;
  cam.BitmapSize_Y = largeBitmap ? 192 : 96;
  // Overrides the configured rate, so it must come after both the rate and the motion bit are set.
  // A motion camera with a rate of 8 falls back to 1 when pacing is off.
  if (!paceMotion && (cam.Settings & CAMS_MOTION)) cam.CaptureRate = 1;
  ReadCameraZoneInfo(n - 1);
}

}  // namespace

void ReadCameraInfo() {
  bShowCameraViews = ReadInt(kVideo, "Enable Bitmap Display", 0) != 0;
  UseGlobalSettings = ReadInt(kVideo, "Global Settings", 1) != 0;
  GlobalHue = ReadInt(kVideo, "Global Hue", 0);
  GlobalSat = ReadInt(kVideo, "Global Sat", 68);
  GlobalContrast = ReadInt(kVideo, "Global Contrast", 68);
  GlobalBrightness = ReadInt(kVideo, "Global Bright", 127);
  bLuminAdj = ReadInt(kVideo, "Lumin Compensation", 0) != 0;
  bVideoNoiseFilter = ReadInt(kVideo, "Video Noise Filter", 1) != 0;
  iPixelDelta = ReadInt("Lobby", "Pixel Delta Value", 30);
  // Only a width of exactly 320 selects the small JPEG size; every other value gives the large
  // one.
  JpegRes = ReadInt(kVideo, "Image X Size", 320) == 320 ? 0 : 1;
  LargeBitmap = ReadInt(kVideo, "Large Bitmap", 0) != 0 ? 1 : 0;
  // [OvinVideo] "Color" carries nothing the engine uses and is not read.

  const bool paceMotion = ReadInt(kVideo, "Pace Motion Detect", 1) != 0;
  for (int n = 1; n <= kMaxCameras; ++n) ReadOneCamera(n, paceMotion, LargeBitmap != 0);

  // Cleared first, so that a port whose camera was moved or disabled does not keep its old entry.
  for (_video_port_def_& p : VideoPort) p = _video_port_def_{};
  // Cameras in number order, so of two enabled cameras on one port the
  // higher-numbered one holds the entry.
  for (int n = 1; n <= kMaxCameras; ++n) {
    CameraDef& cam = Camera[n - 1];
    // An enabled camera with a port outside the table keeps its record but gets no entry. If
    // cameras 3 and 7 both name port 5, VideoPort[4].Camera ends as 6.
    if (!cam.Enabled || cam.Port < 1 || cam.Port > kMaxPorts) continue;
    _video_port_def_& p = VideoPort[cam.Port - 1];
    p.Enabled = true;
    p.Camera = n - 1;
    p.pData = &cam;
  }

  const bool schedule = ReadInt("Schedule", "Enabled", 0) != 0;
  const bool mdWhenOff = ReadInt("Schedule", "MD When Off", 1) != 0;
  // The result is 0 in one case only: the schedule is enabled and "MD When Off" is 0.
  EnableNight = (!schedule || mdWhenOff) ? 1 : 0;
}

bool BuildCameraBuffers() {
  // Blocks of an earlier run (sized for its settings) are given back first.
  DeleteCameraBuffers();
  const uint32_t jpg = JpegRes == 0 ? kJpegBufferSmall : kJpegBufferLarge;
  const uint32_t img = LargeBitmap ? kBitmapBufferLarge : kBitmapBufferSmall;
  bool ok = true;
  for (CameraDef& cam : Camera) {
    // Capacities are set for disabled cameras too, although only enabled ones get memory.
    cam.dwJpgSize = jpg;
    cam.dwImgSize = img;
    if (!cam.Enabled) continue;
    // Takes both locks as one step without risk of deadlock, so it does not conflict with code
    // that takes them one after the other.
    std::scoped_lock lock(cam.csImgBuf, cam.csDispBuf);
    imgBuf* bufs[] = {&cam.S617, &cam.DVR, &cam.Past};
    for (imgBuf* b : bufs) {
      b->pJpegMem = AllocZeroed(jpg, ok);
      b->pImgMem = AllocZeroed(img, ok);
    }
    // With the small sizes a camera reserves 3 * (230400 + 36864) + 36864 = 838656 bytes. A failed
    // block leaves a null pointer and the loop goes on, so the remaining cameras still get theirs.
    cam.pCmpMem = AllocZeroed(img, ok);
  }
  return ok;
}

void DeleteCameraBuffers() {
  for (CameraDef& cam : Camera) {
    {
      std::lock_guard<std::mutex> capture(cam.csImgBuf);
      FreeBlock(cam.S617.pJpegMem);
      FreeBlock(cam.S617.pImgMem);
      cam.S617.Flags = 0;
      cam.S617.jpegsize = cam.S617.bmpsize = 0;
      std::lock_guard<std::mutex> display(cam.csDispBuf);
      FreeBlock(cam.DVR.pJpegMem);
      FreeBlock(cam.DVR.pImgMem);
      cam.DVR.Flags = 0;
      cam.DVR.jpegsize = cam.DVR.bmpsize = 0;
    }
    // Both locks are released by now. They do not cover the motion reference or the change map, so
    // nothing else may be using those when this runs.
    FreeBlock(cam.Past.pJpegMem);
    FreeBlock(cam.Past.pImgMem);
    cam.Past.Flags = 0;
    cam.Past.jpegsize = cam.Past.bmpsize = 0;
    FreeBlock(cam.pCmpMem);
  }
}

void CopyImageBuffers(int c) {
  if (!ValidIndex(c)) return;
  CameraDef& cam = Camera[c];
  std::lock_guard<std::mutex> capture(cam.csImgBuf);
  // Copies pointers, sizes, flags and the small header, not the picture data. The old DVR blocks
  // must go back to S617 below, or they would leak and both buffers would share one set.
  const imgBuf kept = cam.DVR;
  {
    std::lock_guard<std::mutex> display(cam.csDispBuf);
    cam.DVR = cam.S617;
  }
  cam.S617 = kept;
  // The recycled buffer still holds an old picture, so its presence and pending bits go. For
  // example, 0x1F5 & 0xFE0E leaves 0x04, the motion bit.
  cam.S617.Flags &= IMGF_KEEP_MASK;
}

// Takes no lock and does not compare sizes: the caller must see to both, and the target block must
// hold at least source.bmpsize bytes. The flag word is copied whole, including the JPEG bit,
// though no JPEG bytes are.
void CopyBitmapImage(imgBuf& target, const imgBuf& source) {
  target.bmpsize = source.bmpsize;
  target.Flags = source.Flags;
  if (target.pImgMem && source.pImgMem && source.bmpsize > 0)
    std::copy(source.pImgMem, source.pImgMem + source.bmpsize, target.pImgMem);
  target.bmi = source.bmi;
}

CameraDef* GetCameraBuffer(int c) { return ValidIndex(c) ? &Camera[c] : nullptr; }

void SetGlobalSettings(bool b) { UseGlobalSettings = b; }

// With the global switch on, the index is ignored and may be out of range. The value is not
// written to the INI, so the next ReadCameraInfo replaces it; the three setters below work alike.
void SetVideoContrast(int c, uint32_t v) {
  if (UseGlobalSettings)
    GlobalContrast = static_cast<int32_t>(v);
  else if (ValidIndex(c))
    Camera[c].Contrast = v;
}

void SetVideoHue(int c, uint32_t v) {
  if (UseGlobalSettings)
    GlobalHue = static_cast<int32_t>(v);
  else if (ValidIndex(c))
    Camera[c].Hue = v;
}

void SetVideoSat(int c, uint32_t v) {
  if (UseGlobalSettings)
    GlobalSat = static_cast<int32_t>(v);
  else if (ValidIndex(c))
    Camera[c].Sat = v;
}

void SetVideoBright(int c, uint32_t v) {
  if (UseGlobalSettings)
    GlobalBrightness = static_cast<int32_t>(v);
  else if (ValidIndex(c))
    Camera[c].Brightness = v;
}

void SetVideoMotion(int c, int32_t v) {
  if (ValidIndex(c)) Camera[c].MotionAmount = v;
}

namespace {

// Contrast and brightness share their rule: per camera when the INI's global
// switch is off, else the global value; the record and the INI both change.
bool SetCameraColour(int n, int v, std::atomic<uint32_t> CameraDef::*field, const char* item,
                     std::atomic<int32_t>& global, const char* globalKey) {
  // The INI decides here, not the flag in memory, and each branch then brings that flag into line.
  // With the switch off, number 3 and value 90 set Camera[2] and the item "Ch 3 Camera Contrast".
  if (ReadInt(kVideo, "Global Settings", 1) == 0) {
    if (!ValidNumber(n)) return false;
    Camera[n - 1].*field = static_cast<uint32_t>(v);
    UseGlobalSettings = false;
    WriteText(kBank, plat::Format("Ch %d %s", n, item), plat::Format("%d", v));
  } else {
    UseGlobalSettings = true;
    global = v;
    WriteText(kVideo, globalKey, plat::Format("%d", v));
  }
  return true;
}

int Hold(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

bool SetCameraContrast(int n, int v) {
  return SetCameraColour(n, v, &CameraDef::Contrast, "Camera Contrast", GlobalContrast,
                         "Global Contrast");
}

bool SetCameraBrightness(int n, int v) {
  return SetCameraColour(n, v, &CameraDef::Brightness, "Camera Bright", GlobalBrightness,
                         "Global Bright");
}

// The value comes first and the camera number second, the reverse of the two setters above. The
// motion amount has no global counterpart, so the number is always checked.
bool SetCameraMotion(int v, int n) {
  if (!ValidNumber(n)) return false;
  Camera[n - 1].MotionAmount = v;
  WriteText(kBank, plat::Format("Ch %d %s", n, "Motion Amount"), plat::Format("%d", v));
  return true;
}

// Values are held to their range rather than refused, so a contrast of 300 is stored as 127. The
// setters themselves do not limit them.
bool RemoteVideoCmd(int command, int n, int value, int /*unused*/) {
  switch (command) {
    case 1:
      return SetCameraContrast(n, Hold(value, 0, 127));
    case 2:
      return SetCameraBrightness(n, Hold(value, 0, 255));
    case 3:
      return SetCameraMotion(Hold(value, 0, 100), n);
    case 4:
      // For this command n is the switch, not a camera number: 0 selects per-camera colours,
      // anything else the global ones.
      if (n == 0) {
        WriteText(kVideo, "Global Settings", "0");
        UseGlobalSettings = false;
      } else {
        WriteText(kVideo, "Global Settings", "1");
        UseGlobalSettings = true;
      }
      return true;
    default:
      return false;
  }
}

void ReadCameraZoneInfo(int c) {
  if (!ValidIndex(c)) return;
  std::string def;
  for (int z = 0; z < kZoneCount; ++z) def += z == 0 ? "0" : ",0";
  const std::string text = plat::Truncate(
      GetPrivateProfileString(kBank, plat::Format("Camera %d Zone", c + 1), def, kIni), 191);

  _cameraZone& zones = Camera[c].Active;
  // Only the lowest bit is reset, since the text carries nothing about the others. It also makes
  // zones missing from a short text count as included.
  for (uint8_t& z : zones.Zone) z &= static_cast<uint8_t>(~0x01u);
  std::string_view rest = text;
  for (int z = 0; z < kZoneCount; ++z) {
    const size_t comma = rest.find(',');
    // Without a further comma, find returns npos and substr takes all that remains, so the last
    // item is handled before the loop ends.
    const std::string_view value = rest.substr(0, comma);
    // Only the number 1 sets the bit; an empty item or a 2 does not. The text "0,1,1" marks zones
    // 1 and 2 and leaves the other 62 clear.
    if (LeadingNumber(value) == 1) zones.Zone[z] |= 0x01;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

void WriteCameraZoneInfo(int c) {
  if (!ValidIndex(c)) return;
  std::string text;
  // Writes all 64 digits, 127 characters with the commas, which fits the 191 that
  // ReadCameraZoneInfo keeps.
  for (int z = 0; z < kZoneCount; ++z) {
    if (z) text += ',';
    text += (Camera[c].Active.Zone[z] & 0x01) ? '1' : '0';
  }
  WriteText(kBank, plat::Format("Camera %d Zone", c + 1), text);
}
