#include "platform/bulkfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

namespace plat {

namespace {

std::atomic<bool> gHookSet{false};
std::mutex gHookMu;
std::function<void(const std::string&)> gBeforeRename;

std::atomic<bool> gUnnamedAllowed{true};

// Folders whose file system refused an unnamed file: the next files there go
// the temporary-name way at once rather than asking again every time.
constexpr size_t kMaxRefusedFolders = 32;
std::atomic<bool> gAnyRefused{false};
std::mutex gRefusedMu;
std::vector<std::string> gRefused;

void BeforeRename(const std::string& temp) {
  if (!gHookSet.load(std::memory_order_relaxed)) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(gHookMu);
    hook = gBeforeRename;
  }
  if (hook) hook(temp);
}

bool Refused(const std::string& folder) {
  if (!gAnyRefused.load(std::memory_order_relaxed)) return false;
  std::lock_guard lk(gRefusedMu);
  return std::find(gRefused.begin(), gRefused.end(), folder) != gRefused.end();
}

void NoteRefused(const std::string& folder) {
  std::lock_guard lk(gRefusedMu);
  if (gRefused.size() >= kMaxRefusedFolders) gRefused.clear();
  gRefused.push_back(folder);
  gAnyRefused = true;
}

// The folder of the last unnamed file, held open so that the next file of
// the folder is made without walking its path again (it is named by its
// path all the same). The lock is
// held for a whole write, so the descriptor cannot go while in use.
struct HeldFolderFd {
  std::mutex mu;
  std::string folder;
  int fd = -1;
};

HeldFolderFd& Held() {
  static HeldFolderFd h;
  return h;
}

// The descriptor of folder (O_PATH), opened afresh when asked or when another
// folder is held; -1 (errno set) when it cannot be opened. Called with mu.
int FolderFd(HeldFolderFd& h, const std::string& folder, bool fresh) {
  if (!fresh && h.fd >= 0 && h.folder == folder) return h.fd;
  if (h.fd >= 0) ::close(h.fd);
  h.fd = -1;
  h.folder.clear();
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  h.fd = fd;
  h.folder = folder;
  return fd;
}

// Writes every byte, going on after a short write.
bool WriteAll(int fd, std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Gives the unnamed file fd the name hostPath; 0, or the errno of the link.
// The name is placed by its path, never relative to the folder held, so a
// folder renamed meanwhile never receives it. Linking by the descriptor
// itself needs the right to reach files by descriptor; without it the
// process's own view of its descriptors serves.
int LinkUnnamed(int fd, const std::string& hostPath) {
  if (::linkat(fd, "", AT_FDCWD, hostPath.c_str(), AT_EMPTY_PATH) == 0) return 0;
  const int first = errno;
  if (first != ENOENT && first != EPERM) return first;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hostPath.c_str(), AT_SYMLINK_FOLLOW) == 0)
    return 0;
  return errno;
}

}  // namespace

void SetBulkWriteBeforeRenameHookForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(gHookMu);
  gHookSet = static_cast<bool>(hook);
  gBeforeRename = std::move(hook);
}

void SetBulkWriteUnnamedForTesting(bool allowed) {
  gUnnamedAllowed = allowed;
  std::lock_guard lk(gRefusedMu);
  gRefused.clear();
  gAnyRefused = false;
}

BulkWriteResult WriteBulkFile(const std::string& hostPath, std::span<const uint8_t> data,
                              unsigned mode) {
  if (hostPath.empty()) return BulkWriteResult::kOpenFailed;
  const std::string temp = hostPath + ".tmp";
  // O_TRUNC: a temporary file left behind by a crash is simply reused.
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (fd < 0) return BulkWriteResult::kOpenFailed;

  bool ok = WriteAll(fd, data);
  if (::close(fd) != 0) ok = false;
  if (ok) BeforeRename(temp);
  if (ok && ::rename(temp.c_str(), hostPath.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return BulkWriteResult::kWriteFailed;
  }
  return BulkWriteResult::kOk;
}

BulkWriteResult WriteBulkFileUnnamed(const std::string& hostPath, std::span<const uint8_t> data,
                                     unsigned mode) {
  if (hostPath.empty()) return BulkWriteResult::kOpenFailed;
  const size_t slash = hostPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : hostPath.substr(0, slash);
  if (!gUnnamedAllowed.load(std::memory_order_relaxed) || Refused(folder))
    return WriteBulkFile(hostPath, data, mode);

  HeldFolderFd& held = Held();
  std::unique_lock lk(held.mu);
  int dirFd = -1;
  int fd = -1;
  // The folder held may have been removed (and perhaps made again) since the
  // last file: a refusal there is tried once more with the folder opened
  // afresh by its path.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    dirFd = FolderFd(held, folder, attempt == 1);
    if (dirFd < 0) return BulkWriteResult::kOpenFailed;
    fd = ::openat(dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777);
  }
  if (fd < 0) {
    // A file system without unnamed files says so in one of these ways (a
    // kernel that predates them opens the folder, which cannot be written).
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      NoteRefused(folder);
      lk.unlock();
      return WriteBulkFile(hostPath, data, mode);
    }
    return BulkWriteResult::kOpenFailed;
  }
  bool ok = WriteAll(fd, data);
  if (ok) BeforeRename(std::string());
  const int linked = ok ? LinkUnnamed(fd, hostPath) : 0;
  // Nothing was ever named: closing the file is all it takes to drop it.
  ::close(fd);
  if (!ok) return BulkWriteResult::kWriteFailed;
  if (linked == 0) return BulkWriteResult::kOk;
  // A file of that name is replaced as WriteBulkFile replaces it.
  if (linked == EEXIST) {
    lk.unlock();
    return WriteBulkFile(hostPath, data, mode);
  }
  // The folder held may lie on another drive than the path now leads to
  // (EXDEV), or be gone: it is let go, and opened by its path next time.
  if (held.fd >= 0) ::close(held.fd);
  held.fd = -1;
  held.folder.clear();
  lk.unlock();
  // Any other refusal: the temporary-name way says whether the folder went
  // away (kOpenFailed); when it works, linking is what this folder cannot do.
  const BulkWriteResult r = WriteBulkFile(hostPath, data, mode);
  if (r == BulkWriteResult::kOk) NoteRefused(folder);
  return r;
}

}  // namespace plat
