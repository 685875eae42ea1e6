// MuxBinder: tells the recorder which USB multiplexer ("ZAR") serves video
// channels 1-16 (unit 1) and which 17-32 (unit 2), by their serial numbers
// in the main INI file's [USB] "Unit 1 ID" and "Unit 2 ID"; lights the
// modules' channel lamps as a test; and talks to one module by hand in a
// small terminal. The behaviour lives here, toolkit-free; admin/muxbinder/qt/
// draws it.
//
// Modules are the HID devices whose product string carries the multiplexer
// prefix (common/usbmux.h) by the recorder's own rule, plat::HidStringHasPrefix.
// Serial numbers are compared without regard to case when the dialog shows a
// status; a saved ID takes the module's own spelling, since the recorder's
// match counts case.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/hid.h"

namespace muxbinder {

constexpr const char kVersionText[] = "Version V1.02";
constexpr const char kNoneAssigned[] = "None Assigned";
constexpr const char kVerified[] = "Verified";
constexpr const char kNotApplicable[] = "N/A";
constexpr const char kNotVerified[] = "Not Verified";
constexpr size_t kMaxModules = 5;
constexpr size_t kSerialChars = 128;
// The terminal keeps at most this many characters before each append.
constexpr size_t kTerminalKeep = 990;
constexpr char SOH = 0x01;
constexpr char ETX = 0x03;

// What the tool asks of its windows: boxes captioned "Error" and the pauses
// of the lamp test.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual void ErrorBox(const std::string& text) = 0;
  virtual void Sleep(uint32_t ms) = 0;
};

// One module found.
struct _muxbinder_ {
  bool Exist = false;
  std::string ProductString;       // the prefix that was searched for
  std::string SerialNumberString;  // low bytes of its first 128 serial characters
  std::string DevicePath;          // its node, for the open
};

// The module opened for test or terminal.
struct _muxbinder_if_ {
  bool Valid = false;
  plat::HidDevice ReadHandle;
  plat::HidDevice WriteHandle;
  uint16_t OutputReportByteLength = 0;
  uint16_t InputReportByteLength = 0;
  void Close();
};

// The low bytes of the first `max` characters of a device string (UTF-8).
std::string LowBytes(std::string_view utf8, size_t max);

// Every HID device whose product carries `prefix` becomes the next entry of
// *list, up to `max`. A device list that cannot be read shows "Could not
// attach to PnP node". Returns the count.
int FindUSBdevice(std::string_view prefix, std::vector<_muxbinder_>* list, size_t max, Ui& ui);

// The first entry whose serial number equals `serial` without regard to case;
// -1 when none.
int IndexOfMuxSN(const std::vector<_muxbinder_>& list, std::string_view serial);

// Opens the device of list[index] (the first device carrying both of its
// prefixes, as the recorder opens it) for writing and reading. [USB] "Debug"
// shows a box for a device that cannot be opened.
bool OpenUSBdevice(const std::vector<_muxbinder_>& list, int index, _muxbinder_if_* mux, Ui& ui);

// One lamp command as an output report: 0, SOH, 'L', the kind letter
// ('E' kind 2, 'F' 3, 'W' 4, 'D' any other), two decimal digits, ETX, zeros
// up to `length`.
std::vector<uint8_t> LedReport(int kind, int channel, size_t length);
// Writes the lamp command of every channel from first to last; a failed write
// shows "Could not write to the USB device - Error %d" and the loop goes on.
void MuxLED(_muxbinder_if_& mux, int kind, int first, int last, Ui& ui);

// The assignment dialog's state and commands.
class AssignModel {
 public:
  explicit AssignModel(Ui& ui) : ui_(ui) {}
  // Finds the modules and reads both units' IDs with their status.
  void Open();
  const std::vector<_muxbinder_>& Modules() const { return modules_; }
  std::string Caption() const;
  // Edit boxes 102/103 (unit 1/2) and 104/105.
  std::string id[2];
  std::string status[2];
  // "Assign to Unit #n" with the list's selection (-1: none).
  void Assign(int unit, int selection);
  void Reset(int unit);
  // The lamp test of a unit's module.
  void Test(int unit);
  // Saves both IDs; false (and the box) when both name one module.
  bool Ok();

 private:
  std::string StatusOf(const std::string& id) const;
  Ui& ui_;
  std::vector<_muxbinder_> modules_;
};

// Drops the first line (up to and including the first LF); a text without LF
// becomes empty. Returns the new length.
size_t DeleteLine(std::string& text);

// The terminal: one module at a time; a reader thread shows what it sends.
// Every call but the reader's comes from the GUI thread; the text is shared
// under a lock and `changed` (called on the reader thread too) tells the GUI
// to repaint.
class Terminal {
 public:
  Terminal(Ui& ui, std::function<void()> changed);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The unit's module from [USB] "Unit n ID"; true when connected. A
  // connection held before is ended first.
  bool Connect(int unit);
  void Disconnect();
  bool Connected() const { return mux_.Valid; }
  // A typed character, F1 and F2.
  void Key(char c);
  void F1();
  void F2();
  std::string Text() const;
  // Appends one byte as the terminal shows it (SOH "<SOH>", ETX "<ETX>\r\n").
  void Display(char c);

 private:
  void Append(std::string_view s);
  void Send(char c);
  void Listen();
  void StopReader();

  Ui& ui_;
  std::function<void()> changed_;
  mutable std::mutex mu_;
  std::string text_;
  std::vector<_muxbinder_> modules_;
  _muxbinder_if_ mux_;
  std::atomic<bool> listening_{false};
  std::thread reader_;
};

}  // namespace muxbinder
