// Windows paths on Linux.
//
// The recorder keeps paths in Windows form ("C:\IMG\OVINERR.TXT") inside the
// system and its files; they are translated only where a file is touched.
// Drive X: is the folder $OVIN_ROOT/X (default root /var/lib/ovin), which may
// be a mount point or a link to one. Names of existing files and folders are
// found without regard to case; a name that does not exist yet keeps the
// spelling it was given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The site root: $OVIN_ROOT, or /var/lib/ovin when it is not set. Read at
// every call, so a test can point it at a temporary folder.
std::string SiteRoot();

// The Windows directory of the system, in Windows form: "C:\WINNT".
std::string WindowsDirectory();

// Translates a Windows path to the Linux path of the file it names:
//   "C:\IMG\a.txt"  -> "$OVIN_ROOT/C/IMG/a.txt" (drive letter upper-cased,
//                      every existing component matched without regard to case)
//   "C:name"        -> drive-relative: in the current folder when that lies on
//                      drive C, else in the root of drive C
//   "\IMG\a.txt"    -> on the drive of the current folder (C when it is on none)
//   "sub\a.txt"     -> relative to the current folder
//   "/dev/ttyS0"    -> a Linux path is returned as it is
// Forward slashes are accepted as separators too; repeated separators count
// as one, "." components are dropped and ".." is applied to the Windows path
// (it stops at the root of the drive). When several names in a folder differ
// only in case, the exact spelling wins, else the first in byte order. A name
// is cut at an embedded NUL, as a Windows caller's C string would be. An
// empty path, a network share or a device name ("\\server\share",
// "\\.\COM1") gives "": those have no file below the site root. The result
// is an absolute path, also for relative names.
std::string ToHostPath(std::string_view winPath);

// ToHostPath for the files of the image store, which names many files a
// second in few folders: the folder part of a drive path ("D:\IMG\L050304\10")
// is translated once and kept while it exists, the last part appended as
// given (the store spells its own names alike). Other paths go to ToHostPath.
// A caller whose file operation finds the folder gone calls
// ForgetCachedFolder(path) and translates again.
std::string ToHostPathCached(std::string_view winPath);
void ForgetCachedFolder(std::string_view winPath);

// True when a path in Windows form names a place below the site root: a
// drive path, a root- or drive-relative path or a relative one. False for an
// empty path, a Linux path ("/tmp/x"), a network share or a device name. A
// path taken from a settings file that a remote viewer can upload must pass
// this before it is used: Linux paths belong in host.ini only.
bool IsSitePath(std::string_view winPath);

// The Linux path of a program file named in Windows form. A name ending in
// ".EXE" (any case) resolves to the file without the extension when that
// exists, since Linux programs carry none; otherwise as ToHostPath.
std::string ProgramHostPath(std::string_view winPath);

// The Windows form of a Linux path below the site root ("$OVIN_ROOT/C/IMG/x"
// -> "C:\IMG\x"); nullopt for a path outside every drive.
std::optional<std::string> ToWindowsPath(std::string_view hostPath);

// Current folder of the process, set with a Windows path (the service sets it
// from its settings). Returns false when the folder does not exist or cannot
// be entered; *error (may be null) then gets the errno.
bool SetCurrentDirectory(std::string_view winPath, int* error = nullptr);

// Result of resolving a path that came from outside (a remote viewer).
enum class ConfineError {
  kNone = 0,
  kEmpty,        // no name given
  kDotDot,       // a ".." component
  kAbsolute,     // a Linux absolute path, or a drive or root other than allowed
  kEscape,       // a link that leads outside the confining folder
  kNotFound,     // no such file (allowed only with allowMissing)
  kNotRegular,   // a folder, FIFO, device or socket
};

struct ConfinedPath {
  ConfineError error = ConfineError::kNone;
  std::string hostPath;  // valid when error == kNone
};

// Resolves `name` (Windows form, relative to `rootWinPath` or absolute below
// it, e.g. "D:\IMG\121805\T121805.DTF" with root "D:\IMG") so that the result
// is a regular file that lies inside the root: no ".." component, no absolute
// or drive escape, no link whose target leads outside the root's real path.
// With allowMissing the last component may be missing (a file to create); its
// folder must exist inside the root.
//
// The root may be given with or without a trailing separator; names are
// matched without regard to case like ToHostPath. A name is cut at an
// embedded NUL. A name relative to the root of a drive ("\IMG\x") or to a
// drive's current folder ("D:x") is refused with kAbsolute: it would depend
// on the process's current folder. Besides ".." and escapes by drive, UNC ("\\server")
// or device prefix ("\\.\"), a component that Windows reserves for a device
// ("CON", "NUL", "COM1", "LPT1.TXT"...) is refused with kAbsolute, since on
// Windows it never names a file below the root.
//
// hostPath is the real path of the file (no link left in it), or, for a
// missing file, the real path of its folder plus the name as given. The check
// and the caller's open are two steps: open the result with O_NOFOLLOW (and a
// file to create with O_CREAT | O_EXCL, or O_NOFOLLOW) and check the opened
// descriptor with fstat (S_ISREG) where a folder inside the root could be
// changed by someone else in between. A FIFO is never opened here.
ConfinedPath ResolveConfined(std::string_view rootWinPath, std::string_view name,
                             bool allowMissing = false);

}  // namespace plat
