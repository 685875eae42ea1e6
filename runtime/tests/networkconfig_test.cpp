// Network settings through batch files: the settings file's parser, the
// link texts both ways, and the Set command's arguments as a recording
// script in place of the real one receives them.
#include <gtest/gtest.h>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "runtime/networkconfig.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

struct ParseCase {
  const char* what;
  std::string text;
  NET_CFG want;
  std::string iface;
};

TEST(NetCfgParse, LabelsAnywhereTheLastOneWins) {
  const std::string first =
      "Configuration for interface \"eth0\"\r\n  DHCP enabled: Yes\r\n  IP Address: 10.1.1.1\r\n"
      "  SubnetMask: 255.0.0.0\r\n  Default Gateway: 10.1.1.254\r\n\r\n";
  const ParseCase cases[] = {
      {"two interfaces", first + "Configuration for interface \"Branch LAN\"\r\n"
                                 "DHCP enabled:   No\r\nIP Address:    192.168.7.9\r\n"
                                 "SubnetMask:  255.255.255.0\r\nDefault Gateway:  192.168.7.1\r\n",
       {"No", "192.168.7.9", "255.255.255.0", "192.168.7.1"}, "\"Branch LAN\""},
      {"LF endings, no end on the last line",
       "DHCP enabled: Yes\nIP Address: 1.2.3.4\nSubnetMask: 255.0.0.0\nDefault Gateway: 1.2.3.1",
       {"Yes", "1.2.3.4", "255.0.0.0", "1.2.3.1"}, ""},
      {"CR endings", "IP Address: 1.2.3.4\rSubnetMask: 255.0.0.0\r",
       {"", "1.2.3.4", "255.0.0.0", ""}, ""},
      {"no labels", "Windows IP Configuration\r\n\r\n", {}, ""},
      {"values cut to their fields", "DHCP enabled: Maybe\r\nIP Address: 1234567890123456789\r\n",
       {"May", "123456789012345", "", ""}, ""},
      // 118 blanks and the label fill 129 characters: the cut at 131 leaves a
      // blank and "1".
      {"a line cut at 131", std::string(118, ' ') + "IP Address: 10.20.30.40\r\n",
       {"", "1", "", ""}, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    NET_CFG cfg;
    std::string iface;
    ParseNetCfgText(c.text, &cfg, &iface);
    EXPECT_EQ(cfg.dhcp, c.want.dhcp);
    EXPECT_EQ(cfg.ip, c.want.ip);
    EXPECT_EQ(cfg.subnet, c.want.subnet);
    EXPECT_EQ(cfg.gateway, c.want.gateway);
    EXPECT_EQ(iface, c.iface);
  }
}

class NetCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetNetCfgRetriesForTesting(2, 10);
    ASSERT_TRUE(plat::MakeDirectories(site_.Host("C/BANKOVIN_NT")));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
    // The Set command records its arguments, one a line, one call a file.
    ASSERT_EQ(site_.WriteExecutable("tools/record.sh",
                                    "#!/bin/sh\nn=$(ls calls 2>/dev/null | wc -l)\n"
                                    "mkdir -p calls\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                                    "done > calls/tmp.$$ && mv calls/tmp.$$ calls/$n\n"),
              0);
    site_.WriteFile("host.ini", "[Network]\nSet Command=" + site_.Host("tools/record.sh") +
                                    "\nGet Command=" + site_.Host("tools/get.sh") + "\n");
  }
  void TearDown() override { SetNetCfgRetriesForTesting(10, 500); }
  std::string Call(int n) {
    const std::string rel = "C/BANKOVIN_NT/calls/" + std::to_string(n);
    if (!testsupport::WaitUntil([&] { return plat::FileExists(site_.Host(rel)); }, 5000))
      return "<none>";
    return site_.ReadFile(rel);
  }
  void WriteSettings(const std::string& text) { site_.WriteFile("C/BANKOVIN_NT/NetCfg.TXT", text); }

  testsupport::TempSiteRoot site_;
};

TEST_F(NetCfgTest, TheSetCommandGetsEachValueAsOneArgument) {
  WriteSettings("Configuration for interface \"eth0\"\r\nConfiguration for interface "
                "\"Branch LAN\"\r\n");
  EXPECT_TRUE(SetNetCfgStr("yes,1.2.3.4,255.0.0.0,1.2.3.1"));
  EXPECT_EQ(Call(0), "Branch LAN\ndhcp\n");
  EXPECT_TRUE(SetNetCfgStr("NO,,10.0.0.6,,255.255.255.0,10.0.0.1"));
  EXPECT_EQ(Call(1), "Branch LAN\nstatic\n10.0.0.6\n255.255.255.0\n10.0.0.1\n");
}

TEST_F(NetCfgTest, UnsafeOrIncompleteTextStartsNothing) {
  const char* const bad[] = {
      "NO,1.2.3.4,255.0.0.0",              // three fields
      "NO,1.2.3.4 ,255.0.0.0,1.2.3.1",     // a blank
      "NO,1.2.3.4,255.0.0.0,1.2.3.1&x",    // an ampersand
      "YES,1.2.3.4,255.0.0.0,\"1.2.3.1",   // a quote
      "YES,1.2.3.4,255.0.0.0,1234567890123456",  // 16 characters
      "NO,1.2.3.999,255.0.0.0,1.2.3.1",    // no address
      "NO,ab.cd.ef.gh,255.0.0.0,1.2.3.1",  // letters, static
      "NO,1.2.3.4,255.0.255.0,1.2.3.1",    // a mask with a hole
      "NO,1.2.3,255.0.0.0,1.2.3.1",        // three parts
  };
  for (const char* text : bad) EXPECT_FALSE(SetNetCfgStr(text)) << text;
  // Letters pass for DHCP, whose addresses go nowhere.
  EXPECT_TRUE(SetNetCfgStr("yes,auto,auto,auto"));
  EXPECT_EQ(Call(0), "Local Area Connection\ndhcp\n");  // no settings file
  EXPECT_FALSE(plat::FileExists(site_.Host("C/BANKOVIN_NT/calls/1")));
}

TEST_F(NetCfgTest, TheGetCommandIsWaitedForAndItsFileRead) {
  // Slow, and writing in two steps: the reader still sees the whole file.
  ASSERT_EQ(site_.WriteExecutable(
                "tools/get.sh",
                "#!/bin/sh\nprintf 'DHCP enabled:   Yes\\r\\nIP Address: 10.0.0.5\\r\\n' > NetCfg.TXT\n"
                "sleep 0.3\nprintf 'SubnetMask: 255.255.0.0\\r\\nDefault Gateway: 10.0.0.1' "
                ">> NetCfg.TXT\n"),
            0);
  WriteSettings("stale");
  ASSERT_TRUE(BuildNetCfgFile());
  std::string text;
  ASSERT_TRUE(GetNetCfgStr(text));
  EXPECT_EQ(text, "YES,10.0.0.5,255.255.0.0,10.0.0.1");
  // A command that writes nothing: no file, no text.
  ASSERT_EQ(site_.WriteExecutable("tools/get.sh", "#!/bin/sh\nexit 0\n"), 0);
  ASSERT_TRUE(BuildNetCfgFile());
  EXPECT_FALSE(GetNetCfgStr(text));
  // A command that is not there cannot be started.
  site_.WriteFile("host.ini", "[Network]\nGet Command=" + site_.Host("tools/missing.sh") + "\n");
  EXPECT_FALSE(BuildNetCfgFile());
}

}  // namespace
