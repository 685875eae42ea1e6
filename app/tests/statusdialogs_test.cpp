// The status dialogs' models: the MAC check on the joined boxes, the device
// view and its navigation, the adapter's texts, the modem counters and trace.
#include "app/statusdialogs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "remotelink/tapimain.h"
#include "transaction/nettrans.h"
#include "testsupport/site_root.h"

namespace {

class StatusDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing a file into the folder makes the folder exist, which the change of current directory
    // below needs.
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    Ini("");
  }
  // Runs after a failed ASSERT too, so a test that stops early does not leave the capture on for
  // the next one.
  void TearDown() override { ModemPacketCapture(0); }
  // Replaces the whole INI file, so settings from an earlier call are gone. The rename puts a
  // complete new file in place in one step: a reader cannot meet half a text, and the file's
  // identity changes even if size and time happen to agree.
  void Ini(const std::string& text) {
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(), site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  std::string Mac(int n) {
    return GetPrivateProfileString("TCPIP", "Device " + std::to_string(n) + " MAC Address", "<none>", "REDURE.INI");
  }
  testsupport::TempSiteRoot site_;
};

TEST_F(StatusDialogsTest, SaveMacChecksTheBoxesAsOneText) {
  using B = std::array<std::string, 6>;
  struct Case {
    B boxes;
    MacResult result;
    const char* stored;  // nullptr: nothing written
  };
  // Six empty boxes are a valid entry that stores an empty address, while a partly filled set is
  // refused. A stray letter is tolerated at the very end of the joined text: "1G" in the last box
  // gives 01, but in the second box it spoils the address. Boxes are hexadecimal, so "100" is 256
  // and exceeds FF. All zeros are out of range as well.
  const Case cases[] = {
      {B{"", "", "", "", "", ""}, MacResult::kWritten, ""},
      {B{"1", "2", "3", "", "", ""}, MacResult::kEntriesInvalid, nullptr},
      {B{"0", "0", "0", "0", "0", "0"}, MacResult::kOutOfRange, nullptr},
      {B{"G1", "2", "3", "4", "5", "6"}, MacResult::kInvalid, nullptr},
      {B{"1", "2", "3", "4", "5", "1G"}, MacResult::kWritten, "01:02:03:04:05:01"},
      {B{"1", "1G", "3", "4", "5", "6"}, MacResult::kInvalid, nullptr},
      {B{"100", "2", "3", "4", "5", "6"}, MacResult::kOutOfRange, nullptr},
      {B{"-1", "2", "3", "4", "5", "6"}, MacResult::kOutOfRange, nullptr},
      {B{"a", "b", "c", "d", "e", "f"}, MacResult::kWritten, "0A:0B:0C:0D:0E:0F"},
      {B{"ff", "FF", "0", "0", "0", "1"}, MacResult::kWritten, "FF:FF:00:00:00:01"},
  };
  for (const Case& c : cases) {
    // The old value is put back before each case, so a refused entry shows as "<old>" and a
    // written empty address as "".
    Ini("[TCPIP]\nDevice 3 MAC Address=<old>\n");
    EXPECT_EQ(UpdateMacAddr(3, c.boxes), c.result) << c.boxes[0] << " " << c.boxes[5];
    EXPECT_EQ(Mac(3), c.stored ? c.stored : "<old>") << c.boxes[0] << " " << c.boxes[5];
  }
  EXPECT_STREQ(MacResultText(MacResult::kEntriesInvalid), "MAC Address Entries Invalid");
  EXPECT_STREQ(MacResultText(MacResult::kInvalid), "MAC Address Invalid");
  EXPECT_STREQ(MacResultText(MacResult::kOutOfRange), "MAC Address Out of Range");
  // A device number outside 1..16 never makes a stray key.
  EXPECT_EQ(UpdateMacAddr(0, B{"1", "2", "3", "4", "5", "6"}), MacResult::kWritten);
  // Number 0 is taken as device 1. The last case left device 1 without a key, so the address found
  // there comes from this call.
  EXPECT_EQ(Mac(0), "<none>");
  EXPECT_EQ(Mac(1), "01:02:03:04:05:06");
}

