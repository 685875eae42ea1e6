// The multiplexer port dialogs: the primary port ([PriMux]) and slave port n
// ("SlaveMux<n>", n = iDlgResult), each a serial line or, from major version
// 11, one of the two USB multiplexers with its serial number in [USB].
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/cfgmodel.h"

namespace cfg {

enum MuxControl {
  kMuxPort = 184,
  kMuxBits = 195,
  kMuxBaud = 189,
  kMuxParity = 201,
  kMuxStop = 209,
  kMuxEnabled = 213,
  kMuxUsbLabel = 402,
  kMuxUsbId = 233,
  kMuxDevice = 403,  // the device the chosen port leads to (local site)
};

// The entry a stored text selects: an entry equal to it without regard to
// case, else the first, searching from the second entry to the last and then
// the first, that begins with it without regard to case; -1 for none.
int SelectStoredText(const std::vector<std::string>& entries, std::string_view text);

// A port name the recorder maps: Com1..Com255 and, from major 11, USB1 and
// USB2 (any case).
bool MuxPortNameValid(std::string_view name, int major);

// What the dialog offers for the machine's own ports (local site only): the
// entries beside the fixed list, the device each entry leads to, and the
// new COM names of present lines that no name reaches yet.
struct MuxPortEntry {
  std::string name;     // "Com9"
  std::string device;   // the device path, "" for a USB multiplexer
  bool present = false;
  std::string newPath;  // set when choosing it maps the name in host.ini
};
std::vector<MuxPortEntry> MuxPortEntries(int major, bool local);
// Serial numbers of the USB multiplexers plugged in.
std::vector<std::string> UsbMultiplexerIds();

std::unique_ptr<Sheet> PriMuxComProc();
// Slave n = iDlgResult().
std::unique_ptr<Sheet> SlaveMuxComProc();

}  // namespace cfg
