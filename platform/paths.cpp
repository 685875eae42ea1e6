#include "platform/paths.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/text.h"

namespace plat {

namespace {

constexpr const char* kDefaultSiteRoot = "/var/lib/ovin";

// The current folder as the process last set it through SetCurrentDirectory.
// A drive folder may be a link to a mount point, so getcwd() then reports the
// link's target, which lies outside the site root; this remembers the path
// through the drive folder for as long as the process stays there.
struct State {
  std::mutex lock;
  std::string siteRoot;     // SiteRoot() when it was set
  std::string physicalCwd;  // getcwd() right after the chdir
  std::string logicalCwd;   // the translated path that was chdir()ed to
};

State& S() {
  static State state;
  return state;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view p) { return p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':'; }

// A Windows caller passes C strings: nothing after a NUL is part of the name.
std::string_view CutAtNul(std::string_view p) {
  const size_t nul = p.find('\0');
  return nul == std::string_view::npos ? p : p.substr(0, nul);
}

// Splits at both kinds of separator; empty components (repeated separators)
// are dropped.
std::vector<std::string> SplitComponents(std::string_view p) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && IsSep(p[i])) ++i;
    size_t j = i;
    while (j < p.size() && !IsSep(p[j])) ++j;
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

// Appends components to `comps`, dropping "." and applying ".." lexically
// (".." at the top stays at the top, as at the root of a drive).
void AppendLexical(std::vector<std::string>& comps, const std::vector<std::string>& more) {
  for (const std::string& c : more) {
    if (c == ".") continue;
    if (c == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    comps.push_back(c);
  }
}

std::string Join(std::string base, const std::vector<std::string>& comps, char sep) {
  for (const std::string& c : comps) {
    if (base.empty() || base.back() != sep) base += sep;
    base += c;
  }
  return base;
}

std::string GetCwd() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return std::string();
  return buf;
}

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (!realpath(p.c_str(), buf)) return std::string();
  return buf;
}

bool LExists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A Linux path made absolute against the current folder, with repeated
// slashes, "." and ".." resolved lexically.
std::string NormalizeHost(std::string_view p) {
  std::vector<std::string> comps;
  if (p.empty() || p[0] != '/') AppendLexical(comps, SplitComponents(GetCwd()));
  std::vector<std::string> more;
  for (std::string& c : SplitComponents(p)) more.push_back(std::move(c));
  AppendLexical(comps, more);
  return Join("/", comps, '/');
}

std::string NormalizedSiteRoot() { return NormalizeHost(SiteRoot()); }

std::string DriveFolder(const std::string& root, char drive) {
  return root + (root == "/" ? "" : "/") + std::string(1, ToUpperAscii(drive));
}

// The components of `path` below `prefix`, when `path` is `prefix` or lies
// below it.
std::optional<std::vector<std::string>> Below(std::string_view path, std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  if (prefix == "/") return SplitComponents(path);
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (path.size() > prefix.size() && path[prefix.size()] != '/') return std::nullopt;
  return SplitComponents(path.substr(prefix.size()));
}

struct DrivePath {
  char drive = 0;                  // upper-case letter
  std::vector<std::string> comps;  // below the drive folder
};

bool IsDriveName(std::string_view n) { return n.size() == 1 && n[0] >= 'A' && n[0] <= 'Z'; }

// Maps a normalized absolute Linux path to a drive: through the site root as
// named, through its real path, or through the real path of a drive folder
// that is a link to a mount point.
std::optional<DrivePath> ThroughRoot(const std::string& path, const std::string& root) {
  auto below = Below(path, root);
  if (!below || below->empty() || !IsDriveName((*below)[0])) return std::nullopt;
  DrivePath dp;
  dp.drive = (*below)[0][0];
  dp.comps.assign(below->begin() + 1, below->end());
  return dp;
}

