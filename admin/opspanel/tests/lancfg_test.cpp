// The panel's LAN settings with fake batch files that record their argument
// vectors (nothing touches the machine's network), and the version list.
#include "admin/opspanel/lancfg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/appversion.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using opspanel::LanDialog;
using opspanel::NET_CFG;
using Strings = std::vector<std::string>;

// The sample dump covers the awkward cases: a DHCP line ahead of the first header, quoted names, a
// record with DHCP on, a blank line between two records but not the next two, and an empty gateway
// at the end.
const char kThree[] =
    "Windows IP Configuration\r\n"
    "DHCP enabled: No\r\n"
    "Configuration for interface \"eth0\"\r\n"
    "    DHCP enabled:        Yes\r\n"
    "    IP Address:          10.1.2.3\r\n"
    "    SubnetMask:          255.255.255.0\r\n"
    "    Default Gateway:     10.1.2.1\r\n"
    "\r\n"
    "Configuration for interface \"eth1\"\r\n"
    "    DHCP enabled:        No\r\n"
    "    IP Address:          192.168.7.20\r\n"
    "    SubnetMask:          255.255.255.0\r\n"
    "    Default Gateway:     192.168.7.1\r\n"
    "Configuration for interface \"wlan0\"\r\n"
    "    DHCP enabled:        No\r\n"
    "    IP Address:          172.16.0.5\r\n"
    "    SubnetMask:          255.255.0.0\r\n"
    "    Default Gateway:     \r\n";

TEST(NetParams, TheDumpIsReadIntoSixRecords) {
  testsupport::TempSiteRoot root;
  root.WriteFile("dump.txt", kThree);
  NET_CFG t[opspanel::kMaxNetCfg];
  ASSERT_TRUE(opspanel::GetNetParams(root.Host("dump.txt"), t));
  EXPECT_TRUE(t[0].bValid);
  EXPECT_EQ(t[0].name, "\"eth0\"");
  // The "No" ahead of the first header went into record 0 too, and the record's own "Yes" has
  // replaced it.
  EXPECT_EQ(t[0].dhcp, "Yes");
  EXPECT_EQ(t[1].ip, "192.168.7.20");
  EXPECT_EQ(t[2].gateway, "");
  EXPECT_FALSE(t[3].bValid);

  // Seven headers: six records; lines before the first header fill record 0
  // without making it valid; a long name is cut.
  std::string seven = "IP Address: 1.1.1.1\n";
  for (int i = 0; i < 7; ++i) seven += "Configuration for interface if" + std::to_string(i) + "\n";
  root.WriteFile("seven.txt", seven);
  ASSERT_TRUE(opspanel::GetNetParams(root.Host("seven.txt"), t));
  // The seventh header, if6, must neither overwrite the last record nor write past the table.
  EXPECT_EQ(t[5].name, "if5");
  // The address came before the header of if0, so a header must not clear what its record already
  // holds.
  EXPECT_EQ(t[0].ip, "1.1.1.1");
  root.WriteFile("pre.txt", "IP Address: 9.9.9.9\nConfiguration for interface " +
                                std::string(130, 'n') + "\n");
  ASSERT_TRUE(opspanel::GetNetParams(root.Host("pre.txt"), t));
  // The 130 characters of the name are cut to 119.
  EXPECT_EQ(t[0].name.size(), 119u);
  EXPECT_FALSE(opspanel::GetNetParams(root.Host("none.txt"), t));
}

TEST(NetParams, AddressBoxes) {
  std::string boxes[4] = {"x", "x", "x", "x"};
  // Empty parts are skipped, not counted: "10..2" yields two parts, which land in the first two
  // boxes.
  opspanel::SetDlgIpAddr(boxes, "10..2");
  EXPECT_EQ(boxes[0], "10");
  EXPECT_EQ(boxes[1], "2");
  EXPECT_EQ(boxes[2], "x") << "a box without a part keeps its text";
  std::string out;
  std::string b2[4] = {"300", "1", "1", "1"};
  EXPECT_FALSE(opspanel::GetDlgIpAddr(b2, &out));
  EXPECT_EQ(out, "");
  std::string b3[4] = {"", "", "", ""};
  // Four empty boxes read as zeros and the text is still built, but the result is false, so
  // callers have to look at the return value and not just at the text.
  EXPECT_FALSE(opspanel::GetDlgIpAddr(b3, &out));
  EXPECT_EQ(out, "0.0.0.0");
  std::string b4[4] = {"192", "168", "", "7"};
  // One empty box among filled ones counts as 0 and is accepted.
  EXPECT_TRUE(opspanel::GetDlgIpAddr(b4, &out));
  EXPECT_EQ(out, "192.168.0.7");
}

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fake batch files in the batch folder: the dump script writes the dump,
    // the apply script its argument vector.
    root_.WriteExecutable("C/OpsPanel/GetNetCfg.BAT",
                          "cat > NetCfg.TXT <<'EOF'\n" + std::string(kThree) + "EOF\n");
    // Brackets around each argument show where one ends, so a joined or split argument is noticed.
    // The rename makes applied.txt appear only when complete; otherwise Applied() could read half
    // of it.
    root_.WriteExecutable("C/OpsPanel/SetNetCfg.BAT",
                          "for a in \"$@\"; do printf '[%s]' \"$a\"; done > applied.tmp && mv applied.tmp applied.txt\n");
  }
  // Waits for the file, so the tests do not rely on the script having finished when Ok() returns.
  std::string Applied() {
    testsupport::WaitUntil([&] { return plat::FileExists(root_.Host("C/OpsPanel/applied.txt")); },
                           10000);
    return root_.ReadFile("C/OpsPanel/applied.txt");
  }
  // The default "-" stands for a port that was never written.
  std::string Port() { return GetPrivateProfileString("IP Port", "Port", "-", "OVINOPSPANEL.INI"); }
  testsupport::TempSiteRoot root_;
};

