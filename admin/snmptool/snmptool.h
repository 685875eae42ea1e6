// SnmpTool: prepares the machine's SNMP agent for the bank's management
// station. One command word (and for COMMUNITY a community name) on the
// command line; plain lines on standard output; the failing step's error
// number as the exit status.
//
//   AUTO, AUTOMATIC   the agent starts with the machine
//   MANUAL            it starts only when asked
//   COMMUNITY [name]  every community the agent accepts is removed and
//                     `name` (default: the setting below) is added, read-only
//   SHOW              start type, program and communities
//   HELP, ?, nothing, or an unknown word: the version and usage lines
//
// The agent is the service host.ini [SNMP] "Service Unit" (default "snmpd"),
// shown as "SNMP Service". Its communities are the community lines of
// host.ini [SNMP] "Config File" (default /etc/snmp/snmpd.conf), of the
// snmpd.local.conf beside it and of every file these include
// (includeFile, includeDir: its files ending in ".conf"):
//   rocommunity, rocommunity6      READ_ONLY
//   rwcommunity, rwcommunity6      READ_WRITE
//   com2sec, com2sec6              ????? (the rights come from elsewhere)
// COMMUNITY writes the tool's own file, host.ini [SNMP] "Community File"
// (default /etc/snmp/snmpd.conf.d/ovin-communities.conf, mode 0600), as the
// single line "rocommunity NAME default"; a community line of another file is
// commented out ("#" put before it, every other byte kept) by a rewrite
// through a temporary file; a file that cannot be rewritten (a link among
// them: rewriting it would replace the link) keeps its line and is reported
// in the error block. The main file gets an include of the tool's file once,
// and a running agent is told to read its settings again.
//
// The default community is "SnmpTool.INI" [General] "Default Community"
// beside the program (default "KTEL_Nodes", the name the bank's management
// station expects). A community name is 1 to 79 printable characters without
// blank, '#', quote or backslash, not starting with '-', and not one of the
// well-known defaults "public" and "private".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snmptool {

constexpr const char kVersionText[] = "V1.00.1";
constexpr const char kServiceDisplayName[] = "SNMP Service";
constexpr const char kDefaultCommunity[] = "KTEL_Nodes";
constexpr uint32_t kReadOnly = 4;

// Runs the tool with the words after the program name; the output goes to
// *out. Returns the exit status: 0, the error number of a failing step when
// it is 1..255, else 1.
int SnmpToolMain(const std::vector<std::string>& args, std::string* out);

// One community line of the agent's settings.
struct Community {
  std::string name;
  uint32_t rights = 0;  // 4 READ_ONLY, 8 READ_WRITE, 0 not known here
  std::string file;     // where it stands
  size_t line = 0;      // its line, from 0
};

// The community a settings line declares, if any (name and rights).
bool ParseCommunityLine(std::string_view line, Community* out);

// The communities of the agent's settings, in reading order. *readError
// (may be null) gets the errno when the main file cannot be read.
std::vector<Community> ListCommunities(int* readError);

// "" when the name may be written, else why not.
std::string CheckCommunityName(std::string_view name);

// The texts of the tables: start types ("Unkown" for others) and rights
// ("?????" for others).
const char* StartTypeText(uint32_t startType);
const char* RightsText(uint32_t rights);

// The settings: the main file, the tool's file, the agent's unit and the
// default community.
std::string ConfigFile();
std::string CommunityFile();
std::string ServiceUnit();
std::string DefaultCommunity();

}  // namespace snmptool
