/*
 * Records the lowest free space seen on each day of the year, and writes the versions of listed
 * programs into the main settings. LogDiskUsage uses the day number as its key, so the file holds
 * at most 366 pairs of entries, and the stored date tells whether a pair belongs to today.
 * CaptureVersionInfo reads each listed path, gets its version and stores the text under the bare
 * file name.
 */
#include "imagestore/diskusage.h"

#include "common/appversion.h"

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

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Counts from 0: 1 March is 59, or 60 in a leap year. An impossible date gives -1, as 29 February
// does in a common year.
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
  // The date includes the year, so last year's entry under the same number is replaced whatever
  // its value.
  if (stored == today) {
    // "-1" (a failed measurement) reads as the highest value.
    const uint32_t low =
        static_cast<uint32_t>(GetPrivateProfileInt(kUsageSection, minKey, 0, kUsageFile));
    // Compared unsigned: a stored -1 is 0xFFFFFFFF, so the first real measurement of the day
    // replaces it, while a later failure doesn't overwrite a real low.
    if (low <= freeMB) return;
  }
  WritePrivateProfileString(kUsageSection, dateKey.c_str(), today.c_str(), kUsageFile);
  WritePrivateProfileString(kUsageSection, minKey.c_str(),
                            plat::Format("%d", static_cast<int32_t>(freeMB)).c_str(), kUsageFile);
}

bool GetAppVersion(std::string_view winPath, std::array<uint16_t, 4>& version) {
  // One reader of the marker for every program: common/appversion.
  _VersionInfo v;
  // The pointer argument selects the shared reader, not this overload.
  if (!GetAppVersion(winPath, &v)) return false;
  version = {v.MajorVersion, v.MinorVersion, v.BuildNumber, v.RevisionNumber};
  return true;
}

std::string VersionText(const std::array<uint16_t, 4>& v) {
  // The revision, not the build number, is the third part: {4, 7, 100, 3} gives "4.07.03 Test
  // Build", and with revision 0 "4.07 Test Build".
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
    // A program whose version can't be read keeps the entry it had.
    if (!GetAppVersion(path, v)) continue;
    const std::string key = RemovePathFromFilename(path);
    WritePrivateProfileString("Version", key.c_str(), VersionText(v).c_str(), kIni);
  }
}
