// The PC's network address settings, read and changed by the remote viewer
// (the link's L command) through two batch files beside the recorder: the
// Get command (host.ini [Network] "Get Command", default "GetNetCfg.BAT")
// writes the settings as labelled lines into "NetCfg.TXT" of the current
// folder, the Set command ([Network] "Set Command", default "SetNetCfg.BAT")
// applies new ones given as arguments:
//   <interface> static <address> <mask> <gateway>
//   <interface> dhcp
// Each is one argument of its own: nothing from the link ever becomes part
// of a command line, and values are checked before anything is started.
//
// "NetCfg.TXT": lines ended by CR, LF or both; a line matters when it holds
// one of the labels "Configuration for interface", "DHCP enabled:", "IP
// Address:", "SubnetMask:", "Default Gateway:"; the value follows it after
// blanks. With several interfaces the last occurrence of each label wins.
//
// The link text of the settings: "YES,<address>,<mask>,<gateway>" or
// "NO,...". One lock serialises the requests of all connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct NET_CFG {
  std::string dhcp;     // at most 3 characters ("Yes"/"No")
  std::string ip;       // at most 15
  std::string subnet;   // at most 15
  std::string gateway;  // at most 15
};

// The settings file the Get command writes.
inline constexpr const char* kNetCfgFile = "NetCfg.TXT";
// The interface named when the file names none.
inline constexpr const char* kDefaultInterface = "Local Area Connection";

// Removes "NetCfg.TXT" and runs the Get command, waiting up to 5 s for it
// (then it is killed and its file dropped); true when it could be started.
bool BuildNetCfgFile();
// The link text of the settings in "NetCfg.TXT"; false when the file cannot
// be read.
bool GetNetCfgStr(std::string& text);
// Checks the link text (switch, address, mask, gateway; runs of commas count
// as one) and starts the Set command with it; false, and nothing started,
// for missing or unsafe fields.
bool SetNetCfgStr(std::string_view text);
// Starts the Set command for the settings (not waited for: the reply must go
// out before the address changes); true when it could be started.
bool SetNetCfg(const NET_CFG& cfg);
// Reads the settings from a file (Windows form, relative to the current
// folder), trying the open several times, 500 ms apart; true when it could
// be read, labels found or not.
bool GetNetParams(std::string_view file, NET_CFG* cfg);
// The last interface named in the file, at most size-1 characters; false
// when none is named or the file cannot be read.
bool GetNetInterfaceName(std::string_view file, std::string* name, size_t size);

// A text being read line by line.
struct NetTextReader {
  std::string_view data;
  size_t pos = 0;
};
// The next line (without its CR or LF, cut at 131 characters); false at the
// end. A last line without an end is read too.
bool getTextLine(NetTextReader& reader, std::string* line);
// The settings and the last interface name of a settings file's text.
void ParseNetCfgText(std::string_view text, NET_CFG* cfg, std::string* interfaceName);

// Tests: how often and how far apart the file is tried (10, 500 ms).
void SetNetCfgRetriesForTesting(int tries, uint32_t intervalMs);
