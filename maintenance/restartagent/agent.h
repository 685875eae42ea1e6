// RestartAgent, the reboot-and-update service (systemd unit
// "RebootServer.service", started on demand by the recorder's remote reboot,
// the kiosk panel and the upgrade installer). One run, in this order:
//   1. "RestartAgent 2.02"; a second's pause; the current folder set to
//      [OvinFile] "Current Directory";
//   2. the kiosk panel ("OVIN_OpsPanel") and the windowed recorder
//      ("OVIN_HVX": command 22, then WM_DESTROY) are closed;
//   3. the recorder service ([OvinBank] "Service Name", default "BankOVIN")
//      is stopped, and waited for until it has stopped (at most 10 s);
//   4. the waiting updates are installed, one program N at a time:
//      "BankOVIN_NT", "ovin_service", "NoticeRelay", "SysSentinel";
//   5. a waiting one-time program "OvinRunOnce" runs (10 s at most) and is
//      deleted;
//   6. "RestartAgent Complete"; then the PC is restarted, last, so that the
//      shutdown never races the swaps.
// SIGTERM ends the run after the step in progress, without the restart.
//
// The swap of N (names found without regard to case): the update "N.XEX" is
// installed only when "N.XEX.SIG" verifies against the trusted keys
// (platform/upgradepkg.h), else "Unsigned Update Refused %s" and it waits.
// The current "N" goes to "N_OLD" and the verified bytes to "N", each
// through a synced temporary file and a rename, so a failure at any point
// leaves a runnable "N" and the update waiting; the .XEX (and its .SIG) goes
// last. A rename that fails is tried again 10 times 500 ms apart ("Error
// Delete File %s " once), then "Error Copy File %s to %s " and the old
// program stays. A program equal to its update only loses the .XEX.
//
// The service runs as root, and the main settings file that names its folder
// may be written by the recorder's user and by remote viewers: a "Current
// Directory" that is not a folder inside the site root (links resolved) is
// logged ("Set Current Dir %s") and "C:\BankOVIN_NT\" used instead. Its
// temporary files are always new files and its log is never written
// through a link.
//
// Log "RebootError.TXT" in that folder: "<time stamp>: <text> EC <code>"
// per line; informational lines carry "EC 0".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace agent {

// The file steps of a swap, on Linux paths; tests replace one to make it fail.
struct SwapFileOps {
  // Writes a new file durably (synced), with the mode.
  std::function<bool(const std::string& hostPath, std::string_view data, unsigned mode)> write;
  std::function<bool(const std::string& from, const std::string& to)> rename;
  std::function<bool(const std::string& hostPath)> remove;
};
SwapFileOps RealFileOps();

struct AgentOptions {
  uint32_t startPauseMs = 1000;
  uint32_t retryPauseMs = 500;
  uint32_t serviceStopWaitMs = 10000;
  uint32_t windowWaitMs = 100;  // each of 19 waits for the recorder window to go
  SwapFileOps ops = RealFileOps();
};

// The whole run; the exit code (0).
int StartRebootService(const AgentOptions& options = AgentOptions());

// Its steps.
void StopVideoApplication();
void StopVideoServer(const AgentOptions& options);
// Installs the update of program N from the folder; true when installed.
bool CheckProgramFile(std::string_view folderWin, std::string_view program,
                      const AgentOptions& options);
void CheckRunOnce(std::string_view folderWin);
bool RestartNow();

// One line of "RebootError.TXT" of the current "Current Directory".
void HandleError(std::string_view text, int code);

}  // namespace agent
