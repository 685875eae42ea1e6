/*
 * Turns heartbeat messages from a named pipe into a good or bad flag, and every twelve wait
 * periods into a verdict that may restart the PC. The same loop then runs the disk check and the
 * maintenance check, which talk to each other through the "Run PM" setting. Settings, counters and
 * the granted-restart flag live in one static state object; the settings must be read before the
 * loop and the helper thread start. Once a restart is granted, the flag holds back further
 * verdicts and checks. The pipe objects belong to the main function, which lends their addresses
 * to the state so another thread can stop it.
 */
#include "maintenance/syssentinel/sentinel.h"
#include "common/mainini.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "maintenance/common/signedfile.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace sentinel {

namespace {

constexpr char kPipeName[] = "SysSentinelPipe";
constexpr char kVersion[] = "Ver 2.05";
constexpr char kBatchFolder[] = "C:\\BankOVIN_NT\\";
constexpr char kBatchName[] = "ChkDirtyBit.BAT";
constexpr char kStatusFile[] = "DirtyBitStatus.TXT";
constexpr char kDefaultCurrentDir[] = "C:\\BankOVIN_NT\\";
// Roomier than a three-byte heartbeat. A longer message arrives as truncated and is still judged
// by its start.
constexpr size_t kReadSize = 40;
constexpr uint32_t kPeriodMs = 5000;
// 12 periods of 5000 ms make the 60 seconds of one verdict.
constexpr int kChecksPerMinute = 12;
// Not scaled for the fast clock, because it is compared with SentinelTicks, which already runs
// faster.
constexpr uint64_t kHourMs = 3600000;
constexpr uint32_t kBatchWaitMs = 6000;
constexpr uint32_t kRunOnceLimitMs = 10000;
constexpr uint32_t kRunOnceSettleMs = 500;
// Keeps the factor well within an int. At this limit a 5000 ms wait divides to 0, which ScaledMs
// lifts to 1 ms.
constexpr int kMaxSpeedUp = 100000;

using SteadyClock = std::chrono::steady_clock;

// The plain fields have no lock: the settings are filled in before the helper thread starts, and
// after that the main loop alone changes the counters. What a second thread may change during a
// run has to be atomic or under ioMu.
struct SentinelState {
  bool debug = false;
  bool debugSleep = false;
  int pmHour = 1;
  int pmMin = 0;
  // Dirty-bit check: ticks of the last hourly pass and of the last check,
  // and the dirty checks in a row.
  uint64_t tickTime = 0;
  // Starts at 0, so the first check depends on the raw tick count: at 7,200,000 ticks and a
  // setting of 1 hour, the first call already checks.
  uint64_t lastCheckTicks = 0;
  // Counts passes, not drives: C and D both dirty add one. A clean pass sets it to 0, and a pass
  // in which no batch ran leaves it as it was.
  int timesChecked = 0;
  std::atomic<bool> rebootRequested{false};
  std::atomic<bool> stop{false};
  std::mutex ioMu;  // guards the two pointers below, for the stop
  plat::PipeServer* server = nullptr;
  plat::PipeConnection* conn = nullptr;
};

// Built at the first call, which C++ makes safe against two threads arriving together.
SentinelState& State() {
  static SentinelState s;
  return s;
}

void Debug(std::string_view text) {
  if (State().debug) LogAppError(text, 7);
}

std::string CurrentDirectory() {
  return GetPrivateProfileString("OvinFile", "Current Directory", kDefaultCurrentDir, kIni);
}

// The value of a message: the decimal number at its start.
long MessageValue(const uint8_t* data, size_t len) {
  // strtol needs a terminating NUL, which the received bytes need not have, so they are copied
  // into a string first. "1\n\0" stops at the LF and gives 1; text without a leading number gives
  // 0.
  std::string text(reinterpret_cast<const char*>(data), len);
  return std::strtol(text.c_str(), nullptr, 10);
}

enum class Msg { kNone, kGood, kBad, kEnd };

Msg HandleMessage(const uint8_t* buf, size_t len) {
  // Padded with zeros, so that logging a message shorter than three bytes does not read buffer
  // bytes that were never filled.
  uint8_t b[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && i < len; ++i) b[i] = buf[i];
  if (State().debug)
    LogAppError(plat::Format("SysSentinel Task: Rcvd Msg:0x%02X,0x%02X,0x%02X Len %ld", b[0], b[1],
                             b[2], static_cast<long>(len)),
                7);
  // An empty or non-numeric message has the value 0 and ends in the default case: it is logged,
  // and the minute's flag keeps its state.
  switch (MessageValue(buf, len)) {
    case 1:
      Debug("SysSentinel Task: Rcvd Status OK");
      return Msg::kGood;
    case 2:
      Debug("SysSentinel Task: Rcvd Status BAD");
      return Msg::kBad;
    case 3:
      Debug("SysSentinel Task: Rcvd End Task");
      return Msg::kEnd;
    default:
      LogAppError("SysSentinel Task: Unknown msg type", 3);
      return Msg::kNone;
  }
}

// A deadline already past gives 0. Without that, -1 ms would become 4294967295 ms in the unsigned
// result, a wait of weeks.
uint32_t RemainingMs(SteadyClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// One 5-second period: every message that comes is handled in order; a peer
// that ends is silence, and the next client is taken. True when the end
// message came.
bool WaitPeriod(plat::PipeServer& server, plat::PipeConnection& conn, bool* good) {
  SentinelState& st = State();
  if (st.debugSleep) LogAppError("SysSentinel Task: Sleep", 7);
  // The destructor writes the line on whichever way the function is left, so each "Sleep" gets its
  // "Awake".
  struct AwakeLine {
    ~AwakeLine() {
      if (State().debugSleep) LogAppError("SysSentinel Task: Awake", 7);
    }
  } awake;
  // Fixed once for the whole period, so messages do not stretch it: one that comes after 2 of the
  // 5 seconds leaves 3 for the next wait.
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ScaledMs(kPeriodMs));
  bool end = false;
  while (!end && !st.stop) {
    // At the end of the period what waits is still read (a wait of 0).
    const uint32_t left = RemainingMs(deadline);
    if (!conn.IsOpen()) {
      if (left == 0) break;
      const plat::PipeResult a = server.Accept(conn, left);
      if (a == plat::PipeResult::kOk) {
        Debug("SysSentinel Task: Pipe Connected");
        // Goes round again to work out the time left, since waiting for the client used up part of
        // the period.
        continue;
      }
      if (a == plat::PipeResult::kTimeout || a == plat::PipeResult::kCancelled) break;
      // A failed accept may return at once. Sleeping out the period keeps twelve periods a minute
      // long; otherwise silent minutes would add up in moments and bring on a restart.
      std::this_thread::sleep_for(std::chrono::milliseconds(left));
      break;
    }
    uint8_t buf[kReadSize];
    const plat::PipeIo io = conn.ReadMessage(std::span<uint8_t>(buf, sizeof buf), left);
    switch (io.result) {
      case plat::PipeResult::kOk:
      case plat::PipeResult::kTruncated:
        // Each known status overwrites the flag, so "2" followed by "1" in the same minute ends
        // good.
        switch (HandleMessage(buf, io.bytes)) {
          case Msg::kGood: *good = true; break;
          case Msg::kBad: *good = false; break;
          case Msg::kEnd: end = true; break;
          case Msg::kNone: break;
        }
        break;
      case plat::PipeResult::kTimeout:
        return end;  // the period is over and nothing waits
      case plat::PipeResult::kClosed:
        // The recorder went without its end message: silence from now on.
        conn.Close();
        break;
      default:
        LogAppError(plat::Format("SysSentinel Task: Unable to read from pipe Error %ld",
                                 static_cast<long>(conn.SysError())),
                    3);
        // With the connection closed, the next turn of the loop accepts a new client in what is
        // left of the period. A "1" read earlier in the minute still counts.
        conn.Close();
        break;
    }
  }
  return end;
}

// A drive letter's status file of the batch folder, found without regard to case.
std::string StatusFileWin() { return maint::FindFileInFolder(kBatchFolder, kStatusFile); }

}  // namespace

