// SnmpTool on a temporary agent configuration and a fake service manager;
// then, where the agent is installed, a real agent of the test's own on a
// loopback port reading the files the tool wrote.
#include "admin/snmptool/snmptool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fileio.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using Strings = std::vector<std::string>;

// Each odd line has a purpose: an indented comment naming rocommunity must not count, two blanks
// follow one keyword, one line ends in CR LF and one uses the IPv6 keyword. There is no include,
// so the tool has to add one.
const char kDebianMain[] =
    "###########################################################################\n"
    "#  AGENT BEHAVIOUR\n"
    "agentaddress  127.0.0.1,[::1]\n"
    "view   systemonly  included   .1.3.6.1.2.1.1\n"
    "view   systemonly  included   .1.3.6.1.2.1.25.1\n"
    "\n"
    "  # rocommunity old default\n"
    "rocommunity  public default -V systemonly\r\n"
    "rocommunity6 public default -V systemonly\n"
    "rouser authPrivUser authpriv -V systemonly\n";

// Gives each test a fresh folder with a host.ini, a main file and a tool's file, plus a fake
// service manager, so that the runs touch neither the machine's own agent nor its settings.
class SnmpToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("host.ini", "[SNMP]\nConfig File=" + root_.Host("etc/snmpd.conf") +
                                    "\nCommunity File=" + Own() + "\n");
    root_.WriteFile("etc/snmpd.conf", kDebianMain);
    // Three communities the main file does not include, so finding them shows that the tool's file
    // is read on its own account. They cover the three kinds of rights: 4, 8 and 0.
    root_.WriteFile("etc/snmpd.conf.d/ovin-communities.conf",
                    "rocommunity alpha default\nrwcommunity beta 10.0.0.0/8\n"
                    "com2sec -Cn ctx sec1 default gamma\n");
    // Running at the start, so that COMMUNITY has an agent to reload.
    fake_.SetState("snmpd", plat::SERVICE_RUNNING);
    fake_.SetProgramPath("snmpd", "/usr/sbin/snmpd");
  }
  std::string Own() const { return root_.Host("etc/snmpd.conf.d/ovin-communities.conf"); }
  // SnmpToolMain appends, so the text of the previous run must go first.
  int Run(const Strings& args) {
    out_.clear();
    return snmptool::SnmpToolMain(args, &out_);
  }

  testsupport::TempSiteRoot root_;
  plat::FakeServiceControl fake_;
  // Declared after fake_ and so destroyed before it: the fake outlives the object that holds its
  // address.
  plat::ScopedServiceControlForTesting useFake_{&fake_};
  std::string out_;
};

TEST_F(SnmpToolTest, CommunityReplacesEveryCommunityAndKeepsOtherLines) {
  // The main file's communities come before those of the tool's file, which no include has brought
  // in earlier.
  EXPECT_EQ(Run({"SHOW"}), 0);
  EXPECT_EQ(out_,
            "Service \"SNMP Service\" now Manual Start.\n"
            "Service Filename is \"/usr/sbin/snmpd\"\n"
            "SNMP Community \"public\" is set to READ_ONLY\n"
            "SNMP Community \"public\" is set to READ_ONLY\n"
            "SNMP Community \"alpha\" is set to READ_ONLY\n"
            "SNMP Community \"beta\" is set to READ_WRITE\n"
            "SNMP Community \"gamma\" is set to ?????\n");

  EXPECT_EQ(Run({"community", "bank1"}), 0);
  EXPECT_EQ(out_,
            "Setting Community to \"bank1\"\n"
            "Deleted SNMP Community \"public\"\n"
            "Deleted SNMP Community \"public\"\n"
            "Deleted SNMP Community \"alpha\"\n"
            "Deleted SNMP Community \"beta\"\n"
            "Deleted SNMP Community \"gamma\"\n"
            "The SNMP Community \"bank1\" added.\n");
  // Built from the original text by insertions alone, so the comparison also proves that the CR LF
  // and the double blanks survive the rewrite.
  std::string expected = kDebianMain;
  // Replacing zero characters inserts the '#'. The two blanks in the search text single out the
  // active line from the "# rocommunity old default" above it.
  expected.replace(expected.find("rocommunity  public"), 0, "#");
  expected.replace(expected.find("rocommunity6 public"), 0, "#");
  // The tool's file ends in ".conf", so AddInclude writes the folder form.
  expected += "includeDir " + root_.Host("etc/snmpd.conf.d") + "\n";
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf"), expected);
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf.d/ovin-communities.conf"),
            "rocommunity bank1 default\n");
  EXPECT_EQ(plat::FileMode(Own()), 0600);
  EXPECT_EQ(fake_.Reloads("snmpd"), 1) << "the running agent reads the new list";

  EXPECT_EQ(Run({"SHOW"}), 0);
  EXPECT_NE(out_.find("SNMP Community \"bank1\" is set to READ_ONLY\n"), std::string::npos);
  // The old lines are still in the main file behind a '#'; they must no longer be listed.
  EXPECT_EQ(out_.find("public"), std::string::npos);

  // Again: the include is not added twice, the own file is rewritten.
  fake_.SetState("snmpd", plat::SERVICE_STOPPED);
  EXPECT_EQ(Run({"COMMUNITY", "bank2"}), 0);
  EXPECT_EQ(out_,
            "Setting Community to \"bank2\"\n"
            "Deleted SNMP Community \"bank1\"\n"
            "The SNMP Community \"bank2\" added.\n");
  // No community line is left in the main file and its includeDir is recognised, so the second run
  // has no reason to rewrite it.
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf"), expected);
  EXPECT_EQ(fake_.Reloads("snmpd"), 1) << "a stopped agent is left stopped";
}

