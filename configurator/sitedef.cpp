#include "configurator/sitedef.h"

#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

std::string SiteDefFile() { return cFileDir() + kSiteDefName; }

void SeedCamerasEnabled(Commit& out) {
  const std::string siteDef = SiteDefFile();
  if (GetPrivateProfileInt("Cameras Enabled", "Initilized", 0, siteDef) != 0) return;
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
  const std::string name = plat::Truncate(
      GetPrivateProfileString("Camera Names", plat::Format("%d", camera), "", SiteDefFile()), maxChars);
  return name.empty() ? "none" : FromLatin1(name);
}

}  // namespace cfg
