// The command line of the shutdown tool ShutDown: the word is the program's
// arguments joined by blanks, after any leading characters that are not
// letters or digits; compared without regard to case:
//   "REBOOT"   forced reboot, then the program ends
//   "SHUTDOWN" forced power-off, then the program ends
//   any other  nothing; the program ends ("reboot please" is no known word)
//   no word    the reboot dialog
#pragma once

#include <string>
#include <vector>

namespace shutdowntool {

// The word; false when there is none.
bool GetArg1(const std::vector<std::string>& args, std::string* word);

enum class Command { kDialog, kReboot, kPowerOff, kNothing };
Command CommandOf(const std::vector<std::string>& args);

}  // namespace shutdowntool
