/*
 * Keeps one file lock for the whole process behind a mutex, so threads can take, release and query
 * it without racing on its state.
 */
#include "common/enginelock.h"

#include <mutex>

#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/paths.h"

namespace {

struct EngineLockState {
  std::mutex mu;
  plat::FileLock lock;
};

EngineLockState& S() {
  static EngineLockState s;
  return s;
}

}  // namespace

std::string EngineLockPath() { return plat::SiteRoot() + "/run/engine.lock"; }

bool AcquireEngineLock() {
  EngineLockState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  // Repeated acquires are not counted, so a single release gives the lock up.
  if (s.lock.Held()) return true;
  // The folder must exist before the lock file can be created in it.
  plat::MakeDirectories(plat::SiteRoot() + "/run", 0755);
  return s.lock.Lock(EngineLockPath(), 0) == plat::FileLock::Result::kLocked;
}

void ReleaseEngineLock() {
  EngineLockState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.lock.Unlock();
}

bool EngineLockIsHeld() {
  EngineLockState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.lock.Held();
}
