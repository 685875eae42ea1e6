/*
 * Finds hidraw devices through sysfs, works out report lengths from a descriptor, and exchanges
 * single reports with an opened node. A path from ListHidDevices goes to HidDevice::Open, which
 * looks in a process-wide table of fake nodes before it opens a real one, so the same read and
 * write code serves both. One mutex serialises writers and another readers, and a wake descriptor
 * polled beside the device lets CancelWait and Close interrupt a blocked read. FakeHidNode
 * registers one end of a socket pair in the table and plays the device on the other until Unplug.
 */
#include "platform/hid.h"
#include "platform/socketcore.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/fileio.h"
#include "platform/hostini.h"

namespace plat {

namespace {

constexpr uint32_t kForever = 0xFFFFFFFFu;
// How long a write waits for room on a node that is a socket (a fake device).
constexpr int kSocketWriteWaitMs = 1000;

// Nodes of fake devices: path -> the device end of the socket pair.
std::mutex gFakeMu;
// Guarded by gFakeMu. The descriptors belong to their FakeHidNode, which takes its entry out
// before closing them.
std::map<std::string, int> gFakeNodes;

// Duplicates under the lock, so Unplug cannot close the node's descriptor between lookup and copy.
// *found tells an unregistered path, for which the caller opens a real node, from a registered one
// whose duplication failed.
int OpenFakeNode(const std::string& path, bool* found) {
  std::lock_guard lk(gFakeMu);
  const auto it = gFakeNodes.find(path);
  *found = it != gFakeNodes.end();
  if (!*found) return -1;
  const int fd = fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  return fd;
}

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  if (!realpath(path.c_str(), buf)) return {};
  return buf;
}

// Works on the text alone: "/a/b" gives "/a", while "/a" gives "/", which ends the upward walk in
// ListHidDevices.
std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// First line of a small sysfs file, without its line end.
std::string ReadLine(const std::string& path) {
  const auto content = ReadWholeFile(path);
  if (!content) return {};
  std::string s = *content;
  const size_t end = s.find('\n');
  if (end != std::string::npos) s.resize(end);
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// Value of KEY=value in a uevent file; "" when missing.
std::string UeventValue(const std::string& ueventPath, std::string_view key) {
  const auto content = ReadWholeFile(ueventPath);
  if (!content) return {};
  std::string_view rest = *content;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The '=' test keeps a key from matching a longer one that begins with it. The size test comes
    // first so that line[key.size()] exists.
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return {};
}

// Orders hidraw2 before hidraw10: by the number at the end, then by name.
bool NodeNameLess(const std::string& a, const std::string& b) {
  auto number = [](const std::string& s) -> long long {
    size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    // More than 12 digits count as no number, which keeps stoll within range; -1 sorts such names
    // before the numbered ones.
    if (i == s.size() || s.size() - i > 12) return -1;
    return std::stoll(s.substr(i));
  };
  const long long na = number(a), nb = number(b);
  if (na != nb) return na < nb;
  return a < b;
}

// Decodes one UTF-8 code point at s[i]; malformed bytes count as themselves.
uint32_t NextCodePoint(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(). The bytes E2 82 AC, for instance, build up 0x02, 0x82 and
  // then 0x20AC, and i moves on by 3.
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  uint32_t cp = b0;
  if (b0 >= 0xC0 && b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    cp = b0 & 0x07;
  }
  if (len > 1) {
    // A sequence cut off by the end of the string, or broken by a wrong byte below, consumes only
    // its first byte; the bytes after it are decoded afresh by later calls.
    if (i + len > s.size()) {
      ++i;
      return b0;
    }
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        ++i;
        return b0;
      }
      cp = (cp << 6) | (b & 0x3F);
    }
  }
  i += len;
  return cp;
}

}  // namespace

std::string HidSysfsRoot() { return GetHostSetting("HID", "Sysfs Root", "/sys"); }
std::string HidDeviceRoot() { return GetHostSetting("HID", "Device Root", "/dev"); }

