#include "transaction/ovincomm.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/syssentinel.h"
#include "transaction/bankproto.h"
#include "transaction/muxproto.h"
#include "transaction/ovinusb.h"

std::array<_comm_port_def, kMuxPorts> ComPort;
std::atomic<int> MuxSlavesOn{0};
std::atomic<int> BankProtocol{1};
std::atomic<int> PPTrans{1};
std::atomic<int> PNTrans{0};

namespace {

constexpr size_t kDeviceNameMax = 49;  // "Comm Port" is read into 50 characters
// Grace period of an input thread at stop.
constexpr auto kThreadGrace = std::chrono::milliseconds(125);
// Pause before the first look at a port whose device went away; the pause
// doubles at each look that finds nothing, up to kReopenDelayMaxMs.
constexpr uint32_t kLostRetryMs = 500;
constexpr uint32_t kReopenDelayMaxMs = 4000;
// Serial write time-out: 10 ms a byte plus 100 ms.
constexpr uint32_t kWriteMsPerByte = 10;
constexpr uint32_t kWriteMsConstant = 100;

// Trace kinds.
constexpr int kTraceReceived = 0;
constexpr int kTraceSent = 1;
constexpr int kTraceNote = 2;

// The module's state besides the port table: who takes the frames.
struct CommState {
  std::mutex callsMu;
  MuxProtocolCalls calls;
};

CommState& S() {
  static CommState s;
  return s;
}

MuxProtocolCalls Calls() {
  std::lock_guard lk(S().callsMu);
  return S().calls;
}

std::string SectionOf(int port) {
  return port == 0 ? std::string("PriMux") : plat::Format("%s%d", "SlaveMux", port);
}

// Clears a port's record for a new open. The port's thread has ended and its
// handles are closed.
void ClearRecord(_comm_port_def& r, int port, HWND window) {
  r.MuxReference = port;
  r.MuxValid = false;
  r.Usb = false;
  r.UsbPort = 0;
  r.ProductString.clear();
  r.SerialNumberString.clear();
  r.OutputReportByteLength = 0;
  r.InputReportByteLength = 0;
  r.hWnd = window;
  r.DeviceName.clear();
  r.UsbDevicePath.clear();
  r.OpenError = 0;
  r.hComMem.clear();
  r.hInBuf.clear();
  r.KeepMuxThreadActive = 0;
  r.PortEvents = 0;
  r.LineLost = false;
}

void LogLineErrors(_comm_port_def& r) {
  const int port = r.MuxReference;
  const plat::SerialLineErrors e = r.MuxComID.TakeLineErrors();
  const std::pair<bool, const char*> lines[] = {
      {e.breakSeen, "Break"}, {e.frame, "Frame"},        {e.overrun, "Overrun"},
      {e.rxOverflow, "Rx Overflow"}, {e.parity, "Parity"}, {e.txOverflow, "Tx Overflow"},
  };
  for (const auto& [present, what] : lines) {
    if (present) LogAppError(plat::Format("Mux Port %d %s Error", port, what), 3, r.hWnd);
  }
  r.MuxComID.Reapply();
}

}  // namespace

void MuxTrace(int kind, std::string_view text, int port) {
  DebugView(kind, text, port, MuxSlavesOn.load() != 0);
}

void SetMuxProtocolCalls(MuxProtocolCalls calls) {
  std::lock_guard lk(S().callsMu);
  S().calls = std::move(calls);
}

void CallProcessMsg(HWND window, std::string_view frame, int port) {
  const MuxProtocolCalls c = Calls();
  if (c.processMsg)
    c.processMsg(window, frame, port);
  else
    ProcessMsg(window, frame, port);
}

void CallMuxThreadStart(HWND window, int port) {
  const MuxProtocolCalls c = Calls();
  if (port == 0) {
    MuxTrace(kTraceNote, "Request Copyright", port);
    if (c.requestCopyright)
      c.requestCopyright(window);
    else
      RequestCopyright(window);
  }
  if (c.requestVersion)
    c.requestVersion(port);
  else
    RequestVersion(port);
}

