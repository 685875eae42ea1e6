#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/paths.h"
#include "platform/text.h"

extern char** environ;

namespace plat {

namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsBatchName(std::string_view name) { return EndsWithNoCase(name, ".BAT"); }

// A file that can be started: a regular file, executable (a program) or
// readable (a batch file, which the shell reads).
bool IsStartable(const std::string& path, bool batch) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), batch ? R_OK : X_OK) == 0;
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

std::string Absolute(std::string path) {
  if (path.empty() || path.front() == '/') return path;
  const std::string cwd = CurrentFolder();
  if (cwd.empty()) return {};
  return cwd + "/" + path;
}

std::string OwnProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string self(buf, static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

// The name itself, and without ".EXE" first when it has that extension.
std::vector<std::string> NameForms(std::string_view name) {
  std::vector<std::string> forms;
  if (EndsWithNoCase(name, ".EXE") && name.size() > 4) {
    forms.emplace_back(name.substr(0, name.size() - 4));
  }
  forms.emplace_back(name);
  return forms;
}

std::string SearchFolder(const std::string& folder, std::string_view name, bool batch) {
  if (folder.empty()) return {};
  for (const std::string& form : NameForms(name)) {
    const std::string candidate = folder + "/" + form;
    if (IsStartable(candidate, batch)) return candidate;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Reaper: waits for the children of StartProgram.

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

// Reaps pid if it has ended; true when it was reaped (or is not ours).
bool ReapIfEnded(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno == EINTR) continue;
    return true;  // ECHILD: not a child (any more)
  }
}

class Reaper {
 public:
  ~Reaper() {
    std::unique_lock<std::mutex> lock(mu_);
    if (thread_.joinable()) {
      stop_ = true;
      Wake();
      lock.unlock();
      thread_.join();
      lock.lock();
    }
    for (auto& [pid, fd] : children_) {
      if (fd >= 0) ::close(fd);
    }
    children_.clear();
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  void Add(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu_);
    children_[pid] = OpenPidFd(pid);
    if (!thread_.joinable() && !threadFailed_) {
      wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wakeFd_ < 0) {
        threadFailed_ = true;
      } else {
        try {
          thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          threadFailed_ = true;
        }
      }
    }
    if (threadFailed_) {
      // No reaper thread: reap what has ended at each start instead.
      for (auto it = children_.begin(); it != children_.end();) {
        if (ReapIfEnded(it->first)) {
          if (it->second >= 0) ::close(it->second);
          it = children_.erase(it);
        } else {
          ++it;
        }
      }
      return;
    }
    Wake();
  }

  bool IsRunning(pid_t pid) {
    std::lock_guard<std::mutex> lock(mu_);
    if (children_.find(pid) == children_.end()) return false;
    // Looks without reaping: the reaper thread owns the wait.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      return false;
    }
    return info.si_pid == 0;
  }

 private:
  void Wake() {
    if (wakeFd_ >= 0) {
      const uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    }
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    for (;;) {
      bool anyWithoutFd = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        fds.clear();
        pids.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        for (const auto& [pid, fd] : children_) {
          if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
            pids.push_back(pid);
          } else {
            anyWithoutFd = true;
          }
        }
      }
      // A child without a pidfd (an old kernel) is looked at every 200 ms.
      const int rc = ::poll(fds.data(), fds.size(), anyWithoutFd ? 200 : -1);
      if (rc < 0 && errno != EINTR) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      if (fds[0].revents & POLLIN) {
        uint64_t v = 0;
        (void)!::read(wakeFd_, &v, sizeof v);
      }
      std::lock_guard<std::mutex> lock(mu_);
      for (auto it = children_.begin(); it != children_.end();) {
        const bool watched = it->second >= 0;
        bool due = !watched;
        if (watched) {
          for (size_t i = 0; i < pids.size(); ++i) {
            if (pids[i] == it->first && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
              due = true;
            }
          }
        }
        if (due && ReapIfEnded(it->first)) {
          if (it->second >= 0) ::close(it->second);
          it = children_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  std::mutex mu_;
  std::unordered_map<pid_t, int> children_;  // pid -> pidfd (-1 when none)
  std::thread thread_;
  bool threadFailed_ = false;
  bool stop_ = false;
  int wakeFd_ = -1;
};

Reaper& TheReaper() {
  static Reaper reaper;
  return reaper;
}

// ---------------------------------------------------------------------------

// Starts the child; returns its pid or -1 with errno set.
pid_t Spawn(std::string_view program, const std::vector<std::string>& args,
            std::string_view workDir, int stdoutFd = -1) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string folder;
  if (!workDir.empty()) {
    folder = Absolute(ToHostPath(workDir));
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      errno = ENOENT;
      return -1;
    }
  }

  const bool batch = IsBatchName(program);
  const std::string execPath = batch ? std::string("/bin/sh") : path;
  std::vector<std::string> words;
  if (batch) words.emplace_back("sh");
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    errno = rc;
    return -1;
  }
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = rc;
    return -1;
  }
  int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && stdoutFd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  // Nothing of this process (sockets, lock files) may live on in the child:
  // a helper that outlives the recorder must not keep its locks.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && !folder.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  }
  sigset_t defaults;
  sigset_t mask;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&mask);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, execPath.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;  // "" alone still makes a word
    } else if (IsBlank(c) && !quoted) {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string FindProgram(std::string_view program) {
  if (program.empty()) return {};
  const bool batch = IsBatchName(program);
  if (program.front() == '/') {
    const std::string path(program);
    return IsStartable(path, batch) ? path : std::string();
  }
  const bool hasFolder = program.find_first_of("\\/:") != std::string_view::npos;
  if (hasFolder) {
    const std::string path = Absolute(ProgramHostPath(program));
    return IsStartable(path, batch) ? path : std::string();
  }
  // A bare name: the current folder (names matched as the file calls match
  // them), the folder of this program, then PATH.
  if (std::string path = Absolute(ProgramHostPath(program)); IsStartable(path, batch)) {
    return path;
  }
  if (std::string path = SearchFolder(OwnProgramFolder(), program, batch); !path.empty()) {
    return path;
  }
  if (batch) return {};
  const char* envPath = std::getenv("PATH");
  std::string_view rest = envPath ? envPath : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry would mean the current folder, already searched.
    if (dir.empty() || dir.front() != '/') continue;
    if (std::string path = SearchFolder(std::string(dir), program, false); !path.empty()) {
      return path;
    }
  }
  return {};
}

