// Directory search with Windows wildcards.
//
// Stands in for the Windows find-first/find-next search: a folder named in
// Windows form (see paths.h) is listed once, the entries are matched against
// the pattern without regard to case and returned sorted as NTFS lists them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Matches a name against a Windows wildcard pattern, without regard to case:
//   '*'   any run of characters, the empty one included
//   '?'   exactly one character
//   a pattern ending in ".*" also matches the name without that extension, so
//   "*.*" matches every name, those without a dot too, and "A*.*" matches "AB"
//   a pattern ending in "." matches names without a dot ("L*." finds the
//   folders "L050304" but not "L050304.OLD")
// Other characters match themselves (ASCII letters without regard to case).
// There are no 8.3 short names on Linux, so nothing matches through one.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct FindData {
  std::string name;         // the name as it is on disk, without folder
  bool isDirectory = false;
  uint64_t size = 0;        // bytes; 0 for a folder
  int64_t mtimeEpochMs = 0; // last modification, ms since 1 January 1970 UTC
};

// Lists the entries of a folder that match a pattern given in Windows form:
// "D:\IMG\T*.DTF", "C:*.CMP", "*.*" (the current folder). The part before the
// last separator is the folder (translated with ToHostPath), the last
// component is the pattern; a pattern without wildcards finds that one name.
// "." and ".." are never returned. Files and folders alike are listed (a
// link is reported as what it leads to; a broken link as a file), sorted
// with LessNoCase, names equal without regard to case in byte order. A
// missing or unreadable folder, or an empty pattern, gives an empty list.
// The list is taken at the call: a caller that walks it later (a find-next
// sequence) sees entries as they were then.
std::vector<FindData> FindFiles(std::string_view winPattern);

// The same over a folder given by its real Linux path (checked by the
// confining resolver): the folder is opened with no link followed in any
// component and its entries are looked at inside it, so a folder swapped for
// a link after the check is never listed.
std::vector<FindData> FindFilesInRealFolder(const std::string& realFolder, std::string_view pattern);

}  // namespace plat
