/*
 * Reads the site definitions file for the dialogs and formats values stored in it. The getters go
 * to the file on each call, and text is cut to a length limit; edits go only into a Commit, as in
 * SeedCamerasEnabled, which copies the camera switches of the settings file until the file is
 * marked as seeded.
 */
#include "configurator/sitedef.h"

#include <cstdlib>
#include <vector>

#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

std::string SiteDefFile() { return cFileDir() + kSiteDefName; }

void SeedCamerasEnabled(Commit& out) {
  const std::string siteDef = SiteDefFile();
  if (GetPrivateProfileInt("Cameras Enabled", "Initilized", 0, siteDef) != 0) return;
  // The file still reads 0 until the commit is written, so a second call on the same commit must
  // look among its edits, or it would add the 33 entries twice.
  for (const Edit& e : out.edits)
    if (e.file == siteDef && plat::EqualNoCase(e.section, "Cameras Enabled") &&
        plat::EqualNoCase(e.key, "Initilized"))
      return;  // already seeded by this commit
  for (int n = 1; n <= 32; ++n) {
    const bool on =
        plat::EqualNoCase(out.Pending(IniFile(), "OvinBank", inikey::LobbyCamera(n, " On"), "NO"), "YES");
    out.Add(siteDef, "Cameras Enabled", plat::Format("%d", n), on ? "ON" : "OFF");
  }
  out.Add(siteDef, "Cameras Enabled", "Initilized", "1");
}

std::string CameraName(int camera, size_t maxChars) {
  // Cut while still Latin-1, so maxChars counts characters and no UTF-8 sequence is split.
  const std::string name = plat::Truncate(
      GetPrivateProfileString("Camera Names", plat::Format("%d", camera), "", SiteDefFile()), maxChars);
  return name.empty() ? "none" : FromLatin1(name);
}

bool MapShownToRemoteUser() { return GetPrivateProfileInt("Map", "File", 0, SiteDefFile()) != 0; }

std::string MapPictureName(size_t maxChars) {
  return plat::Truncate(GetPrivateProfileString("Map", "Name", "", SiteDefFile()), maxChars);
}

std::string MapPosKey(int camera) { return plat::Format("%d", camera); }

std::string FormatMapPos(MapPoint pt) { return plat::Format("%d,%d", pt.x, pt.y); }

bool ParseMapPos(std::string_view value, MapPoint& pt) {
  // Fields are what lies between commas; empty ones are skipped, as a
  // tokenizer skips repeated separators.
  const std::string v = plat::Truncate(value, 19);
  // For ",12,,34" the empty field at 0 is skipped, "12" is taken, the empty one at 4 is skipped
  // and "34" is taken. pt is left alone when a second field is missing.
  std::vector<std::string> fields;
  size_t at = 0;
  while (fields.size() < 2 && at <= v.size()) {
    size_t comma = v.find(',', at);
    if (comma == std::string::npos) comma = v.size();
    if (comma > at) fields.push_back(v.substr(at, comma - at));
    at = comma + 1;
  }
  if (fields.size() < 2) return false;
  pt.x = std::atoi(fields[0].c_str());
  pt.y = std::atoi(fields[1].c_str());
  return true;
}

bool GetMapPos(int camera, MapPoint& pt) {
  return ParseMapPos(GetPrivateProfileString("Map", MapPosKey(camera), "", SiteDefFile()), pt);
}

std::string InquiryVersion() {
  return plat::Truncate(GetPrivateProfileString("Viewer", "Inquiry Version", "", SiteDefFile()), 79);
}

}  // namespace cfg