TEST_F(StatusDialogsTest, DeviceViewAndNavigation) {
  // Navigation stops at both ends, 1 and 16, and does not wrap round.
  EXPECT_EQ(PreviousTcpipDevice(1), 1);
  EXPECT_EQ(NextTcpipDevice(16), 16);
  EXPECT_EQ(NextTcpipDevice(1), 2);
  // Each part is cut to its low eight bits, so 300 becomes 300 - 256 = 44. A part that is absent
  // becomes 255, here the fourth.
  EXPECT_EQ(SplitAddress("10.1.300"), (std::array<int, 4>{10, 1, 44, 255}));
  EXPECT_EQ(SplitAddress(""), (std::array<int, 4>{255, 255, 255, 255}));
  EXPECT_EQ(SplitAddress("192.168.0.7"), (std::array<int, 4>{192, 168, 0, 7}));
  EXPECT_EQ(SplitMac("0A:0B:0C:0D:0E:0F")[5], "0F");
  EXPECT_EQ(SplitMac("0A:0B")[2], "");
  EXPECT_EQ(SplitMac("")[0], "");

  Ini("[Transaction]\nTCPIP Events=1\n[TCPIP]\nDevice 2 Type=3\nDevice 2 Port=4100\n");
  EXPECT_TRUE(TcpipEventsEnabled());
  TcpipDeviceView v = ShowTcpipChStatus(2);
  EXPECT_EQ(v.device, 2);
  EXPECT_EQ(v.type, 3);
  EXPECT_EQ(v.port, 4100);
  EXPECT_EQ(v.ip, SplitAddress(GetTcpipMonDevAddress(1)));  // the monitor's table, device index 1
  EXPECT_EQ(v.events, GetTcpipMonDevEvents(1));
  // Device 7 has no Port key, so its own number serves as the port. Device 40 is brought down to
  // 16, the highest.
  EXPECT_EQ(ShowTcpipChStatus(7).port, 7);
  EXPECT_EQ(ShowTcpipChStatus(40).device, 16);
}

TEST_F(StatusDialogsTest, AdapterTextsAndModemDiagnostics) {
  // SetUp left an empty INI file, so these are the defaults: "None" for the name and description,
  // but an empty text for the filter.
  AdapterInfo a = ReadAdapterInfo();
  EXPECT_EQ(a.name, "None");
  EXPECT_EQ(a.desc, "None");
  EXPECT_EQ(a.filter, "");
  // The selected number picks which "Adapter n" keys are read; the filter has a single key for all
  // adapters.
  Ini("[Lan Monitoring]\nSelected Adapter=2\nAdapter 2 Name=eth1\nAdapter 2 Desc=Branch LAN\nFilter String=tcp port 4000\n");
  a = ReadAdapterInfo();
  EXPECT_EQ(a.name, "eth1");
  EXPECT_EQ(a.desc, "Branch LAN");
  EXPECT_EQ(a.filter, "tcp port 4000");

  const ModemCounts c = CommDiagCounts(true);
  EXPECT_EQ(c.txGood + c.txBad + c.rxGood + c.rxBad, 0);
  EXPECT_FALSE(CommDiagCaptureOn());
  CommDiagApplyCapture(true);
  EXPECT_TRUE(CommDiagCaptureOn());
  CommDiagApplyCapture(false);
  EXPECT_FALSE(CommDiagCaptureOn());

  site_.WriteFile("C/BankOVIN_NT/IO_Data.TXT", "RX 1 2 3\r\n");
  EXPECT_TRUE(CommDiagResetFile());
  EXPECT_FALSE(plat::FileExists(site_.Host("C/BankOVIN_NT/IO_Data.TXT")));
  EXPECT_TRUE(CommDiagResetFile());  // nothing there: nothing to do
  EXPECT_NE(AboutText().find("OVIN HVX V11.06.4"), std::string::npos);
}

}  // namespace
