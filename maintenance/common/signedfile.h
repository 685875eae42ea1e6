// Program files placed in the program folder by whoever delivers an update
// (an update "N.XEX", a one-time program "OvinRunOnce"), and the check of
// their signatures before they are installed or run: "<file>.SIG" beside
// the file holds the Ed25519 signature of the whole file in base64, made by
// one of the keys of host.ini [Upgrade] "Trusted Keys" (platform/upgradepkg.h,
// the same keys as the upgrade packages').
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>


namespace maint {

// The Windows path of the file `name` in the folder `folderWin` as it is on
// disk, found without regard to case (a regular file only); "" when none.
// "C:\BankOVIN_NT\" + "bankovin_nt.xex" -> "C:\BankOVIN_NT\BankOVIN_NT.XEX".
std::string FindFileInFolder(std::string_view folderWin, std::string_view name);

// The folder with exactly one trailing backslash.
std::string WithTrailingSeparator(std::string_view folderWin);

struct SignedFile {
  bool read = false;              // the file's bytes could be read
  std::string bytes;              // what was verified: install or run these
  std::string signatureWinPath;   // "<file>.SIG" as found, "" when missing
  bool signedByTrustedKey = false;
  bool Valid() const { return read && signedByTrustedKey; }
};

// Reads a file (Windows path) and its signature, and verifies the bytes read.
SignedFile ReadSignedFile(std::string_view fileWin);

// Runs a one-time program of the folder, once, and deletes it:
//   not there                  nothing (kNone)
//   not signed by a trusted key "Unsigned Update Refused %s"; it stays (kRefused)
//   could not be started       texts.notStarted (kNotStarted); it stays
//   still running at the limit its process group is killed, after `settleMs`
//                              texts.terminated (kTerminated); then deleted
//   ended                      deleted (kDone)
// The bytes verified are copied to a private file beside it, which is what
// runs, so the program cannot be changed between the check and the start.
// Deleting it or its signature logs texts.deleteFailed with the name.
enum class RunOnceResult { kNone, kRefused, kNotStarted, kDone, kTerminated };
struct RunOnceTexts {
  const char* notStarted;  // "Unable to start OVIN Run Once Task"
  const char* terminated;  // "Had to abruptly terminate OVIN Run Once Task"
  const char* deleteFailed;  // "Error Delete File %s "
  // Logged just before a signed program starts, followed by the folder, the
  // name and ".EXE" ("Starting File "); null: no such line.
  const char* starting = nullptr;
};
using ToolLogFn = std::function<void(std::string_view text, int code)>;
RunOnceResult RunOnceProgram(std::string_view folderWin, std::string_view baseName,
                             uint32_t limitMs, uint32_t settleMs, const RunOnceTexts& texts,
                             const ToolLogFn& log);

}  // namespace maint
