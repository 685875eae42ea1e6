// Upgrade: applies an upgrade package to the unit. Started in the package's
// folder, which holds "UPGRADE.CFG"; checks the package (a signed manifest,
// platform/upgradepkg.h) in a private copy, checks the major version, asks
// once, closes the windowed recorder and the kiosk panel, stops the recorder
// service, runs the package's commands in the checked copy and reboots the
// unit, by default through the "RebootServer" service.
//
// Switches come from the arguments only: after the first '/' of them, every
// letter counts: Q quiet (questions take their preset answer, messages
// without one go to the log), E delete "UPGRADE.CFG" at the end, S no stop,
// R no reboot, T reboot directly.
//
// Commands of "UPGRADE.CFG" [Files] "SrcFile%d" + " " + "SrcParam%d":
//   copy SRC DST    SRC a file of the package, DST a file of the site in
//                   Windows form ("C:\BankOVIN_NT\BankOVIN_NT.EXE")
//   copyiv SRC DST  the same, asking before an older SRC replaces DST
//   anything else   a program (of the package, or of the site in Windows
//                   form) with its arguments, run in the checked copy and
//                   waited for
// Every copy goes to a temporary file beside DST, is flushed and renamed
// over it (DST's mode kept), so an installer killed half way leaves the old
// file whole. Paths from the package never reach outside the package or the
// site.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/appversion.h"

namespace upgrade {

constexpr const char kTitle[] = "OVIN HVX Upgrade Installer V2.01";
constexpr const char kCfgName[] = "UPGRADE.CFG";

// Answers of a box.
constexpr int IDNONE = 0;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum class Buttons { kOk, kYesNo };
enum class Icon { kNone, kStop };

struct Switches {
  bool quiet = false;         // Q
  bool deleteCfg = false;     // E
  bool noStop = false;        // S
  bool noReboot = false;      // R
  bool directReboot = false;  // T
};

// The switches of the arguments (argv[1..]); false when there is no '/'.
bool GetArg1(const std::vector<std::string>& args, Switches* sw);

// Shows a box and gives its answer.
class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual int Ask(const std::string& text, const std::string& caption, Buttons buttons,
                  Icon icon) = 0;
};

struct Run {
  Switches sw;
  std::string startFolder;    // Linux path of the folder the installer started in
  std::string packageFolder;  // the checked copy ("" without "UPGRADE.CFG")
  Prompter* prompter = nullptr;
  std::function<void(uint32_t)> sleep;  // the pauses of the stop step
  bool anyFailure = false;
};

// A box, or in quiet mode the preset answer (and the log line "%s - %s" of
// caption and text when the preset is IDNONE).
int MessageBoxPr(Run& run, const std::string& text, const std::string& caption, Buttons buttons,
                 Icon icon, int preset);
// One line of the installer's log: "UPGRADE.INI" [Files] "Log Error File"
// (a plain file name; default "UPGRADE_LOG.TXT") in the start folder.
void LogAppError(const Run& run, std::string_view text);
std::string LogPath(const Run& run);

// WM_COMMAND 210 to "OVIN_HVX", WM_DESTROY to "OVIN_OpsPanel", each when it
// is there, each waited for.
void StopVideoApplication();
// The stop step; false with *error set when the service did not stop.
bool Stop_OVIN_HVX_Service(Run& run, std::string* error);
// The command list.
void RunUpdateFiles(Run& run);
enum class Embedded { kNotHandled, kDone, kFailed };
Embedded EmbeddedCmd(Run& run, std::string_view command);
// The reboot step.
void RestartNow(Run& run);
void StartRestartAgent(Run& run);

// The whole run (args without the program name). Returns the exit status.
int RunUpgrade(const std::vector<std::string>& args, const std::string& startFolder,
               Prompter& prompter, std::function<void(uint32_t)> sleep);

}  // namespace upgrade
