// The logs of the maintenance programs besides the error log: one line per
// event, appended under the lock on "<log>.lock" that every writer of a log
// holds for its append (the trims take it too).
//   storage clean-up  "<time stamp> <text>" CR LF
//   reboot service    "<time stamp>: <text> EC <code>" CR LF
#pragma once

#include <string>
#include <string_view>

namespace maint {

// The line forms (the time stamp of now, local time).
std::string ToolLogLine(std::string_view text);
std::string AgentLogLine(std::string_view text, int code);

// Appends one line to the log (a Windows path), never through a link in its
// place; false when it could not be written (the line is then lost). *size gets the log's size after the
// append when given.
bool AppendLogLine(std::string_view logWinPath, std::string_view line, uint64_t* size = nullptr);

}  // namespace maint
