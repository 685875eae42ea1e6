#include "capture/lightlevel.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imageview.h"
#include "capture/s617app.h"
#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"

namespace {

constexpr int kZonesAcross = 8;
constexpr uint16_t kFrameTested = IMGF_JPEG | IMGF_BITMAP;
// With a scan of 0 or less a camera is measured on every frame, but a
// calibration (whose count assumed one measurement a second) once a second.
constexpr uint32_t kCalibrationScanMs = 1000;

// Zone tables of one bitmap size, made when the size first comes: the zone
// column of every x and 8 x the zone row of every memory row y.
struct ZoneTables {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> column;
  std::vector<uint8_t> rowBase;
};

struct LightLevelState {
  // The low-light counters: written at engine start and stop, and by the
  // image-control thread in between.
  std::mutex lock;
  std::array<IllumCameraDef, kMaxCameras> cams{};
  int lastResetDay = 0;
  // Image-control thread only.
  ZoneTables zones;
};

LightLevelState& S() {
  static LightLevelState state;
  return state;
}

bool ValidIndex(int c) { return c >= 0 && c < kMaxCameras; }

int32_t ReadLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

// Width and height of a buffer's bitmap from its header; the height of a
// bottom-up bitmap is positive, a top-down one is taken by its size.
int BitmapWidth(const imgBuf& b) { return ReadLe32(b.bmi.data() + 4); }
int BitmapHeight(const imgBuf& b) {
  const int32_t h = ReadLe32(b.bmi.data() + 8);
  return h < 0 ? -h : h;
}

// Whether the camera window shows the changed pixels in red (its display
// flag 0x02, Show Motion).
bool ShowMotion(int c) { return (childData[static_cast<size_t>(c)].Flags.load() & CWF_SHOW_MOTION) != 0; }

const ZoneTables& TablesFor(int w, int h) {
  ZoneTables& z = S().zones;
  if (z.width == w && z.height == h) return z;
  z.width = w;
  z.height = h;
  z.column.assign(static_cast<size_t>(w), 0);
  z.rowBase.assign(static_cast<size_t>(h), 0);
  const int colWidth = w / kZonesAcross;
  const int rowHeight = h / kZonesAcross;
  for (int x = 0; x < w; ++x) z.column[x] = static_cast<uint8_t>(x / colWidth);
  for (int y = 0; y < h; ++y)
    z.rowBase[y] = static_cast<uint8_t>((7 - y / rowHeight) * kZonesAcross);
  return z;
}

// The pixels of the two bitmaps the motion test may compare: both of the
// same width and height, large enough for 8 x 8 zones, and within what the
// bitmaps hold and the buffers (reference and change map) can take.
bool Comparable(const CameraDef& cam, int* w, int* h) {
  const imgBuf& now = cam.DVR;
  const imgBuf& ref = cam.Past;
  if (!now.pImgMem || !ref.pImgMem || !cam.pCmpMem) return false;
  if (!(ref.Flags & IMGF_BITMAP) || ref.bmpsize == 0) return false;  // no reference yet
  const int nw = BitmapWidth(now), nh = BitmapHeight(now);
  if (nw != BitmapWidth(ref) || nh != BitmapHeight(ref)) return false;
  if (nw < kZonesAcross || nh < kZonesAcross) return false;
  const uint64_t bytes = static_cast<uint64_t>(nw) * static_cast<uint64_t>(nh) * 3;
  if (bytes > now.bmpsize || bytes > ref.bmpsize || bytes > cam.dwImgSize) return false;
  *w = nw;
  *h = nh;
  return true;
}

int LevelOfIllumReport() {
  return GetPrivateProfileInt("Alarms", "Report Illum Alarm", 0, kIni) != 0 ? 6 : 3;
}

bool WriteChKey(int n, const char* item, const std::string& value) {
  return WritePrivateProfileString("OvinBank", plat::Format("Ch %d %s", n, item).c_str(),
                                   value.c_str(), kIni);
}

}  // namespace

int GetZoneLinear(int c, int p) {
  if (!ValidIndex(c)) return 0;
  const imgBuf& b = Camera[c].DVR;
  const int w = BitmapWidth(b), h = BitmapHeight(b);
  if (w < kZonesAcross || h < kZonesAcross || p < 0) return 0;
  const int col = (p % w) / (w / kZonesAcross);
  const int row = 7 - (p / w) / (h / kZonesAcross);
  return col + kZonesAcross * row;
}

