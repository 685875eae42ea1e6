// The reboot-and-update service as systemd runs it, against a running
// recorder and its watchdog, with every restart and service request going to
// a dry-run file of the test's own and a fake systemctl answering the
// queries: the recorder and its watchdog end in order, the recorder service
// is stopped, a signed update and a signed one-time program are installed
// and run, and the restart comes last.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/common/tests/test_signing.h"
#include "platform/spawn.h"
#include "platform/window.h"
#include "testsupport/env_guard.h"
#include "testsupport/program_run.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// A systemctl for the queries: the recorder service is taken to run once
// the windowed recorder is up (else that one would wait for it to stop) and
// until the dry-run file shows its stop.
constexpr char kFakeSystemctl[] = R"(#!/bin/sh
for a; do last="$a"; done
case "$*" in
  *"-p Version"*) echo "Version=252"; exit 0 ;;
esac
state=inactive
if [ -e "$OVIN_ROOT/service-runs" ]; then state=active; fi
if grep -q "service-stop $last" "$OVIN_POWER_DRYRUN" 2>/dev/null; then state=inactive; fi
printf 'ActiveState=%s\nSubState=running\nLoadState=loaded\n' "$state"
)";

TEST(UpdateRunTest, AnUpdateIsInstalledWhileTheRecorderEndsInOrderAndTheRestartComesLast) {
  testsupport::TempSiteRoot site;
  testsupport::EnvGuard lsan("LSAN_OPTIONS");
  testsupport::EnvGuard dry("OVIN_POWER_DRYRUN");
  testsupport::EnvGuard speed("OVIN_SENTINEL_SPEEDUP");
  site.WriteFile("C/WINNT/REDURE.INI",
                 "[Global]\r\nOVIN HVX=1\r\nVideo Channels=32\r\nMonitor Scan=0\r\n"
                 "[OvinBank]\r\nLobby Camera 1=1\r\nLobby Camera 1 On=YES\r\n"
                 "[Schedule]\r\nEnabled=0\r\n[Status Report]\r\nCheck Dirty Bit Hours=0\r\n"
                 "[OvinFile]\r\nDrives=2\r\nFileExt=.JPG\r\n");
  ASSERT_EQ(site.WriteExecutable("systemctl.sh", kFakeSystemctl), 0);
  testsupport::WriteHostIni(site, site.Host("no-such-tty"), site.Host("systemctl.sh"));
  for (const char* d : {"C/IMG/.keep", "D/IMG/.keep", "E/IMG/.keep"}) site.WriteFile(d, "");
  testsigning::TestSigner signer;
  signer.Trust(site.Host("keys"));
  const std::string prog = "C/BankOVIN_NT/";
  site.WriteExecutable(prog + "BankOVIN_NT", "old recorder");
  site.WriteFile(prog + "BankOVIN_NT.XEX", "new recorder");
  signer.SignFile(site.Host(prog + "BankOVIN_NT.XEX"));
  site.WriteExecutable(prog + "OvinRunOnce", "#!/bin/sh\ncat BankOVIN_NT > ran-once\n");
  signer.SignFile(site.Host(prog + "OvinRunOnce"));
  testsupport::SetQtChildEnvironment(site);
  setenv("OVIN_POWER_DRYRUN", site.Host("power.log").c_str(), 1);
  setenv("OVIN_SENTINEL_SPEEDUP", "30", 1);
  auto read = [&](const std::string& rel) {
    return fs::exists(site.Host(rel)) ? site.ReadFile(rel) : std::string("<none>");
  };

  const pid_t recorder = plat::StartProgram(OVIN_BANKOVIN_NT_PATH, {"KOTA"}, site.Host("C/BankOVIN_NT"));
  ASSERT_GT(recorder, 0);
  struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
      if (plat::IsProgramRunning(pid)) ::kill(pid, SIGKILL);
    }
  } guard{recorder};
  ASSERT_TRUE(WaitUntil([&] { return plat::FindWindowClass("OVIN_HVX"); }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return read("C/IMG/OVINERR.TXT").find("SysSentinel Task: Ver 2.05 Start") != std::string::npos; }, 60000));

  site.WriteFile("service-runs", "");
  int code = -1;
  ASSERT_EQ(plat::RunProgramAndWait(OVIN_RESTARTAGENT_PATH, {}, 120000, &code, site.Host("C/BankOVIN_NT")),
            plat::RunResult::kExited);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(WaitUntil([&] { return !plat::IsProgramRunning(recorder); }, 30000));
  if (plat::IsProgramRunning(recorder)) ::kill(recorder, SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return read("C/IMG/OVINERR.TXT").find("SysSentinel Task: Normal End") != std::string::npos; }, 20000))
      << read("C/IMG/OVINERR.TXT");
  const std::string log = read("C/IMG/OVINERR.TXT");
  EXPECT_NE(log.find("Status: Program Terminated\r\n"), std::string::npos);
  // The watchdog ended at the first stop step, before the log's last line.
  EXPECT_LT(log.find("SysSentinel Task: Normal End"), log.find("Program Terminated"));

  EXPECT_EQ(read("power.log"), "service-stop BankOVIN.service\nreboot RestartAgent\n");
  EXPECT_EQ(read(prog + "BankOVIN_NT"), "new recorder");
  EXPECT_EQ(read(prog + "BankOVIN_NT_OLD"), "old recorder");
  EXPECT_EQ(read(prog + "ran-once"), "new recorder");
  for (const char* gone : {"BankOVIN_NT.XEX", "BankOVIN_NT.XEX.SIG", "OvinRunOnce", "OvinRunOnce.SIG"})
    EXPECT_FALSE(fs::exists(site.Host(prog + gone))) << gone;
  const std::string agentLog = read(prog + "RebootError.TXT");
  const std::regex lines(R"([A-Z][a-z]+ [A-Z][a-z]+ \d+ \d\d:\d\d:\d\d \d{4}: RestartAgent 2\.02 EC 0\r\n)"
                         R"([A-Z][a-z]+ [A-Z][a-z]+ \d+ \d\d:\d\d:\d\d \d{4}: RestartAgent Complete EC 0\r\n)");
  EXPECT_TRUE(std::regex_match(agentLog, lines)) << agentLog;
}

