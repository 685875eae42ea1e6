// The shipped batch files: GetNetCfg.BAT run for real (it only reads the
// kernel's settings) against the kernel's own list, and SetNetCfg.BAT against
// fake nmcli and ip programs: PATH then holds only the fakes, so no real
// network setting can be touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/opspanel/lancfg.h"
#include "platform/fileio.h"
#include "platform/netifs.h"
#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

using Strings = std::vector<std::string>;

// The fixture runs the real script against two shell stubs that append their arguments to one log.
// Run returns the logged commands in call order, so a test checks both which program was used and
// the order of its changes.
class SetNetCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log's full path is written into both stub scripts, so they find it whatever folder they
    // are started in.
    const std::string log = root_.Host("fake/calls.log");
    // nmcli: "running" unless the file nm-stopped exists; the connection of
    // eth1 is "Wired 1" unless the file no-conn exists.
    root_.WriteExecutable("fake/nmcli",
                          "#!/bin/sh\nprintf 'nmcli|%s\\n' \"$*\" >> '" + log + "'\n"
                          "d='" + root_.Host("fake") + "'\n"
                          "case \"$*\" in\n"
                          "  '-t -f RUNNING general') [ -f \"$d/nm-stopped\" ] && echo stopped || echo running;;\n"
                          "  '-g GENERAL.CONNECTION device show eth1') [ -f \"$d/no-conn\" ] || echo 'Wired 1';;\n"
                          "esac\nexit 0\n");
    root_.WriteExecutable("fake/ip", "#!/bin/sh\nprintf 'ip|%s\\n' \"$*\" >> '" + log + "'\n");
    // PATH must be replaced before Run, because the script looks nmcli and ip up through the
    // environment it is started with.
    setenv("PATH", root_.Host("fake").c_str(), 1);
  }
  Strings Run(const Strings& args, int* code) {
    // Each call starts without a log, so the returned lines belong to this run alone. On the first
    // call there is nothing to remove and the failed unlink does not matter.
    unlink(root_.Host("fake/calls.log").c_str());
    EXPECT_EQ(plat::RunProgramAndWait(OVIN_SETNETCFG_PATH, args, 30000, code),
              plat::RunResult::kExited);
    Strings lines;
    const std::string t = root_.ReadFile("fake/calls.log");
    size_t start = 0;
    while (start < t.size()) {
      // Every record must end in a newline, as both printf formats make sure: with npos as the
      // end, end + 1 would wrap to 0 and the loop would start over.
      const size_t end = t.find('\n', start);
      const std::string line = t.substr(start, end - start);
      // The look-ups are the same every time; only the changes count.
      if (line.rfind("nmcli|-t", 0) != 0 && line.rfind("nmcli|-g", 0) != 0) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }
  // Members are built before SetUp runs, so the guard is in place before PATH is overwritten.
  testsupport::EnvGuard path_{"PATH"};
  testsupport::TempSiteRoot root_;
};

