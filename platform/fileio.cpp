#include "platform/fileio.h"
#include "platform/nolinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace plat {

namespace {

// The folder part of a path: "a/b" -> "a", "b" -> ".", "/b" -> "/".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// True when both paths name entries of one folder (spelled alike, or the same
// folder on disk), so a rename between them stays on one file system.
bool InSameFolder(const std::string& a, const std::string& b) {
  const std::string fa = FolderOf(a);
  const std::string fb = FolderOf(b);
  if (fa == fb) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(fa.c_str(), &sa) == 0 && ::stat(fb.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes all of data, going on after a short write or a signal.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closes fd (when open) and removes the temporary file, keeping the errno of
// the failure that led here.
void DropTemp(int fd, const std::string& temp) {
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  ::unlink(temp.c_str());
  errno = saved;
}

// Makes a rename in the folder of path durable. Some file systems refuse to
// sync a folder; the new file is in place either way, so that is not a failure.
void SyncFolderOf(const std::string& path) {
  const int dfd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
}

// Creates the temporary file of a rewrite of target. The file gets the mode of
// the target when that exists, else mode (less the umask). Returns the
// descriptor, or -1 with errno set.
int OpenTemp(const std::string& target, const std::string& tempArg, unsigned mode,
             std::string& temp) {
  temp = tempArg.empty() ? target + ".tmp" : tempArg;
  if (target.empty() || temp == target || !InSameFolder(target, temp)) {
    errno = EINVAL;
    return -1;
  }
  struct stat st {};
  const bool keepMode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A temporary file left behind by a crash goes first, so the new one is
  // created afresh and takes its mode from this open. It must be new: a link
  // put in its place meanwhile is never written through.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode & 07777);
  if (fd < 0) {
    // What stands in the way is told as the open without O_EXCL would.
    struct stat in {};
    if (errno == EEXIST && ::lstat(temp.c_str(), &in) == 0 && S_ISDIR(in.st_mode)) errno = EISDIR;
    return -1;
  }
  if (keepMode && ::fchmod(fd, st.st_mode & 07777) != 0) {
    DropTemp(fd, temp);
    return -1;
  }
  return fd;
}

// Flushes and closes the temporary file and renames it over the target. On
// any failure the temporary file is removed and the target left as it was.
bool FinishTemp(int fd, const std::string& temp, const std::string& target) {
  if (::fsync(fd) != 0) {
    DropTemp(fd, temp);
    return false;
  }
  if (::close(fd) != 0) {
    DropTemp(-1, temp);
    return false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    DropTemp(-1, temp);
    return false;
  }
  SyncFolderOf(target);
  return true;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool WriteFileAtomic(const std::string& hostPath, std::string_view data,
                     const std::string& tempPath, unsigned mode) {
  std::string temp;
  const int fd = OpenTemp(hostPath, tempPath, mode, temp);
  if (fd < 0) return false;
  if (!WriteAll(fd, data.data(), data.size())) {
    DropTemp(fd, temp);
    return false;
  }
  return FinishTemp(fd, temp, hostPath);
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(const std::string& hostPath, const std::string& tempPath,
                            unsigned mode) {
  if (fd_ >= 0) {
    errno = EBUSY;  // commit or abandon the rewrite under way first
    return false;
  }
  std::string temp;
  const int fd = OpenTemp(hostPath, tempPath, mode, temp);
  if (fd < 0) return false;
  fd_ = fd;
  failed_ = false;
  target_ = hostPath;
  temp_ = std::move(temp);
  return true;
}

bool AtomicFileWriter::OpenInRealFolder(const std::string& hostPath, const std::string& tempPath,
                                        unsigned mode) {
  if (fd_ >= 0) {
    errno = EBUSY;
    return false;
  }
  if (hostPath.empty() || tempPath.empty() || tempPath == hostPath ||
      !InSameFolder(hostPath, tempPath)) {
    errno = EINVAL;
    return false;
  }
  const std::string folder = FolderOf(hostPath);
  const int dir = OpenNoLinks(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  const std::string name = hostPath.substr(hostPath.find_last_of('/') + 1);
  const std::string tempName = tempPath.substr(tempPath.find_last_of('/') + 1);
  struct stat st {};
  const bool keepMode = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  ::unlinkat(dir, tempName.c_str(), 0);
  const int fd = ::openat(dir, tempName.c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
  if (fd < 0 || (keepMode && ::fchmod(fd, st.st_mode & 07777) != 0)) {
    const int saved = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(dir, tempName.c_str(), 0);
    }
    ::close(dir);
    errno = saved;
    return false;
  }
  fd_ = fd;
  dirFd_ = dir;
  failed_ = false;
  target_ = name;
  temp_ = tempName;
  return true;
}

bool AtomicFileWriter::Write(std::string_view data) {
  if (fd_ < 0 || failed_) return false;
  if (!WriteAll(fd_, data.data(), data.size())) failed_ = true;
  return !failed_;
}

bool AtomicFileWriter::Write(std::span<const uint8_t> data) {
  return Write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  if (failed_) {
    Abandon();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  bool ok;
  if (dirFd_ >= 0) {
    ok = ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(dirFd_, temp_.c_str(), dirFd_, target_.c_str()) == 0;
    if (!ok) ::unlinkat(dirFd_, temp_.c_str(), 0);
    if (ok) ::fsync(dirFd_);
    ::close(dirFd_);
    dirFd_ = -1;
  } else {
    ok = FinishTemp(fd, temp_, target_);
  }
  target_.clear();
  temp_.clear();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (fd_ < 0) return;
  if (dirFd_ >= 0) {
    ::close(fd_);
    ::unlinkat(dirFd_, temp_.c_str(), 0);
    ::close(dirFd_);
    dirFd_ = -1;
  } else {
    DropTemp(fd_, temp_);
  }
  fd_ = -1;
  failed_ = false;
  target_.clear();
  temp_.clear();
}

bool AppendToFile(const std::string& hostPath, std::string_view data, unsigned mode) {
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode & 07777);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, data.data(), data.size());
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

bool FileExists(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st {};
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileSize(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool MakeDirectories(const std::string& hostPath, unsigned mode) {
  if (hostPath.empty()) return false;
  size_t pos = 0;
  while (pos < hostPath.size()) {
    size_t end = hostPath.find('/', pos);
    if (end == std::string::npos) end = hostPath.size();
    if (end > pos) {  // not an empty component ("/a", "a//b", "a/")
      const std::string part = hostPath.substr(0, end);
      // An existing folder is fine whatever mkdir says about it (EEXIST, or
      // EROFS/EACCES on a folder we could not have created).
      if (::mkdir(part.c_str(), mode & 07777) != 0) {
        const int saved = errno;
        if (!IsDirectory(part)) {
          errno = saved;
          return false;
        }
      }
    }
    pos = end + 1;
  }
  return IsDirectory(hostPath);
}

bool RemoveFile(const std::string& hostPath) { return ::unlink(hostPath.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool IsSymbolicLink(const std::string& hostPath) {
  struct stat st {};
  return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int SetFileMode(const std::string& hostPath, unsigned mode) {
  return ::chmod(hostPath.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int FileMode(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace plat

namespace plat {

std::optional<std::string> MakePrivateFolder(const std::string& parent, const std::string& prefix) {
  if (!MakeDirectories(parent, 0700)) return std::nullopt;
  std::string path = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return std::nullopt;
  ::chmod(path.c_str(), 0700);
  return path;
}

bool RemoveTree(const std::string& hostPath) {
  std::error_code ec;
  std::filesystem::remove_all(hostPath, ec);
  return !ec;
}

}  // namespace plat
