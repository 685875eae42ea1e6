/*
 * Works on a folder's entries through one open descriptor, naming each entry relative to it
 * instead of walking a path again. Open or OpenChild sets the descriptor, dropping any earlier
 * one; without it the listing is empty and the other operations fail. Names passed in must be
 * plain before a system call sees them. Removing a folder also moves on a process-wide count,
 * which FolderRemovals reads.
 */
#include "platform/heldfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/text.h"

namespace plat {

namespace {

std::atomic<uint64_t> gFolderRemovals{0};

// A name that stays inside its folder.
bool IsPlainName(std::string_view name) {
  // A slash or ".." could lead out of the folder, and a NUL would end the name early in c_str(),
  // reaching another entry.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

HeldFolder::~HeldFolder() { Close(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void HeldFolder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool HeldFolder::Open(const std::string& hostPath) {
  Close();
  fd_ = ::open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd_ >= 0;
}

bool HeldFolder::OpenChild(const HeldFolder& parent, std::string_view name) {
  // Closing comes first, so an object passed as its own parent fails with EINVAL.
  Close();
  if (parent.fd_ < 0 || !IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string n(name);
  fd_ = ::openat(parent.fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return fd_ >= 0;
}

std::vector<HeldFolder::Entry> HeldFolder::List() const {
  std::vector<Entry> out;
  if (fd_ < 0) return out;
  // A fresh descriptor gives each listing its own read position, and closedir can close it while
  // fd_ stays open.
  const int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return out;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return out;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    Entry entry;
    entry.name.assign(name);
    entry.kind = S_ISREG(st.st_mode)   ? Kind::kFile
                 : S_ISDIR(st.st_mode) ? Kind::kFolder
                 : S_ISLNK(st.st_mode) ? Kind::kLink
                                       : Kind::kOther;
    // Whole milliseconds: 5 s and 250,000,000 ns give 5250.
    entry.mtimeMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (LessNoCase(a.name, b.name)) return true;
    if (LessNoCase(b.name, a.name)) return false;
    // Byte order settles names that differ only in case, so "A" comes before "a" on every run.
    return a.name < b.name;
  });
  return out;
}

bool HeldFolder::DeleteFile(std::string_view name) const {
  if (fd_ < 0 || !IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string n(name);
  return ::unlinkat(fd_, n.c_str(), 0) == 0;
}

bool HeldFolder::RemoveFolder(std::string_view name) const {
  if (fd_ < 0 || !IsPlainName(name)) {
    errno = EINVAL;
    return false;
  }
  const std::string n(name);
  if (::unlinkat(fd_, n.c_str(), AT_REMOVEDIR) != 0) return false;
  // Counted only after a successful removal; the release pairs with the acquire in FolderRemovals.
  gFolderRemovals.fetch_add(1, std::memory_order_release);
  return true;
}

uint64_t FolderRemovals() { return gFolderRemovals.load(std::memory_order_acquire); }

std::optional<int64_t> HeldFolder::CreationTimeMs(std::string_view name) const {
  if (fd_ < 0 || !IsPlainName(name)) return std::nullopt;
  const std::string n(name);
  struct statx sx {};
  if (::statx(fd_, n.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return std::nullopt;
  // The kernel sets the STATX_BTIME bit only when it filled in a birth time.
  const struct statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t HeldFolder::ReadFileStart(std::string_view name, char* buffer, size_t size) const {
  if (fd_ < 0 || !IsPlainName(name)) {
    errno = EINVAL;
    return -1;
  }
  const std::string n(name);
  // O_NONBLOCK lets the open of a FIFO return at once; the fstat below then refuses whatever is
  // not a regular file.
  const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  int64_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    got = 0;
    // A read may return less than asked, so it goes on until the buffer is full or the file ends.
    while (static_cast<size_t>(got) < size) {
      const ssize_t r = ::read(fd, buffer + got, size - static_cast<size_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        got = -1;
        break;
      }
      if (r == 0) break;
      got += r;
    }
  } else {
    errno = EINVAL;
  }
  // close may change errno, which the caller reads after -1.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return got;
}

}  // namespace plat
