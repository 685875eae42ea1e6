/*
 * Restarts the PC or hands it over to another program, and keeps a watchdog task informed over a
 * pipe. RestartPC notes the coming restart in the ini file before it acts and takes the note back
 * when a restart is refused. NotifySysSentinel opens and closes the watchdog link, while
 * SysSentinelThread sends the periodic digits in between. Both write through the one pipe in
 * LinkState, so pipeMu guards it; picture events reach the thread through an atomic flag alone.
 * The start code must come before the stop code, which ends the thread before it sends the last
 * message.
 */
#include "runtime/syssentinel.h"
#include "common/mainini.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/hostflags.h"
#include "common/rebootserver.h"
#include "platform/dynlib.h"
#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/syssentinel_testing.h"

namespace {

constexpr char kPipeName[] = "SysSentinelPipe";
constexpr char kProgram[] = "SysSentinel";
constexpr char kRecorderClass[] = "OVIN_HVX";
constexpr char kNoOpPage[] = "C:\\BANKOVIN_NT\\UnitNoOP.HTM";
constexpr char kDefaultViewer[] = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
constexpr char kShutdownPrivilege[] = "SeShutdownPrivilege";
constexpr auto kFirstConnectWait = std::chrono::milliseconds(100);
constexpr auto kConnectPause = std::chrono::milliseconds(100);
constexpr int kConnectTries = 10;
constexpr uint32_t kWriteTimeoutMs = 1000;
constexpr auto kStopGrace = std::chrono::milliseconds(1500);
constexpr size_t kMessageSize = 3;  // digit, LF, NUL

// State shared by the callers of NotifySysSentinel and the heartbeat thread.
struct LinkState {
  // The heartbeat pipe: connected, written and closed under pipeMu.
  std::mutex pipeMu;
  plat::PipeConnection pipe;
  bool pipeOpen = false;
  // A video or disk event since the last heartbeat.
  std::atomic<bool> bVideoEvent{false};
  plat::Worker worker;
  SysSentinelForTesting testing;
};

// Built on first use, so a call made while other statics are still being set up finds it ready.
LinkState& S() {
  static LinkState s;
  return s;
}

// The NUL is part of the message and counts in its size: digit 2 gives the three bytes '2', LF,
// NUL.
std::string Message(int digit) {
  std::string m = plat::Format("%d\n", digit);
  m.push_back('\0');
  return m;
}

// One connect try; pipeMu held.
bool ConnectLocked(LinkState& s) {
  // A failed try leaves pipeOpen false, which is what makes the next heartbeat try again.
  s.pipeOpen = s.pipe.Connect(kPipeName, 0) == plat::PipeResult::kOk;
  return s.pipeOpen;
}

// The program file of the watchdog task: in the current folder, else in the
// recorder's own folder; "" when neither holds one.
std::string SentinelProgramPath() {
  const std::string here = plat::ToHostPath(kProgram);
  if (plat::IsRegularFile(here)) return here;
  const std::string& folder = S().testing.programFolder;
  const std::string own = folder.empty() ? plat::ProgramDirectory() : folder;
  if (!own.empty() && plat::IsRegularFile(own + "/" + kProgram)) return own + "/" + kProgram;
  return {};
}

// True when the task runs, whoever started it: a unit that is already running counts as success. A
// unit that cannot be opened or started falls through to the program file.
bool StartSentinelTask() {
  const std::string unit = plat::GetHostSetting("SysSentinel", "Unit", "");
  if (!unit.empty()) {
    plat::ServiceControl& sc = plat::GetServiceControl();
    plat::ServiceHandle handle;
    if (sc.Open(unit, &handle) == plat::ERROR_SUCCESS) {
      const uint32_t e = sc.Start(handle);
      if (e == plat::ERROR_SUCCESS || e == plat::ERROR_SERVICE_ALREADY_RUNNING) return true;
    }
  }
  const std::string path = SentinelProgramPath();
  if (path.empty()) return false;
  return plat::StartProgram(path, {}) > 0;
}

bool IsTrevanta() { return GetPrivateProfileInt("Global", "Trevanta", 0, kIni) != 0; }

// Until the modem line fills its hooks, the line counts as in order only
// while the modem is switched off.
bool ModemLineOK() {
  // The hook's answer wins as soon as it is there; the ini switch is then not looked at.
  if (HasModemHooks()) return hooks::IsModemLineOK();
  return GetPrivateProfileInt("Modem", "Enable", 0, kIni) == 0;
}

// Sends one digit and never reports back: the thread goes on whatever happens here. A failed
// connect is silent, so a missing watchdog does not fill the log at each heartbeat.
void SendHeartbeat(int digit) {
  LinkState& s = S();
  std::lock_guard<std::mutex> lk(s.pipeMu);
  if (!s.pipeOpen && !ConnectLocked(s)) return;
  const std::string m = Message(digit);
  const plat::PipeIo io = s.pipe.WriteMessage(m, kWriteTimeoutMs);
  if (io.result == plat::PipeResult::kOk && io.bytes == m.size()) return;
  // A short write or a timeout is logged but keeps the connection, as the watchdog may only be
  // slow. Any other result means that the connection is lost and ends it below.
  if (io.result == plat::PipeResult::kOk || io.result == plat::PipeResult::kTimeout) {
    if (io.result == plat::PipeResult::kOk)
      LogAppError(plat::Format("SYSSENTINEL: Sent %d Write %d Bytes", static_cast<int>(m.size()),
                               static_cast<int>(io.bytes)),
                  7);
    else
      LogAppError(plat::Format("SYSSENTINEL: Error %ld On write to SysSentinel Pipe",
                               static_cast<long>(ETIMEDOUT)),
                  7);
    return;
  }
  // The error is read before Close. EPIPE stands in when the pipe has none, so the line does not
  // show error 0.
  LogAppError(plat::Format("SYSSENTINEL: Error %ld On write to SysSentinel Pipe",
                           static_cast<long>(s.pipe.SysError() != 0 ? s.pipe.SysError() : EPIPE)),
              7);
  // The watchdog went: try again at the next heartbeat.
  s.pipe.Close();
  s.pipeOpen = false;
}

// Takes back the "0" that RestartPC wrote, for when the restart did not get under way.
void RestorePowerUp() { WritePrivateProfileString("Global", "Power Up", "1", kIni); }

}  // namespace

