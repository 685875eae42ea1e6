// A folder held open, for deleting what lies in it without following links.
//
// Names are reached relative to the open folder: an entry that is (or has
// become) a symbolic link is never followed, and a folder renamed or
// replaced meanwhile is still the one that was opened. This is what the
// deletion of old picture days needs: it must never leave the image folder
// it cleans, whatever links someone planted in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// How many folders this process removed through a HeldFolder so far: a
// cache of folders known to exist can tell, without asking the disk, that
// one of them may have gone.
uint64_t FolderRemovals();

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder();  // Close
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Opens a folder by its Linux path; links on the way are followed (a
  // drive folder of the site may be a link to a mount point).
  bool Open(const std::string& hostPath);
  // Opens the folder `name` inside parent; false (errno set) when it is a
  // link, not a folder, or missing.
  bool OpenChild(const HeldFolder& parent, std::string_view name);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  enum class Kind { kFile, kFolder, kLink, kOther };
  struct Entry {
    std::string name;
    Kind kind = Kind::kOther;
    int64_t mtimeMs = 0;  // last modification of the entry itself, ms since 1970 UTC
  };
  // The entries ("." and ".." left out), sorted by name without regard to
  // case (names equal so in byte order), as NTFS lists them.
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
  // through a link, not blocking on a FIFO): the count read, -1 (errno set)
  // when it cannot be opened or read.
  int64_t ReadFileStart(std::string_view name, char* buffer, size_t size) const;

 private:
  int fd_ = -1;
};

}  // namespace plat