int ImageDiff(int c) {
  if (!ValidIndex(c)) return 0;
  CameraDef& cam = Camera[c];
  int w = 0, h = 0;
  if (!Comparable(cam, &w, &h)) return 0;
  const ZoneTables& z = TablesFor(w, h);
  uint8_t left[kZoneCount];
  for (int i = 0; i < kZoneCount; ++i) left[i] = cam.Active.Zone[i] & 0x01;
  const int delta = iPixelDelta;

  // The change map, a byte a pixel: 1 changed, 0 not.
  const uint8_t* now = cam.DVR.pImgMem;
  const uint8_t* ref = cam.Past.pImgMem;
  uint8_t* map = cam.pCmpMem;
  for (int y = 0; y < h; ++y) {
    const uint8_t base = z.rowBase[y];
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
    for (int x = 0; x < w; ++x) {
      const size_t p = row + static_cast<size_t>(x);
      const uint8_t* a = now + p * 3;
      const uint8_t* r = ref + p * 3;
      const int ma = (a[0] + a[1] + a[2]) / 3;
      const int mr = (r[0] + r[1] + r[2]) / 3;
      const int d = ma > mr ? ma - mr : mr - ma;
      map[p] = static_cast<uint8_t>((d > delta) & !left[base + z.column[x]]);
    }
  }

  // Counting in memory order: the neighbours of the last pixel of a row
  // include the first of the next.
  const size_t W = static_cast<size_t>(w);
  const size_t first = W + 1;
  const size_t end = W * static_cast<size_t>(h) - W - 1;
  const bool filter = bVideoNoiseFilter;
  int count = 0;
  auto counted = [&](size_t p) -> bool {
    if (!map[p] || !map[p - 1] || !map[p + 1] || !map[p - W] || !map[p + W]) return false;
    return !filter || (map[p - W - 1] && map[p - W + 1] && map[p + W - 1] && map[p + W + 1]);
  };
  if (ShowMotion(c)) {
    std::lock_guard<std::mutex> display(cam.csDispBuf);
    uint8_t* bits = cam.DVR.pImgMem;
    for (size_t p = first; p < end; ++p) {
      if (!counted(p)) continue;
      ++count;
      bits[p * 3] = 0;
      bits[p * 3 + 1] = 0;
      bits[p * 3 + 2] = 0xFF;
    }
  } else {
    for (size_t p = first; p < end; ++p) count += counted(p) ? 1 : 0;
  }
  return count;
}

bool IsBitmapSame(int c) {
  if (!ValidIndex(c)) return false;
  CameraDef& cam = Camera[c];
  int w = 0, h = 0;
  if (!Comparable(cam, &w, &h)) return false;
  const int64_t amount = cam.MotionAmount.load();
  const int64_t threshold = (static_cast<int64_t>(w) * h * amount / 100) / 8;
  return ImageDiff(c) < threshold;
}

int AvgIllum(const uint8_t* bytes, uint32_t first, uint32_t end) {
  if (!bytes || end <= first) return 0;
  uint64_t sum = 0;
  for (uint32_t i = first; i < end; ++i) sum += bytes[i];
  return static_cast<int>(sum / (end - first));
}

void PostNewIllumAvg(int n, int level) {
  if (n < 1 || n > kMaxCameras) return;
  CameraDef& cam = Camera[n - 1];
  if (cam.IllumAlarmLevel != 0) return;
  if (level < cam.IllumMinLevel) cam.IllumMinLevel = level;
  --cam.IllumCalCount;
  if (cam.IllumCalCount > 0) return;
  cam.IllumAlarmLevel = cam.IllumMinLevel * 8 / 10;
  WriteChKey(n, "Illumination Alarm", plat::Format("%d", cam.IllumAlarmLevel));
  cam.Settings = static_cast<uint16_t>(cam.Settings & ~CAMS_ILLUM_CAL);
  WriteChKey(n, "Illumination Cal", "0");
}

