/*
 * Splits a Windows-style search into folder and pattern, reads the folder in one pass and returns
 * the matching entries as a sorted snapshot. Both public searches end in the same listing step,
 * which takes over the open directory stream and closes it; they differ in how the folder is named
 * and opened. Matching works in two layers: a plain matcher for stars and question marks, and
 * above it the Windows rules for patterns ending in ".*" or ".".
 */
#include "platform/dirsearch.h"
#include "platform/nolinks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/text.h"

namespace plat {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// '*' and '?' only; iterative with one back-track point, so a pattern of
// many stars costs O(pattern x name) at worst.
bool MatchPlain(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (pi < p.size() && (p[pi] == '?' || ToUpperAscii(p[pi]) == ToUpperAscii(n[ni]))) {
      ++pi;
      ++ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    if (MatchPlain(pattern, name)) return true;
    // "A*.*" fails on "AB" for want of a dot, then is tried again as "A*" and matches. The
    // recursion strips repeated ".*" endings one by one.
    return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
  }
  // For a name without a dot, "L*." is matched as "L*". A name with a dot falls through, where the
  // final dot must match literally.
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string_view::npos) {
    while (!pattern.empty() && pattern.back() == '.') pattern.remove_suffix(1);
    return MatchPlain(pattern, name);
  }
  return MatchPlain(pattern, name);
}

namespace {

// The entries of an open folder that match the pattern, sorted; closes it.
// Each entry is looked at by name inside the open folder.
std::vector<FindData> ListFolder(DIR* dir, std::string_view pattern) {
  std::vector<FindData> out;
  const int dfd = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!WildcardMatch(pattern, n)) continue;
    struct stat st;
    // The first look follows links; the second takes a broken link as the entry itself, so it is
    // still listed.
    if (fstatat(dfd, e->d_name, &st, 0) != 0 && fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;  // gone meanwhile
    FindData fd;
    fd.name = std::string(n);
    fd.isDirectory = S_ISDIR(st.st_mode);
    fd.size = fd.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
    fd.mtimeEpochMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    out.push_back(std::move(fd));
  }
  closedir(dir);
  std::sort(out.begin(), out.end(), [](const FindData& a, const FindData& b) {
    if (LessNoCase(a.name, b.name)) return true;
    if (LessNoCase(b.name, a.name)) return false;
    // Names differing only in case fall back to byte order, so the result does not depend on the
    // order readdir gave.
    return a.name < b.name;
  });
  return out;
}

}  // namespace

std::vector<FindData> FindFiles(std::string_view winPattern) {
  std::vector<FindData> out;
  const size_t nul = winPattern.find('\0');
  if (nul != std::string_view::npos) winPattern = winPattern.substr(0, nul);

  size_t cut = std::string_view::npos;
  for (size_t i = winPattern.size(); i > 0; --i)
    if (IsSep(winPattern[i - 1])) {
      cut = i - 1;
      break;
    }
  std::string folderWin;
  std::string_view pattern;
  if (cut != std::string_view::npos) {
    folderWin = std::string(winPattern.substr(0, cut + 1));  // keeps "C:\" and "/" whole
    pattern = winPattern.substr(cut + 1);
  } else if (winPattern.size() >= 2 && winPattern[1] == ':') {
    folderWin = std::string(winPattern.substr(0, 2));  // "C:": drive-relative
    pattern = winPattern.substr(2);
  } else {
    folderWin = ".";
    pattern = winPattern;
  }
  // A search ending in a separator, such as "D:\IMG\", has no pattern left and finds nothing.
  if (pattern.empty()) return out;

  const std::string folder = ToHostPath(folderWin);
  if (folder.empty()) return out;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return out;
  return ListFolder(dir, pattern);
}

std::vector<FindData> FindFilesInRealFolder(const std::string& realFolder, std::string_view pattern) {
  if (pattern.empty()) return {};
  const int fd = OpenNoLinks(realFolder, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return {};
  // On success the stream owns the descriptor and closedir releases it; on failure it must be
  // closed here.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return {};
  }
  return ListFolder(dir, pattern);
}

}  // namespace plat
