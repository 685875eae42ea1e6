#include "common/appversion.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/fileio.h"
#include "platform/paths.h"

namespace {

// The tags are put together at run time, so this file's own text holds
// neither as a whole.
std::string Tag(const char* letters) {
  std::string t(1, '\x7F');
  t += letters;
  return t;
}

uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned char>(p[1]) << 8));
}

}  // namespace

std::string_view VersionMarkerOpenTag() {
  static const std::string tag = Tag("OVINVER");
  return tag;
}

void WriteVersionMarker(const _VersionInfo& v, unsigned char out[24]) {
  const std::string open = Tag("OVINVER"), close = Tag("REVNIVO");
  std::memcpy(out, open.data(), 8);
  const uint16_t n[4] = {v.MajorVersion, v.MinorVersion, v.BuildNumber, v.RevisionNumber};
  for (int i = 0; i < 4; ++i) {
    out[8 + 2 * i] = static_cast<unsigned char>(n[i] & 0xFF);
    out[9 + 2 * i] = static_cast<unsigned char>(n[i] >> 8);
  }
  std::memcpy(out + 16, close.data(), 8);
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
  const std::string open = Tag("OVINVER"), close = Tag("REVNIVO");
  size_t at = 0;
  while ((at = data->find(open, at)) != std::string::npos) {
    if (at + 24 <= data->size() && data->compare(at + 16, 8, close) == 0) {
      const char* p = data->data() + at + 8;
      version->MajorVersion = Le16(p);
      version->MinorVersion = Le16(p + 2);
      version->BuildNumber = Le16(p + 4);
      version->RevisionNumber = Le16(p + 6);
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
