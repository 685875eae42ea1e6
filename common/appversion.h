// Program versions. Linux program files carry no version resource: each of
// our programs embeds one version marker instead, 24 bytes anywhere in the
// file:
//   0x7F "OVINVER"   the opening tag
//   4 x u16 LE       major, minor, build, revision
//   0x7F "REVNIVO"   the closing tag
// GetAppVersion finds the first opening tag followed 16 bytes later by the
// closing tag, so the reader's own search text is never taken for a marker.
// A program embeds its marker with OVIN_EMBED_VERSION() in its main file; the
// numbers are OVIN_VERSION_MAJOR ... OVIN_VERSION_REVISION when the build
// defines them, else the system's release 11.6.0.4.
#pragma once

#include <cstdint>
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
// The marker of a version, as a program file holds it (for tests and tools).
std::string_view VersionMarkerOpenTag();
void WriteVersionMarker(const _VersionInfo& v, unsigned char out[24]);

#ifndef OVIN_VERSION_MAJOR
#define OVIN_VERSION_MAJOR 11
#define OVIN_VERSION_MINOR 6
#define OVIN_VERSION_BUILD 0
#define OVIN_VERSION_REVISION 4
#endif

#define OVIN_VERSION_LE16(v) static_cast<unsigned char>((v) & 0xFF), static_cast<unsigned char>(((v) >> 8) & 0xFF)
#define OVIN_EMBED_VERSION()                                                              \
  extern "C" __attribute__((used)) const unsigned char ovin_version_marker[24] = {         \
      0x7F, 'O', 'V', 'I', 'N', 'V', 'E', 'R', OVIN_VERSION_LE16(OVIN_VERSION_MAJOR),      \
      OVIN_VERSION_LE16(OVIN_VERSION_MINOR), OVIN_VERSION_LE16(OVIN_VERSION_BUILD),        \
      OVIN_VERSION_LE16(OVIN_VERSION_REVISION), 0x7F, 'R', 'E', 'V', 'N', 'I', 'V', 'O'}
