// A plain file descriptor for the callers that need more than whole-file
// reads and writes: appending records to a log and reading a file in blocks
// at chosen offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();  // closes
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Opens for appending, creating the file when missing: every write lands at
  // the end of the file, whoever else appends. Fails on a folder.
  bool OpenAppend(const std::string& hostPath, unsigned mode = 0644);
  // The same for a path checked by the confining resolver (or a log of fixed
  // name): a last component that is a link is not followed, and anything but
  // a regular file is refused without blocking on it.
  bool OpenAppendNoFollow(const std::string& hostPath, unsigned mode = 0644);
  // Opens an existing regular file for reading.
  bool OpenRead(const std::string& hostPath);
  // The same for a path that came from outside and was checked by the
  // confining resolver (a real path): no component that has since become a
  // link is followed, and a file that has become a FIFO or device is refused
  // without blocking on it.
  bool OpenReadNoFollow(const std::string& hostPath);

  // Writes all of data (going on after a short write); false on an error.
  bool WriteAll(std::string_view data);
  // Reads up to size bytes at offset: the count read, 0 at the end, -1 on an error.
  int64_t ReadAt(uint64_t offset, char* buffer, size_t size);
  // Current size of the open file.
  std::optional<uint64_t> Size() const;

  void Close();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool OpenReadWith(const std::string& hostPath, int extraFlags);
  int fd_ = -1;
};

}  // namespace plat
