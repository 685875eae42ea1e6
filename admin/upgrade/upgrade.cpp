/*
 * Carries out one upgrade from start to exit code. RunUpgrade reads the switches into a Run, which
 * every later step shares, then has the package checked and copied and works from that copy only
 * for the parameter file, sources and package programs. After a Yes it stops the recorder, lets
 * RunUpdateFiles work through the numbered commands and offers the restart. EmbeddedCmd handles
 * the two copy commands itself and leaves the rest to be started as programs. Questions and
 * messages go through MessageBoxPr, which asks the prompter or, in quiet mode, uses a preset
 * answer and the log.
 */
#include "admin/upgrade/upgrade.h"

#include <optional>

#include "common/equipment.h"
#include "common/mainini.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/upgradepkg.h"
#include "platform/window.h"
#include "runtime/recovery.h"

namespace upgrade {

namespace {

// Sent as the wParam of WM_COMMAND to the recorder's window; StopVideoApplication relies on the
// recorder taking it as a request to exit.
constexpr uint32_t kRecorderExitCommand = 210;
constexpr int kStopPolls = 60;
constexpr uint32_t kStopPollMs = 500;
constexpr size_t kVersionInfoMax = 254;
constexpr size_t kCommandMax = 79;
constexpr uint32_t kRunForever = 0xFFFFFFFFu;

std::string VersionText(const _VersionInfo& v) {
  return plat::Format("V%d.%02d.%02d.%02d", v.MajorVersion, v.MinorVersion, v.BuildNumber,
                      v.RevisionNumber);
}

std::string Dotted(const _VersionInfo& v) {
  return plat::Format("%d.%02d.%02d.%02d", v.MajorVersion, v.MinorVersion, v.BuildNumber,
                      v.RevisionNumber);
}

std::string CfgPath(const Run& run) { return run.packageFolder + "/" + kCfgName; }

// A path of the package ("bin\x", "bin/x") as the Linux path of its file in
// the checked copy; "" for a path that would leave it.
std::string PackageFile(const Run& run, std::string_view rel) {
  // Absolute paths and drive letters are turned down first, as they could name a file outside the
  // copy.
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\') return {};
  if (rel.size() >= 2 && rel[1] == ':') return {};
  std::string out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view part = rel.substr(start, end - start);
    // Any ".." is refused, even one that would stay inside, such as "a/../b". Empty and "." parts
    // are dropped, so "bin\\.\x" ends as "/bin/x" below the package folder.
    if (part == "..") return {};
    if (!part.empty() && part != ".") {
      out += "/";
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return {};
  return run.packageFolder + out;
}

// A file of the site named in Windows form with its drive ("C:\X\Y.EXE") as
// its real Linux path, no link leading out of the drive; "" otherwise.
std::string SiteFile(std::string_view winPath, bool allowMissing) {
  // Requires a drive, a separator and at least one more character, so "C:\" alone and "..\x" give
  // "".
  if (winPath.size() < 4 || winPath[1] != ':' || (winPath[2] != '\\' && winPath[2] != '/')) {
    return {};
  }
  if (!plat::IsSitePath(winPath)) return {};
  const std::string root(winPath.substr(0, 3));
  // With allowMissing a destination may be new; a program to be run is looked up without it and
  // has to exist.
  const plat::ConfinedPath c = plat::ResolveConfined(root, winPath, allowMissing);
  return c.error == plat::ConfineError::kNone ? c.hostPath : std::string();
}

// Copies the source over the destination through a temporary file beside it.
bool CopyOver(const std::string& from, const std::string& to) {
  const std::optional<std::string> data = plat::ReadWholeFile(from);
  if (!data) return false;
  const int oldMode = plat::FileMode(to);
  const int srcMode = plat::FileMode(from);
  // An existing destination keeps its mode. A new file takes the source's mode limited by 0755,
  // which removes group and other write and the set-id bits: 0664 becomes 0644 and 04755 becomes
  // 0755.
  const unsigned mode = oldMode >= 0 ? static_cast<unsigned>(oldMode)
                                     : (srcMode >= 0 ? static_cast<unsigned>(srcMode) & 0755 : 0644);
  plat::AtomicFileWriter w;
  // The temporary file lies beside the destination so that the final rename stays on one file
  // system. An early return before Commit leaves the old destination as it was.
  if (!w.OpenInRealFolder(to, to + ".upgrade-tmp", mode)) return false;
  if (!w.Write(std::string_view(*data))) return false;
  return w.Commit();
}

}  // namespace

// Joins the arguments and reads every letter after the first slash, so "/q /r" and "/qr" mean the
// same and later slashes and blanks are skipped. It only sets switches, never clears them, so the
// caller passes a fresh Switches. Without a slash it returns false and changes nothing.
bool GetArg1(const std::vector<std::string>& args, Switches* sw) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  line = plat::ToLower(line);
  const size_t slash = line.find('/');
  if (slash == std::string::npos) return false;
  for (size_t i = slash + 1; i < line.size(); ++i) {
    switch (line[i]) {
      case 'q': sw->quiet = true; break;
      case 'e': sw->deleteCfg = true; break;
      case 's': sw->noStop = true; break;
      case 'r': sw->noReboot = true; break;
      case 't': sw->directReboot = true; break;
      default: break;
    }
  }
  return true;
}

std::string LogPath(const Run& run) {
  std::string name = GetPrivateProfileString("Files", "Log Error File", "UPGRADE_LOG.TXT",
                                             run.startFolder + "/UPGRADE.INI");
  // The log stays in the start folder: a name with a folder in it is not taken.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\:") != std::string::npos) {
    name = "UPGRADE_LOG.TXT";
  }
  return run.startFolder + "/" + name;
}