void SetSysSentinelForTesting(SysSentinelForTesting answers) { S().testing = std::move(answers); }

bool EnablePrivilege(std::string_view) { return true; }
bool DisablePrivilege(std::string_view) { return true; }

// The text need not end in a NUL, so its length is passed along with it.
void HandleError(std::string_view text, int code) {
  LogAppError(plat::Format("%.*s EC %d", static_cast<int>(text.size()), text.data(), code), 3);
}

bool RestartNow() {
  hooks::ResetMux();
  bool ok = false;
  if (EnablePrivilege(kShutdownPrivilege)) {
    // A refusal comes back as false and lets RestartPC restore its ini entry. EPERM is logged when
    // errno is 0.
    ok = plat::GetPower().Reboot("RestartPC");
    if (!ok) HandleError("Shutting down", errno != 0 ? errno : EPERM);
  }
  DisablePrivilege(kShutdownPrivilege);
  return ok;
}

bool StartRestartAgent() {
  hooks::ResetMux();
  return StartRebootServer(
      [](std::string_view text, uint32_t code) { HandleError(text, static_cast<int>(code)); });
}

void RestartPC(HWND window, int reason) {
  // A test answer gets each request as it came, also one with a reason outside 1 to 6, and nothing
  // is written to the ini file.
  if (S().testing.RestartPC) {
    S().testing.RestartPC(window, reason);
    return;
  }
  if (reason < 1 || reason > 6) return;
  std::vector<std::string> remote;
  // Reason 3 is checked before the ini file is touched, so a hand-over that cannot take place
  // leaves no trace. The blanks are trimmed first: " None " counts as "none".
  if (reason == 3) {
    // The hand-over needs a program, and a window to close: the service has
    // none and records on.
    const std::string command =
        GetPrivateProfileString("OvinFile", "Remote Control", "none", kIni);
    if (plat::EqualNoCase(plat::TrimBlanks(command), "none") || window == nullptr) return;
    remote = plat::SplitCommandLine(command);
    if (remote.empty()) return;
  }

  // Written before the action, since a reboot that succeeds may leave no time for it afterwards.
  WritePrivateProfileString("Global", "Power Up", "0", kIni);
  if (GetPrivateProfileInt("Alarms", "Report Reboot", 0, kIni) != 0)
    WritePrivateProfileString("Global", "Report Reboot", "1", kIni);

  switch (reason) {
    case 1:
      LogAppError("System Reboot by Remote Request", 7, window);
      if (!StartRestartAgent()) RestorePowerUp();
      return;
    // The checks above made sure that remote holds at least the program, so front() and begin() +
    // 1 are valid. With "prog a b" the arguments are "a" and "b".
    case 3: {
      LogAppError("Transfer to Remote Control by Remote Request", 7, window);
      plat::PostWindowMessage(kRecorderClass, plat::WM_DESTROY, 0, 0);
      const std::vector<std::string> args(remote.begin() + 1, remote.end());
      plat::StartProgram(remote.front(), args);
      return;
    }
    // Reasons 2, 4, 5 and 6 differ only in their log line and share the RestartNow call below.
    case 2: LogAppError("Windows Restart by Request", 7, window); break;
    case 4: LogAppError("System Reboot - No Activity", 3, window); break;
    case 5: LogAppError("Clean Memory Reboot", 7, window); break;
    case 6: LogAppError("Error forced a Windows restart", 7, window); break;
  }
  if (!RestartNow()) RestorePowerUp();
}