std::optional<DrivePath> MapToDrive(const std::string& path) {
  const std::string root = NormalizedSiteRoot();
  if (auto dp = ThroughRoot(path, root)) return dp;
  const std::string realRoot = RealPath(root);
  if (!realRoot.empty() && realRoot != root)
    if (auto dp = ThroughRoot(path, realRoot)) return dp;
  DIR* dir = opendir(root.c_str());
  if (!dir) return std::nullopt;
  std::optional<DrivePath> found;
  while (dirent* e = readdir(dir)) {
    if (!IsDriveName(e->d_name)) continue;
    const std::string real = RealPath(DriveFolder(root, e->d_name[0]));
    if (real.empty()) continue;
    auto below = Below(path, real);
    if (!below) continue;
    // Prefer the deepest match when one drive is mounted inside another.
    DrivePath dp;
    dp.drive = e->d_name[0];
    dp.comps = std::move(*below);
    if (!found || dp.comps.size() < found->comps.size()) found = std::move(dp);
  }
  closedir(dir);
  return found;
}

// The current folder: on a drive, or a plain Linux folder (tools run outside
// the site root).
struct CurrentFolder {
  std::optional<DrivePath> drive;
  std::vector<std::string> hostComps;  // when on no drive: below "/"
};

CurrentFolder GetCurrentFolder() {
  CurrentFolder cf;
  const std::string phys = GetCwd();
  std::string path = phys;
  {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.physicalCwd.empty() && s.physicalCwd == phys && s.siteRoot == SiteRoot())
      path = s.logicalCwd;
  }
  cf.drive = MapToDrive(path);
  if (!cf.drive) cf.hostComps = SplitComponents(path);
  return cf;
}

// Picks the spelling of `comp` in folder `dir`: the exact name when it exists,
// else the name that equals it without regard to case (several: the first in
// byte order, which among names equal without regard to case is also the
// first in LessNoCase order made total). Empty when there is none.
std::string MatchInFolder(const std::string& dir, const std::string& comp) {
  const std::string exact = dir + (dir == "/" ? "" : "/") + comp;
  if (LExists(exact)) return comp;
  DIR* d = opendir(dir.c_str());
  if (!d) return std::string();
  std::string best;
  while (dirent* e = readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!EqualNoCase(n, comp)) continue;
    if (best.empty() || n < best) best = std::string(n);
  }
  closedir(d);
  return best;
}

// Joins components to an existing base folder, each existing one spelled as
// it is on disk; from the first missing one on, as given.
std::string MatchComponents(std::string base, const std::vector<std::string>& comps) {
  bool missing = false;
  for (const std::string& c : comps) {
    std::string spelled;
    if (!missing) {
      spelled = MatchInFolder(base, c);
      if (spelled.empty()) missing = true;
    }
    if (missing) spelled = c;
    if (base.empty() || base.back() != '/') base += '/';
    base += spelled;
  }
  return base;
}

// A Windows path in lexical form: on a drive with components below its
// folder, or (current folder on no drive) below "/".
struct WinPath {
  std::optional<DrivePath> drive;
  std::vector<std::string> hostComps;
};

enum class PathKind { kEmpty, kLinux, kUnc, kDriveAbsolute, kDriveRelative, kRootRelative, kRelative };

PathKind Classify(std::string_view p) {
  if (p.empty()) return PathKind::kEmpty;
  if (p[0] == '/') return PathKind::kLinux;
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return PathKind::kUnc;
  if (HasDrive(p)) return (p.size() >= 3 && IsSep(p[2])) ? PathKind::kDriveAbsolute : PathKind::kDriveRelative;
  if (IsSep(p[0])) return PathKind::kRootRelative;
  return PathKind::kRelative;
}

