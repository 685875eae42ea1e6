/*
 * Tests the HID layer against a fake sysfs tree and fake hidraw nodes built below a temporary site
 * root. The first tests list devices, match their strings and work out report lengths from
 * descriptors; the rest open a node and exchange reports with it. There the FakeHidNode must exist
 * before a HidDevice opens its path, and it plays the far end: it receives what the device writes,
 * and the device reads what it sends. The last test blocks a reader in a second thread and wakes
 * it from the first.
 */
#include "platform/hid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/tests/fake_hidtree.h"
#include "testsupport/site_root.h"

namespace {

using plat::HidDevice;
using plat::HidRead;
using plat::HidReportLengths;
using plat::ParseHidReportLengths;

// A limit for waits that should end early: a good run returns once the report is there, and a lost
// report fails the test after ten seconds instead of hanging it.
constexpr uint32_t kWaitMs = 10000;

TEST(HidTest, DevicesAreListedInNodeOrderWithTheirUsbStrings) {
  testsupport::TempSiteRoot root;
  testsupport::FakeHidTree tree(root);
  const auto desc = testsupport::VendorHidDescriptor(64);
  // Node 10 is added first, so the order of adding cannot give the expected list. Nor can sorting
  // the names as text, which would put "hidraw10" before "hidraw2".
  tree.Add(10, "Touch Screen", "TS1", {0x05, 0x0D});
  tree.Add(2, "QZ Multiplexer HID", "ZAR00123", desc);
  tree.Add(3, "Bluetooth Remote", "aa:bb:cc", desc, /*usbParent=*/false);

  const auto devs = plat::ListHidDevices();
  // Asserted rather than expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(devs.size(), 3u);
  EXPECT_EQ(devs[0].name, "hidraw2");
  EXPECT_EQ(devs[1].name, "hidraw3");
  EXPECT_EQ(devs[2].name, "hidraw10");
  EXPECT_EQ(devs[0].path, root.Host("dev/hidraw2"));
  // From the USB device above the node, not the HID device's
  // "manufacturer product" name.
  EXPECT_EQ(devs[0].product, "QZ Multiplexer HID");
  EXPECT_EQ(devs[0].serial, "ZAR00123");
  EXPECT_EQ(devs[0].reportDescriptor, desc);
  // No USB device above: the HID device's own name and unique id.
  EXPECT_EQ(devs[1].product, "Bluetooth Remote");
  EXPECT_EQ(devs[1].serial, "aa:bb:cc");
  EXPECT_EQ(devs[2].reportDescriptor, (std::vector<uint8_t>{0x05, 0x0D}));
}

TEST(HidTest, NoTreeListsNothing) {
  testsupport::TempSiteRoot root;
  // Points the listing at a folder that does not exist yet.
  WritePrivateProfileString("HID", "Sysfs Root", root.Host("nosys").c_str(),
                            root.Host("host.ini"));
  // Starts as the opposite of the expected answer, so a call that never sets the flag fails the
  // test.
  bool listed = true;
  EXPECT_TRUE(plat::ListHidDevices(&listed).empty());
  EXPECT_FALSE(listed);
  // An empty class folder counts as a successful listing. The flag is what tells "no devices" from
  // "could not look", since the list is empty both times.
  std::filesystem::create_directories(root.Host("nosys/class/hidraw"));
  EXPECT_TRUE(plat::ListHidDevices(&listed).empty());
  EXPECT_TRUE(listed);
}

// The device string is UTF-8, and each of its characters is cut to its low byte before it is
// compared with the bytes of the prefix. So "\xC3\xA9" counts as the single byte 0xE9, and a
// prefix of 0xC3, its first UTF-8 byte, does not match. Case counts.
TEST(HidTest, PrefixRuleComparesTheLowBytes) {
  struct Case {
    const char* device;
    const char* prefix;
    bool match;
  } cases[] = {
      {"QZ Multiplexer HID", "QZ Multiplexer HID", true},
      {"QZ Multiplexer HID Rev B", "QZ Multiplexer HID", true},
      {"QZ Multiplexer", "QZ Multiplexer HID", false},  // shorter
      {"qz Multiplexer HID", "QZ Multiplexer HID", false},
      {"ZAR00123X", "ZAR00123", true},
      {"ZAR0012", "ZAR00123", false},
      {"anything", "", false},  // an empty prefix never matches
      {"", "", false},
      {"\xC5\x81" "B", "AB", true},    // U+0141: low byte 0x41 'A'
      {"\xC3\xA9t\xC3\xA9", "\xE9t", true},  // U+00E9 against the byte 0xE9
      {"\xC3\xA9", "\xC3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::HidStringHasPrefix(c.device, c.prefix), c.match)
        << c.device << " / " << c.prefix;
  }
}

// A length is the sum of size times count over the items of one kind and one report id, in whole
// bytes, plus one byte for the id. The id byte is counted even where the descriptor declares no
// ids, and a kind without items gives 0. For the keyboard, input is 8 + 8 + 48 = 64 bits, so 8 + 1
// = 9 bytes; output is 5 + 3 = 8 bits, so 1 + 1 = 2.
TEST(HidTest, ReportLengthsFromTheDescriptor) {
  const std::vector<uint8_t> keyboard = {
      0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // keyboard
      0x75, 0x01, 0x95, 0x08, 0x81, 0x02,              // 8 modifier bits in
      0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              // reserved byte in
      0x95, 0x05, 0x75, 0x01, 0x91, 0x02,              // 5 LED bits out
      0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              // 3 padding bits out
      0x95, 0x06, 0x75, 0x08, 0x81, 0x00,              // 6 key bytes in
      0xC0,
  };
  // Each id is summed by itself and the longest report wins: output is 8 + 1 = 9 for id 1 and 32 +
  // 1 = 33 for id 2, so 33. The size of 8 bits is set once and carries over to the later ids.
  const std::vector<uint8_t> withIds = {
      0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
      0x85, 0x01, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02,  // id 1: 8 bytes out
      0x85, 0x02, 0x95, 0x20, 0x91, 0x02,              // id 2: 32 bytes out
      0x85, 0x03, 0x95, 0x10, 0xB1, 0x02,              // id 3: 16 bytes feature
      0xC0,
  };
  // Without the Pop the output would count 16 bytes instead of 4. The data of the long item looks
  // like another output item; if it were parsed, output would come to 4 + 4 + 1 = 9 instead of 5.
  const std::vector<uint8_t> pushPop = {
      0x75, 0x08, 0x95, 0x04,  // 4 bytes
      0xA4,                    // Push
      0x95, 0x10, 0x81, 0x02,  // 16 bytes in
      0xB4,                    // Pop: back to 4
      0x91, 0x02,              // 4 bytes out
      0xFE, 0x02, 0x10, 0x91, 0x02,  // a long item, skipped whole
  };
  const std::vector<uint8_t> inputOnly = {0x75, 0x08, 0x95, 0x40, 0x81, 0x02};
  // The last item announces two data bytes but only one follows. It is dropped, and the 64 output
  // bytes found before it still count.
  const std::vector<uint8_t> truncated = {0x75, 0x08, 0x95, 0x40, 0x91, 0x02, 0x96, 0x01};
  const std::vector<uint8_t> fourBytes = {0x77, 0x08, 0x00, 0x00, 0x00,  // size, 4-byte data
                                          0x97, 0x03, 0x00, 0x00, 0x00, 0x91, 0x02};
  struct Case {
    const char* what;
    std::vector<uint8_t> desc;
    // In the order input, output, feature.
    HidReportLengths want;
  } cases[] = {
      {"vendor 64", testsupport::VendorHidDescriptor(64), {65, 65, 0}},
      {"vendor 7", testsupport::VendorHidDescriptor(7), {8, 8, 0}},
      {"keyboard", keyboard, {9, 2, 0}},
      {"report ids", withIds, {0, 33, 17}},
      {"push pop", pushPop, {17, 5, 0}},
      {"input only", inputOnly, {65, 0, 0}},
      {"truncated", truncated, {0, 65, 0}},
      {"four-byte data", fourBytes, {0, 4, 0}},
      {"empty", {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const HidReportLengths got = ParseHidReportLengths(c.desc);
    EXPECT_EQ(got.input, c.want.input) << c.what;
    EXPECT_EQ(got.output, c.want.output) << c.what;
    EXPECT_EQ(got.feature, c.want.feature) << c.what;
  }
}

TEST(HidTest, ReportsGoOutWholeWithTheirIdAndComeBackWhole) {
  testsupport::TempSiteRoot root;
  const std::string path = root.Host("dev/hidraw0");
  plat::FakeHidNode node(path);
  ASSERT_TRUE(node.Ok());
  HidDevice dev;
  ASSERT_EQ(dev.Open(path), 0);

  // Byte 0 is the report id, here 0, and 64 data bytes follow. The frame therefore starts at
  // offset 1, and the rest stays zero.
  std::vector<uint8_t> out(65, 0);
  const std::string frame = "\x01ME03\x03\r\n";
  std::copy(frame.begin(), frame.end(), out.begin() + 1);
  int err = -1;
  EXPECT_EQ(dev.WriteReport(out, &err), 65);
  EXPECT_EQ(node.ReceiveOutputReport(kWaitMs), out);

  // A report must carry more than its id.
  const uint8_t idOnly[1] = {0};
  EXPECT_EQ(dev.WriteReport(std::span<const uint8_t>(idOnly, 1), &err), -1);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(dev.WriteReport({}, &err), -1);

  // Input carries no added id byte: the 64 bytes sent are the 64 bytes read, and the leading 0x01
  // is data.
  std::vector<uint8_t> report(64, 0);
  report[0] = 0x01;
  report[1] = 'P';
  report[2] = 'U';
  report[63] = 0x03;
  ASSERT_TRUE(node.SendInputReport(report));
  // Both reports are queued before the first read. Together they are 64 + 6 = 70 bytes and would
  // fit the 80-byte buffer, so this shows that one read returns one report.
  ASSERT_TRUE(node.SendInputReport("\x01VE00\x03"));
  std::vector<uint8_t> buf(80, 0xAA);
  size_t n = 0;
  ASSERT_EQ(dev.ReadReport(buf, kWaitMs, &n), HidRead::kReport);
  EXPECT_EQ(n, 64u);
  EXPECT_TRUE(std::equal(report.begin(), report.end(), buf.begin()));
  ASSERT_EQ(dev.ReadReport(buf, kWaitMs, &n), HidRead::kReport);
  // The buffer still holds the tail of the first report, so only the first n bytes belong to this
  // one.
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(n)), "\x01VE00\x03");
  // The queue is empty now, and a wait of 0 returns without blocking.
  EXPECT_EQ(dev.ReadReport(buf, 0, &n), HidRead::kTimeout);
}

TEST(HidTest, EveryHandleOfTheNodeReachesTheSameDevice) {
  testsupport::TempSiteRoot root;
  const std::string path = root.Host("dev/hidraw4");
  plat::FakeHidNode node(path);
  HidDevice writer, reader;
  // Both handles stay open together; the report written through one and the answer read through
  // the other pass through the same node.
  ASSERT_EQ(writer.Open(path), 0);
  ASSERT_EQ(reader.Open(path), 0);
  const std::vector<uint8_t> out = {0x00, 0x01, 'T', 'F', '0', '5', 0x03};
  EXPECT_EQ(writer.WriteReport(out), 7);
  EXPECT_EQ(node.ReceiveOutputReport(kWaitMs), out);
  ASSERT_TRUE(node.SendInputReport("\x01PU00\x03"));
  std::vector<uint8_t> buf(80);
  size_t n = 0;
  EXPECT_EQ(reader.ReadReport(buf, kWaitMs, &n), HidRead::kReport);
  EXPECT_EQ(n, 6u);
}

TEST(HidTest, MissingNodeFailsToOpen) {
  testsupport::TempSiteRoot root;
  HidDevice dev;
  // Open returns an errno value, with 0 for success. After a failure the device stays closed, and
  // a write reports EBADF.
  EXPECT_EQ(dev.Open(root.Host("dev/hidraw9")), ENOENT);
  EXPECT_FALSE(dev.IsOpen());
  int err = 0;
  const std::vector<uint8_t> out = {0, 1, 2};
  EXPECT_EQ(dev.WriteReport(out, &err), -1);
  EXPECT_EQ(err, EBADF);
}

TEST(HidTest, ReaderIsWokenByCancelAndSeesTheDeviceGo) {
  testsupport::TempSiteRoot root;
  const std::string path = root.Host("dev/hidraw0");
  // Each round makes its own node, because an unplugged one cannot be opened again.
  for (const bool unplug : {false, true}) {
    plat::FakeHidNode node(path);
    HidDevice dev;
    ASSERT_EQ(dev.Open(path), 0);
    // Starts as a value neither round expects, so a read that never stores its result is noticed.
    HidRead result = HidRead::kReport;
    std::thread reader([&] {
      std::vector<uint8_t> buf(80);
      size_t n = 0;
      result = dev.ReadReport(buf, plat::kInfinite, &n);
    });
    // The reader may not have reached ReadReport yet. The test relies on a cancel or unplug that
    // comes first still ending the read, as the wait is infinite and the join would otherwise
    // never return.
    if (unplug)
      node.Unplug();
    else
      dev.CancelWait();
    // The join must come before result is read, since nothing else orders the two threads' access
    // to it.
    reader.join();
    EXPECT_EQ(result, unplug ? HidRead::kGone : HidRead::kCancelled);
    if (unplug) {
      // Gone for good: every later read says so at once.
      std::vector<uint8_t> buf(80);
      size_t n = 0;
      EXPECT_EQ(dev.ReadReport(buf, kWaitMs, &n), HidRead::kGone);
      EXPECT_EQ(dev.WriteReport(std::vector<uint8_t>{0, 1, 2}), -1);
      HidDevice again;
      EXPECT_NE(again.Open(path), 0);
    }
  }
}

}  // namespace