std::vector<HidDeviceInfo> ListHidDevices(bool* listed) {
  std::vector<HidDeviceInfo> out;
  if (listed) *listed = false;
  const std::string sysRoot = HidSysfsRoot();
  const std::string devRoot = HidDeviceRoot();
  const std::string classDir = sysRoot + "/class/hidraw";
  std::vector<std::string> names;
  if (DIR* d = opendir(classDir.c_str())) {
    if (listed) *listed = true;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  // readdir promises no order, so the numeric order is made here.
  std::sort(names.begin(), names.end(), NodeNameLess);

  const std::string realSysRoot = RealPath(sysRoot);
  for (const std::string& name : names) {
    const std::string entry = classDir + "/" + name;
    const std::string real = RealPath(entry);
    if (real.empty() || !IsDirectory(real)) continue;
    HidDeviceInfo info;
    info.name = name;
    std::string devName = UeventValue(entry + "/uevent", "DEVNAME");
    if (devName.empty()) devName = name;
    info.path = devRoot + "/" + devName;

    // The HID device: the entry's "device" link, else two folders up
    // (<hid device>/hidraw/hidrawN).
    std::string hidDev = RealPath(entry + "/device");
    // For example /sys/devices/x/hidraw/hidraw3 leads to /sys/devices/x.
    if (hidDev.empty()) hidDev = ParentOf(ParentOf(real));
    if (const auto desc = ReadWholeFile(hidDev + "/report_descriptor"))
      info.reportDescriptor.assign(desc->begin(), desc->end());

    // The USB device: the first folder above with idVendor, not above the
    // sysfs root.
    std::string usbDev;
    for (std::string dir = ParentOf(hidDev); dir.size() > 1; dir = ParentOf(dir)) {
      // dir is a resolved path, so it is compared with the resolved root, by length: for a root of
      // "/sys", the folder "/sys" has 4 characters against 4 and the search ends. With an
      // unresolved root the walk goes on up to "/".
      if (!realSysRoot.empty() && dir.size() <= realSysRoot.size()) break;
      if (FileExists(dir + "/idVendor")) {
        usbDev = dir;
        break;
      }
    }
    if (!usbDev.empty()) {
      info.product = ReadLine(usbDev + "/product");
      info.serial = ReadLine(usbDev + "/serial");
    } else {
      info.product = UeventValue(hidDev + "/uevent", "HID_NAME");
      info.serial = UeventValue(hidDev + "/uevent", "HID_UNIQ");
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Each byte of prefix stands for one character of the device string, however many UTF-8 bytes that
// character takes. U+0141 has the low byte 0x41 and therefore matches 'A'.
bool HidStringHasPrefix(std::string_view deviceUtf8, std::string_view prefix) {
  if (prefix.empty()) return false;
  size_t i = 0;
  for (char want : prefix) {
    if (i >= deviceUtf8.size()) return false;
    const uint32_t cp = NextCodePoint(deviceUtf8, i);
    if ((cp & 0xFF) != static_cast<unsigned char>(want)) return false;
  }
  return true;
}

HidReportLengths ParseHidReportLengths(std::span<const uint8_t> d) {
  // Global items stay in force for the main items after them until changed. The 64-bit size and
  // count let the product of two 32-bit values fit without wrapping.
  struct Globals {
    uint64_t reportSize = 0;
    uint64_t reportCount = 0;
    uint32_t reportId = 0;
  };
  Globals g;
  std::vector<Globals> stack;
  // Bits per report id, for input, output and feature.
  std::map<uint32_t, uint64_t> bits[3];

  size_t i = 0;
  while (i < d.size()) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 2 >= d.size()) break;
      // Skips three header bytes and the data; a length that runs past the end just ends the loop.
      i += 3 + d[i + 1];
      continue;
    }
    // The two low bits code a data length of 0, 1, 2 or 4 bytes, so code 3 means 4. Prefix 0x75
    // splits into 1 data byte, type 1 and tag 7, which sets the report size.
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    // A truncated last item ends the parse; what was counted before it still stands.
    if (i + 1 + size > d.size()) break;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == 0) {  // main
      int kind = -1;
      if (tag == 0x8) kind = 0;       // Input
      else if (tag == 0x9) kind = 1;  // Output
      else if (tag == 0xB) kind = 2;  // Feature
      if (kind >= 0) {
        uint64_t& b = bits[kind][g.reportId];
        const uint64_t add = g.reportSize * g.reportCount;
        // Saturates at UINT32_MAX. Once both terms are within that limit, their 64-bit sum cannot
        // wrap.
        b = (add > UINT32_MAX || b + add > UINT32_MAX) ? UINT32_MAX : b + add;
      }
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x7: g.reportSize = value; break;
        case 0x8: g.reportId = value; break;
        case 0x9: g.reportCount = value; break;
        case 0xA: stack.push_back(g); break;
        case 0xB:
          // A pop without a matching push leaves the globals as they are.
          if (!stack.empty()) {
            g = stack.back();
            stack.pop_back();
          }
          break;
        default: break;
      }
    }
    i += 1 + size;
  }

  auto longest = [](const std::map<uint32_t, uint64_t>& m) -> uint16_t {
    uint64_t best = 0;
    // 8 bits x 3 are 24 bits: (24 + 7) / 8 = 3, plus 1 is 4 bytes; 12 bits give 2 + 1 = 3. An item
    // declared with zero bits still yields 1, while a kind without items keeps 0.
    for (const auto& [id, b] : m) best = std::max(best, (b + 7) / 8 + 1);
    return static_cast<uint16_t>(std::min<uint64_t>(best, 0xFFFF));
  };
  HidReportLengths r;
  r.input = longest(bits[0]);
  r.output = longest(bits[1]);
  r.feature = longest(bits[2]);
  return r;
}

