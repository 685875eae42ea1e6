/*
 * Drives a multiplexer port over a USB HID device, as the counterpart of the serial code behind
 * the same port record. Opening picks the device by its product and serial-number prefixes, opens
 * it once for output and once for input, and starts a listener thread. That thread turns input
 * reports into frames for the protocol, and after a lost connection runs the same device search
 * again on itself. Sending goes the other way, on the caller's thread, as one output report per
 * command. The write lock guards validity and the handles against senders, the frame lock guards
 * the collected bytes.
 */
#include "transaction/ovinusb.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace {

constexpr size_t kProductStringMax = 80;
constexpr size_t kSerialNumberMax = 40;
// Pause between two report reads.
constexpr uint32_t kReportPauseMs = 1;

constexpr int kTraceReceived = 0;
constexpr int kTraceSent = 1;

// Closes every handle of the port and marks it unusable.
void DropDevice(_comm_port_def& r) {
  // Takes csWrite itself, so a caller must not already hold it. A sender in the middle of a report
  // finishes before the handles close, and the next one finds MuxValid false.
  std::lock_guard lk(r.csWrite);
  r.MuxValid = false;
  CloseUsbDevice(r);
}

}  // namespace

bool OpenUsbPort(HWND window, _comm_port_def& record, std::string_view name) {
  if (OpenUsbPortEx(window, record, name)) return true;
  // OpenError is still 0 when the name was neither of the two known ones, so ENODEV stands in for
  // it and the log never shows error 0.
  ReportMuxOpenFailure(window, record.MuxReference, name,
                       record.OpenError != 0 ? record.OpenError : ENODEV,
                       "Unable to Open USB Com Port to MUX");
  return false;
}

bool OpenUsbPortEx(HWND window, _comm_port_def& record, std::string_view name) {
  record.Usb = true;
  const char* idKey = nullptr;
  if (plat::EqualNoCase(name, "USB1")) {
    record.UsbPort = 1;
    idKey = "Unit 1 ID";
  } else if (plat::EqualNoCase(name, "USB2")) {
    record.UsbPort = 2;
    idKey = "Unit 2 ID";
  } else {
    return false;
  }
  record.ProductString = plat::Truncate(kMuxProductString, kProductStringMax);
  // Without an INI entry the search runs with the default text as the serial prefix, so a matching
  // product string alone does not select a device.
  record.SerialNumberString = plat::Truncate(
      GetPrivateProfileString("USB", idKey, "None Assigned", kIni), kSerialNumberMax);

  if (!OpenUsbDevice(window, record)) return false;
  record.hComMem.clear();
  record.hComMem.reserve(kUsbFrameMax);
  // Holds at least 80 bytes: an input length of 0 (unknown) or 65 gives 80, a length of 129 gives
  // 129.
  record.hInBuf.assign(std::max<size_t>(kUsbReportSize, record.InputReportByteLength), '\0');

  // Raised before the thread exists, because the listener leaves its loop as soon as it reads 0
  // here.
  record.KeepMuxThreadActive = 1;
  // The listener waits for a report without a time limit, so a stop has to cancel that wait to be
  // noticed.
  record.hMuxThread.AddWaker([&record] { record.ReadHandle.CancelWait(); });
  if (!record.hMuxThread.Start(plat::Format("MuxUsb%d", record.MuxReference),
                               [&record](plat::Worker& self) { ListenToUSB(record, self); })) {
    record.KeepMuxThreadActive = 0;
    LogAppError("Could not start USB Listener Thread", 2);
    record.OpenError = EAGAIN;
    // The device is already open and valid here, so it is taken back before the failure is
    // returned.
    DropDevice(record);
    return false;
  }
  return true;
}

