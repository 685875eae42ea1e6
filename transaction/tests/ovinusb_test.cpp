/*
 * Runs the USB side of the multiplexer channel against a fake HID tree and fake device nodes. A
 * test adds devices to the tree, calls InitMuxChannel to have one picked by its product and serial
 * strings, and then trades reports with the node: output reports carry commands, and input reports
 * carry the bytes from which frames are put together. The input thread waits for SyncStart before
 * it makes its start calls or delivers frames. The fixture writes the settings for unit 1 in
 * advance, so a test that needs others changes them before the start.
 */
#include "transaction/ovinusb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid.h"
#include "platform/tests/fake_hidtree.h"
#include "transaction/tests/mux_test_support.h"

namespace {

using muxtest::Frame;
using muxtest::kWaitMs;
using muxtest::WaitUntil;

// The braces pick the iterator-range constructor, so NULs inside the string are kept.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// An input report of `size` bytes: the text, zero fill.
std::vector<uint8_t> Report(const std::string& text, size_t size = 64) {
  // The text has to fit in `size`, since the copy below does not check it.
  std::vector<uint8_t> r(size, 0);
  std::copy(text.begin(), text.end(), r.begin());
  return r;
}

class UsbMuxTest : public muxtest::MuxPortTest {
 protected:
  void SetUp() override {
    MuxPortTest::SetUp();
    // The base fixture has to be set up first, because the tree is built on its site_.
    tree_ = std::make_unique<testsupport::FakeHidTree>(site_);
    SetIni("PriMux", "Comm Port", "usb1");  // any case selects USB
    SetIni("USB", "Unit 1 ID", "ZAR00123");
  }
  void TearDown() override {
    MuxPortTest::TearDown();
    // The nodes go last, so they still exist while the base fixture tears down.
    nodes_.clear();
  }
  // A device in the tree with a node that answers.
  plat::FakeHidNode& AddDevice(int n, const std::string& product, const std::string& serial,
                               const std::vector<uint8_t>& descriptor) {
    nodes_.push_back(
        std::make_unique<plat::FakeHidNode>(tree_->Add(n, product, serial, descriptor)));
    // The nodes are held by pointer, so this reference stays good when the vector grows. Clearing
    // nodes_ ends it.
    return *nodes_.back();
  }
  // Product and serial are longer than the strings looked for, so tests that use this device rely
  // on the prefix match.
  plat::FakeHidNode& AddMultiplexer(int n, uint8_t reportBytes = 64) {
    return AddDevice(n, "QZ Multiplexer HID Rev B", "ZAR00123X",
                     testsupport::VendorHidDescriptor(reportBytes));
  }

