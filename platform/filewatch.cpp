#include "platform/filewatch.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/text.h"

namespace plat {

namespace {

// One mask for every watch (a second watch of the same folder replaces the
// mask): entries made, removed, renamed, written or changed in their
// attributes, and the folder itself removed or renamed.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What a watch of one open file reports: its names, its attributes, and
// writers closing it; never the caller's own writes.
constexpr uint32_t kFileMask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_CLOSE_WRITE;

struct Watched {
  uint64_t generation = 0;
  bool all = false;                // every entry counts
  std::vector<std::string> names;  // else these (upper-cased) only
};

// The process's watches. Generations come from one counter, so a value is
// never seen twice, also after the registry was reset in a child process.
struct Registry {
  std::mutex mu;
  int fd = -1;
  bool tried = false;
  std::unordered_map<int, Watched> watches;
  uint64_t counter = 0;
  uint64_t reads = 0;          // reads of the queue, each counted before it is made
  std::thread::id lastReader;  // the thread of the last of them
  uint64_t instance = 0;       // moves on when a child of fork starts afresh
  std::atomic<bool> allowed{true};
};

Registry& R() {
  static Registry r;
  return r;
}

// A child of fork shares the parent's inotify descriptor, and each event
// goes to whichever reads it first: the child starts afresh with its own.
void AtForkPrepare() { R().mu.lock(); }
void AtForkParent() { R().mu.unlock(); }
void AtForkChild() {
  Registry& r = R();
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.tried = false;
  r.watches.clear();
  ++r.instance;
  r.mu.unlock();
}

// The descriptor, made at first use; -1 when the kernel gives none. Called
// with mu held.
int Descriptor(Registry& r) {
  if (!r.tried) {
    r.tried = true;
    r.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(AtForkPrepare, AtForkParent, AtForkChild); });
  }
  return r.fd;
}

void BumpAll(Registry& r) {
  for (auto& [wd, w] : r.watches) w.generation = ++r.counter;
}

// Reads every event queued and moves on the generation of each watch that
// an event concerns. Called with mu held.
void Drain(Registry& r) {
  if (r.fd < 0) return;
  ++r.reads;
  r.lastReader = std::this_thread::get_id();
  alignas(struct inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(r.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        BumpAll(r);
        continue;
      }
      const auto it = r.watches.find(e->wd);
      if (it == r.watches.end()) continue;
      Watched& w = it->second;
      if (e->mask & IN_IGNORED) {
        // The folder went away or its watch was dropped: every mark of it
        // is stale.
        r.watches.erase(it);
        continue;
      }
      bool counts = w.all || (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0;
      if (!counts && e->len > 0) {
        const std::string name = ToUpper(std::string_view(e->name));
        counts = std::find(w.names.begin(), w.names.end(), name) != w.names.end();
      }
      if (counts) w.generation = ++r.counter;
    }
  }
}

enum class AddResult { kAdded, kMissing, kFailed };

// Watches folder for the entry `name` (upper-cased; "" for every entry).
AddResult Add(Registry& r, const std::string& folder, const std::string& name,
              std::vector<int>& wds) {
  const int wd = ::inotify_add_watch(r.fd, folder.c_str(), kMask);
  if (wd < 0) return errno == ENOENT || errno == ENOTDIR ? AddResult::kMissing : AddResult::kFailed;
  auto [it, fresh] = r.watches.try_emplace(wd);
  Watched& w = it->second;
  if (fresh) w.generation = ++r.counter;
  if (name.empty())
    w.all = true;
  else if (std::find(w.names.begin(), w.names.end(), name) == w.names.end())
    w.names.push_back(name);
  wds.push_back(wd);
  return AddResult::kAdded;
}

}  // namespace

void SetPathWatchAllowedForTesting(bool allowed) { R().allowed = allowed; }

uint64_t WatchQueueReadsForTesting() {
  Registry& r = R();
  std::lock_guard lk(r.mu);
  return r.reads;
}

FileWatch::~FileWatch() { Clear(); }