void SysSentinelThread(HWND /*window*/, plat::Worker& self) {
  if (!SyncStart.WaitOpen(self)) return;
  // Read once per thread, so a changed scan time counts from the next engine start.
  int scan = GetPrivateProfileInt("Global", "Monitor Scan", 60, kIni);
  if (scan < 0) scan = 0;
  LinkState& s = S();
  while (self.Running()) {
    // One more wait than the scan value: 60 gives 61 seconds, and 0 still gives one, so the loop
    // cannot spin. A wait that is cut short ends the thread without a further heartbeat.
    for (int i = 0; i <= scan; ++i)
      if (!self.WaitFor(1000)) return;
    const bool modemOK = ModemLineOK();
    // Read and cleared in one step, so an event that arrives right after it is kept for the next
    // heartbeat. It is cleared even when the modem line is out of order and "2" is sent.
    const bool event = s.bVideoEvent.exchange(false);
    SendHeartbeat(modemOK && event ? 1 : 2);
  }
}

void NotifySysSentinel(HWND window, int code) {
  LinkState& s = S();
  switch (code) {
    case kSentinelStart: {
      // Drops an event left over from an earlier run, which would otherwise colour the first
      // heartbeat.
      s.bVideoEvent = false;
      if (!StartSentinelTask()) {
        LogAppError("Unable to start SysSentinel Task", 1, window);
        return;
      }
      std::this_thread::sleep_for(kFirstConnectWait);
      bool open = false;
      {
        // The lock is held over all tries and their pauses, about a second when none succeeds.
        std::lock_guard<std::mutex> lk(s.pipeMu);
        for (int i = 0; i < kConnectTries && !open; ++i) {
          open = ConnectLocked(s);
          if (!open) std::this_thread::sleep_for(kConnectPause);
        }
      }
      if (!open) LogAppError("Unable to open SysSentinel Pipe", 1, window);
      // The thread runs also without the pipe: each heartbeat tries again.
      if (!s.worker.Start("SysSentinel", [window](plat::Worker& w) { SysSentinelThread(window, w); }))
        LogAppError(plat::Format("Unable to create SysSentinel heartbeat thread Error 0x%X",
                                 static_cast<unsigned>(errno)),
                    2, window);
      return;
    }
    case kSentinelStop: {
      if (IsTrevanta()) hooks::SendMuxMsg("HR", 0);
      // The thread is stopped before pipeMu is taken: a heartbeat may be waiting for that lock,
      // and joining it while holding the lock would hang. It also makes "3" the last message on
      // the pipe.
      if (s.worker.Started()) s.worker.Stop(kStopGrace);
      std::lock_guard<std::mutex> lk(s.pipeMu);
      if (s.pipeOpen) {
        const std::string m = Message(3);
        const plat::PipeIo io = s.pipe.WriteMessage(m, kWriteTimeoutMs);
        if (io.result != plat::PipeResult::kOk || io.bytes != m.size())
          LogAppError(plat::Format("SYSSENTINEL: Error %ld On Write to SysSentinel Pipe",
                                   static_cast<long>(s.pipe.SysError() != 0 ? s.pipe.SysError() : EPIPE)),
                      7, window);
      }
      s.pipe.Close();
      s.pipeOpen = false;
      return;
    }
    case kSentinelVideo:
    case kSentinelDisk:
      // Only sets the flag, so whoever stores or deletes a picture never waits for the pipe.
      // Several events between two heartbeats count as one.
      s.bVideoEvent = true;
      return;
    case kSentinelWatchdogOn:
      // A missing "Enable Watchdog" entry counts as on. The stop code sends "HR" 0 without looking
      // at this switch.
      if (IsTrevanta() && GetPrivateProfileInt("Alarms", "Enable Watchdog", 1, kIni) != 0)
        hooks::SendMuxMsg("HR", 1);
      return;
    default:
      return;
  }
}

void ShowNoOpWarning(HWND /*window*/) {
  std::vector<std::string> viewer = plat::SplitCommandLine(
      GetPrivateProfileString("OvinFile", "HTML Viewer", kDefaultViewer, kIni));
  // The emptiness test comes first because front() needs an element; the same goes for the check
  // after the fallback.
  if (viewer.empty() || plat::FindProgram(viewer.front()).empty())
    viewer = plat::SplitCommandLine(plat::GetHostSetting("Programs", "HTML Viewer", "xdg-open"));
  if (viewer.empty()) return;
  std::vector<std::string> args(viewer.begin() + 1, viewer.end());
  // The page goes last and as one argument, so blanks in its path would not split it.
  args.push_back(plat::ToHostPath(kNoOpPage));
  plat::StartProgram(viewer.front(), args);
}
