/*
 * Gives a test its own site folder by creating a unique directory and pointing OVIN_ROOT at it.
 * The constructor remembers the old variable and the working directory, and the destructor puts
 * both back before it deletes the folder. The file helpers resolve their relative paths through
 * Host. The environment belongs to the whole process, so objects that overlap must end in reverse
 * order.
 */
#include "testsupport/site_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/fileio.h"

namespace testsupport {

TempSiteRoot::TempSiteRoot() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so it needs a
  // writable buffer, and root_ is taken after the call.
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovin-site-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  std::filesystem::create_directories(root_ + "/C/WINNT");
  if (const char* old = std::getenv("OVIN_ROOT")) {
    // Tells a variable that was set but empty from one that was not set at all.
    hadOldRoot_ = true;
    oldRoot_ = old;
  }
  setenv("OVIN_ROOT", root_.c_str(), 1);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
}

TempSiteRoot::~TempSiteRoot() {
  // A test may have changed into the folder that is about to go. A failing chdir is ignored.
  if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) {
  }
  if (hadOldRoot_)
    setenv("OVIN_ROOT", oldRoot_.c_str(), 1);
  else
    unsetenv("OVIN_ROOT");
  std::error_code ec;
  // The error_code form reports a failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(root_, ec);
}

std::string TempSiteRoot::Host(std::string_view relative) const {
  return root_ + "/" + std::string(relative);
}

void TempSiteRoot::WriteFile(std::string_view relative, std::string_view content) const {
  const std::filesystem::path p = Host(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void TempSiteRoot::ReplaceFile(std::string_view relative, std::string_view content) const {
  const std::filesystem::path p = Host(relative);
  // The temporary file lies beside the target, so the rename stays within one folder and replaces
  // the target in one step.
  const std::filesystem::path tmp = p.string() + ".replace-tmp";
  WriteFile(std::string(relative) + ".replace-tmp", content);
  std::filesystem::rename(tmp, p);
}

int TempSiteRoot::WriteExecutable(std::string_view relative, std::string_view content,
                                  unsigned mode) const {
  WriteFile(relative, content);
  // chmod sets the mode exactly, whatever the process's umask is.
  return chmod(Host(relative).c_str(), static_cast<mode_t>(mode));
}

std::string TempSiteRoot::ReadFile(std::string_view relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool MakeImageDrives(const TempSiteRoot& site) {
  bool made = true;
  // The call stands before "&& made", so the remaining drives are still tried after one fails.
  for (const char* drive : {"C", "D", "E", "F"})
    made = plat::MakeDirectories(site.Host(std::string(drive) + "/IMG")) && made;
  return made;
}

}  // namespace testsupport