void LogAppError(const Run& run, std::string_view text) {
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  const std::string path = LogPath(run);
  if (!plat::AppendToFile(path, stamp + " " + std::string(text) + "\r\n")) return;
  const int limitKB = GetPrivateProfileInt("Files", "Status Log Size", 100, "UPGRADE.INI");
  const std::optional<uint64_t> size = plat::FileSize(path);
  // The division drops the rest: with a limit of 100 the file goes to SweepFile from 101000 bytes
  // on. A limit of zero or less turns this off.
  if (size && limitKB > 0 && *size / 1000 > static_cast<uint64_t>(limitKB)) {
    SweepFile(path, limitKB);
  }
}

// The preset tells questions from messages in quiet mode. A question has a real answer as preset,
// which is returned without a log line; a message has IDNONE and is logged as "caption - text". A
// new question therefore needs a preset that is right for an unattended run.
int MessageBoxPr(Run& run, const std::string& text, const std::string& caption, Buttons buttons,
                 Icon icon, int preset) {
  if (run.sw.quiet) {
    if (preset == IDNONE) LogAppError(run, caption + " - " + text);
    return preset;
  }
  return run.prompter->Ask(text, caption, buttons, icon);
}

void StopVideoApplication() {
  if (plat::FindWindowClass("OVIN_HVX")) {
    plat::SendWindowMessage("OVIN_HVX", plat::WM_COMMAND, kRecorderExitCommand, 0,
                            plat::kDefaultSendTimeoutMs, nullptr);
  }
  if (plat::FindWindowClass("OVIN_OpsPanel")) {
    plat::SendWindowMessage("OVIN_OpsPanel", plat::WM_DESTROY, 0, 0, plat::kDefaultSendTimeoutMs,
                            nullptr);
  }
}