TEST_F(SetNetCfgTest, NetworkManagerWhereItRunsTheInterface) {
  int code = -1;
  // The mask has 8 + 8 + 8 set bits, hence /24. The stub logs "$*", which joins arguments with
  // single spaces, so the quotes around a name such as Wired 1 do not show.
  EXPECT_EQ(Run({"eth1", "static", "192.168.7.21", "255.255.255.0", "192.168.7.1"}, &code),
            (Strings{"nmcli|connection modify Wired 1 ipv4.method manual ipv4.addresses "
                     "192.168.7.21/24 ipv4.gateway 192.168.7.1",
                     "nmcli|connection up Wired 1"}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Run({"eth1", "static", "10.0.0.5", "255.0.0.0", "none"}, &code),
            (Strings{"nmcli|connection modify Wired 1 ipv4.method manual ipv4.addresses "
                     "10.0.0.5/8 ipv4.gateway ",
                     "nmcli|connection up Wired 1"}));
  // Both values are passed empty, which clears a former static setup. The empty address between
  // two separators shows as two spaces.
  EXPECT_EQ(Run({"eth1", "dhcp"}, &code),
            (Strings{"nmcli|connection modify Wired 1 ipv4.method auto ipv4.addresses  "
                     "ipv4.gateway ",
                     "nmcli|connection up Wired 1"}));
}

TEST_F(SetNetCfgTest, IpWhereNetworkManagerDoesNot) {
  for (const char* marker : {"nm-stopped", "no-conn"}) {
    root_.WriteFile(std::string("fake/") + marker, "");
    int code = -1;
    EXPECT_EQ(Run({"eth1", "static", "192.168.7.21", "255.255.255.0", "none"}, &code),
              (Strings{"ip|addr flush dev eth1", "ip|addr add 192.168.7.21/24 dev eth1",
                       "ip|link set dev eth1 up"}))
        << marker;
    EXPECT_EQ(code, 0);
    // Only the last command is compared: the default route can be set only once the address is
    // there and the link is up.
    EXPECT_EQ(Run({"eth1", "static", "192.168.7.21", "255.255.255.0", "192.168.7.1"}, &code).back(),
              "ip|route replace default via 192.168.7.1 dev eth1");
    // DHCP without a DHCP client: refused, nothing changed.
    EXPECT_EQ(Run({"eth1", "dhcp"}, &code), Strings{});
    EXPECT_EQ(code, 1);
  }
  int code = -1;
  // Too few arguments give exit code 2, distinct from the 1 of a refused DHCP request, and again
  // no change is logged.
  EXPECT_EQ(Run({"eth1", "static", "1.2.3.4"}, &code), Strings{});
  EXPECT_EQ(code, 2);
}

TEST(GetNetCfg, ListsEveryIPv4InterfaceOfTheKernel) {
  if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 &&
      access("/usr/bin/ip", X_OK) != 0) {
    GTEST_SKIP() << "needs iproute2";
  }
  testsupport::TempSiteRoot root;
  // Writing the marker creates the folder the script is run with. The marker is also one of the
  // two files counted at the end.
  root.WriteFile("dump/.keep", "");
  int code = -1;
  ASSERT_EQ(plat::RunProgramAndWait(OVIN_GETNETCFG_PATH, {}, 30000, &code, root.Host("dump")),
            plat::RunResult::kExited);
  ASSERT_EQ(code, 0);
  opspanel::NET_CFG t[opspanel::kMaxNetCfg];
  ASSERT_TRUE(opspanel::GetNetParams(root.Host("dump/NetCfg.TXT"), t));
  // An interface can have several addresses, hence a set for each name; masks are looked up by
  // address alone.
  std::map<std::string, std::set<std::string>> kernel;  // name -> addresses
  std::map<std::string, std::string> masks;
  for (const plat::NetInterface& i : plat::ListNetInterfaces()) {
    kernel[i.name].insert(i.address);
    masks[i.address] = i.netmask;
  }
  std::set<std::string> dumped;
  for (const opspanel::NET_CFG& r : t) {
    if (!r.bValid) continue;
    const std::string name = opspanel::InterfaceName(r.name);
    dumped.insert(name);
    // This has to be fatal: kernel[name] below would insert an unknown name, and the final
    // comparison of names would then accept it.
    ASSERT_EQ(kernel.count(name), 1u) << name;
    EXPECT_EQ(kernel[name].count(r.ip), 1u) << name << " " << r.ip;
    EXPECT_EQ(r.subnet, masks[r.ip]) << name;
    EXPECT_TRUE(r.dhcp == "Yes" || r.dhcp == "No") << r.dhcp;
  }
  std::set<std::string> names;
  for (const auto& [name, addresses] : kernel) names.insert(name);
  // The table has kMaxNetCfg rows, so on a machine with more interfaces the two sets cannot be
  // equal and the comparison is left out.
  if (names.size() <= static_cast<size_t>(opspanel::kMaxNetCfg)) {
    EXPECT_EQ(dumped, names);
  }
  // Written beside and renamed: only the dump (and the folder's marker) is left.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(root.Host("dump"))) {
    (void)e;
    ++files;
  }
  // The two are .keep and NetCfg.TXT; a temporary file left behind would make it three.
  EXPECT_EQ(files, 2u);
}

}  // namespace
