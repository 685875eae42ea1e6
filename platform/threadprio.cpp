#include "platform/threadprio.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {
constexpr int kAboveNormalNice = -5;
}

bool RaiseThreadPriorityAboveNormal() {
  // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread
  // id changes that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  return ::setpriority(PRIO_PROCESS, tid, kAboveNormalNice) == 0;
}

}  // namespace plat