TEST_F(LanTest, TheChosenInterfaceIsAppliedAsArguments) {
  // Load() has to run the script and read its new dump; had it used this leftover, no interface
  // names would be found.
  root_.WriteFile("C/OpsPanel/NetCfg.TXT", "stale dump\n");
  LanDialog d;
  ASSERT_TRUE(d.Load());
  // The quotes around the names in the dump are gone here, and the apply script also gets the bare
  // name.
  EXPECT_EQ(d.Names(), (Strings{"eth0", "eth1", "wlan0"}));
  d.Select(1);
  EXPECT_FALSE(d.dhcp);
  EXPECT_EQ(d.ip[3], "20");
  d.Select(2);
  EXPECT_EQ(d.gateway[0], "") << "the boxes are cleared before a record shows";
  d.Select(1);
  // No change: the port is written, nothing runs.
  bool ran = true;
  EXPECT_EQ(d.Ok(&ran), "");
  EXPECT_FALSE(ran);
  // The stored port is the index of the chosen interface: eth1 is 1, and wlan0 further down is 2.
  EXPECT_EQ(Port(), "1");
  // A static address without a gateway.
  d.ip[3] = "21";
  // Four empty gateway boxes are passed on as the word "none", so the script still receives five
  // arguments.
  d.gateway[0] = d.gateway[1] = d.gateway[2] = d.gateway[3] = "";
  Strings args;
  EXPECT_EQ(d.Ok(&ran, &args), "");
  EXPECT_TRUE(ran);
  EXPECT_EQ(args, (Strings{"eth1", "static", "192.168.7.21", "255.255.255.0", "none"}));
  EXPECT_EQ(Applied(), "[eth1][static][192.168.7.21][255.255.255.0][none]");
  // DHCP.
  unlink(root_.Host("C/OpsPanel/applied.txt").c_str());
  // The earlier applied.txt was removed first, or Applied() would return the static call at once.
  // With DHCP on, only the name and "dhcp" are passed, without addresses.
  d.Select(2);
  d.dhcp = true;
  EXPECT_EQ(d.Ok(&ran, &args), "");
  EXPECT_EQ(Applied(), "[wlan0][dhcp]");
  EXPECT_EQ(Port(), "2");
}

