// Advisory locks between processes on a lock file beside the file they guard.
// The lock is taken on a separate file (e.g. "OVINERR.TXT.lock"), never on the
// guarded file itself, because a rewrite replaces the guarded file by a rename
// and a lock on the old inode would guard nothing.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

class FileLock {
 public:
  enum class Result {
    kLocked,       // the lock is held
    kTimedOut,     // another holder kept it for the whole wait
    kUnavailable,  // the lock file cannot be created or locked
  };

  FileLock() = default;
  ~FileLock();  // releases a held lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes an exclusive lock on lockHostPath (created when missing), waiting at
  // most timeoutMs. Two FileLock objects exclude each other even inside one
  // process, so threads that lock the same file are serialised as well.
  Result Lock(const std::string& lockHostPath, uint32_t timeoutMs);
  void Unlock();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace plat
