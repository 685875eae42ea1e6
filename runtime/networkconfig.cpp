#include "runtime/networkconfig.h"

#include <utility>

#include "runtime/networkconfig_testing.h"

namespace {

NetworkConfigForTesting& T() {
  static NetworkConfigForTesting answers;
  return answers;
}

}  // namespace

void SetNetworkConfigForTesting(NetworkConfigForTesting answers) { T() = std::move(answers); }

bool BuildNetCfgFile() { return T().BuildNetCfgFile ? T().BuildNetCfgFile() : false; }

bool GetNetCfgStr(std::string& text) { return T().GetNetCfgStr ? T().GetNetCfgStr(text) : false; }

bool SetNetCfgStr(std::string_view text) {
  return T().SetNetCfgStr ? T().SetNetCfgStr(text) : false;
}