bool IsDryRun() {
  const char* dry = std::getenv("OVIN_POWER_DRYRUN");
  // A variable that is set but empty counts as no dry run.
  return dry != nullptr && *dry != '\0';
}

int SpeedUp() {
  // The factor is honoured in a dry run only, so a stray variable cannot shorten the silence limit
  // of a watchdog that really restarts the PC.
  if (!IsDryRun()) return 1;
  const char* s = std::getenv("OVIN_SENTINEL_SPEEDUP");
  if (s == nullptr) return 1;
  const long n = std::strtol(s, nullptr, 10);
  // Text that is no number reads as 0 and lands here as well, giving normal speed.
  if (n < 1) return 1;
  return n > kMaxSpeedUp ? kMaxSpeedUp : static_cast<int>(n);
}

uint32_t ScaledMs(uint32_t ms) {
  const uint32_t scaled = ms / static_cast<uint32_t>(SpeedUp());
  // At factor 30 a period is 5000 / 30 = 166 ms and a minute about 2 seconds. The floor of 1 keeps
  // a wait from becoming a mere poll, which would make the loop spin.
  return scaled == 0 ? 1 : scaled;
}

// At factor 30 an hour of these ticks passes in two real minutes.
uint64_t SentinelTicks() { return plat::GetTickCount64() * static_cast<uint64_t>(SpeedUp()); }

