// Free and total space of the file system that holds a folder.
//
// Stands in for the Windows query of a drive's clusters: a drive X: is the
// folder $OVIN_ROOT/X, so its space is that of the file system the folder
// lies on (a mount point, or the file system of the site root).
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The counts as statvfs gives them: blocks of unitBytes each.
struct DiskSpace {
  uint64_t availableUnits = 0;  // free blocks that ordinary users may fill
  uint64_t totalUnits = 0;      // blocks of the file system
  uint64_t unitBytes = 0;       // the fragment size
};

// Reads the space of the file system holding hostPath. False (errno set)
// when it cannot be read.
bool DriveSpace(const std::string& hostPath, DiskSpace* out);

}  // namespace plat
