// MuxBinder's behaviour on a fake sysfs tree of hidraw devices, the fake
// device nodes playing the modules.
#include "admin/muxbinder/muxbinder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/tests/fake_hidtree.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using muxbinder::AssignModel;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr uint32_t kWaitMs = 5000;

class RecordingUi : public muxbinder::Ui {
 public:
  void ErrorBox(const std::string& text) override { boxes.push_back(text); }
  void Sleep(uint32_t ms) override { sleeps.push_back(ms); }
  Strings boxes;
  std::vector<uint32_t> sleeps;
};

std::string Ini(const char* key) { return GetPrivateProfileString("USB", key, "(none)", kIni); }

class MuxBinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two modules among decoys: another maker's device, a product that is
    // the prefix cut short, one that carries it later in its name.
    tree_.Add(0, "USB Optical Mouse", "M1", testsupport::VendorHidDescriptor(8));
    unit1Node_ = tree_.Add(1, "QZ Multiplexer HID", "ZAR0001A", testsupport::VendorHidDescriptor(64));
    tree_.Add(2, "QZ Multiplexer", "ZAR0009", testsupport::VendorHidDescriptor(64));
    unit2Node_ = tree_.Add(3, "QZ Multiplexer HID v2", "ZAR0002B", testsupport::VendorHidDescriptor(64));
    tree_.Add(4, "The QZ Multiplexer HID", "ZAR0008", testsupport::VendorHidDescriptor(64));
  }
  void SetIds(const char* one, const char* two) {
    WritePrivateProfileString("USB", "Unit 1 ID", one, kIni);
    WritePrivateProfileString("USB", "Unit 2 ID", two, kIni);
  }

  testsupport::TempSiteRoot root_;
  testsupport::FakeHidTree tree_{root_};
  std::string unit1Node_, unit2Node_;
  RecordingUi ui_;
};

TEST_F(MuxBinderTest, ModulesAreFoundByTheRecordersPrefixRule) {
  std::vector<muxbinder::_muxbinder_> list;
  EXPECT_EQ(muxbinder::FindUSBdevice("QZ Multiplexer HID", &list, 5, ui_), 2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].SerialNumberString, "ZAR0001A");
  EXPECT_EQ(list[1].SerialNumberString, "ZAR0002B");
  EXPECT_EQ(list[0].ProductString, "QZ Multiplexer HID");
  EXPECT_EQ(muxbinder::IndexOfMuxSN(list, "zar0002b"), 1);
  EXPECT_EQ(muxbinder::IndexOfMuxSN(list, "ZAR000"), -1);
  EXPECT_EQ(muxbinder::FindUSBdevice("", &list, 5, ui_), 0) << "an empty prefix never matches";

  // No more than five, however many are plugged in.
  for (int n = 5; n < 10; ++n) {
    tree_.Add(n, "QZ Multiplexer HID", "X" + std::to_string(n), testsupport::VendorHidDescriptor(64));
  }
  EXPECT_EQ(muxbinder::FindUSBdevice("QZ Multiplexer HID", &list, 5, ui_), 5);
  EXPECT_EQ(list[4].SerialNumberString, "X7");
  EXPECT_EQ(ui_.boxes, Strings{});

  // Serial characters beyond Latin-1 keep their low byte; a long serial is cut.
  EXPECT_EQ(muxbinder::LowBytes("A\xC3\xA9\xE2\x82\xAC", 128), "A\xE9\xAC");
  EXPECT_EQ(muxbinder::LowBytes(std::string(200, 'S'), 128).size(), 128u);
}