// ---------------------------------------------------------------------------
// HidDevice

struct HidDevice::Impl {
  // Lock order: writeMu, then readMu. fd changes only with both held.
  mutable std::mutex writeMu;
  // Held through a whole ReadReport, its wait included. Being separate from writeMu, it lets
  // reports go out while a reader is blocked.
  mutable std::mutex readMu;
  int fd = -1;
  // Lives as long as the object, across Open and Close, so CancelWait can signal it without taking
  // a lock.
  int wakeFd = -1;
};

HidDevice::HidDevice() : impl_(std::make_unique<Impl>()) {
  impl_->wakeFd = detail::NewWakeFd();
}

HidDevice::~HidDevice() {
  // Must come before wakeFd is closed, because Close signals through it.
  Close();
  if (impl_->wakeFd >= 0) ::close(impl_->wakeFd);
}

int HidDevice::Open(const std::string& path) {
  Close();
  if (impl_->wakeFd < 0) return EMFILE;
  bool fake = false;
  int fd = OpenFakeNode(path, &fake);
  if (!fake) fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fake ? EMFILE : errno;
  std::scoped_lock lk(impl_->writeMu, impl_->readMu);
  // The Close above has signalled wakeFd, and ReadReport does not drain it; without this step the
  // first read on the new handle would return kCancelled.
  detail::DrainWakeFd(impl_->wakeFd);
  impl_->fd = fd;
  return 0;
}

bool HidDevice::IsOpen() const {
  std::lock_guard lk(impl_->readMu);
  return impl_->fd >= 0;
}

long HidDevice::WriteReport(std::span<const uint8_t> report, int* err) {
  std::lock_guard lk(impl_->writeMu);
  if (err) *err = 0;
  if (report.size() < 2) {
    if (err) *err = EINVAL;
    return -1;
  }
  if (impl_->fd < 0) {
    if (err) *err = EBADF;
    return -1;
  }
  for (;;) {
    // A fake device is a socket: send never raises SIGPIPE.
    ssize_t n = ::send(impl_->fd, report.data(), report.size(), MSG_NOSIGNAL);
    // A real hidraw node is not a socket, so send fails with ENOTSOCK and the report goes out
    // through write instead.
    if (n < 0 && errno == ENOTSOCK) n = ::write(impl_->fd, report.data(), report.size());
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{impl_->fd, POLLOUT, 0};
      // Each retry gets a fresh wait. writeMu stays held meanwhile, so Close waits for this call
      // to finish.
      if (::poll(&p, 1, kSocketWriteWaitMs) > 0 && (p.revents & POLLOUT)) continue;
      if (err) *err = ETIMEDOUT;
      return -1;
    }
    if (err) *err = errno;
    return -1;
  }
}

