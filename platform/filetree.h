// Free space of a drive, creation times, and folders walked and emptied
// without following links: what a clean-up of old picture days needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Free space that ordinary users may fill, in MiB (1,048,576 bytes), of the
// file system that holds hostPath; nullopt when it cannot be read.
std::optional<uint64_t> FreeDiskSpaceMB(const std::string& hostPath);

// A folder held open, so that the names in it are reached relative to it:
// a name below it that is (or has become) a link is never followed, and a
// folder renamed meanwhile is still the one that was opened.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();  // Close
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens a folder by its Linux path. Links on the way are followed: the
  // drive folders of the site may be links to mount points.
  bool Open(const std::string& hostPath);
  // Opens the folder `name` inside parent; false when it is a link, not a
  // folder, or missing.
  bool OpenChild(const FolderHandle& parent, std::string_view name);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  struct Entry {
    std::string name;
    bool isDirectory = false;  // a real folder (a link to one is not)
  };
  // The entries ("." and ".." left out), sorted as NTFS lists them.
  std::vector<Entry> List() const;
  // Removes a file or link (never what a link leads to); false with errno.
  bool DeleteFile(std::string_view name) const;
  // Removes an empty folder; false with errno (ENOTEMPTY while not empty).
  bool RemoveFolder(std::string_view name) const;
  // When the entry was made, in ms since 1970 UTC: its birth time where the
  // file system records one, else its last modification. A link is judged
  // by itself.
  std::optional<int64_t> CreationTimeMs(std::string_view name) const;
  // Reads up to size bytes from the start of the regular file `name` (not
  // through a link, not blocking on a FIFO): the count read, -1 on failure.
  int64_t ReadFileStart(std::string_view name, char* buffer, size_t size) const;

 private:
  int fd_ = -1;
};

}  // namespace plat