// Run by hand with a word, the service does none of its steps: it says what
// it is (on standard output for --help) and ends; no restart is asked for and
// the recorder's settings stay unread.
TEST(UpdateRunTest, AWordOnTheCommandLineRunsNothingAndSaysWhatTheProgramDoes) {
  testsupport::TempSiteRoot site;
  testsupport::EnvGuard dry("OVIN_POWER_DRYRUN");
  setenv("OVIN_POWER_DRYRUN", site.Host("power.log").c_str(), 1);
  site.WriteFile("C/BankOVIN_NT/.keep", "");
  struct Case {
    const char* word;
    int code;
    bool usageOnStdout;
  };
  for (const Case& c : {Case{"--help", 0, true}, Case{"-h", 0, true}, Case{"now", 2, false}}) {
    int code = -1;
    std::string out;
    ASSERT_EQ(plat::RunProgramAndCapture(OVIN_RESTARTAGENT_PATH, {c.word}, 20000, &code, &out,
                                         64 * 1024, site.Host("C/BankOVIN_NT")),
              plat::RunResult::kExited)
        << c.word;
    EXPECT_EQ(code, c.code) << c.word;
    EXPECT_EQ(out.find("Usage: RestartAgent") != std::string::npos, c.usageOnStdout) << c.word << out;
  }
  EXPECT_FALSE(fs::exists(site.Host("power.log")));
  EXPECT_FALSE(fs::exists(site.Host("C/BankOVIN_NT/RebootError.TXT")));
}

}  // namespace
