// A fake sysfs tree of hidraw devices below a temporary site root, laid out
// as the kernel lays out a USB HID device:
//   sys/devices/pci0000:00/usb1/1-<n>/{idVendor,product,serial}
//   sys/devices/pci0000:00/usb1/1-<n>/1-<n>:1.0/0003:04D8:F00D.<n>/
//       {report_descriptor,uevent}  hidraw/hidraw<n>/{uevent,device -> ../..}
//   sys/class/hidraw/hidraw<n> -> ../../devices/.../hidraw/hidraw<n>
// A device without a USB parent (no idVendor above) carries its strings only
// in the HID device's uevent. host.ini points the HID stand-in at the tree
// and at the node folder dev/.
//
// Serial lines go in the same tree, as the kernel lists them:
//   sys/class/tty/<name> -> ../../devices/.../tty/<name>, with its "device"
//   link (a UART also has "type"); a USB adapter sits below a USB device
//   folder with idVendor and product; dev/serial/by-id/<link> -> ../../<name>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace testsupport {

// A vendor-defined device with one input and one output report of
// `reportBytes` bytes each and no report ids.
inline std::vector<uint8_t> VendorHidDescriptor(uint8_t reportBytes) {
  return {
      0x06, 0x00, 0xFF,        // Usage Page (vendor)
      0x09, 0x01,              // Usage
      0xA1, 0x01,              // Collection (application)
      0x15, 0x00,              //   Logical Minimum 0
      0x26, 0xFF, 0x00,        //   Logical Maximum 255
      0x75, 0x08,              //   Report Size 8
      0x95, reportBytes,       //   Report Count
      0x09, 0x01, 0x81, 0x02,  //   Usage, Input (data, variable, absolute)
      0x95, reportBytes,       //   Report Count
      0x09, 0x01, 0x91, 0x02,  //   Usage, Output (data, variable, absolute)
      0xC0,                    // End Collection
  };
}

class FakeHidTree {
 public:
  explicit FakeHidTree(const TempSiteRoot& root) : root_(root) {
    std::filesystem::create_directories(root_.Host("sys/class/hidraw"));
    std::filesystem::create_directories(root_.Host("dev"));
    WritePrivateProfileString("HID", "Sysfs Root", root_.Host("sys").c_str(),
                              root_.Host("host.ini"));
    WritePrivateProfileString("HID", "Device Root", root_.Host("dev").c_str(),
                              root_.Host("host.ini"));
    std::filesystem::create_directories(root_.Host("sys/class/tty"));
    WritePrivateProfileString("Serial", "Sysfs Root", root_.Host("sys").c_str(), root_.Host("host.ini"));
    WritePrivateProfileString("Serial", "Device Root", root_.Host("dev").c_str(), root_.Host("host.ini"));
  }

  // Adds a serial line: a UART with its "type" (uartType >= 0), else a USB
  // adapter of that product (an empty product: a line with no device behind
  // it, as the virtual consoles are). byId names its dev/serial/by-id link.
  // Returns the node path (a plain file: nothing backs it).
  std::string AddTty(const std::string& name, int uartType, const std::string& product = "",
                     const std::string& byId = "") {
    namespace fs = std::filesystem;
    const fs::path sys = root_.Host("sys");
    std::string rel;
    if (uartType >= 0) {
      rel = "devices/platform/serial8250/tty/" + name;
      fs::create_directories(sys / rel);
      fs::create_directories(sys / "devices/platform/serial8250");
      Write(sys / rel / "type", std::to_string(uartType) + "\n");
      fs::create_directory_symlink("../..", sys / rel / "device");
    } else if (!product.empty()) {
      const std::string usb = "devices/pci0000:00/usb2/2-" + name;
      rel = usb + "/2-" + name + ":1.0/tty/" + name;
      fs::create_directories(sys / rel);
      Write(sys / usb / "idVendor", "0403\n");
      Write(sys / usb / "product", product + "\n");
      fs::create_directory_symlink("../..", sys / rel / "device");
    } else {
      rel = "devices/virtual/tty/" + name;
      fs::create_directories(sys / rel);
    }
    fs::create_directory_symlink("../../" + rel, sys / "class/tty" / name);
    Write(root_.Host("dev/" + name), "");
    if (!byId.empty()) {
      fs::create_directories(root_.Host("dev/serial/by-id"));
      fs::create_symlink("../../" + name, root_.Host("dev/serial/by-id/" + byId));
    }
    return root_.Host("dev/" + name);
  }

  // Adds hidraw<n>; returns its device node path (which nothing backs yet).
  std::string Add(int n, const std::string& product, const std::string& serial,
                  const std::vector<uint8_t>& descriptor, bool usbParent = true) {
    namespace fs = std::filesystem;
    const std::string num = std::to_string(n);
    const std::string usbRel = "devices/pci0000:00/usb1/1-" + num;
    const std::string hidRel = usbRel + "/1-" + num + ":1.0/0003:04D8:F00D." + num;
    const std::string rawRel = hidRel + "/hidraw/hidraw" + num;
    const fs::path sys = root_.Host("sys");
    fs::create_directories(sys / rawRel);
    if (usbParent) {
      Write(sys / usbRel / "idVendor", "04d8\n");
      Write(sys / usbRel / "product", product + "\n");
      if (!serial.empty()) Write(sys / usbRel / "serial", serial + "\n");
      Write(sys / hidRel / "uevent", "HID_ID=0003:000004D8:0000F00D\nHID_NAME=Maker " + product +
                                         "\nHID_UNIQ=\n");
    } else {
      Write(sys / hidRel / "uevent", "HID_ID=0006:000004D8:0000F00D\nHID_NAME=" + product +
                                         "\nHID_UNIQ=" + serial + "\n");
    }
    Write(sys / hidRel / "report_descriptor",
          std::string(descriptor.begin(), descriptor.end()));
    Write(sys / rawRel / "uevent", "MAJOR=241\nMINOR=" + num + "\nDEVNAME=hidraw" + num + "\n");
    fs::create_directory_symlink("../..", sys / rawRel / "device");
    fs::create_directory_symlink("../../" + rawRel, sys / "class/hidraw" / ("hidraw" + num));
    return root_.Host("dev/hidraw" + num);
  }

  // Takes hidraw<n> out of the tree, as the kernel does when the device is
  // unplugged.
  void Remove(int n) {
    namespace fs = std::filesystem;
    const std::string num = std::to_string(n);
    const fs::path sys = root_.Host("sys");
    fs::remove(sys / "class/hidraw" / ("hidraw" + num));
    fs::remove_all(sys / ("devices/pci0000:00/usb1/1-" + num));
  }

 private:
  static void Write(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }

  const TempSiteRoot& root_;
};

}  // namespace testsupport
