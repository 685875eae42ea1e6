// Files written whole at a high rate (pictures), so that a reader never finds
// a short file under the name and a failed write leaves nothing of the new
// file behind. Unlike WriteFileAtomic (fileio.h) nothing is flushed to the
// disk before the file gets its name: a recorder stores many pictures a
// second, and after a power cut a picture may be lost, but none is ever half
// there.
//
// Two ways, for two kinds of file:
// - WriteBulkFile makes the file under a temporary name in its folder and
//   renames it into place. A crash between the two leaves the whole file
//   under the temporary name, where a start-up repair can still find it.
// - WriteBulkFileUnnamed makes the file without any name (O_TMPFILE) and
//   links it under its name once it is whole: one directory change in
//   place of three, and a crash leaves nothing at all. Where the file system
//   does not make unnamed files it falls back to WriteBulkFile.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace plat {

enum class BulkWriteResult {
  kOk,
  kOpenFailed,   // the file cannot be made (missing folder, no room...)
  kWriteFailed,  // a write came up short or failed, or the rename failed
};

// Writes data as the file hostPath, replacing a file of that name. On any
// failure the temporary file is removed and a file that was at hostPath
// before is left as it was. The temporary file is hostPath + ".tmp".
BulkWriteResult WriteBulkFile(const std::string& hostPath, std::span<const uint8_t> data,
                              unsigned mode = 0644);

// Writes data as the file hostPath with no name until every byte is written,
// then links it under hostPath. A file already at hostPath is replaced (by
// way of WriteBulkFile) and left as it was on failure. kOpenFailed when the
// folder is missing, also when it went away before the link.
BulkWriteResult WriteBulkFileUnnamed(const std::string& hostPath, std::span<const uint8_t> data,
                                     unsigned mode = 0644);

// Tests only: called once the file is written whole and before it gets its
// name, with the temporary file's path, or "" for a file that has none yet
// (a crash test pauses there). {} removes it.
void SetBulkWriteBeforeRenameHookForTesting(std::function<void(const std::string&)> hook);

// Tests only: false makes WriteBulkFileUnnamed act as on a file system that
// refuses unnamed files; true (the default) restores it.
void SetBulkWriteUnnamedForTesting(bool allowed);

}  // namespace plat
