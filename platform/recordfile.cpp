#include "platform/recordfile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace plat {

namespace {

OpenStatus StatusOfErrno(int err) {
  if (err == ENOENT) return OpenStatus::kMissing;
  if (err == EEXIST) return OpenStatus::kExists;
  return OpenStatus::kError;
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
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
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Puts the finished temporary file in under `target` without replacing a file
// that is there. Returns 0, or the errno of the failure.
int LinkInPlace(const std::string& temp, const std::string& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // A file system without the no-replace rename: a hard link never replaces.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  err = errno;
  if (err != EPERM && err != EOPNOTSUPP) return err;
  // Neither: look first, then rename (one writer per file in this system).
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return EEXIST;
  if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
  return errno;
}

}  // namespace

RecordFile::~RecordFile() { Close(); }

OpenStatus RecordFile::Open(const std::string& hostPath, int flags, unsigned mode) {
  Close();
  if (hostPath.empty()) return OpenStatus::kError;
  const int fd = ::open(hostPath.c_str(), flags | O_RDWR | O_CLOEXEC, mode & 07777);
  if (fd < 0) return StatusOfErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return OpenStatus::kError;
  }
  fd_ = fd;
  return OpenStatus::kOk;
}

OpenStatus RecordFile::OpenExisting(const std::string& hostPath) {
  // O_RDWR on a folder fails with EISDIR, which is kError: a folder is never
  // "missing".
  return Open(hostPath, 0, 0);
}

OpenStatus RecordFile::CreateNew(const std::string& hostPath, unsigned mode) {
  return Open(hostPath, O_CREAT | O_EXCL, mode);
}

OpenStatus RecordFile::OpenOrCreate(const std::string& hostPath, unsigned mode) {
  return Open(hostPath, O_CREAT, mode);
}

bool RecordFile::LockExclusive(uint32_t timeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int64_t RecordFile::ReadAt(uint64_t offset, void* buffer, size_t size) {
  if (fd_ < 0) return -1;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool RecordFile::WriteAt(uint64_t offset, std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  return WriteAllAt(fd_, offset, data.data(), data.size());
}

bool RecordFile::Truncate(uint64_t size) {
  if (fd_ < 0) return false;
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

std::optional<uint64_t> RecordFile::Size() const {
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<uint64_t> RecordFile::SizeWhileNamed() const {
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool RecordFile::SyncData() {
  if (fd_ < 0) return false;
  return ::fdatasync(fd_) == 0;
}

bool RecordFile::WatchChanges() { return fd_ >= 0 && watch_.Watch(fd_); }

void RecordFile::Close() {
  if (fd_ < 0) return;
  // The watch goes first: the close of this descriptor is no change.
  watch_.Clear();
  ::close(fd_);
  fd_ = -1;
}

OpenStatus CreateFileWhole(const std::string& hostPath, std::span<const uint8_t> data,
                           unsigned mode) {
  if (hostPath.empty()) return OpenStatus::kError;
  struct stat st {};
  if (::lstat(hostPath.c_str(), &st) == 0) return OpenStatus::kExists;
  if (errno != ENOENT) return OpenStatus::kError;

  // The temporary name does not end in the target's extension, so a listing
  // of "*.IDT" never shows one left behind by a crash.
  std::vector<char> temp(hostPath.begin(), hostPath.end());
  const char suffix[] = ".tmpXXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with its NUL
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return StatusOfErrno(errno);
  const std::string tempPath(temp.data());
  // mkostemp makes the file 0600; the umask cannot be read without changing
  // it for every thread, so the file gets `mode` as given.
  bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 &&
            WriteAllAt(fd, 0, data.data(), data.size()) && ::fdatasync(fd) == 0;
  int err = ok ? 0 : errno;
  ::close(fd);
  if (ok) err = LinkInPlace(tempPath, hostPath);
  if (err != 0) {
    ::unlink(tempPath.c_str());
    return StatusOfErrno(err);
  }
  return OpenStatus::kOk;
}

MakeDirResult MakeDirectory(const std::string& hostPath, unsigned mode) {
  if (hostPath.empty()) return MakeDirResult::kFailed;
  if (::mkdir(hostPath.c_str(), mode & 07777) == 0) return MakeDirResult::kCreated;
  if (errno != EEXIST) return MakeDirResult::kFailed;
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return MakeDirResult::kExists;
  return MakeDirResult::kFailed;
}

}  // namespace plat