// Lexical resolution of a Windows path of the kinds below kUnc.
WinPath Lexical(std::string_view p, PathKind kind) {
  WinPath w;
  const std::vector<std::string> given = SplitComponents(HasDrive(p) ? p.substr(2) : p);
  if (kind == PathKind::kDriveAbsolute) {
    w.drive = DrivePath{ToUpperAscii(p[0]), {}};
  } else {
    CurrentFolder cf = GetCurrentFolder();
    if (kind == PathKind::kDriveRelative) {
      const char letter = ToUpperAscii(p[0]);
      if (cf.drive && cf.drive->drive == letter)
        w.drive = std::move(cf.drive);
      else
        w.drive = DrivePath{letter, {}};
    } else if (kind == PathKind::kRootRelative) {
      w.drive = DrivePath{cf.drive ? cf.drive->drive : 'C', {}};
    } else if (cf.drive) {
      w.drive = std::move(cf.drive);
    } else {
      w.hostComps = std::move(cf.hostComps);
    }
  }
  AppendLexical(w.drive ? w.drive->comps : w.hostComps, given);
  return w;
}

std::string HostOf(const WinPath& w) {
  if (w.drive) return MatchComponents(DriveFolder(NormalizedSiteRoot(), w.drive->drive), w.drive->comps);
  return MatchComponents("/", w.hostComps);
}

bool IsReservedDeviceName(std::string_view comp) {
  const size_t dot = comp.find('.');
  std::string_view base = comp.substr(0, dot);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* n : kNames)
    if (EqualNoCase(base, n)) return true;
  if (base.size() == 4 && (StartsWithNoCase(base, "COM") || StartsWithNoCase(base, "LPT")) &&
      base[3] >= '1' && base[3] <= '9')
    return true;
  return false;
}

ConfinedPath Fail(ConfineError e) {
  ConfinedPath r;
  r.error = e;
  return r;
}

// True when `path` is `root` or lies below it (both real paths).
bool InsideOrAt(const std::string& path, const std::string& root) { return Below(path, root).has_value(); }

}  // namespace

