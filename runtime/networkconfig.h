// The network settings, read and written through batch files.
//
// Not built yet. Until it is, every call answers false: no settings file is
// built, read or written, and the link commands that need them answer NAK.
#pragma once

#include <string>
#include <string_view>

bool BuildNetCfgFile();
bool GetNetCfgStr(std::string& text);
bool SetNetCfgStr(std::string_view text);