bool Stop_OVIN_HVX_Service(Run& run, std::string* error) {
  // S skips the windows as well as the service, since this comes before StopVideoApplication.
  if (run.sw.noStop) return true;
  StopVideoApplication();
  plat::ServiceControl& sc = plat::GetServiceControl();
  if (const uint32_t e = sc.OpenManager(); e != 0) {
    *error = plat::Format("Error %ld In OpenScManager", static_cast<long>(e));
    return false;
  }
  const std::string name = GetPrivateProfileString("OvinBank", "Service Name", "BankOVIN", kIni);
  plat::ServiceHandle h;
  if (const uint32_t e = sc.Open(name, &h); e != 0) {
    *error = plat::Format("Error %ld In OpenService", static_cast<long>(e));
    return false;
  }
  uint32_t state = 0;
  if (const uint32_t e = sc.QueryState(h, &state); e != 0) {
    *error = plat::Format("Error %ld In First QueryService", static_cast<long>(e));
    return false;
  }
  if (state == plat::SERVICE_STOPPED) return true;
  if (const uint32_t e = sc.Stop(h, &state); e != 0) {
    // The service may end by itself between the query and the stop request, which is as good as a
    // stop.
    if (e == plat::ERROR_SERVICE_NOT_ACTIVE) return true;
    *error = plat::Format("Error %ld In ControlService", static_cast<long>(e));
    return false;
  }
  // The recorder's own stop takes seconds: up to 60 looks, half a second apart.
  for (int i = 0; i < kStopPolls; ++i) {
    if (const uint32_t e = sc.QueryState(h, &state); e != 0) {
      *error = plat::Format("Error %ld In QueryService", static_cast<long>(e));
      return false;
    }
    if (state == plat::SERVICE_STOPPED) return true;
    // The wait comes after the look, so a service that is down at the first look costs no delay.
    // With 60 looks at 500 ms the limit is about 30 seconds.
    if (run.sleep) run.sleep(kStopPollMs);
  }
  *error = "Service did not stop";
  return false;
}

// kNotHandled sends the line on to be run as a program, kFailed marks the whole run as failed, and
// kDone covers both a finished copy and one the user declined. The command words have to match
// exactly.
Embedded EmbeddedCmd(Run& run, std::string_view command) {
  const std::vector<std::string> words = plat::SplitCommandLine(command);
  if (words.empty() || (words[0] != "copy" && words[0] != "copyiv")) return Embedded::kNotHandled;
  if (words.size() < 3) return Embedded::kNotHandled;
  const bool checkVersion = words[0] == "copyiv";
  const std::string src = plat::Truncate(words[1], kCommandMax);
  const std::string dst = plat::Truncate(words[2], kCommandMax);
  const std::string from = PackageFile(run, src);
  const std::string to = SiteFile(dst, true);
  if (from.empty() || to.empty()) {
    LogAppError(run, plat::Format("Failed to copy %s to %s", src.c_str(), dst.c_str()));
    return Embedded::kFailed;
  }

  _VersionInfo sv, dv;
  uint32_t srcErr = 0, dstErr = 0;
  // Both versions are read before the copy, because afterwards the destination's old version is
  // gone and could be neither compared nor logged.
  const bool srcHas = GetAppVersion(from, &sv, &srcErr);
  const bool dstHas = GetAppVersion(to, &dv, &dstErr);
  std::string result;
  if (dstHas) {
    result = srcHas ? plat::Format("Replaced %s %s with %s %s", dst.c_str(), VersionText(dv).c_str(),
                                   src.c_str(), VersionText(sv).c_str())
                    : plat::Format("Replaced %s %s with %s", dst.c_str(), VersionText(dv).c_str(),
                                   src.c_str());
  } else if (dstErr == kErrorNoVersion) {
    result = srcHas ? plat::Format("Installing %s %s", dst.c_str(), VersionText(sv).c_str())
                    : plat::Format("Installing %s", dst.c_str());
  } else {
    result = srcHas ? plat::Format("Replaced %s Version Unknown with %s %s", dst.c_str(),
                                   src.c_str(), VersionText(sv).c_str())
                    : plat::Format("Replaced %s Version Unknown with %s", dst.c_str(), src.c_str());
  }

  if (checkVersion && dstHas && !IsVersionNewer(sv, dv)) {
    const std::string question = plat::Format(
        "File: %s Version:%s is older than\n%s Version:%s.\nDo you still want to replace %s",
        src.c_str(), Dotted(sv).c_str(), dst.c_str(), Dotted(dv).c_str(), dst.c_str());
    if (MessageBoxPr(run, question, kTitle, Buttons::kYesNo, Icon::kNone, IDNO) != IDYES) {
      const std::string refused =
          plat::Format("Failed to replace %s %s with %s %s", dst.c_str(), VersionText(dv).c_str(),
                       src.c_str(), VersionText(sv).c_str());
      if (run.sw.quiet) LogAppError(run, refused);
      return Embedded::kDone;
    }
  }
  if (run.sw.quiet) LogAppError(run, result);
  if (!CopyOver(from, to)) {
    // Logged in both modes, unlike the lines for a done or declined copy, which are written in
    // quiet mode only.
    LogAppError(run, plat::Format("Failed to copy %s to %s", src.c_str(), dst.c_str()));
    return Embedded::kFailed;
  }
  return Embedded::kDone;
}

