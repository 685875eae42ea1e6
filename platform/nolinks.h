// Opens that follow no symbolic link anywhere in the path.
//
// A path that the confining resolver (paths.h) has checked is the real path
// of its file: no link is left in it. Opening it by name again would follow
// a link that someone swapped in for one of its folders in the meantime, and
// O_NOFOLLOW guards only the last component. These opens refuse a link in
// any component, so what is opened is what was checked.
#pragma once

#include <string>

namespace plat {

// open(2) of a real path with no link followed in any component (openat2
// with RESOLVE_NO_SYMLINKS and RESOLVE_NO_MAGICLINKS; on a kernel without
// it, a walk of O_NOFOLLOW opens one folder at a time). The descriptor, or
// -1 with errno set (ELOOP when a component is a link).
int OpenNoLinks(const std::string& realPath, int flags, unsigned mode = 0);

}  // namespace plat
