// Program versions. Linux program files carry no version resource: every
// program of the tree is built with a version marker (common/versionmark/,
// set once in the top CMakeLists.txt): a NUL, "OVIN_FILEVERSION=", the four
// numbers most significant first ("11.6.0.4"), a NUL. GetAppVersion finds it
// in a program file; the tag is assembled at run time and the whole marker
// is checked, so the reader's own text is never taken for one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct _VersionInfo {
  uint16_t MajorVersion = 0;
  uint16_t MinorVersion = 0;
  uint16_t BuildNumber = 0;
  uint16_t RevisionNumber = 0;
};

// The error of a file that exists but has no version (the system's own
// number, "no version resource").
constexpr uint32_t kErrorNoVersion = 1812;

// The version of a program file named in Windows form (the ".EXE" rule of
// ProgramHostPath) or as a Linux path. False when it has none: *error (may be
// null) then gets kErrorNoVersion for a file without a marker, 2 for a file
// that does not exist, 5 for one that cannot be read.
bool GetAppVersion(std::string_view file, _VersionInfo* version, uint32_t* error = nullptr);
// True when a is newer than b (major, minor, build, revision in turn).
bool IsVersionNewer(const _VersionInfo& a, const _VersionInfo& b);
// The marker of a version as a program file holds it (for tests and tools).
std::string VersionMarker(const _VersionInfo& v);
