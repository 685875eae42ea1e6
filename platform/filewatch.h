// Changes to files and folders learnt from the kernel (inotify), so that a
// cache of what a file holds, or of where a path leads, can be checked
// without asking the disk about each of its folders every time.
//
// One inotify descriptor serves the process. A check reads it without
// blocking: one system call, whatever the number of paths watched, and a
// change made by any process before the check began is always seen by it
// (the kernel queues the event before the changing call returns).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The watches that together tell whether a path may lead elsewhere, or its
// file hold something else, than when the watch was set.
class PathWatch {
 public:
  // Watches the path hostPath of a file below the folder `top`: every change
  // to the entries of the file's folder and to what they hold, and in each
  // folder from `top` down, a change of the entry that the path goes through
  // (made, removed or renamed, in any case of its letters), or of the folder
  // itself. A folder on the path that is missing is covered by its parent
  // (its making is a change). A path not below `top` watches the file's
  // folder alone. False when the kernel cannot watch (no inotify, its limits
  // reached): the caller checks the disk instead. The watch holds from the
  // moment Watch returns.
  bool Watch(const std::string& top, const std::string& hostPath);
  // True when a watch is set and nothing it covers changed since. Reads what
  // the kernel queued: one system call.
  bool Unchanged() const;
  bool IsSet() const { return !marks_.empty(); }

 private:
  struct Mark {
    int wd;
    uint64_t generation;
  };
  std::vector<Mark> marks_;
};

// Changes to one open file made other than through the caller's own writes:
// a name of it removed or renamed (also replaced by another file, and the
// file's folder removed, which removes its name first), its attributes
// changed, or a descriptor that was open for writing closed. The caller's
// own writes through its descriptor are not reported, so a caller that
// knows what it wrote can go on without asking the disk while nothing is.
//
// One read of the kernel's queue serves every watch of the process: a check
// reads the queue unless the last read of it was the calling thread's, made
// since that watch's previous check (a settings read of the same picture,
// say). A change made before that read, or before the check when the check
// reads, is seen.
class FileWatch {
 public:
  FileWatch() = default;
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches the file open on descriptor fd (the file itself, whatever its
  // names). False when the kernel cannot watch; a change made before Watch
  // returned is not reported, so the caller looks at the file once after.
  bool Watch(int fd);
  // True when a watch is set and nothing it covers was reported since Watch.
  bool Unchanged();
  // Drops the watch.
  void Clear();
  bool IsSet() const { return wd_ >= 0; }

 private:
  int wd_ = -1;
  uint64_t instance_ = 0;
  uint64_t generation_ = 0;
  uint64_t readsAtCheck_ = 0;  // the process's count of queue reads at the last check
};

// Tests only: how often the kernel's queue was read by the process.
uint64_t WatchQueueReadsForTesting();

// Tests only: false makes every Watch fail, as without inotify; true (the
// default) restores it.
void SetPathWatchAllowedForTesting(bool allowed);

}  // namespace plat
