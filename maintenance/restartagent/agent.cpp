/*
 * Runs one stop, update and restart pass over the program folder. StartRebootService takes the
 * folder from the settings and stores it through Folder(), where HandleError looks to place its
 * log, then calls the other steps in a fixed order. A service that will not stop, or a swap that
 * fails, does not end the run. Between steps it asks StopRequested whether to leave early. The
 * swap's writes, renames and deletes go through the operations in AgentOptions, so a caller can
 * put its own in their place.
 */
#include "maintenance/restartagent/agent.h"
#include "common/mainini.h"

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <optional>
#include <thread>

#include "maintenance/common/signedfile.h"
#include "maintenance/common/toollog.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/termsignal.h"
#include "platform/text.h"
#include "platform/window.h"

namespace agent {

namespace {

namespace fs = std::filesystem;

constexpr char kVersion[] = "2.02";
constexpr char kDefaultCurrentDir[] = "C:\\BankOVIN_NT\\";
constexpr char kLogName[] = "RebootError.TXT";
constexpr char kRecorderClass[] = "OVIN_HVX";
constexpr char kPanelClass[] = "OVIN_OpsPanel";
constexpr char kRecorderProgram[] = "BankOVIN_NT";
constexpr const char* kPrograms[] = {"BankOVIN_NT", "ovin_service", "NoticeRelay", "SysSentinel"};
constexpr uint32_t kNoHandlerCommand = 22;
constexpr int kRenameRetries = 10;
// Nineteen waits of windowWaitMs, 1.9 s at the default 100 ms; after that the swap goes ahead even
// if the window is still there.
constexpr int kWindowWaits = 19;
constexpr uint32_t kServicePollMs = 250;
constexpr uint32_t kRunOnceLimitMs = 10000;
constexpr uint32_t kRunOnceSettleMs = 500;

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The program folder of this run; its log lies there too.
std::string& Folder() {
  // Lives as long as the process, so steps called on their own log into the default folder until
  // StartRebootService has stored another.
  static std::string folder = kDefaultCurrentDir;
  return folder;
}

// Whether a folder (Windows form) is a folder inside the site root, links
// resolved: the service runs as root, and the main settings file that names
// its folder is one the recorder's user and the remote viewers may write.
bool IsSiteFolder(std::string_view folderWin) {
  std::error_code ec;
  const fs::path root = fs::canonical(plat::SiteRoot(), ec);
  // A root or folder that cannot be resolved counts as outside.
  if (ec) return false;
  const fs::path folder = fs::canonical(plat::ToHostPath(folderWin), ec);
  if (ec || !fs::is_directory(folder, ec)) return false;
  // The slash ends the prefix at a whole name: with root /srv/site, /srv/site2/x is refused. The
  // root itself is refused too, having no slash after it.
  const std::string r = root.string() + "/";
  return folder.string().compare(0, r.size(), r) == 0;
}

void Log(std::string_view text, int code) { HandleError(text, code); }

// A rename that fails is tried again, as a locked file's delete was.
bool RenameRetried(const AgentOptions& o, const std::string& from, const std::string& to,
                   const std::string& toWin) {
  if (o.ops.rename(from, to)) return true;
  // With the default options this makes 11 attempts over 5 s: one at once, nine after the first
  // nine pauses, and one after the tenth, once the line is logged. The logged line alone does not
  // mean the rename failed for good.
  for (int wait = 1; wait <= kRenameRetries; ++wait) {
    Sleep(o.retryPauseMs);
    if (wait < kRenameRetries && o.ops.rename(from, to)) return true;
  }
  Log(plat::Format("Error Delete File %s ", toWin.c_str()), errno);
  return o.ops.rename(from, to);
}

// Writes data beside `targetHost` and renames it over the target.
bool Replace(const AgentOptions& o, const std::string& targetHost, const std::string& targetWin,
             std::string_view data) {
  // Lying in the target's own folder keeps both names on one file system, which an atomic rename
  // needs.
  const std::string temp = targetHost + ".new";
  if (!o.ops.write(temp, data, 0755)) {
    o.ops.remove(temp);
    return false;
  }
  if (!RenameRetried(o, temp, targetHost, targetWin)) {
    o.ops.remove(temp);
    return false;
  }
  return true;
}

bool RemoveLogged(const AgentOptions& o, const std::string& winPath) {
  if (winPath.empty()) return true;
  if (o.ops.remove(plat::ToHostPath(winPath))) return true;
  Log(plat::Format("Error Delete File %s ", winPath.c_str()), errno);
  return false;
}

bool StopRequested() {
  // Latched, so that a signal taken at one check still ends the run at every later one.
  static bool stop = false;
  if (!stop && plat::TakeTerminationSignal() != 0) stop = true;
  return stop;
}

}  // namespace

SwapFileOps RealFileOps() {
  SwapFileOps ops;
  ops.write = [](const std::string& path, std::string_view data, unsigned mode) {
    return plat::WriteFileAtomic(path, data, path + ".tmp", mode);
  };
  ops.rename = [](const std::string& from, const std::string& to) { return plat::RenameFile(from, to); };
  ops.remove = [](const std::string& path) { return plat::RemoveFile(path); };
  return ops;
}

void HandleError(std::string_view text, int code) {
  const std::string log = maint::WithTrailingSeparator(Folder()) + kLogName;
  maint::AppendLogLine(log, maint::AgentLogLine(text, code));
}

void StopVideoApplication() {
  if (plat::FindWindowClass(kPanelClass))
    plat::SendWindowMessage(kPanelClass, plat::WM_DESTROY, 0, 0, plat::kDefaultSendTimeoutMs, nullptr);
  if (plat::FindWindowClass(kRecorderClass)) {
    plat::SendWindowMessage(kRecorderClass, plat::WM_COMMAND, kNoHandlerCommand, 0,
                            plat::kDefaultSendTimeoutMs, nullptr);
    plat::SendWindowMessage(kRecorderClass, plat::WM_DESTROY, 0, 0, plat::kDefaultSendTimeoutMs,
                            nullptr);
  }
}

void StopVideoServer(const AgentOptions& o) {
  plat::ServiceControl& sc = plat::GetServiceControl();
  const std::string name = GetPrivateProfileString("OvinBank", "Service Name", "BankOVIN", kIni);
  // Only logged: the open below is still tried and reports its own error.
  if (const uint32_t e = sc.OpenManager(); e != plat::ERROR_SUCCESS) Log("In OpenScManager", static_cast<int>(e));
  plat::ServiceHandle handle;
  if (const uint32_t e = sc.Open(name, &handle); e != plat::ERROR_SUCCESS) {
    Log("In OpenService", static_cast<int>(e));
    return;
  }
  uint32_t state = 0;
  if (const uint32_t e = sc.QueryState(handle, &state); e != plat::ERROR_SUCCESS) {
    Log("In QueryService", static_cast<int>(e));
    return;
  }
  if (state == plat::SERVICE_STOPPED) return;
  if (const uint32_t e = sc.Stop(handle, &state); e != plat::ERROR_SUCCESS) {
    Log("In ControlService", static_cast<int>(e));
    return;
  }
  // The program files are replaced only once the service has let go of them.
  for (uint32_t waited = 0; waited < o.serviceStopWaitMs; waited += kServicePollMs) {
    if (sc.QueryState(handle, &state) == plat::ERROR_SUCCESS && state == plat::SERVICE_STOPPED) return;
    Sleep(kServicePollMs);
  }
}

// False also covers the ordinary case of no update waiting; StartRebootService goes on to the next
// program either way.
bool CheckProgramFile(std::string_view folderWin, std::string_view program, const AgentOptions& o) {
  const std::string folder = maint::WithTrailingSeparator(folderWin);
  const std::string name(program);
  const std::string xexWin = maint::FindFileInFolder(folder, name + ".XEX");
  if (xexWin.empty()) return false;
  // The verified bytes stay in memory and are what gets installed; the .XEX is not read a second
  // time for the copy.
  const maint::SignedFile update = maint::ReadSignedFile(xexWin);
  if (!update.Valid()) {
    Log(plat::Format("Unsigned Update Refused %s", xexWin.c_str()), 0);
    return false;
  }
  if (plat::EqualNoCase(program, kRecorderProgram)) {
    for (int i = 0; i < kWindowWaits && plat::FindWindowClass(kRecorderClass); ++i) Sleep(o.windowWaitMs);
  }

  // The spelling on disk wins: an existing sysSentinel is replaced under that name, and a new
  // backup becomes sysSentinel_OLD, not SysSentinel_OLD.
  std::string progWin = maint::FindFileInFolder(folder, name);
  if (progWin.empty()) progWin = folder + name;
  std::string oldWin = maint::FindFileInFolder(folder, name + "_OLD");
  if (oldWin.empty()) oldWin = progWin + "_OLD";  // spelt as the program is
  const std::string progHost = plat::ToHostPath(progWin);
  const std::string oldHost = plat::ToHostPath(oldWin);

  // Has no value when no regular file bears the program's name, so a first install makes no
  // backup; a zero-length program still has a value and is backed up.
  std::optional<std::string> current;
  if (plat::IsRegularFile(progHost)) {
    current = plat::ReadWholeFile(progHost);
    if (!current) {
      Log(plat::Format("Error Copy File %s to %s ", progWin.c_str(), oldWin.c_str()), errno);
      return false;
    }
  }
  if (!current || *current != update.bytes) {
    // An earlier run that stopped after the install leaves N equal to its
    // update: then the previous program in N_OLD must stay as it is.
    if (current && !Replace(o, oldHost, oldWin, *current)) {
      Log(plat::Format("Error Copy File %s to %s ", progWin.c_str(), oldWin.c_str()), errno);
      return false;
    }
    if (!Replace(o, progHost, progWin, update.bytes)) {
      Log(plat::Format("Error Copy File %s to %s ", xexWin.c_str(), progWin.c_str()), errno);
      return false;
    }
  }
  // The signature goes only with its update, so an update left behind is
  // still signed for the next run.
  if (RemoveLogged(o, xexWin)) RemoveLogged(o, update.signatureWinPath);
  // True even when the .XEX could not be deleted: the next run finds the program equal to it and
  // only tries the delete again.
  return true;
}

void CheckRunOnce(std::string_view folderWin) {
  const maint::RunOnceTexts texts{"Unable to start OVIN Run Once Task",
                                  "Had to abruptly terminate OVIN Run Once Task",
                                  "Error Delete File %s "};
  maint::RunOnceProgram(folderWin, "OvinRunOnce", kRunOnceLimitMs, kRunOnceSettleMs, texts,
                        [](std::string_view text, int code) { Log(text, code); });
}

bool RestartNow() {
  if (plat::GetPower().Reboot("RestartAgent")) return true;
  // A refusal that left errno at 0 is logged as EPERM, since EC 0 marks an informational line.
  Log("Shutting down", errno != 0 ? errno : EPERM);
  return false;
}

int StartRebootService(const AgentOptions& o) {
  const std::string setting =
      GetPrivateProfileString("OvinFile", "Current Directory", kDefaultCurrentDir, kIni);
  const bool usable = IsSiteFolder(setting);
  Folder() = usable ? setting : kDefaultCurrentDir;
  Log(plat::Format("RestartAgent %s", kVersion), 0);
  Sleep(o.startPauseMs);
  const std::string folder = Folder();
  // An unusable setting is logged with EACCES; the text names the setting as read, not the default
  // folder used in its place.
  if (!usable || !plat::SetCurrentDirectory(folder))
    Log(plat::Format("Set Current Dir %s", setting.c_str()), usable ? errno : EACCES);
  if (StopRequested()) return 0;
  StopVideoApplication();
  if (StopRequested()) return 0;
  StopVideoServer(o);
  for (const char* program : kPrograms) {
    if (StopRequested()) return 0;
    CheckProgramFile(folder, program, o);
  }
  if (StopRequested()) return 0;
  CheckRunOnce(folder);
  Log("RestartAgent Complete", 0);
  if (StopRequested()) return 0;
  // The result is not passed on: a refused restart shows only in the log.
  RestartNow();
  return 0;
}

}  // namespace agent
