// The parser of the network settings file "NetCfg.TXT" on any text.
//
// Checked: every line read is at most 131 characters and holds no line end;
// the fields never exceed their sizes (switch 3, addresses 15, interface
// name 79); the text parses the same twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/networkconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  NetTextReader reader{text};
  std::string line;
  while (getTextLine(reader, &line)) {
    if (line.size() > 131 || line.find_first_of("\r\n") != std::string::npos) {
      std::fprintf(stderr, "a bad line of %zu characters\n", line.size());
      std::abort();
    }
  }
  NET_CFG cfg, again;
  std::string iface, iface2;
  ParseNetCfgText(text, &cfg, &iface);
  ParseNetCfgText(text, &again, &iface2);
  if (cfg.dhcp.size() > 3 || cfg.ip.size() > 15 || cfg.subnet.size() > 15 ||
      cfg.gateway.size() > 15 || iface.size() > 79) {
    std::fprintf(stderr, "a field over its size\n");
    std::abort();
  }
  if (cfg.dhcp != again.dhcp || cfg.ip != again.ip || cfg.subnet != again.subnet ||
      cfg.gateway != again.gateway || iface != iface2) {
    std::fprintf(stderr, "two parses differ\n");
    std::abort();
  }
  return 0;
}
