/*
 * Looks up host settings by handing section, key and default to the profile functions, with the
 * host.ini path built anew from SiteRoot() per call.
 */
#include "platform/hostini.h"

#include "platform/paths.h"
#include "platform/profile.h"

namespace plat {

std::string HostIniPath() { return SiteRoot() + "/host.ini"; }

std::string GetHostSetting(std::string_view section, std::string_view key, std::string_view def) {
  return GetPrivateProfileString(section, key, def, HostIniPath());
}

int GetHostSettingInt(std::string_view section, std::string_view key, int def) {
  return GetPrivateProfileInt(section, key, def, HostIniPath());
}

}  // namespace plat
