/*
 * Decides whether a program started with arguments should print a reply instead of running, and
 * prints that reply. RefuseArguments builds the text and exit code, which WriteUsageReply sends
 * out and returns.
 */
#include "common/progusage.h"

#include <cstdio>

bool IsHelpWord(std::string_view word) {
  return word == "--help" || word == "-h" || word == "-?" || word == "/?";
}

std::optional<UsageReply> RefuseArguments(const std::vector<std::string>& args,
                                          std::string_view program, std::string_view usage) {
  if (args.empty()) return std::nullopt;
  UsageReply reply;
  // Only the first argument decides: "--help x" gets the usage with code 0, "x --help" is refused
  // with 2.
  if (IsHelpWord(args.front())) {
    reply.toStdout = true;
  } else {
    reply.exitCode = 2;
    reply.text.append(program).append(": takes no arguments (not \"");
    // A control character would garble the terminal: it is shown as '?'.
    for (char c : args.front()) {
      // As unsigned, bytes from 0x80 up do not compare below 0x20, so UTF-8 text passes unchanged.
      const auto u = static_cast<unsigned char>(c);
      reply.text.push_back(u < 0x20 || u == 0x7F ? '?' : c);
    }
    reply.text.append("\")\n");
  }
  reply.text.append(usage);
  // The empty test must come first, since back() on an empty string is undefined.
  if (reply.text.empty() || reply.text.back() != '\n') reply.text.push_back('\n');
  return reply;
}

int WriteUsageReply(const UsageReply& reply) {
  std::FILE* out = reply.toStdout ? stdout : stderr;
  std::fwrite(reply.text.data(), 1, reply.text.size(), out);
  std::fflush(out);
  return reply.exitCode;
}
