/*
 * Opens a path with openat2, so that the kernel refuses links during its own lookup, and falls
 * back to a walk over folder descriptors when the call is missing (ENOSYS). Either way the caller
 * owns the close-on-exec descriptor returned.
 */
#include "platform/nolinks.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// The walk for kernels without openat2: each folder opened beneath the one
// before with O_NOFOLLOW, the last component opened the same way.
int WalkNoLinks(const std::string& path, int flags, unsigned mode) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  // O_PATH gives a handle for further lookups without needing read permission on the folder.
  int dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  size_t pos = 1;
  for (;;) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const size_t slash = path.find('/', pos);
    const std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // In "/a/b//" only slashes follow "b", so "b" is the last component and gets the caller's
    // flags; for "/" the part is empty and "." opens the root itself.
    const bool last = slash == std::string::npos || path.find_first_not_of('/', slash) == std::string::npos;
    if (part == "..") {
      ::close(dir);
      errno = EINVAL;
      return -1;
    }
    const int next = last ? ::openat(dir, part.empty() ? "." : part.c_str(),
                                     flags | O_NOFOLLOW | O_CLOEXEC, mode)
                          : ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Kept because the close that follows may overwrite the errno of a failed open.
    const int saved = errno;
    ::close(dir);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    if (last) return next;
    dir = next;
    pos = slash + 1;
  }
}

}  // namespace

int OpenNoLinks(const std::string& realPath, int flags, unsigned mode) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // The kernel refuses a mode without O_CREAT or O_TMPFILE.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode & 07777;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, realPath.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS) return WalkNoLinks(realPath, flags, mode);
    return -1;
  }
}

}  // namespace plat
