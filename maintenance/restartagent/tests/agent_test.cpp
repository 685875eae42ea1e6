// The reboot-and-update service in process: the order of its steps, the
// signed swap of a program and its failures at every file step, the
// one-time program, and its log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "maintenance/common/tests/test_signing.h"
#include "maintenance/restartagent/agent.h"
#include "platform/power.h"
#include "platform/service.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// Records, at the moment of the restart, what the program files hold.
class SnapshotPower : public plat::Power {
 public:
  explicit SnapshotPower(const testsupport::TempSiteRoot& site) : site_(site) {}
  bool Reboot(std::string_view) override {
    ++reboots;
    const std::string p = site_.Host("C/BankOVIN_NT/BankOVIN_NT");
    programAtReboot = fs::exists(p) ? site_.ReadFile("C/BankOVIN_NT/BankOVIN_NT") : "";
    return true;
  }
  bool PowerOff(std::string_view) override { return false; }
  int reboots = 0;
  std::string programAtReboot;

 private:
  const testsupport::TempSiteRoot& site_;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The agent's default folder has to exist, or IsSiteFolder refuses it and the log gains a Set
    // Current Dir line.
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    signer_.Trust(site_.Host("keys"));
    // This is the name StopVideoServer falls back to when the settings give none. The service must
    // be running, or the agent returns before asking for a stop.
    services_.SetState("BankOVIN", plat::SERVICE_RUNNING);
    options_.startPauseMs = 0;
    options_.retryPauseMs = 1;
    options_.serviceStopWaitMs = 2000;
    options_.windowWaitMs = 1;
  }
  // Signs the content as it is now; a later write to the same file makes the signature stale,
  // which the refusal test relies on.
  void Place(const std::string& rel, const std::string& content, bool sign = true) {
    site_.WriteExecutable("C/BankOVIN_NT/" + rel, content);
    if (sign) signer_.SignFile(site_.Host("C/BankOVIN_NT/" + rel));
  }
  std::string File(const std::string& rel) const {
    const std::string p = site_.Host("C/BankOVIN_NT/" + rel);
    return fs::exists(p) ? site_.ReadFile("C/BankOVIN_NT/" + rel) : "<none>";
  }
  bool Exists(const std::string& rel) const { return fs::exists(site_.Host("C/BankOVIN_NT/" + rel)); }
  // The texts of the log, after "<stamp>: ".
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    const std::string log = File("RebootError.TXT");
    if (log == "<none>") return out;
    // The dot matches neither CR nor LF, so one match cannot run across two lines. Group 2 is the
    // text, group 3 the code.
    static const std::regex line(R"(([A-Z][a-z]+ [A-Z][a-z]+ \d+ \d\d:\d\d:\d\d \d{4}): (.*) EC (-?\d+)\r\n)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
      out.push_back((*it)[2].str() + " EC " + (*it)[3].str());
    // The search passes over lines of another shape; comparing its count with the number of line
    // ends makes such a line fail the test instead of vanishing.
    size_t crlf = 0;
    for (size_t p = log.find("\r\n"); p != std::string::npos; p = log.find("\r\n", p + 2)) ++crlf;
    EXPECT_EQ(out.size(), crlf) << log;
    return out;
  }

  testsupport::TempSiteRoot site_;
  testsigning::TestSigner signer_;
  // Members are built in this order and destroyed in reverse: power_ needs site_ ready, and each
  // scoped override goes away before the fake it points to.
  SnapshotPower power_{site_};
  plat::ScopedPowerForTesting scopedPower_{&power_};
  plat::FakeServiceControl services_;
  plat::ScopedServiceControlForTesting scopedServices_{&services_};
  agent::AgentOptions options_;
};

// The fixture writes no settings, so folder and service name come from the agent's defaults. The
// exact log also shows that missing updates and a missing one-time program are not reported.
TEST_F(AgentTest, NothingWaitingStopsTheRecorderAndRestartsLast) {
  EXPECT_EQ(agent::StartRebootService(options_), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"RestartAgent 2.02 EC 0", "RestartAgent Complete EC 0"}));
  EXPECT_EQ(power_.reboots, 1);
  EXPECT_EQ(services_.State("BankOVIN"), plat::SERVICE_STOPPED);
}

