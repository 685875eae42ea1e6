/*
 * Starts real child processes through the plat spawn calls and checks what each child receives,
 * how it is set apart from its parent and how it ends. Most tests build a temporary site root,
 * write shell scripts under its C folder and start them by Windows-style paths. StartProgram
 * returns while the child may still be running, so those tests poll, within a time bound, for a
 * file the script leaves behind or for the pid to be reaped. The calls that wait for the child are
 * checked by their result, exit code and captured output instead.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

using plat::RunResult;
using Strings = std::vector<std::string>;

// Generous bound for anything a child has to do.
constexpr auto kWait = std::chrono::seconds(20);

// A script that writes each of its arguments after the first on a line of
// the file named by the first, through a temporary file and a rename, so the
// file appears whole.
const char kArgvScript[] =
    "#!/bin/sh\n"
    "out=\"$1\"; shift\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

// Returns void because a gtest ASSERT can only stand in a function that does. The default mode
// makes the script executable; batch files are written with 0644.
void WriteScript(const testsupport::TempSiteRoot& root, const std::string& relative,
                 const std::string& text, mode_t mode = 0755) {
  ASSERT_EQ(root.WriteExecutable(relative, text, mode), 0);
}

// Waits for a file to appear; its content, or nullopt after the bound.
std::optional<std::string> WaitForFile(const std::string& path) {
  // The steady clock keeps the bound right even if the system time is changed meanwhile.
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    // A successful open is taken as the sign that the file is complete, and it is read just once.
    // A script must therefore write under another name and rename, or half its output could be
    // returned.
    std::ifstream in(path);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      return ss.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Keeps empty lines but adds none for the final newline: "a\n\nb\n" gives "a", "", "b". An empty
// argument written by a script thus still shows up as an entry.
Strings Lines(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether our child pid has been reaped, looked at without reaping it.
bool IsReaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves an ended child as it is, so this look never does the reaping that the tests
  // want to see done by the code under test. A running child or a zombie makes waitid return 0;
  // only ECHILD, no such child left, counts as reaped.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
         errno == ECHILD;
}

bool WaitUntilReaped(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    if (IsReaped(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

using testsupport::EnvGuard;

// A quote switches grouping on or off and is dropped, even inside a word, so a"b c"d is the one
// word "ab cd". An empty pair still makes an empty word. A backslash is an ordinary character: the
// one before the blank in the "stays" case does not join the two words.
TEST(SplitCommandLineTest, SplitsOnBlanksAndGroupsQuotes) {
  struct Case {
    const char* line;
    Strings words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"NoticeRelay", {"NoticeRelay"}},
      {"C:\\X\\Prog.exe /a b", {"C:\\X\\Prog.exe", "/a", "b"}},
      {"  lead\t and  trail  ", {"lead", "and", "trail"}},
      {"\"C:\\Program Files\\Viewer\\view.exe\" C:\\BANKOVIN_NT\\UnitNoOP.HTM",
       {"C:\\Program Files\\Viewer\\view.exe", "C:\\BANKOVIN_NT\\UnitNoOP.HTM"}},
      {"a\"b c\"d", {"ab cd"}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unclosed quote runs on", {"unclosed quote runs on"}},
      {"back\\slash\\ stays", {"back\\slash\\", "stays"}},
      {"systemctl reboot", {"systemctl", "reboot"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::SplitCommandLine(c.line), c.words) << c.line;
  }
}

TEST(SpawnTest, ArgumentsArriveIntact) {
  testsupport::TempSiteRoot root;
  WriteScript(root, "C/BankOVIN_NT/FakeProg", kArgvScript);
  const std::string out = root.Host("argv.txt");
  // Each of these would be changed, split or lost if a shell or a command line were put together
  // on the way.
  const Strings args = {"plain", "with blanks", "\"quoted\"", "it's", "$HOME", "; rm -rf x",
                        "a|b&c>d", "", "back\\slash"};
  // The script takes its output path as the first argument and shifts it off, so the file lists
  // exactly args.
  Strings all = {out};
  all.insert(all.end(), args.begin(), args.end());
  // Asked for by its Windows name, extension and all.
  const pid_t pid = plat::StartProgram("C:\\BANKOVIN_NT\\fakeprog.EXE", all);
  ASSERT_GT(pid, 0);
  const auto text = WaitForFile(out);
  ASSERT_TRUE(text.has_value());
  // The empty argument is the eighth of nine and has to come back as an empty line.
  EXPECT_EQ(Lines(*text), args);
  EXPECT_TRUE(WaitUntilReaped(pid));
}

TEST(SpawnTest, BareNamesAreFoundInTheCurrentFolderAndAlongPath) {
  testsupport::TempSiteRoot root;
  WriteScript(root, "C/BankOVIN_NT/SysSentinel", kArgvScript);
  WriteScript(root, "tools/PathOnlyTool", kArgvScript);
  ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
  EnvGuard path("PATH");
  // The system folders stay in the list so that a script inheriting this PATH can still find mv.
  setenv("PATH", (root.Host("tools") + ":/usr/bin:/bin").c_str(), 1);

  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"SysSentinel", root.Host("C/BankOVIN_NT/SysSentinel")},
      {"SYSSENTINEL.exe", root.Host("C/BankOVIN_NT/SysSentinel")},
      {"PathOnlyTool.exe", root.Host("tools/PathOnlyTool")},
      {"NoSuchProgram", ""},
  };
  // The result has the spelling found on disk: "SYSSENTINEL.exe" gives a path ending in
  // "SysSentinel", with the case corrected and the extension gone. A name found nowhere gives an
  // empty string.
  for (const Case& c : cases) {
    EXPECT_EQ(plat::FindProgram(c.name), c.expected) << c.name;
  }
  const std::string out = root.Host("bare.txt");
  const pid_t pid = plat::StartProgram("PathOnlyTool.exe", {out, "one"});
  ASSERT_GT(pid, 0);
  const auto text = WaitForFile(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(Lines(*text), Strings{"one"});
}

TEST(SpawnTest, BatchFileRunsThroughTheShell) {
  testsupport::TempSiteRoot root;
  // Not executable: a batch file is read by the shell, not run itself.
  WriteScript(root, "C/BankOVIN_NT/SetNetCfg.BAT",
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.tmp\n"
              "pwd >> args.tmp\n"
              "mv args.tmp args.txt\n",
              0644);
  // The script writes to relative names, so args.txt turns up in the folder read below only if the
  // third argument became the child's working folder.
  const pid_t pid = plat::StartProgram("c:\\bankovin_nt\\setnetcfg.bat",
                                       {"\"Local Area Connection\"", "static", "10.0.0.5"},
                                       "C:\\BankOVIN_NT");
  ASSERT_GT(pid, 0);
  const auto text = WaitForFile(root.Host("C/BankOVIN_NT/args.txt"));
  ASSERT_TRUE(text.has_value());
  // The quotes are part of the first argument and must survive. The last line comes from pwd and
  // confirms the working folder.
  EXPECT_EQ(Lines(*text), (Strings{"\"Local Area Connection\"", "static", "10.0.0.5",
                                   root.Host("C/BankOVIN_NT")}));
}

TEST(SpawnTest, DetachedChildHasItsOwnSessionAndACleanStart) {
  testsupport::TempSiteRoot root;
  // A descriptor without close-on-exec must not reach the child.
  const int leaked = fcntl(STDERR_FILENO, F_DUPFD, 50);
  ASSERT_GE(leaked, 50);
  const pid_t pid = plat::StartProgram("/bin/sleep", {"60"});
  // Only the parent's copy is closed here; the number is kept to look for it among the child's
  // descriptors.
  close(leaked);
  ASSERT_GT(pid, 0);

  // A process whose session id equals its pid leads that session. This is asked right after the
  // start, so the new session must exist by the time StartProgram returns.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_NE(getsid(pid), getsid(0));
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_TRUE(plat::IsProgramRunning(pid));

  const std::string fd = "/proc/" + std::to_string(pid) + "/fd/";
  char target[256] = {};
  // readlink writes no terminating null; the zeroed buffer and the size less one make sure there
  // is one.
  ASSERT_GT(readlink((fd + "0").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");
  EXPECT_NE(access((fd + std::to_string(leaked)).c_str(), F_OK), 0);

  // This test program ignores SIGPIPE; the child must not inherit that.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // All bits start set, so a status file without a SigIgn line fails the check instead of passing
  // it.
  unsigned long long ignored = ~0ull;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  // The mask is hexadecimal with signal n at bit n - 1. For SIGPIPE, number 13, that is bit 12, or
  // 0x1000.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_TRUE(WaitUntilReaped(pid)) << "the ended child stays a zombie";
  EXPECT_FALSE(plat::IsProgramRunning(pid));
}

TEST(SpawnTest, ChildrenThatEndAreReaped) {
  testsupport::TempSiteRoot root;
  WriteScript(root, "C/BankOVIN_NT/Quick.BAT", "exit 0\n", 0644);
  // All five are started before any is checked, so several may end close together. Pending SIGCHLD
  // signals merge into one, so a reaper taking a single child per signal would leave zombies.
  std::vector<pid_t> pids;
  for (int i = 0; i < 5; ++i) {
    const pid_t pid = plat::StartProgram("C:\\BankOVIN_NT\\Quick.BAT", {});
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    EXPECT_TRUE(WaitUntilReaped(pid)) << pid;
    EXPECT_FALSE(plat::IsProgramRunning(pid));
  }
}

TEST(SpawnTest, StartFailuresReturnMinusOne) {
  testsupport::TempSiteRoot root;
  WriteScript(root, "C/BankOVIN_NT/NotExecutable", "#!/bin/sh\n", 0644);
  // The cases fail for different reasons but share one error: a missing program, a missing batch
  // file, a file without execute permission, a good program with a missing working folder, and an
  // empty name.
  struct Case {
    const char* program;
    const char* workDir;
  } cases[] = {
      {"C:\\BankOVIN_NT\\Missing.exe", ""},
      {"C:\\BankOVIN_NT\\Missing.BAT", ""},
      {"C:\\BankOVIN_NT\\NotExecutable", ""},
      {"/bin/true", "C:\\NoSuchFolder"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Cleared first so that an ENOENT left by the case before cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(plat::StartProgram(c.program, {}, c.workDir), -1) << c.program;
    EXPECT_EQ(errno, ENOENT) << c.program;
    int code = 0;
    EXPECT_EQ(plat::RunProgramAndWait(c.program, {}, 1000, &code, c.workDir),
              RunResult::kNotStarted)
        << c.program;
  }
  errno = 0;
  // A blank line splits into no words at all, so there is no program to look for. That is EINVAL,
  // unlike the empty program name above, which is ENOENT.
  EXPECT_EQ(plat::StartCommandLine("   "), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(SpawnTest, StartCommandLineSplitsTheSetting) {
  testsupport::TempSiteRoot root;
  WriteScript(root, "C/Program Files/Viewer/view", kArgvScript);
  const std::string out = root.Host("viewer.txt");
  // The quoted first word becomes the program and the rest its arguments. The output path goes in
  // unquoted, so the root's path must contain no blanks.
  const pid_t pid = plat::StartCommandLine("\"C:\\Program Files\\Viewer\\view.exe\" " + out +
                                           " C:\\BANKOVIN_NT\\UnitNoOP.HTM");
  ASSERT_GT(pid, 0);
  const auto text = WaitForFile(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(Lines(*text), Strings{"C:\\BANKOVIN_NT\\UnitNoOP.HTM"});
}

TEST(SpawnTest, RunProgramAndWaitGivesTheExitCode) {
  testsupport::TempSiteRoot root;
  // The third script exits with 7 only if "C" arrived as its first argument. The last one ends by
  // a signal, reported as 128 plus its number: 128 + 15 = 143 for SIGTERM.
  struct Case {
    const char* script;
    int expected;
  } cases[] = {
      {"exit 0\n", 0},
      {"exit 3\n", 3},
      {"[ \"$1\" = 'C' ] && exit 7; exit 1\n", 7},
      {"kill -TERM $$\n", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    WriteScript(root, "C/BankOVIN_NT/ChkDirtyBit.BAT", c.script, 0644);
    // No exit code can be -100, so a code that was never written shows up.
    int code = -100;
    EXPECT_EQ(plat::RunProgramAndWait("C:\\BankOVIN_NT\\ChkDirtyBit.BAT", {"C"}, 20000, &code),
              RunResult::kExited)
        << c.script;
    EXPECT_EQ(code, c.expected) << c.script;
  }
}

TEST(SpawnTest, RunProgramAndWaitKillsTheProcessGroupOnTimeOut) {
  testsupport::TempSiteRoot root;
  // The batch file starts a command of its own and waits for ever.
  WriteScript(root, "C/BankOVIN_NT/Hang.BAT",
              "exec >/dev/null 2>&1\n"
              "sleep 600 &\n"
              "echo $! > grandchild.tmp\n"
              "mv grandchild.tmp grandchild.pid\n"
              "wait\n",
              0644);
  // The script would wait 600 seconds, so the 3000 ms bound must end it. It has that long to
  // record the pid of its background sleep, under a relative name that lands in the working folder
  // given here.
  int code = 0;
  EXPECT_EQ(plat::RunProgramAndWait("C:\\BankOVIN_NT\\Hang.BAT", {}, 3000, &code,
                                    "C:\\BankOVIN_NT"),
            RunResult::kTimedOut);
  EXPECT_EQ(code, 128 + SIGKILL);

  const auto text = WaitForFile(root.Host("C/BankOVIN_NT/grandchild.pid"));
  ASSERT_TRUE(text.has_value()) << "the batch file did not get as far as its command";
  const pid_t grandchild = static_cast<pid_t>(std::stol(*text));
  ASSERT_GT(grandchild, 0);
  // The command was killed with it: gone, or a zombie of whoever adopted it.
  bool ended = false;
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!ended && std::chrono::steady_clock::now() < end) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string content;
    std::getline(stat, content);
    // The state letter follows the command name in parentheses, and that name may itself contain a
    // parenthesis, hence the search from the end. In "123 (sleep) Z 1" the last one is at 10 and
    // the Z at 12.
    const size_t paren = content.rfind(')');
    ended = !stat.is_open() || content.empty() ||
            (paren != std::string::npos && paren + 2 < content.size() &&
             content[paren + 2] == 'Z');
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);
  if (!ended) kill(grandchild, SIGKILL);  // leave nothing behind on failure
}

TEST(SpawnTest, RunProgramAndCaptureGivesTheOutputAndTheExitCode) {
  testsupport::TempSiteRoot root;
  // 100000 bytes, more than a pipe holds, so the child only ends if it is read.
  WriteScript(root, "C/BankOVIN_NT/Show.BAT",
              "printf 'ActiveState=active\\nSubState=running\\n'\n"
              "[ -n \"$1\" ] && echo \"$1\" >&2\n"
              "i=0; while [ $i -lt 1000 ]; do\n"
              "  printf '%099d\\n' $i; i=$((i+1))\n"
              "done\n"
              "exit 3\n",
              0644);
  int code = -100;
  // The old text must be replaced, not added to.
  std::string out = "old";
  // The limit of 100 cuts what is kept, not what is read: the child still gets to its exit code 3.
  // The text sent to stderr must not appear in the output.
  EXPECT_EQ(plat::RunProgramAndCapture("C:\\BankOVIN_NT\\Show.BAT", {"to stderr"}, 20000, &code,
                                       &out, 100),
            RunResult::kExited);
  EXPECT_EQ(code, 3);
  // The two state lines take 19 + 17 = 36 bytes, which leaves 64 of the 100 for the zeros that
  // begin the first padded number.
  EXPECT_EQ(out, "ActiveState=active\nSubState=running\n" + std::string(64, '0'));

  out.clear();
  EXPECT_EQ(plat::RunProgramAndCapture("C:\\BankOVIN_NT\\Show.BAT", {}, 20000, &code, &out,
                                       1 << 20),
            RunResult::kExited);
  // Now the limit of 1048576 is well above the 100036 bytes written, so nothing is cut and the
  // last number, 999, is there.
  EXPECT_EQ(out.size(), 36u + 1000u * 100u);
  EXPECT_EQ(out.substr(out.size() - 4), "999\n");

  EXPECT_EQ(plat::RunProgramAndCapture("C:\\BankOVIN_NT\\Missing.BAT", {}, 20000, &code, &out),
            RunResult::kNotStarted);
  // The text of the previous run is cleared even though no child was started.
  EXPECT_EQ(out, "");
}

}  // namespace
