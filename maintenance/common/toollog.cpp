#include "maintenance/common/toollog.h"

#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/rawfile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace maint {

namespace {
// A holder of a log's lock keeps it for one append or one trim.
constexpr uint32_t kLockWaitMs = 5000;
}  // namespace

std::string ToolLogLine(std::string_view text) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  std::string line = stamp;
  line.append(" ").append(text).append("\r\n");
  return line;
}

std::string AgentLogLine(std::string_view text, int code) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  return stamp + ":" + plat::Format(" %.*s EC %d\r\n", static_cast<int>(text.size()), text.data(),
                                    code);
}

bool AppendLogLine(std::string_view logWinPath, std::string_view line, uint64_t* size) {
  const std::string hostPath = plat::ToHostPath(logWinPath);
  if (hostPath.empty()) return false;
  plat::FileLock lock;
  // Without the lock the line is still written; only a trim needs it.
  lock.Lock(hostPath + ".lock", kLockWaitMs);
  // Never through a link: the reboot service writes its log as root.
  plat::RawFile file;
  if (!file.OpenAppendNoFollow(hostPath)) return false;
  const bool ok = file.WriteAll(line);
  if (size != nullptr) *size = file.Size().value_or(0);
  return ok;
}

}  // namespace maint