TEST_F(AgentTest, SignedUpdatesAreInstalledKeepingThePreviousProgram) {
  Place("BankOVIN_NT", "old recorder", false);
  Place("BankOVIN_NT.XEX", "new recorder");
  // Neither name is spelt like the agent's own SysSentinel, so this pair checks the lookup without
  // regard to case and that the installed program keeps its spelling on disk.
  Place("sysSentinel", "old watchdog", false);
  Place("SYSSENTINEL.xex", "new watchdog");
  Place("ovin_service.XEX", "first service");  // nothing to keep yet
  EXPECT_EQ(agent::StartRebootService(options_), 0);
  EXPECT_EQ(File("BankOVIN_NT"), "new recorder");
  EXPECT_EQ(File("BankOVIN_NT_OLD"), "old recorder");
  EXPECT_EQ(File("sysSentinel"), "new watchdog");
  EXPECT_EQ(File("sysSentinel_OLD"), "old watchdog");
  EXPECT_EQ(File("ovin_service"), "first service");
  EXPECT_FALSE(Exists("ovin_service_OLD"));
  for (const char* gone : {"BankOVIN_NT.XEX", "BankOVIN_NT.XEX.SIG", "SYSSENTINEL.xex", "ovin_service.XEX"})
    EXPECT_FALSE(Exists(gone)) << gone;
  struct stat st {};
  ASSERT_EQ(::stat(site_.Host("C/BankOVIN_NT/BankOVIN_NT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Taken inside Reboot, so it shows that the swap was finished before the restart was asked for.
  EXPECT_EQ(power_.programAtReboot, "new recorder");
  EXPECT_EQ(Log(), (std::vector<std::string>{"RestartAgent 2.02 EC 0", "RestartAgent Complete EC 0"}));
}

TEST_F(AgentTest, UnsignedAndBadlySignedUpdatesAndRunOnceAreRefusedAndKept) {
  Place("BankOVIN_NT", "old recorder", false);
  Place("BankOVIN_NT.XEX", "new recorder", false);
  Place("NoticeRelay.XEX", "new relay");
  // Changes the content after signing, so this update has a signature that does not match, while
  // the recorder's has none at all.
  site_.WriteFile("C/BankOVIN_NT/NoticeRelay.XEX", "tampered relay");
  Place("OvinRunOnce", "#!/bin/sh\ntouch ran\n", false);
  EXPECT_EQ(agent::StartRebootService(options_), 0);
  EXPECT_EQ(File("BankOVIN_NT"), "old recorder");
  EXPECT_TRUE(Exists("BankOVIN_NT.XEX"));
  EXPECT_FALSE(Exists("NoticeRelay"));
  EXPECT_TRUE(Exists("NoticeRelay.XEX"));
  EXPECT_TRUE(Exists("OvinRunOnce"));
  EXPECT_FALSE(Exists("ran"));
  // Refusals follow the order of the agent's program list, with the one-time program last; one
  // refusal does not hold up the next.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "RestartAgent 2.02 EC 0",
                       "Unsigned Update Refused C:\\BankOVIN_NT\\BankOVIN_NT.XEX EC 0",
                       "Unsigned Update Refused C:\\BankOVIN_NT\\NoticeRelay.XEX EC 0",
                       "Unsigned Update Refused C:\\BankOVIN_NT\\OvinRunOnce EC 0",
                       "RestartAgent Complete EC 0"}));
}

TEST_F(AgentTest, ASignedRunOnceProgramRunsAfterTheSwapsAndIsDeleted) {
  Place("BankOVIN_NT.XEX", "new recorder");
  // The script copies what the program holds while it runs, so its output shows that the swap came
  // first.
  Place("OvinRunOnce", "#!/bin/sh\ncat BankOVIN_NT > seen\n");
  EXPECT_EQ(agent::StartRebootService(options_), 0);
  EXPECT_EQ(File("seen"), "new recorder");
  EXPECT_FALSE(Exists("OvinRunOnce"));
  EXPECT_FALSE(Exists("OvinRunOnce.SIG"));
}

TEST_F(AgentTest, AFolderOutsideTheSiteIsNotTaken) {
  // "C:\Elsewhere" is a link to a folder outside the site.
  const fs::path outside = fs::temp_directory_path() / ("ovin-agent-outside-" + std::to_string(::getpid()));
  fs::create_directories(outside);
  // The path lies inside the site by name; only resolving the link shows that it leads out.
  fs::create_directory_symlink(outside, site_.Host("C/Elsewhere"));
  site_.WriteFile("C/WINNT/REDURE.INI", "[OvinFile]\r\nCurrent Directory=C:\\Elsewhere\\\r\n");
  Place("BankOVIN_NT.XEX", "new recorder");
  EXPECT_EQ(agent::StartRebootService(options_), 0);
  EXPECT_EQ(File("BankOVIN_NT"), "new recorder");  // in the default folder
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  // The version line comes first, so this is the second. 13 is EACCES on Linux, which the agent
  // logs for a refused folder.
  EXPECT_EQ(log[1], "Set Current Dir C:\\Elsewhere\\ EC 13");
}

