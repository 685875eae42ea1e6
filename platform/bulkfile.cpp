#include "platform/bulkfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

namespace plat {

namespace {

std::atomic<bool> gHookSet{false};
std::mutex gHookMu;
std::function<void(const std::string&)> gBeforeRename;

void BeforeRename(const std::string& temp) {
  if (!gHookSet.load(std::memory_order_relaxed)) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(gHookMu);
    hook = gBeforeRename;
  }
  if (hook) hook(temp);
}

}  // namespace

void SetBulkWriteBeforeRenameHookForTesting(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(gHookMu);
  gHookSet = static_cast<bool>(hook);
  gBeforeRename = std::move(hook);
}

BulkWriteResult WriteBulkFile(const std::string& hostPath, std::span<const uint8_t> data,
                              unsigned mode) {
  if (hostPath.empty()) return BulkWriteResult::kOpenFailed;
  const std::string temp = hostPath + ".tmp";
  // O_TRUNC: a temporary file left behind by a crash is simply reused.
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
  if (fd < 0) return BulkWriteResult::kOpenFailed;

  const uint8_t* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (ok) BeforeRename(temp);
  if (ok && ::rename(temp.c_str(), hostPath.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return BulkWriteResult::kWriteFailed;
  }
  return BulkWriteResult::kOk;
}

}  // namespace plat
