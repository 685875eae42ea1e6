// Starting programs and batch files.
//
// A program is always started with an argument vector through posix_spawn,
// never through a shell command line put together from data, so blanks,
// quotes and shell characters in an argument reach the program as they are.
//
// Program names. A name with a folder is a Windows path ("C:\X\Prog.exe",
// "Tools\Prog.exe") resolved through ProgramHostPath, or a Linux path
// ("/usr/bin/x"). A bare name ("SysSentinel", "PacketTap.exe") is looked for,
// in this order, in the current folder, in the folder of the running program
// and then along PATH; ".EXE" (any case) is dropped when the file without it
// exists, since Linux programs carry no extension. Names are matched without
// regard to case where ProgramHostPath does so.
//
// Batch files. A name ending in ".BAT" (any case) is a shell script: it runs
// as "/bin/sh FILE ARGS...". A bare batch name is looked for in the current
// folder and the folder of the running program, not along PATH.
//
// Every child: stdin from /dev/null, stdout and stderr inherited, no other
// descriptor of this process, default signal handling and an empty signal
// mask (whatever this process ignores or blocks), and a session of its own
// (setsid), so it is no part of this process's terminal or process group and
// outlives it.
//
// Reaping. The children of StartProgram are not waited for by the caller: a
// reaper thread of this module, started with the first of them, waits for
// each one it started (by its pid, never waitpid(-1), and without a SIGCHLD
// handler), so no zombie is left and no other module's wait is disturbed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Splits a Windows-style command line ("C:\X\Prog.exe /a "b c"") into words:
// blanks (spaces and tabs) separate words; a double quote starts or ends a
// quoted stretch in which blanks are part of the word; the quotes themselves
// are dropped; quoted and unquoted stretches next to each other make one word
// (a"b c"d -> ab cd); "" alone is an empty word; an unclosed quote runs to
// the end. Backslashes are ordinary characters (they are folder separators).
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// The Linux path of the file a program or batch name names, found as above;
// "" when there is none.
std::string FindProgram(std::string_view program);

// Starts program with args (not including the program itself: the child's
// argv[0] is the Linux path of the program found) in workDir (Windows form or Linux path; empty:
// the current folder), detached. Returns the child's pid, or -1 with errno
// set (ENOENT when the program or batch file is not found). The pid is for
// the record and for IsProgramRunning: the child is reaped by this module.
pid_t StartProgram(std::string_view program, const std::vector<std::string>& args,
                   std::string_view workDir = {});

// SplitCommandLine, then StartProgram with the first word as the program.
// -1 with errno EINVAL for an empty command line.
pid_t StartCommandLine(std::string_view commandLine, std::string_view workDir = {});

// True while a child started by StartProgram has not ended.
bool IsProgramRunning(pid_t pid);

// Ends a child of StartProgram: SIGTERM to its process group, then, when it
// is still running after graceMs, SIGKILL. True once it has ended (also when
// it had ended before); false when it outlived even SIGKILL's wait.
bool StopProgram(pid_t pid, uint32_t graceMs);

enum class RunResult {
  kExited = 0,   // ended by itself; *exitCode holds its exit code (128 + the
                 // signal number when a signal ended it)
  kTimedOut,     // still running after the time-out: its process group was killed
  kNotStarted,   // could not be started (errno set)
};

// Runs program with args in workDir like StartProgram and waits up to
// timeoutMs for it to end. On time-out the child's whole process group (the
// child and what it started, e.g. the commands of a batch file) is killed
// with SIGKILL and reaped before the call returns.
RunResult RunProgramAndWait(std::string_view program, const std::vector<std::string>& args,
                            uint32_t timeoutMs, int* exitCode,
                            std::string_view workDir = {});

// RunProgramAndWait, with the child's standard output captured into *output
// (at most maxOutput bytes of it; the rest is read and dropped, so the child
// never blocks on a full pipe). Standard error stays inherited.
RunResult RunProgramAndCapture(std::string_view program, const std::vector<std::string>& args,
                               uint32_t timeoutMs, int* exitCode, std::string* output,
                               size_t maxOutput = 64 * 1024, std::string_view workDir = {});

}  // namespace plat