std::string SiteRoot() {
  const char* env = std::getenv("OVIN_ROOT");
  std::string root = (env && *env) ? env : kDefaultSiteRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string WindowsDirectory() { return "C:\\WINNT"; }

std::string ToHostPath(std::string_view winPath) {
  const std::string_view p = CutAtNul(winPath);
  const PathKind kind = Classify(p);
  switch (kind) {
    case PathKind::kEmpty:
      return std::string();
    case PathKind::kLinux:
      return std::string(p);
    case PathKind::kUnc:
      // Network shares and device names ("\\server\share", "\\.\COM1") have
      // no place below the site root; the modules that stand in for devices
      // and pipes parse those names themselves.
      return std::string();
    default:
      return HostOf(Lexical(p, kind));
  }
}

namespace {

// The folder cache of ToHostPathCached: the site root it was filled under
// and Windows folder (upper-cased) -> Linux folder.
struct FolderCache {
  std::mutex mu;
  std::string root;
  std::unordered_map<std::string, std::string> folders;
  std::string key;  // the key being looked up, kept for its buffer
};

FolderCache& Folders() {
  static FolderCache c;
  return c;
}

constexpr size_t kMaxCachedFolders = 256;

// The cut between folder and last part of a drive-absolute path; npos for any
// other path.
size_t FolderCut(std::string_view p) {
  if (Classify(p) != PathKind::kDriveAbsolute) return std::string_view::npos;
  const size_t cut = p.find_last_of("\\/");
  if (cut == std::string_view::npos || cut < 2) return std::string_view::npos;
  const std::string_view leaf = p.substr(cut + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return std::string_view::npos;
  return cut;
}

// SiteRoot without a copy: the cache compares it at every naming.
std::string_view SiteRootView() {
  const char* env = std::getenv("OVIN_ROOT");
  std::string_view root = (env && *env) ? env : kDefaultSiteRoot;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

std::string JoinLeaf(std::string_view folder, std::string_view leaf) {
  std::string out;
  out.reserve(folder.size() + 1 + leaf.size());
  out += folder;
  out += '/';
  out += leaf;
  return out;
}

}  // namespace

std::string ToHostPathCached(std::string_view winPath) {
  const std::string_view p = CutAtNul(winPath);
  const size_t cut = FolderCut(p);
  if (cut == std::string_view::npos) return ToHostPath(p);
  const std::string_view leaf = p.substr(cut + 1);
  FolderCache& c = Folders();
  std::string folderKey;
  {
    const std::string_view root = SiteRootView();
    std::lock_guard lk(c.mu);
    if (c.root != root) {
      c.root = root;
      c.folders.clear();
    }
    // The key is upper-cased into the cache's own buffer, so a hit
    // allocates only the result.
    c.key.assign(p.substr(0, cut));
    for (char& ch : c.key) ch = ToUpperAscii(ch);
    const auto it = c.folders.find(c.key);
    if (it != c.folders.end()) return JoinLeaf(it->second, leaf);
    folderKey = c.key;
  }
  const std::string root = SiteRoot();
  const std::string folder = ToHostPath(p.substr(0, cut + 1));
  if (folder.empty()) return std::string();
  const std::string base = folder.back() == '/' && folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  struct stat st {};
  if (::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::lock_guard lk(c.mu);
    if (c.root == root) {
      if (c.folders.size() >= kMaxCachedFolders) c.folders.clear();
      c.folders[folderKey] = base;
    }
  }
  return JoinLeaf(base, leaf);
}

void ForgetCachedFolder(std::string_view winPath) {
  const std::string_view p = CutAtNul(winPath);
  const size_t cut = FolderCut(p);
  if (cut == std::string_view::npos) return;
  FolderCache& c = Folders();
  std::lock_guard lk(c.mu);
  c.folders.erase(ToUpper(p.substr(0, cut)));
}

bool IsSitePath(std::string_view winPath) {
  const PathKind kind = Classify(CutAtNul(winPath));
  return kind != PathKind::kEmpty && kind != PathKind::kLinux && kind != PathKind::kUnc;
}

std::string ProgramHostPath(std::string_view winPath) {
  const std::string_view p = CutAtNul(winPath);
  if (p.size() > 4 && EndsWithNoCase(p, ".EXE") && !IsSep(p[p.size() - 5])) {
    const std::string bare = ToHostPath(p.substr(0, p.size() - 4));
    struct stat st;
    if (!bare.empty() && stat(bare.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return bare;
  }
  return ToHostPath(p);
}

std::optional<std::string> ToWindowsPath(std::string_view hostPath) {
  hostPath = CutAtNul(hostPath);
  if (hostPath.empty()) return std::nullopt;
  const std::optional<DrivePath> dp = MapToDrive(NormalizeHost(hostPath));
  if (!dp) return std::nullopt;
  std::string out = Format("%c:\\", dp->drive);
  for (size_t i = 0; i < dp->comps.size(); ++i) {
    if (i) out += '\\';
    out += dp->comps[i];
  }
  return out;
}

bool SetCurrentDirectory(std::string_view winPath, int* error) {
  const std::string host = ToHostPath(winPath);
  if (host.empty()) {
    if (error != nullptr) *error = ENOENT;
    return false;
  }
  if (chdir(host.c_str()) != 0) {
    if (error != nullptr) *error = errno;
    return false;
  }
  State& s = S();
  std::lock_guard<std::mutex> guard(s.lock);
  s.siteRoot = SiteRoot();
  s.physicalCwd = GetCwd();
  s.logicalCwd = NormalizeHost(host);
  return true;
}

ConfinedPath ResolveConfined(std::string_view rootWinPath, std::string_view name, bool allowMissing) {
  name = CutAtNul(name);
  rootWinPath = CutAtNul(rootWinPath);
  if (name.empty()) return Fail(ConfineError::kEmpty);

  const std::vector<std::string> given = SplitComponents(HasDrive(name) ? name.substr(2) : name);
  for (const std::string& c : given)
    if (c == "..") return Fail(ConfineError::kDotDot);

  const PathKind kind = Classify(name);
  if (kind == PathKind::kLinux || kind == PathKind::kUnc || kind == PathKind::kRootRelative ||
      kind == PathKind::kDriveRelative)
    return Fail(ConfineError::kAbsolute);
  for (const std::string& c : given)
    if (IsReservedDeviceName(c)) return Fail(ConfineError::kAbsolute);

  // The root in lexical Windows form, so that an absolute name can be checked
  // against it.
  const std::string rootHostLexical = [&] {
    const PathKind rk = Classify(rootWinPath);
    if (rk == PathKind::kEmpty || rk == PathKind::kUnc) return std::string();
    if (rk == PathKind::kLinux) return NormalizeHost(rootWinPath);
    const WinPath w = Lexical(rootWinPath, rk);
    if (w.drive) return Join(DriveFolder(NormalizedSiteRoot(), w.drive->drive), w.drive->comps, '/');
    return Join("/", w.hostComps, '/');
  }();
  if (rootHostLexical.empty()) return Fail(ConfineError::kNotFound);

  const std::optional<DrivePath> rootDrive = MapToDrive(rootHostLexical);
  std::vector<std::string> rest;
  if (kind == PathKind::kDriveAbsolute) {
    if (!rootDrive || rootDrive->drive != ToUpperAscii(name[0])) return Fail(ConfineError::kAbsolute);
    std::vector<std::string> comps;
    AppendLexical(comps, given);
    if (comps.size() < rootDrive->comps.size()) return Fail(ConfineError::kAbsolute);
    for (size_t i = 0; i < rootDrive->comps.size(); ++i)
      if (!EqualNoCase(comps[i], rootDrive->comps[i])) return Fail(ConfineError::kAbsolute);
    rest.assign(comps.begin() + static_cast<std::ptrdiff_t>(rootDrive->comps.size()), comps.end());
  } else {
    AppendLexical(rest, given);
  }

  // The root as it is spelled on disk, and where it really is.
  const std::string rootHost =
      rootDrive ? MatchComponents(DriveFolder(NormalizedSiteRoot(), rootDrive->drive), rootDrive->comps)
                : MatchComponents("/", SplitComponents(rootHostLexical));
  const std::string realRoot = RealPath(rootHost);
  if (realRoot.empty()) return Fail(ConfineError::kNotFound);
  if (rest.empty()) return Fail(ConfineError::kNotRegular);  // the root folder itself

  const std::string candidate = MatchComponents(rootHost, rest);
  const std::string real = RealPath(candidate);
  if (!real.empty()) {
    if (!InsideOrAt(real, realRoot)) return Fail(ConfineError::kEscape);
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return Fail(ConfineError::kNotFound);
    if (!S_ISREG(st.st_mode)) return Fail(ConfineError::kNotRegular);
    ConfinedPath r;
    r.hostPath = real;
    return r;
  }
  const int err = errno;
  struct stat lst;
  if (lstat(candidate.c_str(), &lst) == 0) {
    // The name exists but leads nowhere: a link to a missing file or a link
    // loop. Creating through it would write wherever it points.
    return Fail(allowMissing ? ConfineError::kNotRegular : ConfineError::kNotFound);
  }
  if (!allowMissing || err != ENOENT) return Fail(ConfineError::kNotFound);
  const size_t slash = candidate.rfind('/');
  const std::string realFolder = RealPath(candidate.substr(0, slash == 0 ? 1 : slash));
  if (realFolder.empty()) return Fail(ConfineError::kNotFound);
  if (!InsideOrAt(realFolder, realRoot)) return Fail(ConfineError::kEscape);
  struct stat st;
  if (stat(realFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(ConfineError::kNotFound);
  ConfinedPath r;
  r.hostPath = realFolder + (realFolder == "/" ? "" : "/") + candidate.substr(slash + 1);
  return r;
}

}  // namespace plat
