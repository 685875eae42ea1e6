// The machine's network interfaces as the kernel has them now (getifaddrs):
// read only, for showing and checking; nothing here changes a setting.
#pragma once

#include <string>
#include <vector>

namespace plat {

struct NetInterface {
  std::string name;     // "eth0"
  std::string address;  // dotted IPv4 address
  std::string netmask;  // dotted
};

// Every IPv4 address of every interface but the loopback ones, in the
// kernel's order (an interface with two addresses is listed twice).
std::vector<NetInterface> ListNetInterfaces();

}  // namespace plat