bool FileWatch::Watch(int fd) {
  Clear();
  Registry& r = R();
  if (fd < 0 || !r.allowed.load(std::memory_order_relaxed)) return false;
  // The descriptor's own entry in /proc leads to the file it has open, also
  // once the file has no name: the watch is of that file, never of another
  // that took its name meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  std::lock_guard lk(r.mu);
  if (Descriptor(r) < 0) return false;
  const int wd = ::inotify_add_watch(r.fd, self.c_str(), kFileMask);
  if (wd < 0) return false;
  auto [it, fresh] = r.watches.try_emplace(wd);
  Watched& w = it->second;
  w.all = true;
  if (fresh) w.generation = ++r.counter;
  wd_ = wd;
  instance_ = r.instance;
  generation_ = w.generation;
  readsAtCheck_ = r.reads;
  return true;
}

bool FileWatch::Unchanged() {
  if (wd_ < 0) return false;
  Registry& r = R();
  std::lock_guard lk(r.mu);
  if (r.fd < 0 || instance_ != r.instance) return false;
  // When the last read of the queue was this thread's, made since the last
  // check, it saw every change made before it; otherwise the queue is read
  // now. (The thread is told by its id: libraries loaded with dlopen link
  // this code, and keep no thread-local storage.)
  if (r.reads <= readsAtCheck_ || r.lastReader != std::this_thread::get_id()) Drain(r);
  readsAtCheck_ = r.reads;
  const auto it = r.watches.find(wd_);
  return it != r.watches.end() && it->second.generation == generation_;
}

void FileWatch::Clear() {
  if (wd_ < 0) return;
  Registry& r = R();
  std::lock_guard lk(r.mu);
  // The watch of a file that is gone went with it (its removal is queued);
  // a child of fork has none of its parent's watches, and its own numbers
  // may be the same.
  const auto it = r.watches.find(wd_);
  if (instance_ == r.instance && it != r.watches.end()) {
    r.watches.erase(it);
    if (r.fd >= 0) ::inotify_rm_watch(r.fd, wd_);
  }
  wd_ = -1;
}

bool PathWatch::Watch(const std::string& top, const std::string& hostPath) {
  marks_.clear();
  Registry& r = R();
  if (!r.allowed.load(std::memory_order_relaxed)) return false;
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = slash == 0 ? std::string("/") : hostPath.substr(0, slash);

  std::lock_guard lk(r.mu);
  if (Descriptor(r) < 0) return false;
  Drain(r);
  std::vector<int> wds;
  std::string base = top;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const bool below = !base.empty() && folder.size() >= base.size() &&
                     folder.compare(0, base.size(), base) == 0 &&
                     (folder.size() == base.size() || folder[base.size()] == '/');
  bool missing = false;
  if (below) {
    // From the top down: each folder for the next entry of the path.
    std::string current = base;
    size_t at = base.size();
    while (at < folder.size()) {
      const size_t next = folder.find('/', at + 1);
      const size_t end = next == std::string::npos ? folder.size() : next;
      const std::string entry = folder.substr(at + 1, end - at - 1);
      if (!entry.empty()) {
        const AddResult a = Add(r, current, ToUpper(entry), wds);
        if (a == AddResult::kFailed) return false;
        if (a == AddResult::kMissing) {
          // The top itself missing leaves nothing to watch from.
          if (wds.empty()) return false;
          missing = true;
          break;
        }
        current += "/" + entry;
      }
      at = end;
    }
  }
  if (!missing) {
    const AddResult a = Add(r, folder, std::string(), wds);
    if (a == AddResult::kFailed || (a == AddResult::kMissing && wds.empty())) return false;
  }
  for (int wd : wds) marks_.push_back(Mark{wd, r.watches[wd].generation});
  return true;
}

bool PathWatch::Unchanged() const {
  if (marks_.empty()) return false;
  Registry& r = R();
  std::lock_guard lk(r.mu);
  if (r.fd < 0) return false;
  Drain(r);
  for (const Mark& m : marks_) {
    const auto it = r.watches.find(m.wd);
    if (it == r.watches.end() || it->second.generation != m.generation) return false;
  }
  return true;
}

}  // namespace plat
