// The multiplexer ports: up to four teller-station multiplexers, the primary
// one on port 0 ([PriMux]) and the slaves on ports 1 to 3 ([SlaveMux1] to
// [SlaveMux3]), each on a serial port or a USB HID device. This module opens
// and configures the ports, runs one input thread per port that cuts the
// received bytes into frames at ETX and hands each frame to the protocol
// (ProcessMsg), writes the command frames the protocol builds, and closes
// everything at engine stop.
//
// Locks of a port, in the order they are taken:
//   csFrame  the frame buffer and the read buffer (held by the input thread
//            while it drains the port, also across ProcessMsg)
//   csWrite  the port's write lock: every frame to the port is written whole
//            under it, a writer waiting for the port holds it, and the
//            descriptors are closed and MuxValid cleared under it
// A writer never takes csFrame.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "common/types.h"
#include "platform/hid.h"
#include "platform/serial.h"
#include "platform/sync.h"

constexpr int kMuxPorts = 4;
constexpr char kMuxSOH = 0x01;
constexpr char kMuxETX = 0x03;

// Frame limits: a serial frame keeps its first 254 bytes and its ETX, a USB
// frame its first 79 bytes and its ETX.
constexpr size_t kSerialFrameMax = 255;
constexpr size_t kUsbFrameMax = 80;
// Serial reads are of 128 bytes; USB input reports of 80 bytes.
constexpr size_t kSerialReadSize = 128;
constexpr size_t kUsbReportSize = 80;

// One multiplexer port.
struct _comm_port_def {
  int32_t MuxReference = 0;          // the port's own index 0..3
  std::atomic<bool> MuxValid{false}; // open and usable (cleared under csWrite)
  bool Usb = false;                  // a USB HID device
  int32_t UsbPort = 0;               // 1 for "USB1", 2 for "USB2"
  plat::HidDevice WriteHandle;       // USB: the device opened for output reports
  plat::HidDevice ReadHandle;        // USB: the device opened again for input reports
  std::string ProductString;         // product-string prefix the device must carry (<= 80)
  std::string SerialNumberString;    // serial-number prefix the device must carry (<= 40)
  uint16_t OutputReportByteLength = 0;  // report id byte included
  uint16_t InputReportByteLength = 0;   // report id byte included (0 when unknown)
  HWND hWnd = nullptr;               // window given to InitMuxChannel
  std::string DeviceName;            // "Comm Port" as read from the INI
  std::string UsbDevicePath;         // USB: the node of the device found
  int OpenError = 0;                 // errno of the last failed open (0: none)
  plat::SerialPort MuxComID;         // serial only
  std::string hComMem;               // the frame being collected
  std::string hInBuf;                // serial: the last read; USB: the last report
  std::mutex csFrame;
  std::mutex csWrite;
  std::atomic<int32_t> KeepMuxThreadActive{0};
  // Wakes of the input thread by the port (data, line error or hang-up); for
  // diagnostics, and for tests that check the thread does not spin.
  std::atomic<uint64_t> PortEvents{0};
  // The device went away (hang-up, read error); the thread then backs off.
  std::atomic<bool> LineLost{false};
  // The port's input thread. Last, so that it is stopped before anything it
  // uses is destroyed.
  plat::Worker hMuxThread;
};

extern std::array<_comm_port_def, kMuxPorts> ComPort;
// 1 when at least one of ports 1..3 opened, else 0.
extern std::atomic<int> MuxSlavesOn;
// [OvinComm] "Bank Protocol" (0 read as 1), [Transaction] "Number of Images"
// and "Print Events", read by InitMuxChannel for the protocol and decoders.
extern std::atomic<int> BankProtocol;
extern std::atomic<int> PPTrans;
extern std::atomic<int> PNTrans;

// Module start: reads the settings above, opens ports 0..3 in order, fills
// the multiplexer group of the engine hooks (runtime/enginehooks.h) and
// starts the serial input threads (a USB port starts its thread as it opens).
void InitMuxChannel(HWND window);
// Module stop: clears the multiplexer hooks; "TF" 05 to every valid port, its
// thread stopped (125 ms grace, then joined), its port released.
void CloseMuxChannel();

