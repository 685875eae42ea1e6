// Test answers in place of the network settings' calls, while they are not
// built. Set while no link connection runs; {} restores the module's own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct NetworkConfigForTesting {
  std::function<bool()> BuildNetCfgFile;
  std::function<bool(std::string&)> GetNetCfgStr;
  std::function<bool(std::string_view)> SetNetCfgStr;
};
void SetNetworkConfigForTesting(NetworkConfigForTesting answers);