bool IsUsbPort(std::string_view name) {
  return plat::EqualNoCase(name, "USB1") || plat::EqualNoCase(name, "USB2");
}

std::string MuxCommandFrame(std::string_view command, int number) {
  const std::string letters = plat::Truncate(command, 2);
  return plat::Format("%c%2.2s%.2d%c\r\n", kMuxSOH, letters.c_str(), number, kMuxETX);
}

void ReportMuxOpenFailure(HWND window, int port, std::string_view name, int error,
                          std::string_view boxText) {
  HostBeep(250, 750);
  const std::string device(name);
  LogAppError(plat::Format("Error %lX On Open of %s", static_cast<unsigned long>(error),
                           device.c_str()),
              2);
  const std::string box(boxText);
  HostMessageBox(window, box.c_str(), "Message", kMbOk | kMbIconStop);
  if (port == 0) ShowNoOpWarning(window);
}

void InitMuxChannel(HWND window) {
  int protocol = GetPrivateProfileInt("OvinComm", "Bank Protocol", 0, kIni);
  if (protocol == 0) protocol = 1;
  BankProtocol = protocol;

  MuxSlavesOn = 0;
  for (int port = 0; port < kMuxPorts; ++port) {
    if (InitMuxIO(window, port) && port > 0) MuxSlavesOn = 1;
  }

  PPTrans = GetPrivateProfileInt("Transaction", "Number of Images", 1, kIni);
  PNTrans = GetPrivateProfileInt("Transaction", "Print Events", 0, kIni);
  SetMuxHooks({SendMuxMsg, AlarmCh2MuxCh, ResetMux, GetBankProtocol});

  for (int port = 0; port < kMuxPorts; ++port) {
    _comm_port_def& r = ComPort[port];
    if (!r.MuxValid || r.Usb) continue;
    // The keep-running flag is up before the thread exists, so a stop that
    // comes before the start barrier opens is never undone by the thread.
    r.KeepMuxThreadActive = 1;
    r.hMuxThread.AddWaker([&r] { r.MuxComID.CancelWait(); });
    if (!r.hMuxThread.Start(plat::Format("MuxInput%d", port),
                            [&r](plat::Worker& self) { MuxInputThread(r, self); })) {
      r.KeepMuxThreadActive = 0;
      LogAppError(plat::Format("Err %lX On Create Mux %d Input Thread", static_cast<unsigned long>(EAGAIN), port), 2);
    }
  }
}

bool InitMuxIO(HWND window, int port) {
  if (port < 0 || port >= kMuxPorts) return false;
  _comm_port_def& r = ComPort[port];
  // A record is reused from a previous run of the engine: its thread and
  // handles are gone before it is cleared.
  r.hMuxThread.Stop(kThreadGrace);
  CloseMuxIO(port);
  ClearRecord(r, port, window);

  const std::string section = SectionOf(port);
  if (port > 0 && GetPrivateProfileInt(section, "Enable Mux", 0, kIni) == 0) return false;

  const std::string def = port == 0 ? std::string("Com2") : plat::Format("Com%d", port + 3);
  const std::string name =
      plat::Truncate(GetPrivateProfileString(section, "Comm Port", def, kIni), kDeviceNameMax);
  r.DeviceName = name;
  if (IsUsbPort(name)) return OpenUsbPort(window, r, name);

  const int err = OpenSerialMux(r, section, name);
  if (err != 0) {
    r.OpenError = err;
    ReportMuxOpenFailure(window, port, name, err, "Unable to Open Com Port to MUX");
    return false;
  }
  return true;
}