void RunUpdateFiles(Run& run) {
  const std::string cfg = CfgPath(run);
  const int number = GetPrivateProfileInt("Files", "Number", 0, cfg);
  bool failed = false;
  // Entries count from 1 up to Number. A gap in the numbering is a failure, but the later entries
  // are still run.
  for (int i = 1; i <= number; ++i) {
    const std::string command = plat::Truncate(
        GetPrivateProfileString("Files", plat::Format("%s%d", "SrcFile", i), "", cfg), kCommandMax);
    const std::string param =
        GetPrivateProfileString("Files", plat::Format("%s%d", "SrcParam", i), "", cfg);
    if (command.empty()) {
      failed = true;
      continue;
    }
    if (MessageBoxPr(run, plat::Format("Run %s?", command.c_str()), "", Buttons::kYesNo,
                     Icon::kNone, IDYES) != IDYES) {
      continue;
    }
    // SrcFile is limited to 79 characters and SrcParam is not. They are joined before the line is
    // split, so a copy command may have its destination in SrcParam.
    const std::string line = param.empty() ? command : command + " " + param;
    if (run.sw.quiet) LogAppError(run, line);
    const Embedded e = EmbeddedCmd(run, line);
    if (e == Embedded::kDone) continue;
    if (e == Embedded::kFailed) {
      failed = true;
      continue;
    }
    // A program: of the package, or of the site by its Windows path; never
    // one found anywhere else.
    std::vector<std::string> words = plat::SplitCommandLine(line);
    // A path with a drive is looked up on the site first; a name without one, such as setup.BAT,
    // gives "" there and is then looked for in the checked copy.
    std::string program = SiteFile(words.empty() ? std::string() : words[0], false);
    if (program.empty() && !words.empty()) {
      program = PackageFile(run, words[0]);
      if (!program.empty() && !plat::IsRegularFile(program)) program.clear();
    }
    if (program.empty()) {
      LogAppError(run, plat::Format("Program not in the package or the site: %s", line.c_str()));
      failed = true;
      continue;
    }
    // The program is passed separately, so its own name must not be among the arguments. The list
    // cannot be empty here, because without words no program was found.
    words.erase(words.begin());
    int code = 0;
    // Only a program that could not be started counts as failed; its exit code is not looked at.
    // It runs in the checked copy, so relative names inside a script find the package's files.
    if (plat::RunProgramAndWait(program, words, kRunForever, &code, run.packageFolder) ==
        plat::RunResult::kNotStarted) {
      failed = true;
    }
  }
  if (failed) {
    run.anyFailure = true;
    MessageBoxPr(run, "One or more updates could not run", "", Buttons::kOk, Icon::kNone, IDNONE);
  }
}

namespace {
void HandleError(Run& run, const std::string& text) {
  MessageBoxPr(run, text, "", Buttons::kOk, Icon::kNone, IDNONE);
}
}  // namespace

void StartRestartAgent(Run& run) {
  plat::ServiceControl& sc = plat::GetServiceControl();
  if (sc.OpenManager() != 0) HandleError(run, "In OpenScManager");
  plat::ServiceHandle h;
  if (sc.Open("RebootServer", &h) != 0) HandleError(run, "In OpenService for Reboot Server");
  if (sc.Start(h) != 0) HandleError(run, "In StartService for Reboot Server");
}

