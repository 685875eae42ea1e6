// The command line of the programs that take no arguments.
#include "common/progusage.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgUsageTest, NoArgumentsRunTheProgramAHelpWordOrAnyOtherDoNot) {
  EXPECT_FALSE(RefuseArguments({}, "Tool", "Usage: Tool\n").has_value());
  struct Case {
    std::vector<std::string> args;
    int code;
    bool toStdout;
    std::string text;
  };
  const Case cases[] = {
      {{"--help"}, 0, true, "Usage: Tool\n"},
      {{"-h", "more"}, 0, true, "Usage: Tool\n"},
      {{"/?"}, 0, true, "Usage: Tool\n"},
      {{"now"}, 2, false, "Tool: takes no arguments (not \"now\")\nUsage: Tool\n"},
      // Only the first word is named; a control character cannot reach the terminal.
      {{"a\x1b[2Jb", "x"}, 2, false, "Tool: takes no arguments (not \"a?[2Jb\")\nUsage: Tool\n"},
      {{""}, 2, false, "Tool: takes no arguments (not \"\")\nUsage: Tool\n"},
  };
  for (const Case& c : cases) {
    const std::optional<UsageReply> reply = RefuseArguments(c.args, "Tool", "Usage: Tool\n");
    ASSERT_TRUE(reply.has_value()) << c.text;
    EXPECT_EQ(reply->exitCode, c.code) << c.text;
    EXPECT_EQ(reply->toStdout, c.toStdout) << c.text;
    EXPECT_EQ(reply->text, c.text);
  }
  // A usage without its last newline gets one.
  EXPECT_EQ(RefuseArguments({"-?"}, "Tool", "Usage: Tool")->text, "Usage: Tool\n");
}

}  // namespace
