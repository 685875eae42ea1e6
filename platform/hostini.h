// The site's host settings file, $OVIN_ROOT/host.ini: settings that exist only
// on Linux (device paths, the commands behind restart and clock set-up), kept
// apart from the system's own INI files. Same INI format and semantics as the
// profile functions.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Linux path of host.ini.
std::string HostIniPath();

std::string GetHostSetting(std::string_view section, std::string_view key,
                           std::string_view def);
int GetHostSettingInt(std::string_view section, std::string_view key, int def);

}  // namespace plat
