// Files of fixed records that are updated in place: a header rewritten at
// offset 0 and records appended behind it (the day's transaction index), a
// map rewritten whole at offset 0 (the availability map), short lists of
// fixed-size entries (the minute lists).
//
// Such files are never replaced by a rename: a reader may hold them open, and
// a rename would change the folder's modification time, which the retention
// code reads as the age of a day folder. Instead a file is opened for reading
// and writing, written with positioned writes, and cut back to whole records
// where a crash left a torn tail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/filewatch.h"

namespace plat {

enum class OpenStatus {
  kOk,       // the file is open
  kMissing,  // no such file (or a folder on its path is missing)
  kExists,   // a file of that name exists already (creation only)
  kError,    // anything else: a folder, no access, no descriptor left...
};

class RecordFile {
 public:
  RecordFile() = default;
  ~RecordFile();  // closes (and so releases a lock taken on the descriptor)
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Opens an existing regular file for reading and writing; never creates.
  OpenStatus OpenExisting(const std::string& hostPath);
  // Creates a new, empty file for reading and writing; kExists when there is
  // one already (it is left alone).
  OpenStatus CreateNew(const std::string& hostPath, unsigned mode = 0644);
  // Opens a regular file for reading and writing, creating it empty when it
  // is missing.
  OpenStatus OpenOrCreate(const std::string& hostPath, unsigned mode = 0644);

  // Takes an exclusive advisory lock (flock) on the open file, trying for at
  // most timeoutMs. Two descriptors exclude each other also inside one
  // process. The lock goes with Close.
  bool LockExclusive(uint32_t timeoutMs);

  // Reads up to size bytes at offset, going on after a short read: the count
  // read (less than size only at the end of the file), or -1 on an error.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t size);
  // Writes all bytes at offset, going on after a short write.
  bool WriteAt(uint64_t offset, std::span<const uint8_t> data);
  // Sets the file's length (cuts a torn tail, or extends with zeros).
  bool Truncate(uint64_t size);
  std::optional<uint64_t> Size() const;
  // The size, as Size, or nullopt also when the file has lost its last name
  // (removed while it was held open).
  std::optional<uint64_t> SizeWhileNamed() const;
  // Flushes the file's data to the disk.
  bool SyncData();

  // Has the kernel report changes made to the open file other than by this
  // descriptor's writes (see FileWatch): a name removed or renamed, its
  // attributes, another writer closing it. False when it cannot; Close drops
  // the watch. A change made before it returns is not reported.
  bool WatchChanges();
  // True while the watch is set and has reported nothing since WatchChanges.
  bool Unchanged() { return watch_.Unchanged(); }

  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  OpenStatus Open(const std::string& hostPath, int flags, unsigned mode);
  int fd_ = -1;
  FileWatch watch_;
};

// Creates a file holding data, only when no file of that name exists: the
// bytes go to a temporary file in the same folder, are flushed, and are then
// linked in under the name without replacing anything. Readers (and a crash)
// see no file or the whole file, never a short one. kExists leaves the file
// that is there alone. The new file gets `mode` as given (no umask).
OpenStatus CreateFileWhole(const std::string& hostPath, std::span<const uint8_t> data,
                           unsigned mode = 0644);

enum class MakeDirResult {
  kCreated,
  kExists,  // a folder of that name is there already
  kFailed,  // the parent is missing, a file has the name, no access...
};

// Makes one folder (its parent must exist).
MakeDirResult MakeDirectory(const std::string& hostPath, unsigned mode = 0755);

}  // namespace plat
