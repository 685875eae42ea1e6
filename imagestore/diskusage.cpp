#include "imagestore/diskusage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/filenames.h"
#include "common/mainini.h"
#include "imagestore/diskspace.h"
#include "imagestore/ovinfile.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/rawfile.h"
#include "platform/text.h"

namespace {

constexpr const char* kUsageFile = "OVIN_Disk_Usage.INI";
constexpr const char* kUsageSection = "Image Drive Usage";
constexpr const char* kFileList = "OvinFileList.INI";
constexpr size_t kFileListPath = 120;
constexpr size_t kUsageDate = 12;

// The tag of the marker; assembled at run time as well as compared in full,
// so the reader's own text is never taken for a marker.
constexpr char kTag[] = "OVIN_FILEVERSION=";
constexpr size_t kTagLen = sizeof kTag - 1;
// Longest marker after the tag: four numbers of up to 5 digits, 3 dots.
constexpr size_t kMaxNumbers = 4 * 5 + 3;

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Parses "a.b.c.d" followed by a NUL at text; false for anything else.
bool ParseNumbers(const char* text, size_t avail, std::array<uint16_t, 4>& out) {
  size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    uint32_t v = 0;
    size_t digits = 0;
    while (i < avail && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      v = v * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 5 || v > 0xFFFF) return false;
    out[static_cast<size_t>(n)] = static_cast<uint16_t>(v);
    const char want = n < 3 ? '.' : '\0';
    if (i >= avail || text[i] != want) return false;
    ++i;
  }
  return true;
}

}  // namespace

int DayOfYear(int year, int month, int day) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return -1;
  const int inMonth = kDays[month - 1] + (month == 2 && Leap(year) ? 1 : 0);
  if (day > inMonth) return -1;
  int d = day - 1;
  for (int m = 1; m < month; ++m) d += kDays[m - 1] + (m == 2 && Leap(year) ? 1 : 0);
  return d;
}

void LogDiskUsage() {
  const plat::SystemTime now = plat::GetLocalTime();
  const int d = DayOfYear(now.year, now.month, now.day);
  if (d < 0) return;
  const uint32_t freeMB = FreeDiskSpace(SetPath(0, nullptr), nullptr);

  const std::string dateKey = plat::Format("%03d Date", d);
  const std::string minKey = plat::Format("%03d Min", d);
  const std::string today = plat::Format("%02d%02d%04d", now.month, now.day, now.year);
  const std::string stored =
      plat::Truncate(GetPrivateProfileString(kUsageSection, dateKey, "", kUsageFile), kUsageDate);
  if (stored == today) {
    // "-1" (a failed measurement) reads as the highest value.
    const uint32_t low =
        static_cast<uint32_t>(GetPrivateProfileInt(kUsageSection, minKey, 0, kUsageFile));
    if (low <= freeMB) return;
  }
  WritePrivateProfileString(kUsageSection, dateKey.c_str(), today.c_str(), kUsageFile);
  WritePrivateProfileString(kUsageSection, minKey.c_str(),
                            plat::Format("%d", static_cast<int32_t>(freeMB)).c_str(), kUsageFile);
}

bool GetAppVersion(std::string_view winPath, std::array<uint16_t, 4>& version) {
  const std::string host = plat::ProgramHostPath(winPath);
  if (host.empty()) return false;
  plat::RawFile file;
  if (!file.OpenRead(host)) return false;
  std::string tag(kTag, kTagLen);  // a copy: see kTag

  // Blocks with an overlap of one marker, so a marker across two blocks is
  // found whole.
  constexpr size_t kBlock = 1 << 16;
  const size_t overlap = kTagLen + kMaxNumbers + 1;
  std::vector<char> buf(kBlock + overlap);
  size_t kept = 0;
  uint64_t offset = 0;
  for (;;) {
    const int64_t got = file.ReadAt(offset, buf.data() + kept, kBlock);
    if (got < 0) return false;
    offset += static_cast<uint64_t>(got);
    const size_t have = kept + static_cast<size_t>(got);
    const bool last = got == 0;
    // A marker: a NUL, the tag, the numbers, a NUL.
    for (size_t at = 0; at + 1 + kTagLen <= have;) {
      const void* hit = std::memchr(buf.data() + at, kTag[0], have - at);
      if (!hit) break;
      const size_t t = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
      if (t + kTagLen + kMaxNumbers + 1 > have && !last) break;  // complete it first
      if (t > 0 && buf[t - 1] == '\0' && t + kTagLen <= have &&
          std::memcmp(buf.data() + t, tag.data(), kTagLen) == 0 &&
          ParseNumbers(buf.data() + t + kTagLen, have - t - kTagLen, version))
        return true;
      at = t + 1;
    }
    if (last) return false;
    kept = std::min(overlap, have);
    std::memmove(buf.data(), buf.data() + have - kept, kept);
  }
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
  std::string text = v[3] != 0 ? plat::Format("%d.%02d.%02d", v[0], v[1], v[3])
                               : plat::Format("%d.%02d", v[0], v[1]);
  if (v[2] == 100)
    text += " Test Build";
  else if (v[2] == 200)
    text += " Debug Build";
  return text;
}

void CaptureVersionInfo() {
  const int apps = GetPrivateProfileInt("General", "Number of Apps", 0, kFileList);
  for (int i = 1; i <= apps; ++i) {
    const std::string path = plat::Truncate(
        GetPrivateProfileString("Files", plat::Format("File%d", i), "", kFileList), kFileListPath);
    if (path.empty()) continue;
    std::array<uint16_t, 4> v{};
    if (!GetAppVersion(path, v)) continue;
    const std::string key = RemovePathFromFilename(path);
    WritePrivateProfileString("Version", key.c_str(), VersionText(v).c_str(), kIni);
  }
}
