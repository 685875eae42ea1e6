/*
 * Turns the block counts of statvfs into whole MiB, rounding down.
 */
#include "platform/filetree.h"

#include <sys/statvfs.h>



namespace plat {

std::optional<uint64_t> FreeDiskSpaceMB(const std::string& hostPath) {
  struct statvfs vfs {};
  if (::statvfs(hostPath.c_str(), &vfs) != 0) return std::nullopt;
  // 128 bits keep the product from overflowing before the division.
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
  return static_cast<uint64_t>(bytes / (1024 * 1024));
}

}  // namespace plat