bool ReportIllumCameraAlarm(int n, int code) {
  LightLevelState& st = S();
  const plat::SystemTime now = plat::GetLocalTime();
  std::lock_guard<std::mutex> lk(st.lock);
  if (now.day != st.lastResetDay && now.hour >= 12) {
    for (IllumCameraDef& d : st.cams) d.Alarms = 0;
    st.lastResetDay = now.day;
  }
  IllumCameraDef& d = st.cams[static_cast<size_t>((n < 1 ? 1 : n > kMaxCameras ? kMaxCameras : n) - 1)];
  if (code == kIllumDark) {
    if (d.Alarms < d.MaxAlarms) {
      ++d.Alarms;
      if (d.Alarms >= d.MaxAlarms) {
        d.Alarms = d.MaxAlarms;
        return true;
      }
    }
  } else if (code == kIllumBright) {
    if (d.Alarms < d.MaxAlarms) d.Alarms = 0;
  }
  return false;
}

void CheckIllumImage(int n) {
  if (n < 1 || n > kMaxCameras) return;
  CameraDef& cam = Camera[n - 1];
  const imgBuf& b = cam.DVR;
  if ((b.Flags & kFrameTested) != kFrameTested || !b.pImgMem) return;
  const bool calibrating = (cam.Settings & CAMS_ILLUM_CAL) != 0;
  const uint64_t scanMs = cam.IllumScanDelay > 0 ? static_cast<uint64_t>(cam.IllumScanDelay) * 1000
                          : calibrating            ? kCalibrationScanMs
                                                   : 0;
  const uint32_t now = plat::GetTickCount();
  // Unsigned difference: a wrap of the tick count between two measurements
  // still counts as the time that passed.
  if (static_cast<uint32_t>(now - cam.IllumTick) < scanMs) return;
  cam.IllumTick = now;

  const uint32_t bytes = b.bmpsize <= cam.dwImgSize ? b.bmpsize : cam.dwImgSize;
  const int level = AvgIllum(b.pImgMem, 0, bytes);
  if (calibrating) {
    PostNewIllumAvg(n, level);
    return;
  }
  if (level < cam.IllumAlarmLevel) {
    if (ReportIllumCameraAlarm(n, kIllumDark)) {
      SetStatusFlag(kStatusLowLight);
      LogAppError(plat::Format("Low Light Detected on Illum Camera %d", n),
                  static_cast<uint16_t>(LevelOfIllumReport()));
    }
  } else {
    ReportIllumCameraAlarm(n, kIllumBright);
  }
}

void AnalyzeImage(int c) {
  if (!ValidIndex(c)) return;
  CameraDef& cam = Camera[c];
  imgBuf& dvr = cam.DVR;
  if (!(dvr.Flags & IMGF_JPEG)) return;
  const bool tested = (dvr.Flags & kFrameTested) == kFrameTested && dvr.pImgMem;
  if ((cam.Settings & CAMS_MOTION) && tested && !IsBitmapSame(c)) {
    std::lock_guard<std::mutex> display(cam.csDispBuf);
    dvr.Flags |= IMGF_MOTION;
  }
  if (cam.Settings & CAMS_ILLUM) CheckIllumImage(c + 1);
  if (tested && cam.Past.pImgMem && dvr.bmpsize <= cam.dwImgSize &&
      ((dvr.Flags & IMGF_MOTION) || bLuminAdj))
    CopyBitmapImage(cam.Past, dvr);
  if (bShowCameraViews) RepaintCamera(c);
}

void InitIllumCameras() {
  LightLevelState& st = S();
  const int today = plat::GetLocalTime().day;
  std::lock_guard<std::mutex> lk(st.lock);
  for (int n = 1; n <= kMaxCameras; ++n) {
    IllumCameraDef& d = st.cams[n - 1];
    d.Alarms = 0;
    d.MaxAlarms = GetPrivateProfileInt(
        "OvinBank", plat::Format("Ch %d %s", n, "Illumination Alarm Times"), 4, kIni);
  }
  // The counters start fresh: the first daily reset is after noon of a
  // later day.
  st.lastResetDay = today;
}

void CloseLightLevel() {
  LightLevelState& st = S();
  std::lock_guard<std::mutex> lk(st.lock);
  st.cams.fill(IllumCameraDef{});
  st.lastResetDay = 0;
}

IllumCameraDef GetIllumCamera(int n) {
  LightLevelState& st = S();
  std::lock_guard<std::mutex> lk(st.lock);
  if (n < 1 || n > kMaxCameras) return {};
  return st.cams[n - 1];
}
