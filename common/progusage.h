// The command line of the programs that are started without arguments (the
// maintenance tasks, by the recorder and by systemd) and the usage text of
// every program: someone who runs one by hand with "--help", or with a word
// it does not take, is told what it does instead of having it run, since a
// run of some of them restarts the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the program writes instead of running.
struct UsageReply {
  int exitCode = 0;       // 0 for a help word, 2 for anything else
  bool toStdout = false;  // the help word's answer goes to standard output
  std::string text;       // ends with a newline
};

// "--help", "-h", "-?" and "/?".
bool IsHelpWord(std::string_view word);

// For a program that takes no arguments: nullopt when there are none (it
// runs); for a help word the usage; for anything else
// "<program>: takes no arguments (not "<first>")" and the usage.
std::optional<UsageReply> RefuseArguments(const std::vector<std::string>& args,
                                          std::string_view program, std::string_view usage);

// Writes the reply to standard output or standard error; returns its exit code.
int WriteUsageReply(const UsageReply& reply);