TEST_F(AgentTest, TheServiceIsWaitedForUntilItHasStopped) {
  services_.stateAfterStop = plat::SERVICE_STOP_PENDING;
  // One state per query: running before the stop, then pending, pending and stopped from the
  // polls. That makes four queries and two pauses of 250 ms, well inside the 2000 ms limit.
  services_.ScriptStates("BankOVIN", {plat::SERVICE_RUNNING, plat::SERVICE_STOP_PENDING,
                                      plat::SERVICE_STOP_PENDING, plat::SERVICE_STOPPED});
  agent::StopVideoServer(options_);
  EXPECT_EQ(services_.State("BankOVIN"), plat::SERVICE_STOPPED);
  int queries = 0;
  for (const std::string& c : services_.Calls()) queries += c == "query BankOVIN";
  EXPECT_EQ(queries, 4);

  services_.Remove("BankOVIN");
  agent::StopVideoServer(options_);
  // 1060 is the Windows code for a service that does not exist. It is the whole log, so the first
  // stop logged nothing.
  EXPECT_EQ(Log(), std::vector<std::string>{"In OpenService EC 1060"});
}

// Every file step of the swap failing in turn: the program stays runnable
// (the old or the new bytes, whole) and an update not installed waits.
TEST_F(AgentTest, AFailingStepLeavesARunnableProgramAndTheUpdateWaiting) {
  struct Case {
    const char* op;  // which operation fails
    int nth;         // its n-th call fails (0: every call)
    const char* program;
    bool xexKept;
    std::vector<std::string> log;
  };
  const std::string dir = "C:\\BankOVIN_NT\\";
  // A swap writes the backup, then the program, and renames in the same order, so the second write
  // or rename is the program's. The first remove is the .XEX, because temporary files are removed
  // only after a failure.
  const Case cases[] = {
      {"write", 1, "old", true, {"Error Copy File " + dir + "BankOVIN_NT to " + dir + "BankOVIN_NT_OLD "}},
      {"rename", 0, "old", true,
       {"Error Delete File " + dir + "BankOVIN_NT_OLD ",
        "Error Copy File " + dir + "BankOVIN_NT to " + dir + "BankOVIN_NT_OLD "}},
      {"write", 2, "old", true, {"Error Copy File " + dir + "BankOVIN_NT.XEX to " + dir + "BankOVIN_NT "}},
      {"rename", 2, "new", false, {}},  // failed once, then went through
      {"remove", 1, "new", true, {"Error Delete File " + dir + "BankOVIN_NT.XEX "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.nth));
    // Left by the case before; the log has to go because each case compares it whole.
    for (const char* f : {"BankOVIN_NT_OLD", "BankOVIN_NT.XEX", "RebootError.TXT"})
      fs::remove(site_.Host(std::string("C/BankOVIN_NT/") + f));
    Place("BankOVIN_NT", "old", false);
    Place("BankOVIN_NT.XEX", "new");
    std::map<std::string, int> count;
    agent::AgentOptions o = options_;
    const agent::SwapFileOps real = agent::RealFileOps();
    // Counts the call even when it lets it through. An nth of 0 fails them all, which outlasts the
    // agent's 11 rename attempts.
    auto fails = [&](const char* op) {
      const int n = ++count[op];
      return std::string(op) == c.op && (c.nth == 0 || c.nth == n);
    };
    o.ops.write = [&](const std::string& p, std::string_view d, unsigned m) {
      return fails("write") ? false : real.write(p, d, m);
    };
    o.ops.rename = [&](const std::string& a, const std::string& b) {
      return fails("rename") ? false : real.rename(a, b);
    };
    o.ops.remove = [&](const std::string& p) { return fails("remove") ? false : real.remove(p); };

    const bool installed = agent::CheckProgramFile(dir, "BankOVIN_NT", o);
    EXPECT_EQ(File("BankOVIN_NT"), c.program);
    EXPECT_EQ(Exists("BankOVIN_NT.XEX"), c.xexKept);
    EXPECT_EQ(installed, std::string(c.program) == "new");
    std::vector<std::string> log = Log();
    // Cuts off the error number. Searching from the end removes just the last marker, so the text
    // keeps its own trailing space, as the expected lines have it.
    for (std::string& l : log) l = l.substr(0, l.rfind(" EC "));
    EXPECT_EQ(log, c.log);
    for (const auto& e : fs::directory_iterator(site_.Host("C/BankOVIN_NT")))
      EXPECT_EQ(e.path().string().find(".new"), std::string::npos) << e.path();
    if (!c.xexKept) continue;
    // The next run finishes the job; an update already in place keeps the
    // previous program as it was.
    const std::string oldBefore = File("BankOVIN_NT_OLD");
    EXPECT_TRUE(agent::CheckProgramFile(dir, "BankOVIN_NT", options_));
    EXPECT_EQ(File("BankOVIN_NT"), "new");
    EXPECT_FALSE(Exists("BankOVIN_NT.XEX"));
    // After the failed delete the program already equals its update, so the backup is not
    // rewritten; in the other cases this run makes the backup from the old program.
    EXPECT_EQ(File("BankOVIN_NT_OLD"), std::string(c.program) == "new" ? oldBefore : "old");
  }
}

}  // namespace
