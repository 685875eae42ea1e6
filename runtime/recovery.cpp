#include "runtime/recovery.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "common/mainini.h"
#include "common/version.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/proclimits.h"
#include "platform/profile.h"
#include "platform/rawfile.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/debugview.h"
#include "runtime/statusmon.h"

std::mutex CaptureFileSec;

namespace {

constexpr char kDefaultLogFile[] = "C:\\IMG\\OVINERR.TXT";
constexpr int kDefaultLogSizeKB = 100;
constexpr int kOpenAttempts = 5;
constexpr size_t kAlertRecordMax = 255;
constexpr size_t kSweepBlock = 16 * 1024;
// Holders of a log's lock file keep it for one append or one trim; a holder
// that keeps it longer than this is taken to be hung.
constexpr uint32_t kLockWaitMs = 5000;

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thur", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                                         "July", "Aug", "Sept", "Oct", "Nov", "Dec"};

struct RecoveryState {
  // LogFileSec: serialises the writers of this process from the duplicate
  // test to the end of the trim. It exists for the life of the process and is
  // always taken, also before InitRecovery and after CloseRecovery.
  std::mutex logFileSec;
  // True from InitRecovery to CloseRecovery.
  std::atomic<bool> bLogProgramActive{false};
  // OldMsg: the text of the last line written (guarded by logFileSec).
  std::string oldMsg;
  // The refused "Log Error File" value last reported (guarded by logFileSec),
  // so the refusal is logged once per value, not at every line.
  std::string refusedLogPath;
};

RecoveryState& S() {
  static RecoveryState s;
  return s;
}

const char* LevelLabel(uint16_t level) {
  switch (level) {
    case 1: return "  Urgent Error: ";
    case 2: return "  Program Flow Error: ";
    case 3: return "  Error: ";
    case 4: return "  Report Error: ";
    case 5: return "  Alarm Error: ";
    case 6: return "  Illum Error: ";
    case 7: return "  Status: ";
    default: return "  Unknown Error Level: ";
  }
}

// Alert code of a level that also raises an alert, else 0.
int AlertCode(uint16_t level) {
  switch (level) {
    case 4: return 2;
    case 5: return 1;
    case 6: return 3;
    default: return 0;
  }
}

// The text as it goes into the log: control characters become blanks, so a
// text from outside (a user name, teller data) cannot end the line early and
// forge lines of its own.
std::string LogText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

int LogSizeLimitKB() {
  const int kb = GetPrivateProfileInt("OvinFile", "Status Log Size", kDefaultLogSizeKB, kIni);
  // A limit of 0 or less would try a trim after every line and never cut.
  return kb > 0 ? kb : kDefaultLogSizeKB;
}

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Trims hostPath (see SweepFile); the caller holds the file's lock. Returns
// true when the file was replaced by its trimmed copy.
bool SweepHostFile(const std::string& hostPath, int limitKB) {
  plat::RawFile src;
  if (!src.OpenRead(hostPath)) return false;
  const std::optional<uint64_t> size = src.Size();
  if (!size) return false;

  plat::AtomicFileWriter tmp;
  if (!tmp.Open(hostPath, SweepTempName(hostPath))) return false;

  std::unique_ptr<char[]> buf(new (std::nothrow) char[kSweepBlock]);
  if (!buf) return false;

  // Header: the lines at the top that do not start with a letter are copied
  // as they are. The first letter of the first other line counts as read.
  uint64_t pos = 0;
  bool lineStart = true;
  bool letterFound = false;
  while (!letterFound) {
    const int64_t n = src.ReadAt(pos, buf.get(), kSweepBlock);
    if (n < 0) return false;
    if (n == 0) break;
    size_t i = 0;
    for (; i < static_cast<size_t>(n); ++i) {
      const auto c = static_cast<unsigned char>(buf[i]);
      if (lineStart && IsAsciiLetter(c)) {
        letterFound = true;
        break;
      }
      lineStart = (c == '\n');
    }
    if (i > 0 && !tmp.Write(std::string_view(buf.get(), i))) return false;
    pos += i;
    if (letterFound) ++pos;
  }

  // Keep about the last limitKB * 750 bytes: go back that far from the end
  // when the unread rest is at least that long, else go on from here.
  const uint64_t keep = limitKB > 0 ? static_cast<uint64_t>(limitKB) * 750u : 0u;
  const uint64_t rest = *size > pos ? *size - pos : 0;
  if (keep <= rest) pos = *size - keep;

  // The kept part starts after the next line end; without one the file stays.
  bool cutFound = false;
  while (!cutFound) {
    const int64_t n = src.ReadAt(pos, buf.get(), kSweepBlock);
    if (n <= 0) return false;
    const void* lf = std::memchr(buf.get(), '\n', static_cast<size_t>(n));
    if (lf) {
      pos += static_cast<uint64_t>(static_cast<const char*>(lf) - buf.get()) + 1;
      cutFound = true;
    } else {
      pos += static_cast<uint64_t>(n);
    }
  }

  for (;;) {
    const int64_t n = src.ReadAt(pos, buf.get(), kSweepBlock);
    if (n < 0) return false;
    if (n == 0) break;
    if (!tmp.Write(std::string_view(buf.get(), static_cast<size_t>(n)))) return false;
    pos += static_cast<uint64_t>(n);
  }
  src.Close();
  // A failed commit removes the temporary file and leaves the log over its limit.
  return tmp.Commit();
}

// The lock that every writer of a log, in any process, holds for its append
// and its trim, taken on "<log>.lock" beside the log. When it cannot be had
// the line is still appended, but no trim is made without it.
class LogLock {
 public:
  explicit LogLock(std::string lockPath) : path_(std::move(lockPath)) {}
  void Take() {
    if (path_.empty() || gaveUp_ || lock_.Held()) return;
    if (lock_.Lock(path_, kLockWaitMs) == plat::FileLock::Result::kTimedOut) gaveUp_ = true;
  }
  void Release() { lock_.Unlock(); }
  bool Held() const { return lock_.Held(); }