  std::unique_ptr<testsupport::FakeHidTree> tree_;
  std::vector<std::unique_ptr<plat::FakeHidNode>> nodes_;
};

// The search has to get past 25 other interfaces: 0 to 3 have a wrong product or serial, and 4 to
// 24 have the right strings but no node to open. The second round keeps the same tree and changes
// just the Debug setting.
TEST_F(UsbMuxTest, TheMultiplexerIsFoundByItsProductAndSerialPrefixes) {
  for (const bool debug : {false, true}) {
    SetIni("USB", "Debug", debug ? "1" : "0");
    const auto desc = testsupport::VendorHidDescriptor(64);
    if (!debug) {
      AddDevice(0, "USB Keyboard", "ZAR00123", desc);
      AddDevice(1, "QZ Multiplexer", "ZAR00123", desc);          // product too short
      AddDevice(2, "QZ Multiplexer HID", "ZAR0012", desc);       // serial too short
      AddDevice(3, "QZ Multiplexer HID", "XZAR00123", desc);     // serial elsewhere
      for (int n = 4; n < 25; ++n) tree_->Add(n, "QZ Multiplexer HID", "ZAR00123", desc);  // no node
      AddMultiplexer(25);  // beyond the first twenty interfaces
    }
    InitMuxChannel(nullptr);
    ASSERT_TRUE(ComPort[0].MuxValid) << debug;
    EXPECT_TRUE(ComPort[0].Usb);
    EXPECT_EQ(ComPort[0].UsbPort, 1);
    // These hold the strings that were looked for, not the longer ones the device reports.
    EXPECT_EQ(ComPort[0].ProductString, "QZ Multiplexer HID");
    EXPECT_EQ(ComPort[0].SerialNumberString, "ZAR00123");
    EXPECT_EQ(ComPort[0].UsbDevicePath, site_.Host("dev/hidraw25"));
    // 64 data bytes and one in front for the report number.
    EXPECT_EQ(ComPort[0].OutputReportByteLength, 65);
    EXPECT_TRUE(Boxes().empty());
    // A node that cannot be opened is skipped, and logged only with Debug.
    EXPECT_EQ(LogCount("Can't open HID device " + site_.Host("dev/hidraw4") + " - Error 2"),
              debug ? 1u : 0u)
        << Log();
    CloseMuxChannel();
  }
}

// A report has a fixed length: the number byte, the frame, then zeros. With 64 data bytes that is
// 1 + 8 + 56 = 65 bytes on the wire; with 7 it is 8 bytes, and the write still counts as done.
TEST_F(UsbMuxTest, CommandsGoOutAsWholeOutputReports) {
  struct Case {
    uint8_t reportBytes;
    std::vector<uint8_t> wire;
  } cases[] = {
      {64, [] {
         // The length is given because the text starts with a NUL, which would otherwise end it at
         // once.
         auto r = Bytes(std::string("\x00\x01ME03\x03\r\n", 9));
         r.resize(65, 0);
         return r;
       }()},
      // A report shorter than the frame cuts it: the LF does not fit.
      {7, Bytes(std::string("\x00\x01ME03\x03\r", 8))},
  };
  int n = 0;
  for (const Case& c : cases) {
    plat::FakeHidNode& node = AddMultiplexer(n++, c.reportBytes);
    InitMuxChannel(nullptr);
    ASSERT_TRUE(ComPort[0].MuxValid);
    EXPECT_TRUE(WriteMuxCommand(0, "ME", 3));
    EXPECT_EQ(node.ReceiveOutputReport(kWaitMs), c.wire);
    CloseMuxChannel();
    // The "TF" sent by the close waits in the node and can be read afterwards. It has the same
    // fixed length as the command before it.
    std::vector<uint8_t> tf = node.ReceiveOutputReport(kWaitMs);
    ASSERT_EQ(tf.size(), c.wire.size());
    EXPECT_EQ(std::string(tf.begin(), tf.begin() + 6), std::string("\x00\x01TF05", 6));
    EXPECT_FALSE(ComPort[0].hMuxThread.Started());
    // The next case finds only its own device.
    nodes_.clear();
    std::filesystem::remove_all(site_.Host("sys"));
    tree_ = std::make_unique<testsupport::FakeHidTree>(site_);
  }
}

TEST_F(UsbMuxTest, InputReportsBecomeFramesAfterTheBarrier) {
  plat::FakeHidNode& node = AddMultiplexer(0);
  InitMuxChannel(nullptr);
  ASSERT_TRUE(ComPort[0].MuxValid);
  ASSERT_TRUE(node.SendInputReport(Report("\x01PU00\x03")));  // waits for the barrier
  SyncStart.Open();
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  EXPECT_FALSE(StartedBeforeBarrier());
  EXPECT_EQ(Starts(), (std::vector<std::string>{"copyright", "version 0"}));

  // A frame of 100 bytes over two reports keeps its first 79 bytes and its
  // ETX; zero bytes inside a report never reach a frame; a frame may end in
  // one report and the next begin there.
  const std::string body(94, 'B');
  const std::string longFrame = "\x01MR01" + body + "\x03";
  ASSERT_EQ(longFrame.size(), 100u);
  // The first report is full with 64 bytes; the other 36 travel in the second, followed by zero
  // fill.
  ASSERT_TRUE(node.SendInputReport(Report(longFrame.substr(0, 64))));
  ASSERT_TRUE(node.SendInputReport(Report(longFrame.substr(64))));
  // The frame MR03ABCD ends in this report, and "\x01VE" stays behind as a partial frame. The zero
  // fill after it is dropped too, so the next report completes it as "\x01VE00\x03".
  ASSERT_TRUE(node.SendInputReport(Report(std::string("\x01MR03AB\0\0CD\x03\x01VE", 15))));
  ASSERT_TRUE(node.SendInputReport(Report("00\x03")));
  // Four, because the frame sent before the barrier is still in the list.
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 4; }));
  const std::vector<Frame> want = {
      {0, "\x01PU00\x03"},
      {0, longFrame.substr(0, 79) + "\x03"},
      {0, "\x01MR03ABCD\x03"},
      {0, "\x01VE00\x03"},
  };
  EXPECT_EQ(Frames(), want);
}