void LogAppError(std::string_view text, uint16_t level) { AppendErrorLogLine(text, level); }

void HandleError(std::string_view text, int code) {
  // The view need not end in NUL, so its length is passed as the precision.
  LogAppError(plat::Format("%.*s EC %d", static_cast<int>(text.size()), text.data(), code), 3);
}

bool RebootRequested() { return State().rebootRequested; }

bool RestartNow() {
  // The shutdown privilege has no counterpart here: the power interface
  // either may restart the PC or refuses.
  if (plat::GetPower().Reboot("SysSentinel")) {
    // Set only after the grant. A refusal leaves it false, so the loop goes on and the next bad
    // minute over the limit asks again.
    State().rebootRequested = true;
    return true;
  }
  HandleError("Shutting down", errno);
  return false;
}

// Consumes one end character per call, so CR LF yields an extra empty line: "A\r\nB" gives "A", ""
// and "B". Callers have to put up with empty lines.
bool getTextLine(std::string_view text, size_t* pos, std::string* line) {
  if (*pos >= text.size()) return false;
  const size_t end = text.find_first_of("\r\n", *pos);
  if (end == std::string_view::npos) {
    // A last line without a line end counts as well.
    line->assign(text.substr(*pos));
    *pos = text.size();
    return true;
  }
  line->assign(text.substr(*pos, end - *pos));
  *pos = end + 1;
  return true;
}

// False only when the batch is missing or did not start. How it ended is left to the status file,
// which IsDirtyBitSet must read before the next drive's call removes it.
bool GenDirtyBitStatusReport(char drive) {
  // A status file left from before must not be read as this check's.
  const std::string old = StatusFileWin();
  if (!old.empty()) plat::RemoveFile(plat::ToHostPath(old));
  const std::string batch = maint::FindFileInFolder(kBatchFolder, kBatchName);
  if (batch.empty()) {
    HandleError(plat::Format("Unable to run %s %c", kBatchName, drive), ENOENT);
    return false;
  }
  int exitCode = 0;
  // The batch runs in real time, also on the fast clock.
  const plat::RunResult r = plat::RunProgramAndWait(plat::ToHostPath(batch), {std::string(1, drive)},
                                                    kBatchWaitMs, &exitCode, kBatchFolder);
  if (r == plat::RunResult::kNotStarted) {
    HandleError(plat::Format("Unable to run %s %c", kBatchName, drive), errno);
    return false;
  }
  return true;
}

bool IsDirtyBitSet() {
  const std::string file = StatusFileWin();
  std::optional<std::string> text;
  if (!file.empty()) text = plat::ReadWholeFile(plat::ToHostPath(file));
  if (!text) {
    HandleError("Unable open dirty bit status file", file.empty() ? ENOENT : errno);
    // No readable result counts as dirty, so a batch that ran but left no file moves the count
    // towards a restart.
    return true;
  }
  // The text is already in memory, and removing the file now keeps it from being taken for the
  // next drive's result.
  plat::RemoveFile(plat::ToHostPath(file));
  size_t pos = 0;
  std::string line;
  while (getTextLine(*text, &pos, &line)) {
    // The match is case-sensitive, and one such line anywhere in the file is enough for a clean
    // result.
    if (!line.empty() && line.find("NOT Dirty") != std::string::npos) return false;
  }
  return true;
}