// Covers the rules of CheckCommunityName: default names in both cases, line end, blank, '#',
// quote, backslash, leading '-', 80 characters and a control character. The refusal must come
// before any file or service is touched.
TEST_F(SnmpToolTest, BadNamesAreRefusedAndNothingIsWritten) {
  const std::string main = root_.ReadFile("etc/snmpd.conf");
  const std::string own = root_.ReadFile("etc/snmpd.conf.d/ovin-communities.conf");
  for (const std::string& name :
       {std::string("public"), std::string("PRIVATE"), std::string("ba\nnk"),
        std::string("two words"), std::string("x#y"), std::string("q\"uote"), std::string("b\\s"),
        std::string("-Cn"), std::string(80, 'a'), std::string("extend\x01")}) {
    EXPECT_EQ(Run({"COMMUNITY", name}), 1) << name;
    // rfind with position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(out_.rfind("Community name refused: ", 0), 0u) << out_;
    EXPECT_EQ(out_.find(name), std::string::npos) << "the refused name is not echoed";
  }
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf"), main);
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf.d/ovin-communities.conf"), own);
  EXPECT_EQ(fake_.Reloads("snmpd"), 0);
  // The longest name allowed, one character below the refused 80.
  EXPECT_EQ(Run({"COMMUNITY", std::string(79, 'a')}), 0);
}

// Expects the built-in name, so it holds only while no SnmpTool.INI beside the test program sets
// another.
TEST_F(SnmpToolTest, CommunityAloneUsesTheDefault) {
  EXPECT_EQ(Run({"Community"}), 0);
  // Only the first line matters here; the lines on deleted communities are checked elsewhere.
  EXPECT_EQ(out_.substr(0, out_.find('\n') + 1),
            "No Community Specified. Setting Community to \"KTEL_Nodes\"\n");
  EXPECT_EQ(root_.ReadFile("etc/snmpd.conf.d/ovin-communities.conf"),
            "rocommunity KTEL_Nodes default\n");
}

TEST_F(SnmpToolTest, ALineThatCannotBeRemovedIsReportedAndLeft) {
  // An included file reached through a link is never rewritten: the rewrite
  // would put a plain file in place of the link.
  root_.WriteFile("vendor/extra.conf", "rwcommunity vendor default\n");
  const std::string link = root_.Host("etc/extra.conf");
  ASSERT_EQ(symlink(root_.Host("vendor/extra.conf").c_str(), link.c_str()), 0);
  // The relative name is resolved against etc/, the folder of the main file, so the tool meets the
  // link and not its target.
  root_.WriteFile("etc/snmpd.conf", std::string(kDebianMain) + "includeFile extra.conf\n");
  // The exit status stays 0: one file that keeps its line does not stop the others from being
  // handled.
  EXPECT_EQ(Run({"COMMUNITY", "bank1"}), 0);
  // The block names the path of the link, as the include reached it; 40 is ELOOP on Linux.
  EXPECT_NE(out_.find("In ReqDeleteValue for Registry Key " + link + " Value \"vendor\"\n"
                      "Error number: 40\n"
                      "The SNMP Community is ????\n"),
            std::string::npos)
      << out_;
  EXPECT_NE(out_.find("The SNMP Community \"bank1\" added.\n"), std::string::npos);
  EXPECT_EQ(root_.ReadFile("vendor/extra.conf"), "rwcommunity vendor default\n");
  EXPECT_TRUE(plat::IsSymbolicLink(link));
}

