// The equipment profile of a recorder: what [Global] (and [Version]) of its
// main settings file say about the unit, read at every call (nothing is
// cached, so a changed file counts at once). The configurator, the kiosk
// panel and the installer take the same rules from here. Every function takes
// the settings file as the profile functions name it ("REDURE.INI" for the
// recorder's own, or the path of a copy).
#pragma once

#include <string>
#include <string_view>

#include "common/mainini.h"

// The decimal number after the last upper-case "V" of a version text, read
// as atoi reads ("OVIN HVX V11.06.4" -> 11, "V12.V3" -> 3); 0 when the text is
// empty, holds no "V" or ends in one. A lower-case "v" does not count.
int MajorVersionOfText(std::string_view text);

// [Global] "HVX Version" (at most 79 characters) through MajorVersionOfText.
int HVX_MajorVersion(std::string_view iniFile = kIni);
// [Global] "Trevanta" > 0 and a major version of 11 or more.
bool IsQzUnit(std::string_view iniFile = kIni);
// [Global] "Keplow" non-zero: an IP-camera unit.
bool IsKeplowUnit(std::string_view iniFile = kIni);
// 32 / 8 when [Global] "Video Channels" is 32, else 16 / 4.
int NbrQzCameras(std::string_view iniFile = kIni);
int NbrQzDataPorts(std::string_view iniFile = kIni);
// The leading decimal number of [Version] <program> (a program file name such
// as "NoticeRelay.EXE", at most 79 characters); 0 when empty.
int AppMajorVersion(std::string_view program, std::string_view iniFile = kIni);
// [Global] "Image Card" begins with "S617" (case counts): the S617 card.
bool IsS617Card(std::string_view iniFile = kIni);
