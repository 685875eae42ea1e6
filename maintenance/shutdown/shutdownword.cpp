/*
 * Joins the arguments into one line, drops what precedes the first letter or digit and maps the
 * rest to a Command.
 */
#include "maintenance/shutdown/shutdownword.h"

#include "platform/text.h"

namespace shutdowntool {

namespace {
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
}  // namespace

bool GetArg1(const std::vector<std::string>& args, std::string* word) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += args[i];
  }
  size_t start = 0;
  while (start < line.size() && !IsAlnum(line[start])) ++start;
  // With {"--"} or no arguments the scan reaches the end: *word stays as it was and CommandOf
  // answers kDialog.
  if (start == line.size()) return false;
  *word = line.substr(start);
  return true;
}

Command CommandOf(const std::vector<std::string>& args) {
  std::string word;
  if (!GetArg1(args, &word)) return Command::kDialog;
  if (plat::EqualNoCase(word, "reboot")) return Command::kReboot;
  if (plat::EqualNoCase(word, "shutdown")) return Command::kPowerOff;
  return Command::kNothing;
}

}  // namespace shutdowntool
