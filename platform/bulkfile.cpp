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
// Linking by the descriptor itself needs the right to reach files by
// descriptor; without it the process's own view of its descriptors serves.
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

  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777);
  if (fd < 0) {
    // A file system without unnamed files says so in one of these ways (a
    // kernel that predates them opens the folder, which cannot be written).
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      NoteRefused(folder);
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
  if (linked == EEXIST) return WriteBulkFile(hostPath, data, mode);
  // Any other refusal: the temporary-name way says whether the folder went
  // away (kOpenFailed); when it works, linking is what this folder cannot do.
  const BulkWriteResult r = WriteBulkFile(hostPath, data, mode);
  if (r == BulkWriteResult::kOk) NoteRefused(folder);
  return r;
}

}  // namespace plat
