/*
 * Measures a drive in allocation units and turns the counts into whole megabytes or a percentage.
 * Both public queries go through Query, which asks the file system or the source set for tests.
 */
#include "imagestore/diskspace.h"

#include <mutex>
#include <string>
#include <utility>

#include "platform/paths.h"

namespace {

struct DiskSpaceState {
  std::mutex lock;
  DiskSpaceSource source;  // guarded by lock; empty: the file system
};

DiskSpaceState& S() {
  static DiskSpaceState state;
  return state;
}

bool FromFileSystem(int drive, plat::DiskSpace* out) {
  if (drive < 1 || drive > 26) return false;
  const std::string root = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
  const std::string host = plat::ToHostPath(root);
  return !host.empty() && plat::DriveSpace(host, out);
}

// One query with its retry; false after two failures.
bool Query(int drive, plat::DiskSpace* out) {
  DiskSpaceSource source;
  {
    DiskSpaceState& st = S();
    std::lock_guard<std::mutex> lk(st.lock);
    // Copied so that the source is called with the lock released.
    source = st.source;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    plat::DiskSpace d;
    const bool ok = source ? source(drive, &d) : FromFileSystem(drive, &d);
    // A total of zero would later be a divisor.
    if (ok && d.unitBytes != 0 && d.totalUnits != 0) {
      *out = d;
      return true;
    }
  }
  return false;
}

uint32_t Megabytes(uint64_t units, uint64_t unitBytes) {
  // 128 bits keep the product from overflowing. 1,000,000 units of 4096 bytes give 3906 MB, the
  // remainder dropped. The cap also keeps a real size from looking like kNoDriveSpace.
  const unsigned __int128 mb =
      static_cast<unsigned __int128>(units) * static_cast<unsigned __int128>(unitBytes) >> 20;
  return mb > kMaxDriveMB ? kMaxDriveMB : static_cast<uint32_t>(mb);
}

}  // namespace

uint32_t FreeDiskSpace(int drive, uint32_t* percent) {
  plat::DiskSpace d;
  if (!Query(drive, &d)) {
    if (percent) *percent = 100;
    return kNoDriveSpace;
  }
  if (percent) {
    // Rounds down: 199 free of 10,000 units is 1 percent.
    const unsigned __int128 pct =
        static_cast<unsigned __int128>(d.availableUnits) * 100 / d.totalUnits;
    *percent = pct > 100 ? 100 : static_cast<uint32_t>(pct);
  }
  return Megabytes(d.availableUnits, d.unitBytes);
}

uint32_t GetDriveSize(int drive) {
  plat::DiskSpace d;
  if (!Query(drive, &d)) return kNoDriveSpace;
  return Megabytes(d.totalUnits, d.unitBytes);
}

void SetDiskSpaceSourceForTesting(DiskSpaceSource source) {
  DiskSpaceState& st = S();
  std::lock_guard<std::mutex> lk(st.lock);
  st.source = std::move(source);
}
