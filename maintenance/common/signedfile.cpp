/*
 * Checks a delivered file against the signature beside it and, for a one-time program, runs the
 * checked bytes and clears up afterwards. RunOnceProgram drives the rest: FindFileInFolder gives
 * the path as it is on disk, and ReadSignedFile reads the file once and returns the bytes with the
 * verdict on them. From then on the bytes in memory are used and the file is not read again.
 */
#include "maintenance/common/signedfile.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/upgradepkg.h"

namespace maint {

// Separators of both kinds are stripped before one is added, so "C:\A" and "C:\A\/" both give
// "C:\A\"; an empty folder gives "\".
std::string WithTrailingSeparator(std::string_view folderWin) {
  std::string f(folderWin);
  while (!f.empty() && (f.back() == '\\' || f.back() == '/')) f.pop_back();
  f.push_back('\\');
  return f;
}

std::string FindFileInFolder(std::string_view folderWin, std::string_view name) {
  const std::string folder = WithTrailingSeparator(folderWin);
  for (const plat::FindData& d : plat::FindFiles(folder + std::string(name))) {
    // The whole name must match, so other entries the search may return are passed over; the first
    // match wins.
    if (!d.isDirectory && plat::EqualNoCase(d.name, name)) return folder + d.name;
  }
  return {};
}

// An early return keeps what is known so far: read is false when the file could not be read, and
// true with an empty signatureWinPath when only the signature is missing. Valid() is false in both
// cases.
SignedFile ReadSignedFile(std::string_view fileWin) {
  SignedFile out;
  const std::string host = plat::ToHostPath(fileWin);
  if (!plat::IsRegularFile(host)) return out;
  std::optional<std::string> bytes = plat::ReadWholeFile(host);
  if (!bytes) return out;
  out.read = true;
  out.bytes = std::move(*bytes);
  const size_t sep = fileWin.find_last_of('\\');
  const std::string_view folder = sep == std::string_view::npos ? std::string_view() : fileWin.substr(0, sep + 1);
  const std::string_view name = sep == std::string_view::npos ? fileWin : fileWin.substr(sep + 1);
  out.signatureWinPath = FindFileInFolder(folder, std::string(name) + ".SIG");
  if (out.signatureWinPath.empty()) return out;
  std::optional<std::string> sig = plat::ReadWholeFile(plat::ToHostPath(out.signatureWinPath));
  if (!sig) return out;
  out.signedByTrustedKey = plat::VerifySignatureText(out.bytes, *sig);
  return out;
}

namespace {

void DeleteLogged(const std::string& winPath, const char* failText, const ToolLogFn& log) {
  if (winPath.empty()) return;
  if (!plat::RemoveFile(plat::ToHostPath(winPath))) {
    // Taken first, as the string work below may change errno.
    const int err = errno;
    std::string text(failText);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, winPath);
    log(text, err);
  }
}

}  // namespace

RunOnceResult RunOnceProgram(std::string_view folderWin, std::string_view baseName,
                             uint32_t limitMs, uint32_t settleMs, const RunOnceTexts& texts,
                             const ToolLogFn& log) {
  std::string fileWin = FindFileInFolder(folderWin, baseName);
  // The bare name is tried first and wins when both files are there. The signature is named after
  // the file found, so "X.EXE" needs "X.EXE.SIG".
  if (fileWin.empty()) fileWin = FindFileInFolder(folderWin, std::string(baseName) + ".EXE");
  if (fileWin.empty()) return RunOnceResult::kNone;

  const SignedFile signedFile = ReadSignedFile(fileWin);
  if (!signedFile.Valid()) {
    log(plat::Format("Unsigned Update Refused %s", fileWin.c_str()), 0);
    return RunOnceResult::kRefused;
  }

  // The verified bytes go to a file only this user can change, and that runs.
  const std::string runHost = plat::ToHostPath(fileWin) + ".run";
  if (!plat::WriteFileAtomic(runHost, signedFile.bytes, runHost + ".tmp", 0700)) {
    log(texts.notStarted, errno);
    return RunOnceResult::kNotStarted;
  }
  if (texts.starting != nullptr) {
    log(std::string(texts.starting) + std::string(folderWin) + std::string(baseName) + ".EXE", 0);
  }
  int exitCode = 0;
  const plat::RunResult r =
      plat::RunProgramAndWait(runHost, {}, limitMs, &exitCode, folderWin);
  // Saved before RemoveFile, which may overwrite it.
  const int err = errno;
  // The private copy goes whatever the outcome, while the delivered file and its signature go only
  // once the program has started.
  plat::RemoveFile(runHost);
  if (r == plat::RunResult::kNotStarted) {
    log(texts.notStarted, err);
    return RunOnceResult::kNotStarted;
  }
  RunOnceResult result = RunOnceResult::kDone;
  if (r == plat::RunResult::kTimedOut) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    log(texts.terminated, 0);
    result = RunOnceResult::kTerminated;
  }
  DeleteLogged(fileWin, texts.deleteFailed, log);
  DeleteLogged(signedFile.signatureWinPath, texts.deleteFailed, log);
  return result;
}

}  // namespace maint