int OpenSerialMux(_comm_port_def& r, const std::string& section, const std::string& name) {
  const int err = r.MuxComID.Open(name);
  if (err != 0) return err;
  r.hComMem.reserve(kSerialFrameMax);
  r.hInBuf.reserve(kSerialReadSize);
  // The driver queue sizes of the port have no counterpart here.

  plat::SerialSettings current;
  if (const int e = r.MuxComID.ReadSettings(current)) {
    LogAppError(plat::Format("Error %lX On Get Comm State for %s", static_cast<unsigned long>(e),
                             name.c_str()),
                2);
  }
  plat::SerialSettings wanted;
  wanted.baudRate = static_cast<uint32_t>(GetPrivateProfileInt(section, "Baud", 9600, kIni));
  wanted.byteSize = GetPrivateProfileInt(section, "Byte Size", 8, kIni);
  wanted.parity = GetPrivateProfileInt(section, "Parity", 0, kIni);
  wanted.stopBits = GetPrivateProfileInt(section, "Stop Bits", 0, kIni);
  if (const int e = r.MuxComID.Configure(wanted)) {
    LogAppError(plat::Format("Error %lX On Set Comm State for %s", static_cast<unsigned long>(e),
                             name.c_str()),
                2);
    // The line keeps its settings, but in raw mode: a Windows port is
    // always binary, a Linux terminal starts with echo and line editing.
    r.MuxComID.Configure(current);
  } else if (wanted.stopBits == 1) {
    LogAppError(plat::Format("One and a Half Stop Bits Set as Two for %s", name.c_str()), 2);
  }
  r.MuxComID.SetDtr(true);
  // Valid only once the line is set up, so no writer sends at the old settings.
  {
    std::lock_guard lk(r.csWrite);
    r.MuxValid = true;
  }
  return 0;
}

namespace {

// With the port's frame and write locks held: the line is no longer valid,
// its device is closed and the frame buffer emptied.
void CloseMuxLineLocked(_comm_port_def& r) {
  r.MuxValid = false;
  if (r.Usb)
    CloseUsbDevice(r);
  else
    r.MuxComID.Close();
  r.hComMem.clear();
}

}  // namespace

void CloseMuxIO(int port) {
  if (port < 0 || port >= kMuxPorts) return;
  _comm_port_def& r = ComPort[port];
  std::scoped_lock lk(r.csFrame, r.csWrite);
  CloseMuxLineLocked(r);
  r.hInBuf.clear();
}

void CloseMuxChannel() {
  SetMuxHooks({});
  for (int port = 0; port < kMuxPorts; ++port) {
    _comm_port_def& r = ComPort[port];
    // A port whose device went away has a thread that looks for it again:
    // that thread is stopped too, though no "TF" can reach the device.
    if (r.MuxValid) WriteMuxCommand(port, "TF", 5);
    r.KeepMuxThreadActive = 0;
    r.hMuxThread.Stop(kThreadGrace);
    CloseMuxIO(port);
  }
  FlushUnknownMuxMsgCounts();
}

uint32_t NextReopenDelay(uint32_t delayMs) {
  return std::min(delayMs * 2, kReopenDelayMaxMs);
}

bool WaitForMuxDevice(_comm_port_def& r, plat::Worker& self, const char* lostText,
                      const char* restoredText, const std::function<bool()>& reopen) {
  const int port = r.MuxReference;
  {
    // Closed under the port's locks: no writer uses the dead line, and the
    // next open starts with empty buffers.
    std::scoped_lock lk(r.csFrame, r.csWrite);
    CloseMuxLineLocked(r);
  }
  // Said once the port is closed, so whoever reads the line finds it so.
  LogAppError(plat::Format(lostText, port), 2, r.hWnd);
  uint32_t delay = kLostRetryMs;
  while (r.KeepMuxThreadActive && self.Running()) {
    if (!self.WaitFor(delay)) return false;
    if (!r.KeepMuxThreadActive || !self.Running()) return false;
    ++r.PortEvents;
    if (reopen()) {
      r.LineLost = false;
      // A stop that came while the device was opened must not be missed:
      // the open clears the port's wake-up.
      if (!r.KeepMuxThreadActive || !self.Running()) return false;
      LogAppError(plat::Format(restoredText, port), 3, r.hWnd);
      // The multiplexer starts afresh: the start-up exchange runs again.
      CallMuxThreadStart(r.hWnd, port);
      return true;
    }
    delay = NextReopenDelay(delay);
  }
  return false;
}