// A multiplexer is attached throughout, but it must not be taken for a unit it does not belong to.
// In the last case unit 1 matches, yet "Usb2" asks for unit 2, which has no id.
TEST_F(UsbMuxTest, AnUnassignedOrUnmatchedUnitFailsToOpen) {
  struct Case {
    const char* what;
    const char* commPort;
    const char* unit1;  // nullptr: key absent ("None Assigned")
  } cases[] = {
      {"unassigned", "USB1", nullptr},
      {"empty id", "USB1", ""},
      {"other serial", "USB1", "ZAR999"},
      {"unit 2 unassigned", "Usb2", "ZAR00123"},
  };
  AddMultiplexer(0);
  for (const auto& c : cases) {
    SetIni("PriMux", "Comm Port", c.commPort);
    // A null value removes the key, which makes the unassigned case.
    WritePrivateProfileString("USB", "Unit 1 ID", c.unit1, "REDURE.INI");
    // Hex 13 is 19, ENODEV. The port name is logged as the settings spell it.
    const std::string line = std::string("Error 13 On Open of ") + c.commPort;
    // Three cases log the same USB1 line, so the count is compared with what was there before.
    const size_t before = LogCount(line);
    InitMuxChannel(nullptr);
    EXPECT_FALSE(ComPort[0].MuxValid) << c.what;
    EXPECT_TRUE(ComPort[0].Usb) << c.what;
    EXPECT_EQ(LogCount(line), before + 1) << c.what << Log();
    ASSERT_FALSE(Boxes().empty());
    EXPECT_EQ(Boxes().back(), "Message|Unable to Open USB Com Port to MUX") << c.what;
    EXPECT_FALSE(ComPort[0].hMuxThread.Started()) << c.what;
    InitRecovery(nullptr);  // forget the last line, so the next one is written
  }
}

// Product and serial match, but commands travel as output reports, so a device that has none is
// turned down and the port stays closed to writers.
TEST_F(UsbMuxTest, ADeviceWithoutOutputReportsIsRefused) {
  AddDevice(0, "QZ Multiplexer HID", "ZAR00123", {0x75, 0x08, 0x95, 0x40, 0x81, 0x02});
  InitMuxChannel(nullptr);
  EXPECT_FALSE(ComPort[0].MuxValid);
  EXPECT_EQ(LogCount("HID device " + site_.Host("dev/hidraw0") + " Has No Output Report"), 1u);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Message|Unable to Open USB Com Port to MUX"}));
  EXPECT_FALSE(WriteMuxCommand(0, "ME", 3));
}

TEST_F(UsbMuxTest, NoHidSupportAtAllIsLogged) {
  // With the tree gone there is no list of devices to search, and this gets a log line of its own.
  std::filesystem::remove_all(site_.Host("sys"));
  InitMuxChannel(nullptr);
  EXPECT_FALSE(ComPort[0].MuxValid);
  EXPECT_EQ(LogCount("Could not attach to PnP node"), 1u) << Log();
  EXPECT_EQ(Boxes(), (std::vector<std::string>{"Message|Unable to Open USB Com Port to MUX"}));
}

TEST_F(UsbMuxTest, AnUnpluggedDeviceIsLookedForQuietlyAndUsedAgainWhenItComesBack) {
  AddMultiplexer(0);
  InitMuxChannel(nullptr);
  SyncStart.Open();
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
  // Unplug ends the node that is in use, and Remove takes the device out of the tree so that a new
  // search does not find it.
  nodes_.back()->Unplug();
  tree_->Remove(0);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("USB Mux Port 0 Connection Lost") == 1; })) << Log();
  EXPECT_FALSE(ComPort[0].MuxValid);
  ExpectNoSpinWhileGone();

  // Plugged back (at another node number, as the kernel may give it), found
  // again by its product and serial strings.
  nodes_.clear();
  plat::FakeHidNode& back = AddMultiplexer(3);
  ASSERT_TRUE(WaitUntil([&] { return LogCount("USB Mux Port 0 Connection Restored") == 1; }))
      << Log();
  // Two calls from the first start and two from the restart.
  ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 4; }));
  EXPECT_TRUE(ComPort[0].MuxValid);
  ClearFrames();
  // Sent through the new node, so its arrival shows that reading has moved from hidraw0 to
  // hidraw3.
  ASSERT_TRUE(back.SendInputReport(Report("\x01MR03T:5 S:1\x03")));
  ASSERT_TRUE(WaitUntil([&] { return Frames().size() == 1; }));
  EXPECT_EQ(Frames()[0], (Frame{0, "\x01MR03T:5 S:1\x03"}));

  CloseMuxChannel();
  EXPECT_FALSE(ComPort[0].hMuxThread.Started());
}

}  // namespace
