/*
 * Asks statvfs for a file system's block counts, repeating the call when a signal interrupts it;
 * out may be null and is filled only on success.
 */
#include "platform/diskspace.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace plat {

bool DriveSpace(const std::string& hostPath, DiskSpace* out) {
  struct statvfs vfs {};
  int r;
  do {
    r = ::statvfs(hostPath.c_str(), &vfs);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return false;
  if (out) {
    out->availableUnits = vfs.f_bavail;
    out->totalUnits = vfs.f_blocks;
    out->unitBytes = vfs.f_frsize;
  }
  return true;
}

}  // namespace plat