void MuxInputThread(_comm_port_def& r, plat::Worker& self) {
  if (!SyncStart.WaitOpen(self)) return;
  const int port = r.MuxReference;
  CallMuxThreadStart(r.hWnd, port);

  const std::string section = SectionOf(port);
  while (r.KeepMuxThreadActive && self.Running()) {
    MuxTrace(kTraceNote, plat::Format("Mux Port %d Waiting on MuxComID event", port), port);
    const plat::SerialWait w = r.MuxComID.WaitReadable(plat::kInfinite);
    if (w == plat::SerialWait::kCancelled) break;
    ++r.PortEvents;
    MuxTrace(kTraceNote, plat::Format("Mux Port %d Received MuxComID event", port), port);

    bool lineError = false;
    if (w == plat::SerialWait::kReadable) {
      // Woken without bytes to read: handled as a line error.
      if (!ProcessMuxIO(port) && !r.LineLost) lineError = true;
    } else {
      r.LineLost = true;
    }
    if (r.LineLost) {
      // The device went away (a cable pulled, an adapter reset): the port
      // is closed and its name opened again now and then until the device
      // is back, never in a busy loop.
      const std::string name = r.DeviceName;
      if (!WaitForMuxDevice(r, self, "Mux Port %d Connection Lost", "Mux Port %d Connection Restored",
                            [&] { return OpenSerialMux(r, section, name) == 0; }))
        break;
      continue;
    }
    if (lineError) LogLineErrors(r);
  }
}

bool ProcessMuxIO(int port) {
  if (port < 0 || port >= kMuxPorts) return false;
  _comm_port_def& r = ComPort[port];
  std::lock_guard lk(r.csFrame);
  bool any = false;
  char buf[kSerialReadSize];
  for (;;) {
    int err = 0;
    const long n = r.MuxComID.Read(std::span<char>(buf, sizeof buf), &err);
    if (n < 0) {
      r.LineLost = true;
      break;
    }
    MuxTrace(kTraceNote, "Data Rcvd", port);
    if (n == 0) break;
    r.hInBuf.assign(buf, static_cast<size_t>(n));
    SaveData("Raw Data");
    SaveData(r.hInBuf);
    CollectMuxFrame(
        r.hComMem, r.hInBuf, kSerialFrameMax,
        [&](std::string_view frame) {
          SaveData("Format Data");
          SaveData(frame);
          CallProcessMsg(r.hWnd, frame, port);
          MuxTrace(kTraceReceived, frame, port);
        },
        [&](std::string_view bytes) { MuxUnknownMsg(bytes, port); });
    any = true;
  }
  return any;
}

bool WriteMuxPort(int port, std::string_view frame) {
  if (port < 0 || port >= kMuxPorts) return false;
  _comm_port_def& r = ComPort[port];
  std::lock_guard lk(r.csWrite);
  int err = EBADF;
  size_t written = 0;
  if (r.MuxValid && !r.Usb) {
    SaveData("Sent Data");
    SaveData(frame);
    const uint32_t timeout = kWriteMsPerByte * static_cast<uint32_t>(frame.size()) + kWriteMsConstant;
    written = r.MuxComID.Write(frame, timeout, &err);
  }
  if (written == frame.size() && err == 0) {
    MuxTrace(kTraceSent, frame, port);
    return true;
  }
  LogAppError(plat::Format("Error %ld On Write To Comm Port %d", static_cast<long>(err), port), 3);
  return false;
}

bool WriteMuxCommand(int port, std::string_view command, int number) {
  if (port < 0 || port >= kMuxPorts) return false;
  _comm_port_def& r = ComPort[port];
  if (!r.MuxValid) return false;
  if (r.Usb) return SendUsbPort(r, number, command);
  return WriteMuxPort(port, MuxCommandFrame(command, number));
}
