// Serial ports COMn on termios.
//
// Names. A port name of the system ("Com2", any case, also "\\.\COM12") is
// the Linux device that host.ini maps it to ([Serial] "COM2"), by default
// /dev/ttyS<n-1> (below host.ini [Serial] "Device Root"); a name that is already a Linux path ("/dev/ttyUSB0") is used
// as it is.
//
// A port is opened for reading and writing without becoming the process's
// controlling terminal, and held exclusively: TIOCEXCL keeps other programs
// out, an flock on the device keeps out every other opener that asks for one
// (this stand-in does, also within one process). Configure puts the line in
// raw mode (a Windows port is always binary: no echo, no line editing, no
// CR/LF mapping, no software or hardware flow control) with the baud rate,
// data bits, parity and stop bits given.
//
// Threads. One thread reads (WaitReadable, Read); any number write (Write,
// which writes a whole buffer under the port's write lock, so buffers from
// different threads never mix; a writer waiting for the line holds the lock).
// CancelWait may be called from any thread at any time: it wakes a waiting
// reader, and every later wait returns kCancelled at once until the port is
// opened again. Close may be called from any thread: it wakes the reader,
// takes the write lock and the read lock and then releases the descriptor, so
// no call can ever use a descriptor number after it was closed. No call
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The Linux device of a port name; "" for a name that is neither a COM name
// nor a Linux path.
std::string SerialDevicePath(std::string_view name);

// The serial lines of the machine: the entries of <sysfs>/class/tty that a
// device backs (a UART whose "type" is not 0, USB and ACM adapters), sorted
// by name. The roots come from host.ini [Serial] "Sysfs Root" and "Device
// Root" (defaults /sys and /dev).
struct SerialPortInfo {
  std::string name;     // "ttyUSB0"
  std::string node;     // <dev>/ttyUSB0
  std::string product;  // the USB product, "" for none
  std::string byId;     // <dev>/serial/by-id/<link> naming it, "" for none
};
std::vector<SerialPortInfo> ListSerialPorts();
// A device path is present when it leads to one of the listed lines or to a
// character device (a pseudo-terminal, a line sysfs does not list).
bool SerialDevicePresent(std::string_view path, const std::vector<SerialPortInfo>& ports);
// The listed line a device path leads to (through any links); -1 for none.
int FindSerialPort(std::string_view path, const std::vector<SerialPortInfo>& ports);

// Line settings with the codes of the system's INI files.
struct SerialSettings {
  uint32_t baudRate = 9600;
  int byteSize = 8;  // data bits 5..8
  int parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool operator==(const SerialSettings&) const = default;
};

// True when the settings can be applied. One and a half stop bits are
// applied as two (Linux has no such setting); see Configure.
bool SerialSettingsValid(const SerialSettings& s);

namespace serial_detail {
// The termios control flags (c_cflag) of the data bits, parity and stop bits
// of valid settings, with CLOCAL and CREAD. Exposed for tests: a
// pseudo-terminal always reports 8 data bits without parity.
unsigned LineControlFlags(const SerialSettings& s);
}  // namespace serial_detail

// Line errors the kernel counted since the last TakeLineErrors.
struct SerialLineErrors {
  bool breakSeen = false;
  bool frame = false;
  bool overrun = false;     // the UART's receive register
  bool rxOverflow = false;  // the driver's input buffer
  bool parity = false;
  bool txOverflow = false;  // no Linux source; always false
  bool Any() const { return breakSeen || frame || overrun || rxOverflow || parity || txOverflow; }
};

enum class SerialWait {
  kReadable,   // bytes can be read (or a read will report the line gone)
  kTimeout,
  kCancelled,  // CancelWait or Close
  kHangup,     // the device went away or the far end hung up
  kError,      // the port is not open, or poll failed
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // Close
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens and takes the port: 0 or an errno (ENOENT for a name that maps to
  // no device, EBUSY when another holder has it). A port this object held
  // before is closed first. The line settings are left as they were.
  int Open(std::string_view name);
  bool IsOpen() const;
  // The Linux device of the last Open.
  std::string DevicePath() const;

  // The settings in effect: 0 or an errno (ENOTTY when the device is no
  // terminal).
  int ReadSettings(SerialSettings& out) const;
  // Raw mode with these settings: 0 or an errno. Invalid settings give EINVAL
  // and change nothing. A baud rate without a standard constant is set
  // through the kernel's free-rate interface.
  int Configure(const SerialSettings& s);
  // Writes the settings in effect back unchanged: 0 or an errno.
  int Reapply();
  // Raises or drops DTR: 0 or an errno. A line without modem control lines
  // (a pseudo-terminal) reports 0.
  int SetDtr(bool on);
  // Hardware flow control (RTS/CTS) on or off, for a modem whose port runs
  // faster than its telephone line: 0 or an errno. Configure turns it off.
  int SetHardwareFlow(bool on);
  // The carrier-detect line (DCD) into *on: 0, or ENOTTY for a line without
  // modem control lines (a pseudo-terminal), which only hangs up.
  int ReadCarrier(bool* on);

  // Waits until bytes can be read, the port hangs up, the wait is cancelled
  // or timeoutMs has passed (kInfinite-style 0xFFFFFFFF waits for ever).
  SerialWait WaitReadable(uint32_t timeoutMs);
  // WaitReadable that also watches other descriptors of the platform layer
  // (its own poll loops: the modem line's relay and wake-up): returns
  // kTimeout with the ready ones' bits in *othersReady (bit i: others[i])
  // when only they are ready.
  SerialWait WaitReadableWith(uint32_t timeoutMs, std::span<const int> others,
                              unsigned* othersReady);
  // Reads what is queued without waiting: the bytes read (0 when none), or
  // -1 with the errno in *err (EIO when the device is gone).
  long Read(std::span<char> buf, int* err = nullptr);
  // Writes all of data within timeoutMs under the write lock: the bytes
  // written; when fewer than all, *err tells why (ETIMEDOUT when the line did
  // not take them in time, EBADF when the port is closed).
  size_t Write(std::string_view data, uint32_t timeoutMs, int* err = nullptr);
  // Line errors since the last call, from the kernel's interrupt counters
  // (none on a line that keeps no counters, such as a pseudo-terminal).
  SerialLineErrors TakeLineErrors();

  void CancelWait();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A pseudo-terminal pair for tests: the slave is the port under test, the
// master plays the device at the far end of the line. The pair keeps a slave
// descriptor of its own open, so the line lives until CloseMaster.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool Ok() const { return master_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  // Writes the bytes on the master side (the device sends them).
  bool Send(std::string_view bytes);
  // Reads on the master side until n bytes came or nothing came for
  // idleTimeoutMs; returns what came.
  std::string Receive(size_t n, uint32_t idleTimeoutMs);
  // Reads whatever the device received within waitMs of the first byte
  // (nothing when no byte comes within waitMs).
  std::string ReceiveAvailable(uint32_t waitMs);
  // The slave's settings as the port under test left them; false when they
  // cannot be read.
  bool SlaveSettings(SerialSettings& out) const;
  // True when the slave echoes or maps input (a line not in raw mode).
  bool SlaveCooked() const;
  // The device goes away: the port sees a hang-up.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace plat