TEST_F(MuxBinderTest, StatusesAndSavingInTheModulesSpelling) {
  SetIds("zar0001a", "None Assigned");
  AssignModel m(ui_);
  m.Open();
  EXPECT_EQ(m.Caption(),
            "Assignment of OVIN USB Video Expansion Module (ZAR) - Version V1.02");
  EXPECT_EQ(m.id[0], "zar0001a");
  EXPECT_EQ(m.status[0], "Verified");
  EXPECT_EQ(m.status[1], "N/A");
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(Ini("Unit 1 ID"), "ZAR0001A") << "the recorder's match counts case";
  EXPECT_EQ(Ini("Unit 2 ID"), "None Assigned");

  SetIds("ZAR0077", "none assigned");
  m.Open();
  EXPECT_EQ(m.status[0], "Not Verified");
  EXPECT_EQ(m.status[1], "N/A");

  m.Assign(2, -1);
  m.Assign(2, 7);
  EXPECT_EQ(ui_.boxes, (Strings{"Need to select a valid USB ID", "Invalid selection"}));
  m.Assign(2, 1);
  EXPECT_EQ(m.id[1], "ZAR0002B");
  EXPECT_EQ(m.status[1], "Verified");
  m.Reset(1);
  EXPECT_EQ(m.id[0], "None Assigned");
  EXPECT_EQ(m.status[0], "N/A");

  // One module for both units is refused and nothing is saved.
  ui_.boxes.clear();
  SetIds("ZAR0001A", "None Assigned");
  m.Open();
  m.Assign(2, 0);
  m.id[0] = "zar0001A";
  EXPECT_FALSE(m.Ok());
  EXPECT_EQ(ui_.boxes, Strings{"Cannot assign both ZAR's to the same ID number!"});
  EXPECT_EQ(Ini("Unit 2 ID"), "None Assigned");
  // Both unassigned is saved.
  m.Reset(1);
  m.Reset(2);
  EXPECT_TRUE(m.Ok());
  EXPECT_EQ(Ini("Unit 1 ID"), "None Assigned");
}

TEST_F(MuxBinderTest, TheLampTestSendsThirtyTwoReports) {
  SetIds("None Assigned", "ZAR0002B");
  plat::FakeHidNode node(unit2Node_);
  ASSERT_TRUE(node.Ok());
  AssignModel m(ui_);
  m.Open();
  m.Test(2);
  EXPECT_EQ(ui_.boxes, Strings{});
  EXPECT_EQ(ui_.sleeps, (std::vector<uint32_t>{500, 500, 500, 500}));
  Strings frames;
  for (Bytes r = node.ReceiveOutputReport(kWaitMs); !r.empty(); r = node.ReceiveOutputReport(100)) {
    ASSERT_EQ(r.size(), 65u);
    if (frames.empty()) {
      const Bytes head = {0x00, 0x01, 0x4C, 0x45, 0x30, 0x31, 0x03, 0x00};
      EXPECT_EQ(Bytes(r.begin(), r.begin() + 8), head);
      EXPECT_EQ(std::count(r.begin() + 7, r.end(), 0), 65 - 7);
    }
    frames.push_back(std::string(r.begin() + 2, r.begin() + 6));
  }
  Strings want;
  for (int g = 0; g < 4; ++g) {
    for (const char* kind : {"LE", "LD"}) {
      for (int ch = 4 * g + 1; ch <= 4 * g + 4; ++ch) {
        want.push_back(kind + std::string(ch < 10 ? "0" : "") + std::to_string(ch));
      }
    }
  }
  EXPECT_EQ(frames, want);

  // Unit 1's module is not there to open; an unknown ID is not looked for.
  m.Test(1);
  m.id[0] = "ZAR0001A";
  m.Test(1);
  EXPECT_EQ(ui_.boxes, (Strings{"Unable to locate ZAR", "Unable to find USB ZAR"}));
}

TEST(MuxLedReport, Kinds) {
  EXPECT_EQ(muxbinder::LedReport(2, 1, 9), (Bytes{0, 1, 'L', 'E', '0', '1', 3, 0, 0}));
  EXPECT_EQ(muxbinder::LedReport(3, 12, 7), (Bytes{0, 1, 'L', 'F', '1', '2', 3}));
  EXPECT_EQ(muxbinder::LedReport(4, 16, 7)[3], 'W');
  EXPECT_EQ(muxbinder::LedReport(1, 16, 7)[3], 'D');
  EXPECT_EQ(muxbinder::LedReport(9, 16, 7)[3], 'D');
}

TEST(MuxTerminalText, DeleteLine) {
  std::string t = "one\ntwo\n";
  EXPECT_EQ(muxbinder::DeleteLine(t), 4u);
  EXPECT_EQ(t, "two\n");
  t = "no line end";
  EXPECT_EQ(muxbinder::DeleteLine(t), 0u);
}

