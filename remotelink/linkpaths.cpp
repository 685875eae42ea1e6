#include "remotelink/linkpaths.h"

#include <algorithm>
#include <vector>

#include "capture/imagecontrol.h"
#include "common/mainini.h"
#include "imagestore/ovinfile.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/userinfo.h"

namespace {

std::string HostFolderOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : host.substr(0, slash);
}

std::string HostNameOf(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// Host paths naming the same file: the same folder, the names equal without
// regard to case (a missing file keeps the spelling it was given).
bool SameHostFile(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && HostFolderOf(a) == HostFolderOf(b) &&
         plat::EqualNoCase(HostNameOf(a), HostNameOf(b));
}

// The image folders: "File Folder" on every image drive ("C:" when "Drives"
// is 0), without a trailing separator.
std::vector<std::string> ImageRoots() {
  const OvinFileSettings s = GetOvinFileSettings();
  std::string folder = s.fileFolder;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  std::vector<std::string> roots;
  if (!s.usable) return roots;
  if (s.drives == 0) {
    roots.push_back("C:" + folder);
    return roots;
  }
  for (int n = 1; n <= s.drives; ++n) {
    std::string drive;
    if (AddDrive(drive, "", n)) roots.push_back(drive + folder);
  }
  return roots;
}

bool DriveAbsolute(std::string_view p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
         p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// A ".." component anywhere in a Windows path.
bool HasDotDot(std::string_view p) {
  size_t i = 0;
  while (i <= p.size()) {
    const size_t end = std::min(p.find_first_of("\\/", i), p.size());
    if (p.substr(i, end - i) == "..") return true;
    i = end + 1;
  }
  return false;
}

// The account file and its companions are never served, wherever they lie.
bool AccountFileName(const std::string& host) {
  return plat::StartsWithNoCase(HostNameOf(host), "USERINFO.");
}

// One file outside the image folders that the link serves by its name.
struct NamedFile {
  std::string asked;    // host path of the name the viewer uses
  std::string actual;   // host path of the file served (a connection's own copy)
  uint16_t readLevel = 1;
  bool writable = false;
};

std::string CurrentFolderFile(std::string_view name) { return plat::ToHostPath(name); }

std::vector<NamedFile> NamedFiles(const _ConnInfo* c) {
  std::vector<NamedFile> files;
  const std::string windir = plat::WindowsDirectory();
  const std::string redure = plat::ToHostPath(windir + "\\REDURE.INI");
  const std::string trandata = plat::ToHostPath(windir + "\\TRANDATA.INI");
  files.push_back({redure, redure, kAccessOperator, true});
  files.push_back({trandata, trandata, kAccessViewer, true});
  const std::string siteDefFolder = plat::Truncate(
      GetPrivateProfileString("OvinFile", "Site Definitions Path", "C:\\BankOVIN_NT\\", kIni), 119);
  // The folder comes from the main INI file, which an operator may upload:
  // it is served only as a folder on a drive, with no way up.
  const std::string siteDefPath = siteDefFolder + "SiteDef.DAT";
  if (DriveAbsolute(siteDefPath) && !HasDotDot(siteDefPath)) {
    const std::string siteDef = plat::ToHostPath(siteDefPath);
    files.push_back({siteDef, siteDef, kAccessViewer, true});
  }
  for (const char* log : {"ACTIVITY.DAT", "ACTIVITYXP.DAT", "STATUSLOG.DAT"}) {
    const std::string host = CurrentFolderFile(log);
    files.push_back({host, host, kAccessViewer, false});
  }
  files.push_back({CurrentFolderFile("FileDir.DAT"), plat::ToHostPath(LinkListingFile(c)),
                   kAccessViewer, false});
  files.push_back({CurrentFolderFile("TimeStamp.IDT"), plat::ToHostPath(LinkTimesFile(c)),
                   kAccessViewer, false});
  if (c->ReqImg) {
    const std::string own = plat::ToHostPath(c->ReqImg->LocalFilename);
    files.push_back({own, own, kAccessViewer, false});
  }
  return files;
}

}  // namespace

// The real path of a named file, which must be a regular file that is no
// link out of its folder (or, for a write, may be missing).
std::optional<std::string> ConfineNamed(const std::string& actual, bool allowMissing) {
  const plat::ConfinedPath r =
      plat::ResolveConfined(HostFolderOf(actual), HostNameOf(actual), allowMissing);
  if (r.error != plat::ConfineError::kNone || AccountFileName(r.hostPath)) return std::nullopt;
  return r.hostPath;
}

// The host path of a file the viewer names (Windows form) for reading, or
// nullopt when the connection may not read it.
std::optional<std::string> ReachForRead(const _ConnInfo* c, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::vector<NamedFile> named = NamedFiles(c);
  const std::string asked = plat::ToHostPath(name);
  for (const NamedFile& f : named) {
    if (!SameHostFile(asked, f.asked)) continue;
    if (c->wUserLevel < f.readLevel) return std::nullopt;
    return ConfineNamed(f.actual, false);
  }
  if (!DriveAbsolute(name)) return std::nullopt;
  for (const std::string& root : ImageRoots()) {
    const plat::ConfinedPath r = plat::ResolveConfined(root, name);
    if (r.error != plat::ConfineError::kNone) continue;
    if (AccountFileName(r.hostPath)) return std::nullopt;
    // A named file reached through an image folder keeps its own level.
    for (const NamedFile& f : named) {
      if (c->wUserLevel >= f.readLevel) continue;
      const std::optional<std::string> real = ConfineNamed(f.actual, false);
      if (real && *real == r.hostPath) return std::nullopt;
    }
    return r.hostPath;
  }
  return std::nullopt;
}

// The host path of a file the viewer may upload: the INI files of a remote
// configuration and the site definitions, nothing else.
std::optional<std::string> ReachForWrite(const _ConnInfo* c, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string asked = plat::ToHostPath(name);
  for (const NamedFile& f : NamedFiles(c)) {
    if (!f.writable || !SameHostFile(asked, f.asked)) continue;
    return ConfineNamed(f.actual, true);
  }
  return std::nullopt;
}

// The image root that a search path's folder lies in, or nullopt. Only
// drive-absolute folders inside an image folder are searched.
std::optional<std::string> SearchRoot(std::string_view path, std::string* folder,
                                      std::string* realFolder) {
  if (path.find('\0') != std::string_view::npos || !DriveAbsolute(path)) return std::nullopt;
  const size_t sep = path.find_last_of("\\/");
  const std::string_view dir = path.substr(0, sep);
  // The folder is checked as the folder of a file that cannot be a picture
  // name; it must exist inside an image folder, with no ".." and no link
  // leading out.
  const std::string probe = std::string(dir) + "\\<link-search>";
  for (const std::string& root : ImageRoots()) {
    const plat::ConfinedPath r = plat::ResolveConfined(root, probe, true);
    if (r.error != plat::ConfineError::kNone) continue;
    if (folder) *folder = std::string(dir);
    if (realFolder) *realFolder = r.hostPath.substr(0, r.hostPath.find_last_of('/'));
    return root;
  }
  return std::nullopt;
}

// An entry found by a search that is a link leading out of the image folder
// is not reported.
bool LeadsOut(const std::string& root, const std::string& folder, const std::string& name) {
  const plat::ConfinedPath r = plat::ResolveConfined(root, folder + "\\" + name);
  return r.error == plat::ConfineError::kEscape;
}

// The temporary name under which the store writes a file (name + ".tmp").
static bool StoreTemporaryName(std::string_view name) {
  return name.size() > 4 && plat::EqualNoCase(name.substr(name.size() - 4), ".tmp");
}

bool HiddenFromSearch(const std::string& root, const std::string& folder, const std::string& name) {
  return AccountFileName(name) || StoreTemporaryName(name) || LeadsOut(root, folder, name);
}