HidRead HidDevice::ReadReport(std::span<uint8_t> buf, uint32_t timeoutMs, size_t* bytes,
                              int* err) {
  std::lock_guard lk(impl_->readMu);
  *bytes = 0;
  if (err) *err = 0;
  if (impl_->fd < 0) {
    if (err) *err = EBADF;
    return HidRead::kError;
  }
  // The deadline is fixed once, so a poll restarted after EINTR waits only for the time left.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(
                                                          timeoutMs == kForever ? 0 : timeoutMs);
  pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wakeFd, POLLIN, 0}};
  for (;;) {
    int wait = -1;
    if (timeoutMs != kForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
      // With the time used up poll still runs once without waiting, so a timeout of 0 returns a
      // report that is already queued.
      wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
    const int r = ::poll(fds, 2, wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (err) *err = errno;
      return HidRead::kError;
    }
    // Cancellation is tested first and wins over a waiting report. The signal is left standing, so
    // a reader that calls again before Close gets the lock is turned away at once.
    if (fds[1].revents) return HidRead::kCancelled;
    if (r == 0) return HidRead::kTimeout;
    // POLLIN goes before a hang-up: reports still queued are delivered first, and the end shows
    // later as a read of 0 bytes.
    if (!(fds[0].revents & POLLIN)) return HidRead::kGone;  // POLLHUP / POLLERR
    const ssize_t n = ::read(impl_->fd, buf.data(), buf.size());
    if (n > 0) {
      *bytes = static_cast<size_t>(n);
      return HidRead::kReport;
    }
    if (n == 0) return HidRead::kGone;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (err) *err = errno;
    return (errno == EIO || errno == ENODEV) ? HidRead::kGone : HidRead::kError;
  }
}

void HidDevice::CancelWait() {
  detail::WakeFd(impl_->wakeFd);
}

void HidDevice::Close() {
  // Has to precede the locks: a reader holds readMu while it waits, possibly for ever, and Close
  // would block behind it.
  CancelWait();
  std::scoped_lock lk(impl_->writeMu, impl_->readMu);
  if (impl_->fd < 0) return;
  ::close(impl_->fd);
  impl_->fd = -1;
}

// ---------------------------------------------------------------------------
// FakeHidNode

FakeHidNode::FakeHidNode(std::string path) : path_(std::move(path)) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
  // Duplicates share the file status flags, so this makes the handles from OpenFakeNode
  // non-blocking, like the O_NONBLOCK open of a real node. The test end stays blocking.
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  deviceEnd_ = sv[0];
  testEnd_ = sv[1];
  std::lock_guard lk(gFakeMu);
  // Registered only once the pair exists. A later node with the same path replaces the entry.
  gFakeNodes[path_] = deviceEnd_;
}

FakeHidNode::~FakeHidNode() {
  Unplug();
  if (testEnd_ >= 0) ::close(testEnd_);
}

bool FakeHidNode::SendInputReport(std::span<const uint8_t> report) {
  if (testEnd_ < 0) return false;
  const ssize_t n = ::send(testEnd_, report.data(), report.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(report.size());
}

bool FakeHidNode::SendInputReport(std::string_view report) {
  return SendInputReport(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(report.data()), report.size()));
}

std::vector<uint8_t> FakeHidNode::ReceiveOutputReport(uint32_t timeoutMs) {
  std::vector<uint8_t> out;
  if (testEnd_ < 0) return out;
  pollfd p{testEnd_, POLLIN, 0};
  const int wait = timeoutMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(timeoutMs);
  if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) return out;
  // One recv takes one packet; a report longer than 4096 bytes is cut to that size.
  uint8_t buf[4096];
  const ssize_t n = ::recv(testEnd_, buf, sizeof buf, 0);
  if (n > 0) out.assign(buf, buf + n);
  return out;
}

void FakeHidNode::Unplug() {
  {
    std::lock_guard lk(gFakeMu);
    const auto it = gFakeNodes.find(path_);
    // The descriptor is compared so that a newer node registered under the same path keeps its
    // entry.
    if (it != gFakeNodes.end() && it->second == deviceEnd_) gFakeNodes.erase(it);
  }
  if (deviceEnd_ >= 0) {
    // Every handle on the device end sees the end: the peer is gone.
    if (testEnd_ >= 0) {
      ::close(testEnd_);
      testEnd_ = -1;
    }
    ::close(deviceEnd_);
    deviceEnd_ = -1;
  }
}

}  // namespace plat
