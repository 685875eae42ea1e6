// USB HID devices on hidraw.
//
// Devices are listed from sysfs: the entries of <sysfs>/class/hidraw, in the
// numeric order of their names (hidraw2 before hidraw10). The device node of
// an entry is <dev>/<DEVNAME of its uevent>. The sysfs root is host.ini
// [HID] "Sysfs Root" (default "/sys"), the node root [HID] "Device Root"
// (default "/dev"), so tests can build a fake tree under a temporary folder.
//
// The product and serial strings are those of the USB device above the node:
// the first folder, going up from the hidraw entry's real path, that holds
// "idVendor"; its "product" and "serial" files (one line of UTF-8 each, the
// kernel's conversion of the USB string descriptors). Without a USB device
// above (a Bluetooth or virtual device) the HID device's own HID_NAME and
// HID_UNIQ are used. The report descriptor is the HID device's
// "report_descriptor" file.
//
// Reports. An output report is written whole, its first byte the report id
// (0 for a device without report ids, which the kernel strips before the
// report goes out); a report shorter than 2 bytes is refused. An input report
// is read whole, one report per read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

std::string HidSysfsRoot();
std::string HidDeviceRoot();

struct HidDeviceInfo {
  std::string name;  // "hidraw3"
  std::string path;  // the device node
  std::string product;
  std::string serial;
  std::vector<uint8_t> reportDescriptor;
};

// The hidraw devices present. An entry whose folder cannot be read is left
// out; strings or a descriptor that cannot be read are empty. *listed (when
// given) is false when the class folder itself cannot be read (no hidraw
// support at all).
std::vector<HidDeviceInfo> ListHidDevices(bool* listed = nullptr);

// The prefix rule of the HID strings: true when, for every character of
// prefix, the low byte of the device string's character (a Unicode code
// point, decoded from UTF-8) at the same place equals it. An empty prefix
// never matches; a device string shorter than the prefix does not match.
bool HidStringHasPrefix(std::string_view deviceUtf8, std::string_view prefix);

// Longest report of each kind in bytes, the report id byte included, as the
// HID class driver counts them (0 when the descriptor declares none of that
// kind): for every report id, the sum of Report Size x Report Count over its
// main items of that kind, rounded up to whole bytes, plus 1.
struct HidReportLengths {
  uint16_t input = 0;
  uint16_t output = 0;
  uint16_t feature = 0;
};
HidReportLengths ParseHidReportLengths(std::span<const uint8_t> descriptor);

enum class HidRead {
  kReport,     // one report was read
  kTimeout,
  kCancelled,  // CancelWait or Close
  kGone,       // the device went away
  kError,
};

// One open handle on a device node. Threads: one reads, others may write;
// CancelWait and Close may be called from any thread (Close wakes a reader
// and waits for calls in progress before it releases the descriptor).
class HidDevice {
 public:
  HidDevice();
  ~HidDevice();
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;

  // 0 or an errno. A handle this object held before is closed first.
  int Open(const std::string& path);
  bool IsOpen() const;
  // Writes one report: the bytes written, or -1 with the errno in *err
  // (EINVAL for a report shorter than 2 bytes).
  long WriteReport(std::span<const uint8_t> report, int* err = nullptr);
  // Waits up to timeoutMs (0xFFFFFFFF: for ever) for one input report and
  // reads it into buf; *bytes is its length (cut to buf).
  HidRead ReadReport(std::span<uint8_t> buf, uint32_t timeoutMs, size_t* bytes,
                     int* err = nullptr);
  void CancelWait();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A device node for tests: opening `path` (the node path ListHidDevices
// gives) yields a handle on one end of a packet socket pair, so reports keep
// their boundaries; the test plays the device on the other end. Every open
// of the node shares that end, as the handles of one device share it.
class FakeHidNode {
 public:
  explicit FakeHidNode(std::string path);
  ~FakeHidNode();
  FakeHidNode(const FakeHidNode&) = delete;
  FakeHidNode& operator=(const FakeHidNode&) = delete;

  bool Ok() const { return deviceEnd_ >= 0; }
  // The device sends one input report.
  bool SendInputReport(std::span<const uint8_t> report);
  bool SendInputReport(std::string_view report);
  // The next output report the device received (empty when none came within
  // timeoutMs).
  std::vector<uint8_t> ReceiveOutputReport(uint32_t timeoutMs);
  // The device goes away: handles on it see the end.
  void Unplug();

 private:
  std::string path_;
  int deviceEnd_ = -1;  // handed out (duplicated) to the opener
  int testEnd_ = -1;
};

}  // namespace plat
