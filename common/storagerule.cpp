#include "common/storagerule.h"

#include <algorithm>

namespace {

constexpr size_t kDriveChars = 2;  // "D:"
constexpr size_t kLongestDayPart = sizeof "L050304\\10\\C153007" - 1;

}  // namespace

size_t LongestPictureName(std::string_view fileFolder, std::string_view fileExt) {
  return kDriveChars + fileFolder.size() + kLongestDayPart + fileExt.size();
}

bool FileExtFits(std::string_view fileExt) { return fileExt.size() <= kMaxFileExt; }

bool PictureNamesFit(std::string_view fileFolder, std::string_view fileExt) {
  return LongestPictureName(fileFolder, fileExt) <= kMaxPictureName;
}

bool DriveCountValid(int drives) { return drives >= 0 && drives <= kMaxImageDrives; }

int MinimumDriveSpaceMB(int setting) { return std::max(setting, kMinDriveSpaceFloor); }

int64_t RecommendedDaysUsage(int minAvailSetting, int sizeMB, int pct) {
  if (sizeMB <= 0) return 0;
  // In 64 bits: a drive of some TB times a percentage passes 2^31. Division
  // cuts toward zero, as the product of the whole MB and 0.01 does.
  const int64_t share = static_cast<int64_t>(sizeMB) * pct / 100;
  return std::max<int64_t>(MinimumDriveSpaceMB(minAvailSetting), share);
}
