// The limits of the image store's settings ([OvinFile] of the main settings
// file), in one place for the image store, which refuses a setting outside
// them at start, and for the configurator, which refuses to store one.
//
// Picture names are built into a buffer of 51 characters: the drive ("D:"),
// "File Folder", the longest day part ("L050304\10\C153007") and "FileExt".
// Image drives are the letters D to Z, so at most 23 ("Drives" 0 keeps the
// pictures on C:).
//
// The free space the disk check keeps on an image drive is "Minimum Avail
// Drive Space", never less than 950 MB, and "Minimum Avail Pct Drive Space"
// of the drive. A day's reserve ("DaysUsage") below that would be deleted
// again at once, so the configurator recommends at least that much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kMaxImageDrives = 23;
inline constexpr size_t kMaxPictureName = 51;
inline constexpr size_t kMaxFileExt = 4;
inline constexpr int kMinDriveSpaceFloor = 950;

// The length of the longest picture name of a folder and an extension.
size_t LongestPictureName(std::string_view fileFolder, std::string_view fileExt);
// "FileExt" at most 4 characters.
bool FileExtFits(std::string_view fileExt);
// Every picture name of the folder and extension fits its buffer.
bool PictureNamesFit(std::string_view fileFolder, std::string_view fileExt);
// "Drives" 0..23.
bool DriveCountValid(int drives);

// The disk check's minimum free space in MB: the setting, raised to 950.
int MinimumDriveSpaceMB(int setting);
// The day's reserve the configurator recommends, in MB: the larger of the
// minimum free space and pct percent of a drive of sizeMB (whole MB, cut).
// 0 when the drive's size is not known (sizeMB 0 or less): no recommendation.
int64_t RecommendedDaysUsage(int minAvailSetting, int sizeMB, int pct);
