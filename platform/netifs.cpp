/*
 * Walks the list getifaddrs allocates once and copies each kept entry's name, address and netmask
 * into strings, so the result stays valid after the list is freed.
 */
#include "platform/netifs.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace plat {

namespace {
std::string Dotted(const sockaddr* a) {
  if (a == nullptr || a->sa_family != AF_INET) return {};
  char buf[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(a);
  return inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf) != nullptr ? buf : "";
}
}  // namespace

std::vector<NetInterface> ListNetInterfaces() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An entry can come with no address at all, so the pointer is tested before its family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    out.push_back({i->ifa_name, Dotted(i->ifa_addr), Dotted(i->ifa_netmask)});
  }
  freeifaddrs(list);
  return out;
}

}  // namespace plat