// Each refusal has to come before the port is written and before the script starts.
TEST_F(LanTest, BadValuesAreRefusedAndNothingIsWrittenOrRun) {
  LanDialog d;
  ASSERT_TRUE(d.Load());
  struct Case {
    const char* what;
    int box;  // 0..11: ip, mask, gateway
    const char* value;
    const char* error;
  } cases[] = {
      {"an address part of 300", 3, "300", "IP Address Invalid"},
      {"the broadcast address", 3, "255", "IP Address Invalid"},
      {"a broken mask", 6, "7", "Subnet Mask Invalid"},
      {"a mask with a hole", 5, "0", "Subnet Mask Invalid"},
      {"a gateway outside the subnet", 10, "8", "Gateway Invalid"},
  };
  for (const Case& c : cases) {
    // Selecting again restores the boxes from the record, so the bad value of the previous case
    // does not carry over.
    d.Select(1);
    std::string* boxes[3] = {d.ip, d.mask, d.gateway};
    // Box 10 is boxes[2][2], the gateway's third part.
    boxes[c.box / 4][c.box % 4] = c.value;
    bool ran = true;
    EXPECT_EQ(d.Ok(&ran), c.error) << c.what;
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(Port(), "-") << "nothing written";

  // A name that is no interface name.
  NET_CFG t[opspanel::kMaxNetCfg];
  t[0].bValid = true;
  t[0].name = "\"eth0;reboot\"";
  t[0].dhcp = "No";
  // Loading a table directly skips the dump script, so the test can use a name the sample dump
  // lacks.
  d.Load(t);
  d.dhcp = true;
  bool ran = true;
  EXPECT_EQ(d.Ok(&ran), "Interface Name Invalid");
  EXPECT_FALSE(ran);
  EXPECT_EQ(Port(), "-");
  EXPECT_FALSE(plat::FileExists(root_.Host("C/OpsPanel/applied.txt")));
  // No interface at all: OK does nothing.
  NET_CFG none[opspanel::kMaxNetCfg];
  d.Load(none);
  EXPECT_TRUE(d.Names().empty());
  EXPECT_EQ(d.Ok(&ran), "");
  EXPECT_FALSE(ran);
  EXPECT_EQ(Port(), "-");
}

// A batch file that cannot be started, or a dump that cannot be read, gives
// its box and leaves the PC's settings alone.
TEST_F(LanTest, BatchFilesThatCannotRunOrADumpThatIsMissingAreReported) {
  // The dump script writes nothing: the dump cannot be read.
  root_.WriteExecutable("C/OpsPanel/GetNetCfg.BAT", "exit 0\n");
  LanDialog d;
  EXPECT_FALSE(d.Load());
  ASSERT_TRUE(d.Failure());
  EXPECT_EQ(d.Failure()->text, "Unable to read file.");
  EXPECT_EQ(d.Failure()->caption, "C:\\OpsPanel\\NetCfg.TXT");
  EXPECT_TRUE(d.Failure()->warning);
  EXPECT_TRUE(d.Names().empty());

  // No dump script at all.
  unlink(root_.Host("C/OpsPanel/GetNetCfg.BAT").c_str());
  EXPECT_FALSE(d.Load());
  ASSERT_TRUE(d.Failure());
  EXPECT_EQ(d.Failure()->text, "Error 2 - Unable to get net settings.");
  EXPECT_EQ(d.Failure()->caption, "C:\\OpsPanel\\GetNetCfg.BAT");
  EXPECT_FALSE(d.Failure()->warning);

  // A changed record whose apply script is missing: the dialog ends, the box
  // names the command line, nothing ran.
  NET_CFG t[opspanel::kMaxNetCfg];
  t[0] = {true, "\"eth1\"", "No", "192.168.7.20", "255.255.255.0", "192.168.7.1"};
  d.Load(t);
  EXPECT_FALSE(d.Failure()) << "a new table starts without a box";
  unlink(root_.Host("C/OpsPanel/SetNetCfg.BAT").c_str());
  // The record says "No", so switching DHCP on is a change and makes Ok() try the script.
  d.dhcp = true;
  bool ran = true;
  // The empty return lets the dialog close; the failed start is reported through Failure() and
  // ran.
  EXPECT_EQ(d.Ok(&ran), "");
  EXPECT_FALSE(ran);
  ASSERT_TRUE(d.Failure());
  EXPECT_EQ(d.Failure()->text, "Error 2 - Unable to set net settings.");
  EXPECT_EQ(d.Failure()->caption, "C:\\OpsPanel\\SetNetCfg.BAT eth1 dhcp");
  // The record stands at index 0 of this table, hence port 0, although its name is eth1.
  EXPECT_EQ(Port(), "0") << "the choice is still remembered";
}

TEST(VersionList, ColumnsAndVersions) {
  testsupport::TempSiteRoot root;
  root.WriteFile("C/BankOVIN_NT/BankOVIN_NT", "x" + VersionMarker(_VersionInfo{11, 6, 0, 4}));
  root.WriteFile("C/X", VersionMarker(_VersionInfo{2, 3, 100, 0}));
  root.WriteFile("C/Plain", "no version");
  // Paths ending in ".EXE" are found under the name without it. The minor number is padded to two
  // digits, so 11, 6, 0, 4 reads 11.06.04, and the longest path is followed by one tab where the
  // shorter ones get three, to keep the column aligned.
  const std::string text = opspanel::VersionListText(
      {"C:\\BankOVIN_NT\\BankOVIN_NT.EXE", "C:\\X.EXE", "C:\\Plain", "C:\\Gone.EXE"});
  EXPECT_EQ(text,
            "C:\\BankOVIN_NT\\BankOVIN_NT.EXE\tVersion: 11.06.04\r\n"
            "C:\\X.EXE\t\t\tVersion: 2.03Test Build\r\n"
            "C:\\Plain\t\t\tNot Installed\r\n"
            "C:\\Gone.EXE\t\t\tVersion: Unknown\r\n");
}

}  // namespace