void CheckDirtyBit() {
  SentinelState& st = State();
  const uint64_t ticks = SentinelTicks();
  if (ticks - st.tickTime < kHourMs) return;
  // Moved on before the setting is looked at, so even a switched-off check reads the INI file only
  // once an hour.
  st.tickTime = ticks;
  const int hours = GetPrivateProfileInt("Status Report", "Check Dirty Bit Hours", 1, kIni);
  if (hours <= 0) return;
  // Whole hours, rounded down: with a setting of 2, 7,199,999 ms since the last check gives 1 and
  // waits, 7,200,000 gives 2 and checks.
  if ((ticks - st.lastCheckTicks) / kHourMs < static_cast<uint64_t>(hours)) return;
  st.lastCheckTicks = ticks;

  bool checked = false;
  bool dirty = false;
  char drive = 'C';
  for (const char d : {'C', 'D'}) {
    if (!GenDirtyBitStatusReport(d)) continue;  // a batch that did not run is no check
    checked = true;
    if (IsDirtyBitSet()) {
      Debug(plat::Format("SysSentinel Task: Dirty Bit set on %c:", d));
      dirty = true;
      // The later drive wins: with both dirty, the log names D.
      drive = d;
    }
  }
  if (!checked) return;
  if (!dirty) {
    st.timesChecked = 0;
    return;
  }
  // The first two dirty checks in a row only count. The third acts, and so does each further one
  // until a clean check resets the count.
  if (++st.timesChecked < 3) return;
  // Mode 2 asks for one maintenance restart, mode 3 relies on the daily one that TimeForPM makes
  // anyway, and other values restart at once.
  switch (GetPrivateProfileInt("Status Report", "Op Mode", 1, kIni)) {
    case 2:
      LogAppError(plat::Format("SysSentinel Task: Dirty Bit Set on %c - Restart Scheduled for %d:%02d",
                               drive, st.pmHour, st.pmMin),
                  7);
      WritePrivateProfileString("Status Report", "Run PM", "1", kIni);
      break;
    case 3:
      LogAppError(plat::Format("SysSentinel Task: Dirty Bit Set on %c - Auto Restart at %d:%02d",
                               drive, st.pmHour, st.pmMin),
                  7);
      break;
    default:
      LogAppError(plat::Format("SysSentinel Task: Dirty Bit Set on %c - Restart", drive), 7);
      RestartNow();
      break;
  }
}

void TimeForPM() {
  SentinelState& st = State();
  const int runPM = GetPrivateProfileInt("Status Report", "Run PM", 0, kIni);
  const int mode = GetPrivateProfileInt("Status Report", "Op Mode", 1, kIni);
  // Mode 3 makes maintenance due every day; in other modes it takes a nonzero "Run PM".
  if (runPM == 0 && mode != 3) {
    Debug("No need to run PM");
    return;
  }
  Debug("Checking PM");
  const plat::SystemTime now = plat::GetLocalTime();
  const bool done = GetPrivateProfileInt("Status Report", "Last PM Day", 0, kIni) == now.day &&
                    GetPrivateProfileInt("Status Report", "Last PM Month", 0, kIni) == now.month &&
                    GetPrivateProfileInt("Status Report", "Last PM Year", 0, kIni) == now.year;
  if (done) {
    Debug("Checking -- Already ran PM today");
    return;
  }
  // The window runs from the set minute to the end of that hour: 1:30 covers 1:30 to 1:59, and at
  // 2:00 the chance is gone until the next day. Testing for "at or after" lets a call that misses
  // the exact minute still hit.
  if (now.hour == st.pmHour && now.minute >= st.pmMin) {
    LogAppError("Scheduled PM - Restart", 7);
    // The date goes in first (each write is synced), so a reboot that comes
    // at once does not repeat the maintenance reboot.
    WritePrivateProfileString("Status Report", "Last PM Day", std::to_string(now.day).c_str(), kIni);
    WritePrivateProfileString("Status Report", "Last PM Month", std::to_string(now.month).c_str(), kIni);
    WritePrivateProfileString("Status Report", "Last PM Year", std::to_string(now.year).c_str(), kIni);
    // Uses up the request, so outside mode 3 one "Run PM" leads to one maintenance restart.
    WritePrivateProfileString("Status Report", "Run PM", "0", kIni);
    RestartNow();
    return;
  }
  if (st.debug)
    LogAppError(plat::Format("Need to run PM @ %d:%02d - Now %d:%02d", st.pmHour, st.pmMin, now.hour,
                             now.minute),
                7);
}

