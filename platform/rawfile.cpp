/*
 * Owns one descriptor for a regular file and uses it to append whole buffers or to read blocks at
 * given offsets. Each open first closes whatever was held, and a failed one leaves the object
 * closed. Writing, reading and sizing check for that closed state first and report failure instead
 * of calling the kernel.
 */
#include "platform/rawfile.h"
#include "platform/nolinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

RawFile::~RawFile() { Close(); }

bool RawFile::OpenAppend(const std::string& hostPath, unsigned mode) {
  Close();
  if (hostPath.empty()) return false;
  fd_ = ::open(hostPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode & 07777);
  // A failed open stores -1, which is also the closed state, so nothing needs undoing.
  return fd_ >= 0;
}

bool RawFile::OpenAppendNoFollow(const std::string& hostPath, unsigned mode) {
  Close();
  if (hostPath.empty()) return false;
  const int fd = ::open(hostPath.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        mode & 07777);
  if (fd < 0) return false;
  struct stat st {};
  // The type is checked on the descriptor rather than on the path, so the file tested is the file
  // that will be written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag was for the open alone: a FIFO without a reader then fails at once instead of waiting
  // for one.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

bool RawFile::OpenRead(const std::string& hostPath) { return OpenReadWith(hostPath, 0); }

bool RawFile::OpenReadNoFollow(const std::string& hostPath) {
  return OpenReadWith(hostPath, O_NOFOLLOW | O_NONBLOCK);
}

bool RawFile::OpenReadWith(const std::string& hostPath, int extraFlags) {
  Close();
  if (hostPath.empty()) return false;
  // No link is followed anywhere in the path, so a folder swapped for a link
  // after the path was checked leads nowhere.
  const int fd = (extraFlags & O_NOFOLLOW) != 0
                     ? OpenNoLinks(hostPath, O_RDONLY | extraFlags)
                     : ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Reads of a regular file never block; the flag only kept the open itself
  // from waiting on a FIFO.
  if ((extraFlags & O_NONBLOCK) != 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  fd_ = fd;
  return true;
}

bool RawFile::WriteAll(std::string_view data) {
  if (fd_ < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress and no error: going on could loop forever.
    if (n == 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

int64_t RawFile::ReadAt(uint64_t offset, char* buffer, size_t size) {
  if (fd_ < 0) return -1;
  for (;;) {
    // pread leaves the file position alone, and a short read is handed back as it is.
    const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::optional<uint64_t> RawFile::Size() const {
  if (fd_ < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

void RawFile::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace plat