 private:
  std::string path_;
  plat::FileLock lock_;
  bool gaveUp_ = false;  // waited once in vain: do not wait again for this line
};

}  // namespace

void GetDateTimeStr(std::string& buffer, int kind) {
  plat::SystemTime t;
  if (kind == 0)
    t = plat::GetLocalTime();
  else if (kind == 1)
    t = plat::GetSystemTime();
  else
    return;
  const char* day = (t.dayOfWeek >= 0 && t.dayOfWeek < 7) ? kDayNames[t.dayOfWeek] : "";
  const char* month = (t.month >= 1 && t.month <= 12) ? kMonthNames[t.month - 1] : "";
  buffer = plat::Format("%s %s %d %02d:%02d:%02d %04d", day, month, t.day, t.hour, t.minute,
                        t.second, t.year);
}

void FormatAlertError(HWND window, uint16_t level, std::string_view timeStamp,
                      std::string_view text) {
  const int code = AlertCode(level);
  if (code == 0) return;
  std::string record;
  record.reserve(timeStamp.size() + text.size() + 8);
  record.append(timeStamp).append(", ").append(LogText(text)).append(",").append(SystemStatusStr());
  if (record.size() > kAlertRecordMax) record.resize(kAlertRecordMax);
  PostAlertLog(record);
  SendAlert(2, record, code, 0, window);
}

void LogAppError(std::string_view text, uint16_t level, HWND window) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  // Alerts go out before, and regardless of, the duplicate test, outside the lock.
  if (AlertCode(level) != 0) FormatAlertError(window, level, stamp, text);

  std::string logPath =
      GetPrivateProfileString("OvinFile", "Log Error File", kDefaultLogFile, kIni);
  // The settings file may come from a remote viewer: a log path that leads
  // out of the site (a Linux path) is refused and the default log is used.
  std::string refused;
  if (!plat::IsSitePath(logPath)) {
    refused = logPath;
    logPath = kDefaultLogFile;
  }

  RecoveryState& st = S();
  std::unique_lock<std::mutex> lk(st.logFileSec);
  if (text == st.oldMsg) return;
  st.oldMsg.assign(text);
  const bool reportRefusal = !refused.empty() && refused != st.refusedLogPath;
  if (reportRefusal) st.refusedLogPath = refused;

  std::string line;
  line.reserve(stamp.size() + text.size() + 32);
  if (reportRefusal) {
    // Said once, in the default log, before the line that found it.
    line.append(stamp).append(LevelLabel(2)).append("Setting Refused: [OvinFile] Log Error File ")
        .append(LogText(refused)).append("\r\n");
  }
  line.append(stamp).append(LevelLabel(level)).append(LogText(text)).append("\r\n");

  std::string hostPath = plat::ToHostPath(logPath);
  // A log whose folder is missing (a fresh drive, a removed C:\IMG) makes it.
  if (!hostPath.empty()) {
    const size_t slash = hostPath.rfind('/');
    if (slash != std::string::npos && slash > 0 && !plat::IsDirectory(hostPath.substr(0, slash)))
      plat::MakeDirectories(hostPath.substr(0, slash));
  }
  LogLock fileLock(hostPath.empty() ? std::string() : hostPath + ".lock");
  plat::RawFile file;
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    fileLock.Take();
    opened = file.OpenAppend(hostPath);
    if (!opened) {
      // Let the other writers of this process go ahead in the meantime.
      fileLock.Release();
      lk.unlock();
      std::this_thread::yield();
      lk.lock();
    }
  }
  if (!opened) {
    // Last resort: the same path with "x" appended (C:\IMG\OVINERR.TXTx),
    // still under the lock of the configured log; and when no file can be
    // written at all, standard error (the journal under systemd), so the
    // line is never lost without a trace.
    fileLock.Take();
    hostPath = plat::ToHostPath(logPath + "x");
    if (!file.OpenAppend(hostPath)) {
      std::fputs(line.c_str(), stderr);
      return;
    }
  }

  file.WriteAll(line);
  const std::optional<uint64_t> size = file.Size();
  file.Close();

  const int limitKB = LogSizeLimitKB();
  if (size && *size / 1000 > static_cast<uint64_t>(limitKB) && fileLock.Held())
    SweepHostFile(hostPath, limitKB);
}