// Has a thread of its own, so that waiting for the one-time program does not keep the heartbeat
// pipe from being served.
void SUP_Thread() {
  const std::string folder = CurrentDirectory();
  const maint::RunOnceTexts texts{"Unable to start OVIN Run Once SUP Task",
                                  "Had to abruptly terminate OVIN Run Once SUP Task",
                                  "Delete File %s ", State().debug ? "Starting File " : nullptr};
  const maint::RunOnceResult r = maint::RunOnceProgram(
      folder, "OvinRunOnceSUP", ScaledMs(kRunOnceLimitMs), ScaledMs(kRunOnceSettleMs), texts,
      [](std::string_view text, int) { LogAppError(text, 7); });
  if (r == maint::RunOnceResult::kNone) {
    if (State().debug)
      LogAppError(plat::Format("No File Found %s%s%s", folder.c_str(), "OvinRunOnceSUP", ".EXE"), 7);
  } else if (r == maint::RunOnceResult::kDone || r == maint::RunOnceResult::kTerminated) {
    Debug("OVIN Run Once SUP Success");
  }
}

// Changes to these values take effect at the next start, whereas "SM Time", "Op Mode", "Run PM"
// and the check hours are read afresh at each use.
void ReadStartSettings() {
  SentinelState& st = State();
  st.debug = GetPrivateProfileInt("Status Report", "Debug SYSSENTINEL Task", 0, kIni) != 0;
  st.debugSleep = GetPrivateProfileInt("Status Report", "Debug Sleep in SYSSENTINEL TASK", 0, kIni) != 0;
  st.pmHour = GetPrivateProfileInt("Status Report", "PM Hour", 1, kIni);
  st.pmMin = GetPrivateProfileInt("Status Report", "PM Min", 0, kIni);
}