TEST_F(MuxBinderTest, TheTerminalTalksToOneModule) {
  SetIds("ZAR0001A", "None Assigned");
  plat::FakeHidNode node(unit1Node_);
  ASSERT_TRUE(node.Ok());
  std::atomic<int> changes{0};
  muxbinder::Terminal term(ui_, [&changes] { ++changes; });
  EXPECT_EQ(term.Text(), "\nNeed to connect to a QZ ZAR -");
  term.Key('x');
  EXPECT_EQ(ui_.boxes, Strings{"Need to connect with ZAR!"});
  EXPECT_FALSE(term.Connect(2));
  EXPECT_EQ(ui_.boxes.back(), "No QZ ZAR Assigned to unit #2");
  ui_.boxes.clear();

  ASSERT_TRUE(term.Connect(1));
  EXPECT_EQ(term.Text(), "\nNeed to connect to a QZ ZAR --> Connected to ZAR\n");
  ASSERT_TRUE(node.SendInputReport(std::string("\0\x01VE00\x03", 7)));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return term.Text().ends_with("<SOH>VE00<ETX>\r\n"); }, kWaitMs))
      << term.Text();

  term.Key('a');
  Bytes r = node.ReceiveOutputReport(kWaitMs);
  ASSERT_EQ(r.size(), 65u);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(r[1], 'a');
  EXPECT_EQ(std::count(r.begin() + 2, r.end(), 0), 63);
  EXPECT_TRUE(term.Text().ends_with("a"));
  term.F1();
  std::string sent;
  for (int i = 0; i < 5; ++i) sent.push_back(static_cast<char>(node.ReceiveOutputReport(kWaitMs).at(1)));
  EXPECT_EQ(sent, "\x01" "AM2\x03");
  EXPECT_TRUE(term.Text().ends_with("a<SOH>AM2<ETX>\r\n"));
  term.F2();
  sent.clear();
  for (int i = 0; i < 5; ++i) sent.push_back(static_cast<char>(node.ReceiveOutputReport(kWaitMs).at(1)));
  EXPECT_EQ(sent, "\x01" "AM1\x03");

  // At most 990 characters before each append: whole first lines go.
  for (int i = 0; i < 99; ++i) {
    for (char c : std::string("123456789\n")) term.Display(c);
  }
  term.Display('x');
  const std::string before = term.Text();
  ASSERT_EQ(before.size(), 991u);
  term.Display('Z');
  EXPECT_EQ(term.Text(), before.substr(before.find('\n') + 1) + "Z")
      << "the first whole line goes before the append";
  {
    // A text without a line end is emptied once it is past the limit.
    muxbinder::Terminal other(ui_, nullptr);
    // The greeting "\nNeed to connect..." (30 characters) loses its empty
    // first line at the 962nd byte; the rest, with no line end left, is
    // emptied at the 963rd; two more follow.
    for (int i = 0; i < 995 - 30; ++i) other.Display('y');
    EXPECT_EQ(other.Text(), "yyy");
  }

  // Connecting again ends the first connection (one reader at a time).
  ASSERT_TRUE(term.Connect(1));
  EXPECT_EQ(term.Text(), "ZAR Disconnected\nNeed to connect to a QZ ZAR --> Connected to ZAR\n");
  ASSERT_TRUE(node.SendInputReport(std::string("\0K", 2)));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return term.Text().ends_with("K"); }, kWaitMs));

  term.Disconnect();
  EXPECT_FALSE(term.Connected());
  EXPECT_EQ(term.Text(), "ZAR Disconnected\nNeed to connect to a QZ ZAR -");
  // Nothing reads any more: a report sent now stays unseen.
  ASSERT_TRUE(node.SendInputReport(std::string("\0Q", 2)));
  term.Key('b');
  EXPECT_EQ(term.Text(), "ZAR Disconnected\nNeed to connect to a QZ ZAR -");
  EXPECT_EQ(ui_.boxes, Strings{"Need to connect with ZAR!"});
  EXPECT_GT(changes.load(), 0);
}

TEST_F(MuxBinderTest, AModuleThatGoesAwayEndsTheReader) {
  SetIds("ZAR0001A", "None Assigned");
  plat::FakeHidNode node(unit1Node_);
  muxbinder::Terminal term(ui_, nullptr);
  ASSERT_TRUE(term.Connect(1));
  node.Unplug();
  term.Disconnect();  // joins a reader that has ended by itself
  EXPECT_FALSE(term.Connected());
}

}  // namespace
