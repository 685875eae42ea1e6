// The machine's serial lines as sysfs lists them.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/hostini.h"
#include "platform/serial.h"

namespace plat {

namespace {

namespace fs = std::filesystem;

// A missing, unreadable or empty file gives the empty string, so an absent attribute needs no
// handling of its own. Trailing blanks and carriage returns go too, because callers compare the
// text exactly.
std::string FirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Resolves every link. The path must exist for that, so an empty result doubles as "does not
// exist" for the callers.
std::string Canonical(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  return ec ? std::string() : c.string();
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
  const fs::path sys = GetHostSetting("Serial", "Sysfs Root", "/sys");
  const fs::path dev = GetHostSetting("Serial", "Device Root", "/dev");
  // Resolved like the device paths below, so that the length test in the climb compares paths of
  // the same form.
  const std::string realSys = Canonical(sys);
  std::vector<SerialPortInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(sys / "class/tty", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string device = Canonical(entry / "device");
    if (device.empty()) continue;  // virtual consoles and the like
    // A UART slot the driver reserves without hardware reports type 0.
    const std::string type = FirstLine(entry / "type");
    // USB adapters have no type file; their empty string passes this test and keeps them in the
    // list.
    if (!type.empty() && type == "0") continue;
    SerialPortInfo info;
    info.name = entry.filename().string();
    info.node = (dev / info.name).string();
    // Climbs from the device to the nearest ancestor holding idVendor, the USB device itself,
    // since the interface directories below it lack the product text. From .../1-2/1-2:1.0/ttyUSB0
    // it stops at 1-2. A line without such an ancestor keeps an empty product.
    for (fs::path dir = device; dir.has_parent_path() && dir != dir.parent_path(); dir = dir.parent_path()) {
      // Ancestors only get shorter, so a path no longer than the sysfs root means the climb has
      // reached it.
      if (!realSys.empty() && dir.string().size() <= realSys.size()) break;
      if (fs::exists(dir / "idVendor", ec)) {
        info.product = FirstLine(dir / "product");
        break;
      }
    }
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name < b.name; });
  // The stable names udev gives USB adapters.
  std::vector<fs::path> links;
  for (fs::directory_iterator it(dev / "serial/by-id", ec), end; !ec && it != end; it.increment(ec))
    links.push_back(it->path());
  // With several links to one line, the first in this order wins, which keeps byId the same
  // whatever order the directory is read in.
  std::sort(links.begin(), links.end());
  for (const fs::path& link : links) {
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) continue;
    // Only the last part of the link's target is compared: "../../ttyUSB0" matches the line named
    // "ttyUSB0".
    for (SerialPortInfo& p : out)
      if (p.byId.empty() && target.filename() == p.name) p.byId = link.string();
  }
  return out;
}

int FindSerialPort(std::string_view path, const std::vector<SerialPortInfo>& ports) {
  if (path.empty()) return -1;
  const std::string real = Canonical(fs::path(path));
  // Also keeps a missing path from matching a listed line whose own node is missing, as both would
  // resolve to the empty string.
  if (real.empty()) return -1;
  for (size_t i = 0; i < ports.size(); ++i)
    if (Canonical(ports[i].node) == real || (!ports[i].byId.empty() && Canonical(ports[i].byId) == real))
      return static_cast<int>(i);
  return -1;
}

bool SerialDevicePresent(std::string_view path, const std::vector<SerialPortInfo>& ports) {
  if (FindSerialPort(path, ports) >= 0) return true;
  const std::string real = path.empty() ? std::string() : Canonical(fs::path(path));
  struct stat st{};
  return !real.empty() && ::stat(real.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace plat