// Clears and opens one port; false when it stays closed.
bool InitMuxIO(HWND window, int port);
// Releases one port (under its write lock).
void CloseMuxIO(int port);
// Opens a serial port by its name and sets it up from its section of the
// main INI file; MuxValid once it is ready. 0 or the errno of the open.
int OpenSerialMux(_comm_port_def& record, const std::string& section, const std::string& name);
// A port's device went away: logs lostText (with the port number) once,
// closes the port and calls reopen at growing intervals (500 ms, doubling to
// 4 s) until it succeeds, then logs restoredText and runs the port's start-up
// exchange again. False when the engine stopped first.
bool WaitForMuxDevice(_comm_port_def& record, plat::Worker& self, const char* lostText,
                      const char* restoredText, const std::function<bool()>& reopen);
// The next pause of WaitForMuxDevice after one of delayMs.
uint32_t NextReopenDelay(uint32_t delayMs);

// True when the name is "USB1" or "USB2" in any case.
bool IsUsbPort(std::string_view name);

// The serial input thread of a port.
void MuxInputThread(_comm_port_def& record, plat::Worker& self);
// Drains the serial port's input, handing every frame completed at ETX to the
// protocol; true when any bytes were read.
bool ProcessMuxIO(int port);

// The command frame: SOH, the two command letters (a shorter text padded on
// the left with blanks), the number in at least two decimal digits, ETX,
// CR, LF ("\x01TF05\x03\r\n").
std::string MuxCommandFrame(std::string_view command, int number);

// Serial write of one frame (used by byOvinTxComm): the whole frame under the
// port's write lock within 10 ms a byte plus 100 ms; false (and logged) when
// it was not written in full or the port is not open.
bool WriteMuxPort(int port, std::string_view frame);
// Formats a command frame and writes it to the port through its transport
// (SendUsbPort or WriteMuxPort); false when the port is not valid.
bool WriteMuxCommand(int port, std::string_view command, int number);

// Appends received bytes to a frame: NUL bytes are dropped; once the frame
// holds `limit` bytes each further byte overwrites its last place; at ETX
// the frame is handed to `deliver` and the next one starts empty. A SOH that
// comes while a frame is being collected starts a new frame: the bytes
// before it (a frame cut short, or line noise) never reach the protocol as a
// frame, they go to `discard` as the unknown bytes they are, so a cut frame
// is never glued to the next good one. Returns the number of frames
// delivered.
template <typename Deliver, typename Discard>
int CollectMuxFrame(std::string& frame, std::string_view bytes, size_t limit, Deliver&& deliver,
                    Discard&& discard) {
  int frames = 0;
  for (char b : bytes) {
    if (b == '\0') continue;
    if (b == kMuxSOH && !frame.empty()) {
      discard(std::string_view(frame));
      frame.clear();
    }
    if (frame.size() >= limit)
      frame[limit - 1] = b;
    else
      frame.push_back(b);
    if (b == kMuxETX) {
      deliver(std::string_view(frame));
      frame.clear();
      ++frames;
    }
  }
  return frames;
}

// Calls out to the multiplexer protocol (muxproto.cpp):
//   ProcessMsg        acts on one report frame, on the port's input thread
//   RequestCopyright  starts the start-up exchange (input thread of port 0)
//   RequestVersion    sends "AM" 02 to the port (every input thread at start)
//   MuxUnknownMsg     logs bytes that are no frame (cut short, or noise)
void ProcessMsg(HWND window, std::string_view frame, int port);
void MuxUnknownMsg(std::string_view bytes, int port);
void RequestCopyright(HWND window);
void RequestVersion(int port);

// The calls above go to the protocol unless a test of the transport puts its
// own in their place; an empty member keeps the protocol's call. Set before
// InitMuxChannel; {} restores the protocol.
struct MuxProtocolCalls {
  std::function<void(HWND, std::string_view, int)> processMsg;
  std::function<void(HWND)> requestCopyright;
  std::function<void(int)> requestVersion;
};
void SetMuxProtocolCalls(MuxProtocolCalls calls);

// Shared by the serial and the USB side of the module.
// A trace line (kind 0 received, 1 sent, 2 note) with MuxSlavesOn.
void MuxTrace(int kind, std::string_view text, int port);
// ProcessMsg, or the test's call in its place.
void CallProcessMsg(HWND window, std::string_view frame, int port);
// What an input thread does first once the start barrier is open: port 0
// starts the start-up exchange, every port asks for the firmware version.
void CallMuxThreadStart(HWND window, int port);
// A port that cannot be opened: beep, log line "Error %LX On Open of %s",
// message box with boxText; for port 0 the warning page.
void ReportMuxOpenFailure(HWND window, int port, std::string_view name, int error,
                          std::string_view boxText);