TEST_F(SnmpToolTest, StartTypesAndServiceErrors) {
  for (const char* word : {"auto", "Automatic", "AUTO"}) {
    // Set back before each word, so that the automatic start seen below is the work of this run.
    fake_.SetStartTypeOf("snmpd", plat::SERVICE_DEMAND_START);
    EXPECT_EQ(Run({word}), 0);
    EXPECT_EQ(out_, "Service \"SNMP Service\" updated. Now Automatic Start.\n");
    EXPECT_EQ(fake_.StartTypeOf("snmpd"), plat::SERVICE_AUTO_START) << word;
  }
  EXPECT_EQ(Run({"manual"}), 0);
  EXPECT_EQ(out_, "Service \"SNMP Service\" updated. Now Manual Start.\n");
  EXPECT_EQ(fake_.StartTypeOf("snmpd"), plat::SERVICE_DEMAND_START);
  // A start type outside the table must still be shown and must not count as an error.
  fake_.SetStartTypeOf("snmpd", plat::SERVICE_START_TYPE_OTHER);
  EXPECT_EQ(Run({"show"}), 0);
  EXPECT_EQ(out_.substr(0, out_.find('\n')), "Service \"SNMP Service\" now Unkown Start.");
  // The five values of the table, 0 to 4, each need a text of their own; 99 below takes the
  // default branch.
  for (uint32_t t = 0; t <= 4; ++t) {
    EXPECT_STRNE(snmptool::StartTypeText(t), "Unkown") << t;
  }
  EXPECT_STREQ(snmptool::StartTypeText(99), "Unkown");
  EXPECT_STREQ(snmptool::RightsText(32), "?????");

  for (const Strings& usage : {Strings{}, Strings{"HELP"}, Strings{"?"}, Strings{"bogus"}}) {
    EXPECT_EQ(Run(usage), 0);
    EXPECT_EQ(out_,
              "SnmpTool V1.00.1\n"
              "Usage: SnmpTool [MANUAL|AUTO|COMMUNITY|SHOW|HELP|?] [CommunityName]\n");
  }
  // Drops the calls recorded so far, so that the list holds only what the unknown word causes.
  fake_.ClearCalls();
  EXPECT_EQ(Run({"bogus"}), 0);
  EXPECT_EQ(fake_.Calls(), Strings{}) << "the usage touches nothing";

  fake_.Remove("snmpd");
  // 1060 does not fit the range 1..255, so the exit status is 1 while the text keeps the full
  // number.
  EXPECT_EQ(Run({"SHOW"}), 1);
  EXPECT_EQ(out_, "In GetServiceKeyName\nError number: 1060\n");
  EXPECT_EQ(Run({"AUTO"}), 1);
  // Brings the removed service back; the last MANUAL below has to open it before its change can
  // fail.
  fake_.SetState("snmpd", plat::SERVICE_RUNNING);
  // Fails the first step of OpenAgent, before the service itself is opened. 5 fits the range and
  // is passed on as the exit status.
  fake_.FailNext(plat::FakeServiceControl::Call::kManager, plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run({"MANUAL"}), 5);
  EXPECT_EQ(out_, "In OpenScManager\nError number: 5\n");
  // Here the service opens and only the change fails, so the output names the later step.
  fake_.FailNext(plat::FakeServiceControl::Call::kSetStartType, plat::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Run({"MANUAL"}), 5);
  EXPECT_EQ(out_, "In ChangeServiceConfig\nError number: 5\n");

  // The main file named here does not exist, which must be reported and not be taken for an empty
  // list.
  root_.WriteFile("host.ini", "[SNMP]\nConfig File=" + root_.Host("etc/none.conf") + "\n");
  EXPECT_EQ(Run({"SHOW"}), 2);
  // Searched for within the output, because SHOW has already printed the two service lines by
  // then.
  EXPECT_NE(out_.find("Unable to Open Registry Information for read.\nError number: 2\n"),
            std::string::npos);
}