int SysSentinelMain() {
  SentinelState& st = State();
  LogAppError(plat::Format("SysSentinel Task: %s Start", kVersion), 7);
  ReadStartSettings();

  std::thread sup;
  try {
    // Comes after ReadStartSettings because the thread reads the debug flag without a lock. If no
    // thread can be made, the watchdog still runs, just without the one-time program.
    sup = std::thread(SUP_Thread);
  } catch (const std::system_error& e) {
    LogAppError(plat::Format("Error %llX On Create SUP Thread", static_cast<unsigned long long>(e.code().value())), 2);
  }
  // Destroying a std::thread that is still joinable ends the process, so each return goes through
  // this first.
  auto joinSup = [&sup] {
    if (sup.joinable()) sup.join();
  };

  plat::PipeServer server;
  plat::PipeConnection conn;
  {
    std::lock_guard<std::mutex> lk(st.ioMu);
    st.server = &server;
    st.conn = &conn;
  }
  // Has to run before every return: the state points at locals of this function, and a later stop
  // would otherwise use objects that are gone.
  auto detach = [&st] {
    std::lock_guard<std::mutex> lk(st.ioMu);
    st.server = nullptr;
    st.conn = nullptr;
  };

  if (server.Create(kPipeName, 1) != plat::PipeResult::kOk) {
    LogAppError(plat::Format("SysSentinel Task: Unable to create pipe ERR: %ld",
                             static_cast<long>(server.SysError())),
                2);
    LogAppError("SysSentinel Task: Abnormal End", 7);
    detach();
    joinSup();
    return 1;
  }
  Debug("SysSentinel Task: Pipe Created: 1");
  // A dry run (the tests) has no machine to go down: the granted restart, or
  // the site taken away, ends the task as the restart would.
  auto dryRunOver = [&st] {
    return IsDryRun() && (st.rebootRequested || !plat::IsDirectory(plat::SiteRoot()));
  };
  auto endDryRun = [&] {
    detach();
    conn.Close();
    server.Close();
    joinSup();
    return 0;
  };
  // The recorder's first connection is waited for as long as it takes, in
  // periods, so that a dry run whose recorder never came still sees its site
  // go.
  plat::PipeResult accepted = plat::PipeResult::kTimeout;
  // Only a timeout is tried again; any other failure to accept leaves the loop and ends the task
  // with 1.
  while (!st.stop && accepted == plat::PipeResult::kTimeout) {
    accepted = server.Accept(conn, ScaledMs(kPeriodMs));
    if (accepted == plat::PipeResult::kTimeout && dryRunOver()) return endDryRun();
  }
  if (st.stop || accepted != plat::PipeResult::kOk) {
    LogAppError(plat::Format("SysSentinel Task: Unable to connect pipe ERR: %ld",
                             static_cast<long>(server.SysError())),
                2);
    server.Close();
    LogAppError("SysSentinel Task: Abnormal End", 7);
    detach();
    joinSup();
    return 1;
  }
  Debug("SysSentinel Task: Pipe Connected");

  int badMinutes = 0;
  int checks = 0;
  bool good = true;  // the first minute after the connection is good without a message
  bool end = false;
  while (!end && !st.stop) {
    end = WaitPeriod(server, conn, &good);
    ++checks;
    // A site gone is seen within a period, not only at the minute's verdict.
    if (!end && !st.stop && dryRunOver()) return endDryRun();
    // A verdict needs all twelve periods. On an end message or a stop, the continue leads to the
    // loop condition, which ends the loop without judging the unfinished minute.
    if (end || st.stop || checks < kChecksPerMinute) continue;
    Debug("Checking if we have had a valid message in the last 1 minute");
    if (good) {
      Debug("Received a status update in the last minute");
      badMinutes = 0;
    } else if (!st.rebootRequested) {
      // With "SM Time" 5, the first bad minute only counts, the second to sixth log warnings 1 to
      // 5, and the sixth brings the count to 6, over the limit, and asks for the restart.
      if (badMinutes > 0)
        LogAppError(plat::Format("SysSentinel Task: Warning %d Status Not OK", badMinutes), 7);
      ++badMinutes;
      if (badMinutes > GetPrivateProfileInt("Global", "SM Time", 5, kIni)) {
        LogAppError("SysSentinel Task: Windows Restart", 7);
        RestartNow();
      }
    }
    // Each minute has to earn its verdict anew; without this reset one "1" would hide all later
    // silence.
    good = false;
    checks = 0;
    // Runs before TimeForPM, so a "Run PM" it sets is seen in the same minute. The flag is tested
    // again in between, as this check may itself have been granted a restart.
    if (!st.rebootRequested) CheckDirtyBit();
    if (!st.rebootRequested) TimeForPM();
    if (dryRunOver()) return endDryRun();
  }
  detach();
  conn.Close();
  server.Close();
  joinSup();
  // Without the end message, the loop can only have been left through the stop flag.
  if (!end) {
    LogAppError("SysSentinel Task: Abnormal End", 7);
    return 1;
  }
  LogAppError("SysSentinel Task: Normal End", 7);
  return 0;
}

// Meant for when no SysSentinelMain is running, since the plain fields are written without a lock.
// The two pipe pointers are left out because detach clears them.
void ResetSentinelForTesting() {
  SentinelState& st = State();
  st.debug = false;
  st.debugSleep = false;
  st.pmHour = 1;
  st.pmMin = 0;
  st.tickTime = 0;
  st.lastCheckTicks = 0;
  st.timesChecked = 0;
  st.rebootRequested = false;
  st.stop = false;
}

void StopSentinelForTesting() {
  SentinelState& st = State();
  // Set before the pipe calls are broken off, so that a loop woken by them already finds the flag
  // and ends instead of waiting again.
  st.stop = true;
  // Held during both calls: detach needs the same lock, so the pipe objects cannot go away while
  // they are in use here.
  std::lock_guard<std::mutex> lk(st.ioMu);
  if (st.server != nullptr) st.server->Cancel();
  if (st.conn != nullptr) st.conn->Shutdown();
}

}  // namespace sentinel