namespace {
// The main settings file as the log names it ("C:\WINNT\REDURE.INI").
std::string MainSettingsWinPath() { return plat::WindowsDirectory() + "\\" + kIni; }
}  // namespace

void AppendErrorLogLine(std::string_view text, uint16_t level) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  const std::string logPath =
      GetPrivateProfileString("OvinFile", "Log Error File", kDefaultLogFile, kIni);
  const std::string hostPath = plat::ToHostPath(logPath);
  if (hostPath.empty()) return;
  std::string line;
  line.reserve(stamp.size() + text.size() + 32);
  line.append(stamp).append(LevelLabel(level)).append(LogText(text)).append("\r\n");
  LogLock fileLock(hostPath + ".lock");
  fileLock.Take();
  plat::RawFile file;
  if (file.OpenAppend(hostPath)) file.WriteAll(line);
}

void InitRecovery(HWND window) {
  RecoveryState& st = S();
  {
    std::lock_guard<std::mutex> lk(st.logFileSec);
    st.oldMsg.clear();
  }
  st.bLogProgramActive = true;
  // The engine starts here: the process may hold as many files as the system
  // lets it, so viewers and ports never starve the store and the log.
  plat::RaiseOpenFileLimit();
  // The alerts of the start (the power-restored report) come before the alert
  // list and the link exist: they are held until those are there.
  BeginHoldingAlerts();
  // A worker thread that does not end within its stop time is said in the
  // log (the stop then still waits for it).
  plat::Worker::SetOverrunHook([](const std::string& name) {
    LogAppError(plat::Format("Thread %s Did Not End Within Its Stop Time", name.c_str()), 2);
  });

  LogAppError(plat::Format("%s Program Startup", kHvxVersionText), 7, window);
  // A recorder that starts on defaults because its settings are not there
  // records nothing; the log says why, once, at start.
  if (const std::string problem = MainSettingsFileProblem(); !problem.empty())
    LogAppError(plat::Format("Settings File %s: %s", problem.c_str(), MainSettingsWinPath().c_str()),
                2, window);

  if (GetPrivateProfileInt("Global", "Power Up", 0, kIni) != 0) {
    // The run before did not reach CloseRecovery: power failure or crash.
    if (GetPrivateProfileInt("Global", "Report Power Up", 0, kIni) != 0)
      LogAppError("Reporting Power Restored", 4, window);
    LogAppError("Power Restored", 7, window);
  }
  if (!WritePrivateProfileString("Global", "Power Up", "1", kIni)) {
    // Without the mark the next start cannot tell a power failure.
    LogAppError(plat::Format("Settings File Not Writable: %s (Power Up Mark)",
                             MainSettingsWinPath().c_str()),
                2, window);
  }
  bCaptureData = false;
}

std::string MainSettingsFileProblem() {
  const std::string host = plat::ProfileHostPath(kIni);
  if (host.empty() || !plat::FileExists(host)) return "Missing";
  if (!plat::IsRegularFile(host)) return "Not A File";
  const std::optional<std::string> text = plat::ReadWholeFile(host);
  if (!text) return "Unreadable";
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return "Empty";
  // A settings file is text with at least one section header.
  if (text->find('\0') != std::string::npos || text->find('[') == std::string::npos)
    return "Not A Text File";
  return std::string();
}

void CloseRecovery(HWND window) {
  WritePrivateProfileString("Global", "Power Up", "0", kIni);
  LogAppError("Program Terminated", 7, window);
  S().bLogProgramActive = false;
}

std::string SweepTempName(std::string_view fileName) {
  const size_t sep = fileName.find_last_of("\\/");
  const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
  const size_t dot = fileName.find_last_of('.');
  const size_t cut = (dot != std::string_view::npos && dot >= nameStart) ? dot : fileName.size();
  std::string temp(fileName.substr(0, cut));
  temp += ".tmp";
  return temp;
}

void SweepFile(std::string_view fileName, int limitKB) {
  const std::string hostPath = plat::ToHostPath(fileName);
  if (!plat::IsRegularFile(hostPath)) return;
  plat::FileLock lock;
  if (lock.Lock(hostPath + ".lock", kLockWaitMs) != plat::FileLock::Result::kLocked) return;
  SweepHostFile(hostPath, limitKB);
}