pid_t StartProgram(std::string_view program, const std::vector<std::string>& args,
                   std::string_view workDir) {
  const pid_t pid = Spawn(program, args, workDir);
  if (pid > 0) TheReaper().Add(pid);
  return pid;
}

pid_t StartCommandLine(std::string_view commandLine, std::string_view workDir) {
  std::vector<std::string> words = SplitCommandLine(commandLine);
  if (words.empty() || words.front().empty()) {
    errno = EINVAL;
    return -1;
  }
  const std::string program = words.front();
  words.erase(words.begin());
  return StartProgram(program, words, workDir);
}

bool IsProgramRunning(pid_t pid) { return pid > 0 && TheReaper().IsRunning(pid); }

bool StopProgram(pid_t pid, uint32_t graceMs) {
  // Only a child the reaper has not reaped yet is signalled, so the pid
  // cannot have been given to another process meanwhile.
  auto waitEnd = [pid](uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (IsProgramRunning(pid)) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  if (!IsProgramRunning(pid)) return true;
  ::kill(-pid, SIGTERM);  // its own session: the group has the child's pid
  ::kill(pid, SIGTERM);
  if (waitEnd(graceMs)) return true;
  if (IsProgramRunning(pid)) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  return waitEnd(2000);
}

namespace {

// Appends what the pipe holds now to *out (at most maxOutput bytes in all;
// the rest is read and dropped). Returns false at the end of the pipe.
bool DrainOutput(int fd, std::string* out, size_t maxOutput) {
  char buf[4096];
  // Bounded, so a child that writes without pause cannot hold up the wait.
  for (int reads = 0; reads < 64; ++reads) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const size_t room = out->size() < maxOutput ? maxOutput - out->size() : 0;
      out->append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;  // nothing more for now; any other error ends it
  }
  return true;
}

// Waits up to timeoutMs for the child to end, reading its output from outFd
// (-1: none) meanwhile; kills its process group on time-out.
RunResult WaitForChild(pid_t pid, uint32_t timeoutMs, int* exitCode, int outFd,
                       std::string* output, size_t maxOutput) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto msLeft = [&]() -> int {
    if (timeoutMs == kWaitForever) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
  };

  int status = 0;
  bool ended = false;
  bool outOpen = outFd >= 0;
  const int pidFd = OpenPidFd(pid);
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;  // cannot happen for our own child
    const int left = msLeft();
    if (left == 0) break;
    pollfd p[2] = {{pidFd, POLLIN, 0}, {outOpen ? outFd : -1, POLLIN, 0}};
    if (pidFd >= 0) {
      (void)::poll(p, 2, left);
    } else {
      (void)::poll(p + 1, 1, left < 0 || left > 10 ? 10 : left);
    }
    if (outOpen && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      outOpen = DrainOutput(outFd, output, maxOutput);
    }
  }
  if (pidFd >= 0) ::close(pidFd);

  RunResult result = RunResult::kExited;
  if (!ended) {
    // The child leads its own process group (setsid): this ends it and
    // everything it started.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result = RunResult::kTimedOut;
  }
  // What the child wrote before it ended is in the pipe now. A grandchild
  // that still holds the pipe open is not waited for.
  if (outOpen) (void)DrainOutput(outFd, output, maxOutput);
  if (exitCode != nullptr) {
    if (WIFEXITED(status)) {
      *exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      *exitCode = 128 + WTERMSIG(status);
    } else {
      *exitCode = -1;
    }
  }
  return result;
}

}  // namespace

RunResult RunProgramAndWait(std::string_view program, const std::vector<std::string>& args,
                            uint32_t timeoutMs, int* exitCode, std::string_view workDir) {
  const pid_t pid = Spawn(program, args, workDir);
  if (pid < 0) return RunResult::kNotStarted;
  return WaitForChild(pid, timeoutMs, exitCode, -1, nullptr, 0);
}

RunResult RunProgramAndCapture(std::string_view program, const std::vector<std::string>& args,
                               uint32_t timeoutMs, int* exitCode, std::string* output,
                               size_t maxOutput, std::string_view workDir) {
  std::string ignored;
  std::string* out = output != nullptr ? output : &ignored;
  out->clear();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return RunResult::kNotStarted;
  const pid_t pid = Spawn(program, args, workDir, fds[1]);
  const int spawnErr = errno;
  ::close(fds[1]);  // the child holds its own copy as stdout
  if (pid < 0) {
    ::close(fds[0]);
    errno = spawnErr;
    return RunResult::kNotStarted;
  }
  (void)::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const RunResult r = WaitForChild(pid, timeoutMs, exitCode, fds[0], out, maxOutput);
  ::close(fds[0]);
  return r;
}

}  // namespace plat