// Also called by the listener thread when it looks for a lost device, so it starts no thread and
// leaves the failure message box to OpenUsbPort.
bool OpenUsbDevice(HWND /*window*/, _comm_port_def& record) {
  const bool debug = GetPrivateProfileInt("USB", "Debug", 0, kIni) != 0;
  bool listed = false;
  const std::vector<plat::HidDeviceInfo> devices = plat::ListHidDevices(&listed);
  if (!listed) {
    LogAppError("Could not attach to PnP node", 2);
    record.OpenError = ENODEV;
    return false;
  }
  // Every device is looked at, in the order of their nodes; the first that
  // carries both prefixes is the one.
  for (const plat::HidDeviceInfo& dev : devices) {
    plat::HidDevice probe;
    if (const int e = probe.Open(dev.path)) {
      if (debug) {
        LogAppError(plat::Format("Can't open HID device %s - Error %ld", dev.path.c_str(),
                                 static_cast<long>(e)),
                    2);
      }
      // A device that cannot be opened may be an unrelated one, so it does not end the search.
      continue;
    }
    if (!plat::HidStringHasPrefix(dev.product, record.ProductString)) continue;
    if (!plat::HidStringHasPrefix(dev.serial, record.SerialNumberString)) continue;

    const int ew = record.WriteHandle.Open(dev.path);
    // Tried only after the output handle opened; otherwise er stays 0 and the error reported is
    // ew.
    const int er = ew == 0 ? record.ReadHandle.Open(dev.path) : 0;
    if (ew != 0 || er != 0) {
      LogAppError(plat::Format("Can't open HID device %s - Error %ld", dev.path.c_str(),
                               static_cast<long>(ew != 0 ? ew : er)),
                  2);
      record.OpenError = ew != 0 ? ew : er;
      DropDevice(record);
      return false;
    }
    const plat::HidReportLengths lengths = plat::ParseHidReportLengths(dev.reportDescriptor);
    record.OutputReportByteLength = lengths.output;
    record.InputReportByteLength = lengths.input;
    // A report of the report id alone cannot carry a command.
    if (record.OutputReportByteLength < 2) {
      LogAppError(plat::Format("HID device %s Has No Output Report", dev.path.c_str()), 2);
      record.OpenError = ENODEV;
      DropDevice(record);
      return false;
    }
    record.UsbDevicePath = dev.path;
    // Valid only now that everything a writer reads is in place.
    {
      std::lock_guard lk(record.csWrite);
      record.MuxValid = true;
    }
    // Two ports whose prefixes fit the same device both end up on it. This is only logged, and the
    // open still succeeds.
    for (const _comm_port_def& other : ComPort) {
      if (&other != &record && other.MuxValid && other.Usb && other.UsbDevicePath == dev.path) {
        LogAppError(plat::Format("USB%d and USB%d Use the Same HID Device %s", other.UsbPort,
                                 record.UsbPort, dev.path.c_str()),
                    2);
      }
    }
    return true;
  }
  record.OpenError = ENODEV;
  return false;
}

// Takes no lock of its own; both callers hold csWrite.
void CloseUsbDevice(_comm_port_def& record) {
  record.WriteHandle.Close();
  record.ReadHandle.Close();
}

void ListenToUSB(_comm_port_def& r, plat::Worker& self) {
  if (!SyncStart.WaitOpen(self)) return;
  const int port = r.MuxReference;
  CallMuxThreadStart(r.hWnd, port);

  std::vector<uint8_t> report(std::max<size_t>(kUsbReportSize, r.InputReportByteLength));
  while (r.KeepMuxThreadActive && self.Running()) {
    std::fill(report.begin(), report.end(), 0);
    size_t n = 0;
    const plat::HidRead got = r.ReadHandle.ReadReport(report, plat::kInfinite, &n);
    if (got == plat::HidRead::kCancelled) break;
    ++r.PortEvents;
    if (got != plat::HidRead::kReport) {
      // The device went away (unplugged): the port is closed and the device
      // looked for again, by its product and serial strings, until it is
      // back, never in a busy loop.
      r.LineLost = true;
      if (!WaitForMuxDevice(r, self, "USB Mux Port %d Connection Lost",
                            "USB Mux Port %d Connection Restored",
                            [&] { return OpenUsbDevice(r.hWnd, r); }))
        break;
      // The device that came back may have another input report length, so the buffer is sized
      // anew.
      report.assign(std::max<size_t>(kUsbReportSize, r.InputReportByteLength), 0);
      continue;
    }
    {
      // Held while the protocol handles the frame. The protocol can still send from there, since
      // SendUsbPort takes only csWrite.
      std::lock_guard lk(r.csFrame);
      r.hInBuf.assign(reinterpret_cast<const char*>(report.data()), n);
      // Zero bytes (the report id 0 and the zero fill) never reach a frame.
      CollectMuxFrame(
          r.hComMem, r.hInBuf, kUsbFrameMax,
          [&](std::string_view frame) {
            CallProcessMsg(r.hWnd, frame, port);
            MuxTrace(kTraceReceived, frame, port);
          },
          [&](std::string_view bytes) { MuxUnknownMsg(bytes, port); });
    }
    self.WaitFor(kReportPauseMs);
  }
}

bool SendUsbPort(_comm_port_def& record, int number, std::string_view command) {
  const std::string frame = MuxCommandFrame(command, number);
  std::lock_guard lk(record.csWrite);
  const size_t length = record.OutputReportByteLength;
  int err = EBADF;
  long written = -1;
  // Checked under the lock, so the handle cannot be closed between this test and the write. If it
  // fails, written stays -1 and EBADF is logged.
  if (record.MuxValid && record.Usb && length >= 2) {
    // Report id 0, the frame, zero fill; a report shorter than the frame
    // cuts it.
    std::vector<uint8_t> out(length, 0);
    // "TF" with 5 makes an 8-byte frame, which fits whole in a 9-byte report; with 8 bytes, 7 are
    // left after the id and the final LF is dropped.
    const size_t copy = std::min(frame.size(), length - 1);
    std::copy_n(frame.begin(), copy, out.begin() + 1);
    written = record.WriteHandle.WriteReport(out, &err);
  }
  // Compared with the report length, not the frame's, because the zero fill is sent too.
  if (written >= 0 && static_cast<size_t>(written) == length) {
    MuxTrace(kTraceSent, frame, record.UsbPort);
    return true;
  }
  if (written >= 0) err = EIO;  // a short write
  LogAppError(plat::Format("Error %ld On Write To USB Port %d", static_cast<long>(err),
                           record.UsbPort),
              3);
  return false;
}
