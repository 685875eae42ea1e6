// Free and total space of an image drive, in MB (1,048,576 bytes).
//
// Drive n (A = 1, D = 4) is the folder of the drive letter below the site
// root; its space is that of the file system the folder lies on. A query
// that fails, or reports no block size or no blocks, is tried once more; a
// second failure gives kNoDriveSpace, which counts as enough space. Used by
// the disk check, the local day clean-up, the disk-usage log and the
// storage cleaner.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/diskspace.h"

inline constexpr uint32_t kNoDriveSpace = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxDriveMB = 0x0FFFFFFFu;

// Free MB of drive n (capped at kMaxDriveMB), and into *percent (when given)
// the free share of the drive in whole percent (100 after a failure).
uint32_t FreeDiskSpace(int drive, uint32_t* percent);
// Total MB of drive n (capped at kMaxDriveMB), kNoDriveSpace on failure.
uint32_t GetDriveSize(int drive);

// Where the space of a drive comes from: the file system of its folder, or
// a test's source of made-up counts. {} restores the file system.
using DiskSpaceSource = std::function<bool(int drive, plat::DiskSpace* out)>;
void SetDiskSpaceSourceForTesting(DiskSpaceSource source);
