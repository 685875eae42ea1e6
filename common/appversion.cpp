/*
 * Finds a version marker by scanning a program file's bytes, builds such markers, and compares
 * versions. GetAppVersion reads the whole file into memory, looks for the tag and hands the bytes
 * after it to ParseNumbers. VersionMarker must keep producing exactly what that scan accepts,
 * since both sides share Tag but not the number format.
 */
#include "common/appversion.h"

#include <optional>
#include <string>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

// Assembled at run time, so this file's own text never holds the tag whole.
std::string Tag() {
  std::string t("OVIN_");
  t += "FILEVERSION=";
  return t;
}

// "a.b.c.d" followed by a NUL at s[at]; false for anything else.
bool ParseNumbers(const std::string& s, size_t at, _VersionInfo* v) {
  uint16_t n[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    uint32_t value = 0;
    size_t digits = 0;
    // Reading stops after a sixth digit, which is enough to reject the number below and keeps
    // value at 999999 or less, so it cannot overflow.
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 6) {
      value = value * 10 + static_cast<uint32_t>(s[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 5 || value > 0xFFFF) return false;
    n[k] = static_cast<uint16_t>(value);
    if (at >= s.size() || s[at] != (k < 3 ? '.' : '\0')) return false;
    ++at;
  }
  *v = _VersionInfo{n[0], n[1], n[2], n[3]};
  return true;
}

}  // namespace

std::string VersionMarker(const _VersionInfo& v) {
  std::string m(1, '\0');
  m += Tag();
  m += plat::Format("%u.%u.%u.%u", v.MajorVersion, v.MinorVersion, v.BuildNumber,
                    v.RevisionNumber);
  m.push_back('\0');
  return m;
}

bool GetAppVersion(std::string_view file, _VersionInfo* version, uint32_t* error) {
  uint32_t dummy = 0;
  uint32_t& err = error != nullptr ? *error : dummy;
  const std::string path = plat::ProgramHostPath(file);
  if (path.empty() || !plat::FileExists(path)) {
    err = 2;
    return false;
  }
  const std::optional<std::string> data = plat::ReadWholeFile(path);
  if (!data) {
    err = 5;
    return false;
  }
  const std::string tag = Tag();
  size_t at = 0;
  while ((at = data->find(tag, at)) != std::string::npos) {
    // A tag without a NUL before it, or without four valid numbers after it, does not end the
    // search; the scan resumes one byte further on.
    if (at > 0 && (*data)[at - 1] == '\0' && ParseNumbers(*data, at + tag.size(), version)) {
      err = 0;
      return true;
    }
    ++at;
  }
  err = kErrorNoVersion;
  return false;
}

bool IsVersionNewer(const _VersionInfo& a, const _VersionInfo& b) {
  if (a.MajorVersion != b.MajorVersion) return a.MajorVersion > b.MajorVersion;
  if (a.MinorVersion != b.MinorVersion) return a.MinorVersion > b.MinorVersion;
  if (a.BuildNumber != b.BuildNumber) return a.BuildNumber > b.BuildNumber;
  return a.RevisionNumber > b.RevisionNumber;
}
