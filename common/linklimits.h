// What the link carries of the settings files: the remote configuration
// uploads and fetches "REDURE.INI", "TRANDATA.INI" and "SiteDef.DAT" over it,
// text files of a few tens of kilobytes. Neither end takes one larger than
// this: the recorder refuses an upload that grows past it (it would fill the
// system drive and be read whole by every settings read), and the
// configurator refuses to fetch one (a recorder that announces gigabytes
// would have it hold them all).
#pragma once

#include <cstdint>

inline constexpr uint32_t kMaxLinkSettingsFileBytes = 1u << 20;
