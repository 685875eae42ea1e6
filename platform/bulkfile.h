// Files written whole at a high rate (pictures): each is made under a
// temporary name in its folder and renamed into place, so a reader never
// finds a short file under the name and a failed write leaves nothing of the
// new file behind. Unlike WriteFileAtomic (fileio.h) nothing is flushed to
// the disk before the rename: a recorder stores many pictures a second, and
// after a power cut a picture may be lost, but none is ever half there.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace plat {

enum class BulkWriteResult {
  kOk,
  kOpenFailed,   // the temporary file cannot be made (missing folder, no room...)
  kWriteFailed,  // a write came up short or failed, or the rename failed
};

// Writes data as the file hostPath, replacing a file of that name. On any
// failure the temporary file is removed and a file that was at hostPath
// before is left as it was. The temporary file is hostPath + ".tmp".
BulkWriteResult WriteBulkFile(const std::string& hostPath, std::span<const uint8_t> data,
                              unsigned mode = 0644);

// Tests only: called with the temporary file's path once it is written whole
// and before it is renamed (a crash test pauses there). {} removes it.
void SetBulkWriteBeforeRenameHookForTesting(std::function<void(const std::string&)> hook);

}  // namespace plat
