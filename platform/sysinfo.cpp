/*
 * Reads the machine's serial number from a file whose path a host setting can replace, and yields
 * an empty string for text that fails a check.
 */
#include "platform/sysinfo.h"

#include <optional>

#include "platform/fileio.h"
#include "platform/hostini.h"
#include "platform/text.h"

namespace plat {

namespace {
constexpr size_t kSerialMax = 19;
constexpr size_t kSerialFileMax = 256;
}  // namespace

std::string MachineSerialNumber() {
  const std::string file =
      GetHostSetting("System", "Serial Number File", "/sys/class/dmi/id/product_serial");
  const std::optional<std::string> text = ReadWholeFile(file);
  if (!text || text->size() > kSerialFileMax) return {};
  std::string_view s(*text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  s = TrimBlanks(s);
  // The length is checked after trimming, so 19 characters followed by a newline still pass.
  if (s.empty() || s.size() > kSerialMax) return {};
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return {};
  return std::string(s);
}

}  // namespace plat