TEST(SnmpCommunityLine, Forms) {
  // The accepted rows vary leading blanks, tabs, case, options and the two words before a com2sec
  // name. The refused ones are a comment, a keyword without a name and directives that declare no
  // community, although "trap2sink host public" ends in a word that looks like one.
  struct Row {
    const char* line;
    const char* name;  // nullptr: no community
    uint32_t rights;
  } rows[] = {
      {"rocommunity public default -V systemonly", "public", 4},
      {"  RWCOMMUNITY6\tx ::1", "x", 8},
      {"rocommunity -Cn ctx -V v name", "name", 4},
      {"com2sec sec default comm", "comm", 0},
      {"com2sec6 -Cn c sec default comm6", "comm6", 0},
      {"#rocommunity public", nullptr, 0},
      {"rocommunity", nullptr, 0},
      {"rouser u", nullptr, 0},
      {"trap2sink host public", nullptr, 0},
  };
  for (const Row& r : rows) {
    snmptool::Community c;
    EXPECT_EQ(snmptool::ParseCommunityLine(r.line, &c), r.name != nullptr) << r.line;
    if (r.name != nullptr) {
      EXPECT_EQ(c.name, r.name) << r.line;
      // Rights are compared only for accepted lines, since a refused line leaves the object as it
      // was.
      EXPECT_EQ(c.rights, r.rights) << r.line;
    }
  }
}

// A free UDP port on the loopback address.
int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname then tells
  // which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Stays -1 when bind or getsockname fails, which the caller's check for a positive port catches.
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  // The socket must be closed before the agent can bind the port itself.
  close(fd);
  return port;
}

// Checks the written files against the agent's own parser and not only against ParseCommunityLine.
// The tool still runs on the fake service manager, so the agent is started here, after the files
// are complete, and needs no reload.
TEST_F(SnmpToolTest, ARealAgentAnswersOnlyTheWrittenCommunity) {
  const char* snmpd = "/usr/sbin/snmpd";
  const char* snmpget = "/usr/bin/snmpget";
  if (getuid() != 0 || access(snmpd, X_OK) != 0 || access(snmpget, X_OK) != 0) {
    GTEST_SKIP() << "needs root and the snmpd and snmp packages";
  }
  const int port = FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string address = "udp:127.0.0.1:" + std::to_string(port);
  std::string main = kDebianMain;
  main.replace(main.find("127.0.0.1,[::1]"), 15, address);
  root_.WriteFile("etc/snmpd.conf", main);
  root_.WriteFile("persist/.keep", "");
  ASSERT_EQ(Run({"COMMUNITY", "bank1"}), 0) << out_;

  // The agent keeps its state in the test's folder and reads only the
  // test's file (and what it includes).
  testsupport::EnvGuard persist("SNMP_PERSISTENT_DIR");
  testsupport::EnvGuard confPath("SNMPCONFPATH");
  testsupport::EnvGuard mibs("MIBS");
  setenv("SNMP_PERSISTENT_DIR", root_.Host("persist").c_str(), 1);
  setenv("SNMPCONFPATH", root_.Host("persist").c_str(), 1);
  setenv("MIBS", "", 1);
  // With -f the agent stays in the foreground, so the process started here is the agent itself and
  // StopProgram ends it. -C keeps it from the default settings files, leaving the one named by -c.
  const pid_t agent = plat::StartProgram(
      snmpd, {"-f", "-C", "-c", root_.Host("etc/snmpd.conf"), "-Lf", root_.Host("snmpd.log"),
              "-p", root_.Host("snmpd.pid")});
  ASSERT_GT(agent, 0);
  // One request with a timeout of a second and no retry, so a refused community, which gets no
  // answer, costs little time. -On prints the identifier as numbers, which the search below
  // depends on.
  auto get = [&](const char* community) {
    int code = -1;
    std::string output;
    const plat::RunResult r = plat::RunProgramAndCapture(
        snmpget, {"-v2c", "-c", community, "-t", "1", "-r", "0", "-On", "-m", "", address,
                  ".1.3.6.1.2.1.1.1.0"},
        10000, &code, &output);
    // Both the exit code and the identifier in the output are required, so a mere error text does
    // not pass as an answer.
    return r == plat::RunResult::kExited && code == 0 &&
           output.find(".1.3.6.1.2.1.1.1.0") != std::string::npos;
  };
  // This must come first: it waits until the agent answers. Before that every request fails, and
  // the two checks below would pass without proving anything.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return get("bank1"); }, 15000))
      << root_.ReadFile("snmpd.log");
  EXPECT_FALSE(get("public"));
  // It stood in the tool's own file, so it is gone through the rewrite, whereas "public" was
  // commented out in the main file.
  EXPECT_FALSE(get("alpha")) << "a deleted community";
  EXPECT_TRUE(plat::StopProgram(agent, 3000));
}

}  // namespace
