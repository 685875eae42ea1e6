// Whole-file reads and writes on Linux paths. Every rewrite of a file goes to
// a temporary file in the same folder, is flushed to disk and is renamed over
// the old one: a crash or a power cut leaves the old or the new file, never
// half of one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// Whole content of a file; nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& hostPath);

// Replaces (or creates) hostPath with data, atomically. tempPath, when not
// empty, names the temporary file (it must lie in the same folder, else the
// call fails), else hostPath + ".tmp" is used; an old file of that name is
// replaced. Returns false, leaving the old file as it was and no temporary
// file behind, when anything fails (errno tells why). The new file keeps the
// mode of the file it replaces; a file that did not exist gets mode, less the
// umask. The folder is synced after the rename, so the rename is durable too.
bool WriteFileAtomic(const std::string& hostPath, std::string_view data,
                     const std::string& tempPath = std::string(), unsigned mode = 0644);

// A rewrite written piece by piece: Open creates the temporary file (as
// WriteFileAtomic does; false while a rewrite is already open), Write appends,
// Commit flushes and renames it over the target. After a failed Write, Commit
// fails and removes the temporary file. Abandon, or destroying an uncommitted
// writer, removes the temporary file and leaves the target alone.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool Open(const std::string& hostPath, const std::string& tempPath = std::string(),
            unsigned mode = 0644);
  // The same for a target whose path is real (checked by the confining
  // resolver): its folder is opened once with no link followed anywhere,
  // and the temporary file is made, renamed and removed in that folder by
  // name, so a folder swapped for a link meanwhile is never written into.
  bool OpenInRealFolder(const std::string& hostPath, const std::string& tempPath, unsigned mode = 0644);
  bool Write(std::string_view data);
  bool Write(std::span<const uint8_t> data);
  bool Commit();
  void Abandon();
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  int dirFd_ = -1;  // the folder of OpenInRealFolder, else -1
  bool failed_ = false;
  std::string target_;
  std::string temp_;
};

// Appends data with one write() on an O_APPEND descriptor (going on with the
// rest after a short write), creating the file with mode less the umask.
bool AppendToFile(const std::string& hostPath, std::string_view data, unsigned mode = 0644);

// Small file-system helpers on Linux paths.
bool FileExists(const std::string& hostPath);       // anything at the path
bool IsRegularFile(const std::string& hostPath);
bool IsDirectory(const std::string& hostPath);
std::optional<uint64_t> FileSize(const std::string& hostPath);  // regular files only
bool MakeDirectories(const std::string& hostPath, unsigned mode = 0755);  // mkdir -p
bool RemoveFile(const std::string& hostPath);
bool RenameFile(const std::string& from, const std::string& to);  // replaces `to`
bool IsSymbolicLink(const std::string& hostPath);  // the path itself is a link
// The permission bits of a file (chmod; a link is followed). 0 or an errno.
int SetFileMode(const std::string& hostPath, unsigned mode);
// The permission bits of a file; -1 when it cannot be looked at.
int FileMode(const std::string& hostPath);

// Makes a new folder of mode 0700 with a unique name "<prefix>XXXXXX" inside
// parent (created with mode 0700 when missing); its path, or nullopt.
std::optional<std::string> MakePrivateFolder(const std::string& parent, const std::string& prefix);
// Removes a folder and everything in it (links are removed, not followed).
bool RemoveTree(const std::string& hostPath);

}  // namespace plat