void RestartNow(Run& run) {
  // R is tested first and so wins over T: "/rt" restarts nothing.
  if (run.sw.noReboot) return;
  if (run.sw.directReboot) {
    if (!plat::GetPower().Reboot("Upgrade")) HandleError(run, "Shutting down");
    return;
  }
  StartRestartAgent(run);
}

int RunUpgrade(const std::vector<std::string>& args, const std::string& startFolder,
               Prompter& prompter, std::function<void(uint32_t)> sleep) {
  Run run;
  run.startFolder = startFolder;
  run.prompter = &prompter;
  run.sleep = std::move(sleep);
  GetArg1(args, &run.sw);

  // A package is checked in a private copy before anything of it is read;
  // a folder without a parameter file installs nothing and needs no check.
  const bool haveCfg = plat::IsRegularFile(startFolder + "/" + kCfgName);
  // haveCfg is settled once and decides about the check, the version test, the commands and the
  // quiet log lines, so all of them agree even if the folder changes during the run.
  if (haveCfg) {
    std::string copy;
    // The installer's own log lies beside the package: it is no part of it.
    const std::string log = LogPath(run);
    const std::string why =
        plat::StageCheckedPackage(startFolder, &copy, {log.substr(log.rfind('/') + 1)});
    if (!why.empty()) {
      MessageBoxPr(run, plat::Format("Upgrade Package Refused: %s", why.c_str()), "Error",
                   Buttons::kOk, Icon::kStop, IDNONE);
      return 1;
    }
    run.packageFolder = copy;
  }
  // Its destructor removes the checked copy on every return from here on, including the one for a
  // wrong version. It does nothing when no package was staged and the folder name is empty.
  struct RemoveCopy {
    std::string dir;
    ~RemoveCopy() {
      if (!dir.empty()) plat::RemovePackageCopy(dir);
    }
  } removeCopy{run.packageFolder};

  const std::string cfg = haveCfg ? CfgPath(run) : std::string();
  const int only = haveCfg ? GetPrivateProfileInt("General", "Only_Version", 0, cfg) : 0;
  // A missing or zero Only_Version allows every installed version. The test comes before the first
  // question, so a mismatch leaves the recorder running.
  if (only > 0) {
    const int installed = HVX_MajorVersion();
    if (only != installed) {
      MessageBoxPr(run,
                   plat::Format("HVX is Version %d. This file can only upgrade Version %d software",
                                installed, only),
                   "Error", Buttons::kOk, Icon::kStop, IDNONE);
      return 1;
    }
  }
  std::string info = "Program to upgrade the OVIN HVX";
  if (haveCfg) {
    info = plat::Truncate(GetPrivateProfileString("General", "Version_Info", info, cfg),
                          kVersionInfoMax);
  }
  if (run.sw.quiet && haveCfg) {
    LogAppError(run, kTitle);
    LogAppError(run, info);
  }
  if (MessageBoxPr(run, info + "\nDo you wish to proceed?", kTitle, Buttons::kYesNo, Icon::kNone,
                   IDYES) == IDYES) {
    std::string error;
    if (Stop_OVIN_HVX_Service(run, &error)) {
      if (haveCfg) RunUpdateFiles(run);
    } else {
      MessageBoxPr(run, error, "Error", Buttons::kOk, Icon::kStop, IDNONE);
    }
    // Asked after a failed stop or failed commands too, because the recorder's windows and service
    // may already be down by then.
    if (MessageBoxPr(run, "Need to restart Windows for changes to take place. Reboot Now?", "",
                     Buttons::kYesNo, Icon::kNone, IDYES) == IDYES) {
      RestartNow(run);
    }
  }
  // Removes the file in the start folder, not the one in the copy. Refused packages and wrong
  // versions have returned before this, so they keep theirs.
  if (run.sw.deleteCfg) plat::RemoveFile(startFolder + "/" + kCfgName);
  if (run.sw.quiet && haveCfg) LogAppError(run, "Upgrade Program Done");
  // 2 stands for a failed command and 1, returned above, for a package that was turned down. A No
  // to the first question gives 0.
  return run.anyFailure ? 2 : 0;
}

}  // namespace upgrade
