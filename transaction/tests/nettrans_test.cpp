// The network transaction monitor: device settings, the frame filters, MAC
// learning, teller and transaction-data decoding, the frame dump and the
// monitor pipe.
#include "transaction/nettrans.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/spawn.h"
#include "runtime/debugview.h"
#include "testsupport/wait.h"
#include "transaction/bankproto.h"
#include "transaction/ovincomm.h"
#include "transaction/tests/net_frames.h"
#include "transaction/tests/trans_test_support.h"

namespace {

using nettest::Ip;
using nettest::Mac;
using nettest::TcpFrame;
using testsupport::WaitUntil;

// Tests the network monitor inside the test process, from single setting texts up to the pipe that
// capture clients write to. Most tests write device and layout settings, call Load() and pass
// frames straight to ProcessNetFrame or CheckMsgFormat; then they look at event counts, picture
// requests, texts and the log. The pipe tests start the monitor with InitNetTrans instead and send
// frames as clients, so they wait for the counts to arrive. Device table, counters and switches
// are global, which is why settings come before loading and the fixture puts everything back
// afterwards.
constexpr Mac kMacA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr Mac kMacB = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr Ip kIpA = {192, 168, 1, 20};
constexpr Ip kIpB = {192, 168, 1, 21};

using transtest::Bytes;

using Picture = transtest::PictureRequest;
using transtest::ClearPictureRequests;

// The transaction pictures requested.
std::vector<Picture> Pictures() { return transtest::PictureRequests(true); }

using Keys = std::map<std::string, std::string>;

class NetTransTest : public ::testing::Test {
 protected:
  // The .keep file creates the folder, which becomes the current directory, so the monitor's own
  // files such as NETCAP.TXT land in the test's site. The video ports are enabled because a
  // picture request for a unit without a port fails.
  void SetUp() override {
    site_.site_.WriteFile("C/BANKOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
    ClearPictureRequests();
    for (_video_port_def_& v : VideoPort) v.Enabled = true;
    ShutDownInProcess = false;
    PPTrans = 1;
    PNTrans = 0;
    BankProtocol = 8;
    CaptureNetTraffic = false;
    DispNetTraffic = false;
    ResetBankProtoStateForTesting();
  }
  // The monitor is closed before the globals change, so no reader is still handling frames.
  // Clearing the settings is not enough by itself: LoadNetDevices must run again to empty the
  // table in memory.
  void TearDown() override {
    CloseNetTrans();
    for (_video_port_def_& v : VideoPort) v.Enabled = false;
    ClearPictureRequests();
    CaptureNetTraffic = false;
    DispNetTraffic = false;
    BankProtocol = 1;
    ClearAllDevices();
    LoadNetDevices();
  }

  // Device n's [TCPIP] keys ("Type" -> "Device n Type").
  void Device(int n, const Keys& keys) {
    // Keys are added to those already there. To describe a device afresh, call ClearAllDevices()
    // first, or settings from the earlier description stay in force.
    for (const auto& [k, v] : keys) site_.SetIni("TCPIP", ("Device " + std::to_string(n) + " " + k).c_str(), v.c_str());
  }
  // A null key deletes the section with all its entries.
  void ClearAllDevices() { WritePrivateProfileString("TCPIP", nullptr, nullptr, "REDURE.INI"); }
  // The Teller Printer layout file's [TCPIP] keys.
  void Layout(const Keys& keys) {
    std::string text = "[TCPIP]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
    // The file is replaced as a whole, so Layout({}) leaves an empty section and drops the keys of
    // an earlier layout.
    site_.site_.WriteFile("C/BANKOVIN_NT/BasicTeller.CFG", text);
  }
  // Call this after the settings are written, since later changes to a device are not seen until
  // the next load. The reset makes the event counts start from zero.
  void Load() {
    LoadNetDevices();
    ResetNetTransForTesting();
  }

  transtest::TransSite site_;
};

// ---------------------------------------------------------------------------
// Setting texts

TEST(NetTransTexts, HexPairsConditionsAndAddresses) {
  // A digit standing alone before a separator is a byte of its own, so "0,87" gives 00 87. A pair
  // that is not hex becomes 00, as in "zz41". With bang set, a leading "!" is skipped if there is
  // one.
  const struct {
    std::string text;
    bool bang;
    std::vector<uint8_t> bytes;
  } hex[] = {
      {"0,87", false, {0x00, 0x87}}, {"4,", false, {0x04}},      {"zz41", false, {0x00, 0x41}},
      {"!414243", true, {0x41, 0x42, 0x43}}, {"414243", true, {0x41, 0x42, 0x43}},
      {"1 2", false, {0x01, 0x02}},  {"", false, {}},            {"fF", false, {0xFF}},
  };
  for (const auto& h : hex) {
    uint8_t out[20] = {};
    const size_t n = Str2Hex(out, h.text, 20, h.bang);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), h.bytes) << h.text;
  }
  uint8_t two[2] = {};
  EXPECT_EQ(Str2Hex(two, "010203", 2, false), 2u);  // the count bounds the output

  // One "!" announces hex pairs, and a doubled one stands for a literal "!" followed by plain
  // text. Only plain text is converted when EBCDIC is asked for.
  EXPECT_EQ(ConditionBytes("!!AB", "!!AB", false), "!AB");
  EXPECT_EQ(ConditionBytes("!414243", "!414243", false), "ABC");
  EXPECT_EQ(ConditionBytes("!41004243", "!41004243", false), "A");  // a 00 byte cuts it
  EXPECT_EQ(ConditionBytes("AB", "AB", true), "\xC1\xC2");
  EXPECT_EQ(ConditionBytes("!4142", "!4142", true), "AB");  // bytes are never converted
  const std::string pairs = "!" + std::string(60, '4');  // 30 pairs: 20 bytes kept
  // The first argument is cut to 20 characters, too few for 20 bytes in hex. That 20 bytes come
  // back shows that the pairs are read from the second argument, which holds all 30, and are then
  // capped.
  EXPECT_EQ(ConditionBytes(pairs.substr(0, 20), pairs, false), std::string(20, '\x44'));

  std::array<uint8_t, 4> ip{};
  // The flag tells a number out of range, such as 300, from a text of the wrong form, such as one
  // with only three parts.
  bool tooLarge = false;
  EXPECT_TRUE(ParseIpAddress("10.1.2.3", ip, &tooLarge));
  EXPECT_EQ(ip, (std::array<uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_FALSE(ParseIpAddress("10.1.2", ip, &tooLarge));
  EXPECT_FALSE(tooLarge);
  EXPECT_FALSE(ParseIpAddress("10.1.2.300", ip, &tooLarge));
  EXPECT_TRUE(tooLarge);
  std::array<int32_t, 6> mac{};
  EXPECT_TRUE(ParseMacAddress("0:1a:2B:33:44:55", mac, &tooLarge));
  EXPECT_EQ(mac, (std::array<int32_t, 6>{0, 0x1A, 0x2B, 0x33, 0x44, 0x55}));
  EXPECT_FALSE(ParseMacAddress("00:11:22:33:44", mac, &tooLarge));
  EXPECT_FALSE(ParseMacAddress("00:11:22:33:44:155", mac, &tooLarge));
  EXPECT_TRUE(tooLarge);
  EXPECT_EQ(std::string(TcpipDeviceText[4]), "NCR 911 TCPIP ATM");
}

// ---------------------------------------------------------------------------
// Filters

TEST_F(NetTransTest, FiltersByDeviceType) {
  // The layout applies to teller printers, type 1; the other types have their filter keys among
  // the device's own and leave it empty.
  struct Case {
    const char* what;
    Keys device;   // device 1
    Keys layout;   // the Teller Printer layout file
    std::string frame;
    bool accepted;
  };
  const Keys teller = {{"Type", "1"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "3"}};
  // The base keys arrive by value, so the override changes a copy. "Type" "2" replaces the "1" of
  // teller, and the other keys stay.
  auto with = [](Keys k, const Keys& more) {
    for (const auto& [a, b] : more) k[a] = b;
    return k;
  };
  const std::string text(20, 'T');
  // Ports are two hex bytes: "13,88" is 0x1388, or 5000. Length limits count the whole frame, so
  // 12 payload bytes make 66 and fail for NCR while 13 make 67 and pass. "\x1C" and "A" are
  // separate literals because a hex escape would swallow the A as a further digit. Strings with
  // zero bytes give their length explicitly.
  const std::vector<Case> cases = {
      {"default port 0,87", teller, {}, TcpFrame(kMacA, kIpA, 5000, 0x87, text), true},
      {"other port", teller, {}, TcpFrame(kMacA, kIpA, 5000, 0x88, text), false},
      {"no port filter", teller, {{"TCPIP Dest Port", "0,0"}}, TcpFrame(kMacA, kIpA, 5000, 0x99, text), true},
      {"source port", teller, {{"TCPIP Src Port", "13,88"}}, TcpFrame(kMacA, kIpA, 0x1388, 0x87, text), true},
      {"wrong source port", teller, {{"TCPIP Src Port", "13,88"}}, TcpFrame(kMacA, kIpA, 0x1389, 0x87, text), false},
      {"both conditions, second empty", teller, {{"Condition 1 String", "TT"}, {"Both Conditions", "1"}},
       TcpFrame(kMacA, kIpA, 5000, 0x87, text), false},
      {"!!AB finds !AB", teller, {{"Condition 1 String", "!!AB"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "x!ABy"), true},
      {"!!AB not AB alone", teller, {{"Condition 1 String", "!!AB"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "xABy"), false},
      {"hex condition", teller, {{"Condition 2 String", "!414243"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "..ABC"), true},
      {"condition ignoring case", teller, {{"Condition 1 String", "abc"}, {"Condition 1 Ignore Case", "1"}},
       TcpFrame(kMacA, kIpA, 1, 0x87, "..ABC"), true},
      {"condition with case", teller, {{"Condition 1 String", "abc"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "..ABC"), false},
      {"printable first byte", teller, {{"Printable", "1"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "\x1C" "A"), true},
      {"unprintable first byte", teller, {{"Printable", "1"}}, TcpFrame(kMacA, kIpA, 1, 0x87, "\x01" "A"), false},
      {"minimum length", teller, {{"Min Len", "80"}}, TcpFrame(kMacA, kIpA, 1, 0x87, text), false},
      {"required number", teller, {{"Required Number Loc", "56"}, {"Min Nbr Digits", "3"}},
       TcpFrame(kMacA, kIpA, 1, 0x87, "xx123xxxx"), true},
      {"required number missing", teller, {{"Required Number Loc", "56"}, {"Min Nbr Digits", "3"}},
       TcpFrame(kMacA, kIpA, 1, 0x87, "xx12xxxxx"), false},
      {"too many digits", teller, {{"Required Number Loc", "56"}, {"Max Nbr Digits", "4"}},
       TcpFrame(kMacA, kIpA, 1, 0x87, "xx1234xxx"), false},
      {"plain teller under 55", teller, {}, nettest::FrameOfLength(kMacA, kIpA, 54), false},
      {"process 2 needs 54 bytes", teller, {{"Process", "2"}}, nettest::FrameOfLength(kMacA, kIpA, 53), false},
      {"process 2 header", teller, {{"Process", "2"}}, TcpFrame(kMacA, kIpA, 1, 1, "..ZPLR|data"), true},
      {"process 2 without header", teller, {{"Process", "2"}}, TcpFrame(kMacA, kIpA, 1, 1, "..ZPLR data"), false},
      {"process 1 short", teller, {{"Process", "1"}},
       TcpFrame(kMacA, kIpA, 1, 1, std::string("\x04\x00\x46\x03", 4) + std::string(295, 'p')), false},
      {"process 1 header", teller, {{"Process", "1"}},
       TcpFrame(kMacA, kIpA, 1, 1, std::string(" \x04\x04\x00\x46\x03", 6) + std::string(295, 'p')), true},
      {"link converter 16", with(teller, {{"Type", "2"}}), {}, nettest::FrameOfLength(kMacA, kIpA, 16), false},
      {"link converter 17", with(teller, {{"Type", "2"}}), {}, nettest::FrameOfLength(kMacA, kIpA, 17), true},
      {"interbold 4", with(teller, {{"Type", "3"}}), {}, TcpFrame(kMacA, kIpA, 1, 2, "ab4"), true},
      {"interbold not 4", with(teller, {{"Type", "3"}}), {}, TcpFrame(kMacA, kIpA, 1, 2, "ab5"), false},
      {"interbold port", with(teller, {{"Type", "3"}, {"TCPIP Port", "0,50"}}), {}, TcpFrame(kMacA, kIpA, 1, 0x51, "ab4"), false},
      {"ncr 66", with(teller, {{"Type", "4"}}), {}, TcpFrame(kMacA, kIpA, 1, 2, std::string(12, 'n')), false},
      {"ncr 67", with(teller, {{"Type", "4"}}), {}, TcpFrame(kMacA, kIpA, 1, 2, std::string(13, 'n')), true},
      {"data port 0,50", with(teller, {{"Type", "5"}, {"TCPIP Port", "0,50"}}), {}, TcpFrame(kMacA, kIpA, 1, 0x50, "d"), true},
      {"data port 0,50 other", with(teller, {{"Type", "5"}, {"TCPIP Port", "0,50"}}), {}, TcpFrame(kMacA, kIpA, 1, 0x51, "d"), false},
      {"data condition", with(teller, {{"Type", "5"}, {"Condition 1 String", "TX"}}), {}, TcpFrame(kMacA, kIpA, 1, 1, "..TX"), true},
      {"data ebcdic condition", with(teller, {{"Type", "5"}, {"Use EBCDIC", "1"}, {"Condition 1 String", "TX"}}), {},
       TcpFrame(kMacA, kIpA, 1, 1, "..\xE3\xE7"), true},
  };
  for (const Case& c : cases) {
    // Without this a key of the previous case, such as its Type, would carry over into the next
    // one.
    ClearAllDevices();
    Device(1, c.device);
    Layout(c.layout);
    Load();
    // Device 1 is index 0. The filter itself counts an accepted frame, so the count is 1 or 0
    // although nothing is decoded here.
    EXPECT_EQ(CheckMsgFormat(Bytes(c.frame), 0), c.accepted) << c.what;
    EXPECT_EQ(GetTcpipMonDevEvents(0), c.accepted ? 1 : 0) << c.what;
  }
}

TEST_F(NetTransTest, DevicesAreFoundByMacOrLearntByIp) {
  Device(1, {{"Type", "2"}, {"Address", "192.168.1.20"}, {"Port", "4"}});  // IP only
  Device(2, {{"Type", "2"}, {"Port", "5"}});                                 // no address: off
  Device(3, {{"Type", "2"}, {"Address", "192.168.1.300"}});                  // not valid: off
  Load();
  EXPECT_EQ(GetTcpipMonDevType(0), 2);
  EXPECT_EQ(GetTcpipMonDevType(1), 0);
  EXPECT_EQ(GetTcpipMonDevType(2), 0);
  EXPECT_TRUE(site_.LogHas("Nettrans: Device 3 Address 192.168.1.300 not valid"));

  // 33 bytes cannot hold the destination address; 34 can.
  ProcessNetFrame(Bytes(nettest::FrameOfLength(kMacB, kIpA, 33)));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 0);
  ProcessNetFrame(Bytes(nettest::FrameOfLength(kMacB, kIpA, 34)));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 1);
  // The first match by address stores the frame's MAC with the device. After that the address no
  // longer counts: kMacB is accepted with kIpB, and kMacA is ignored even with the configured
  // kIpA.
  EXPECT_EQ(GetTcpipMonDevMacAddress(0), "00:11:22:33:44:66");
  EXPECT_EQ(GetTcpipMonDevAddress(0), "192.168.1.20");
  // From now on by its MAC, whatever the IP.
  ProcessNetFrame(Bytes(TcpFrame(kMacB, kIpB, 1, 1, "x")));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 2);
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, "x")));  // another MAC: none
  EXPECT_EQ(GetTcpipMonDevEvents(0), 2);
  for (int d = 1; d < kMonDevices; ++d) EXPECT_EQ(GetTcpipMonDevEvents(d), 0);
  // Frames shorter than a MAC match nothing.
  ProcessNetFrame(Bytes(std::string("\x00\x11\x22", 3)));
  ProcessNetFrame({});
  EXPECT_EQ(GetTcpipMonDevEvents(0), 2);
}

TEST_F(NetTransTest, TellerPrinterTransactionsAndRepeats) {
  // Bank protocol 8 reads the device's layout: the text from byte 60, the
  // teller at 56 and the sequence at 58, two characters each.
  Device(1, {{"Type", "1"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "31"}});
  Device(2, {{"Type", "1"}, {"MAC Address", "00:11:22:33:44:66"}, {"Port", "38"}});
  Layout({{"TCPIP Dest Port", "0,87"}, {"Text Loc", "60"}, {"Teller Loc", "56"},
          {"Teller Len", "2"}, {"Seq Loc", "58"}, {"Seq Len", "2"}, {"Branch", "12"}});
  Load();
  // Teller 05 is at 56, sequence 42 at 58 and the text starts at 60, which gives the request {31,
  // 12, 5, 42}.
  const std::string frame = TcpFrame(kMacA, kIpA, 1, 0x87, "..0542DEPOSIT 100.00");
  ProcessNetFrame(Bytes(frame));
  ProcessNetFrame(Bytes(frame));  // the same teller and sequence again
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 0x87, "..0543WITHDRAW")));
  // The repeat asks for no second picture, yet it counts as an event and its text is stored again:
  // three events and three texts, but two pictures.
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{31, 12, 5, 42}, {31, 12, 5, 43}}));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 3);
  const std::vector<transtest::TextRecord> texts = site_.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], (transtest::TextRecord{31, "DEPOSIT 100.00"}));

  // Unit 38 has no camera port: the request fails and is logged; its repeat
  // asks for nothing.
  const std::string frame38 = TcpFrame(kMacB, kIpA, 1, 0x87, "..0777X");
  ProcessNetFrame(Bytes(frame38));
  EXPECT_TRUE(site_.LogHas("  Error: Picture Queue Full. Net Transaction Lost."));
  // The marker divides the log, so the search below covers only what the repeated frame adds.
  LogAppError("marker", 7);
  ProcessNetFrame(Bytes(frame38));
  const std::string log = site_.Log();
  EXPECT_EQ(log.find("Net Transaction Lost", log.find("marker")), std::string::npos);
  EXPECT_EQ(GetTcpipMonDevEvents(1), 2);
}

TEST_F(NetTransTest, TellerStreamHeaderTravelsWithItsFrame) {
  // Bank protocol 6 with "Process" 2: the teller is read at an offset from
  // the end of the "ZPLR|" header that the filter found in that frame.
  BankProtocol = 6;
  Device(1, {{"Type", "1"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "12"}});
  Layout({{"Process", "2"}, {"Teller Loc", "0"}, {"Teller Len", "4"}, {"Branch", "-3"},
          {"Seq Loc", "58"}});
  Load();
  // header is the payload offset just behind "ZPLR|": the filler ends at header - 5 and the teller
  // starts at header. The bytes 39 30 are little-endian, 0x3039 = 12345, and payload offset 4 is
  // frame byte 58, the Seq Loc.
  auto payload = [](size_t header, const std::string& teller) {
    std::string p("ab\x00\x00\x39\x30", 6);  // the 16-bit sequence 12345 at 4
    p.resize(header - 5, '.');
    return p + "ZPLR|" + teller + " rest";
  };
  // The two headers end at different offsets, 160 and 205, so a position kept from the first frame
  // would miss the teller in the second.
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, payload(160, "0042"))));
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, payload(205, "0077"))));
  // A header ending before 160 is no such stream.
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, payload(100, "0099"))));
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{12, 3, 42, 12345}, {12, 3, 77, 12345}}));
  // The filter accepts all three frames. The third is turned down later, by the decoder, so it
  // counts as an event without a picture.
  EXPECT_EQ(GetTcpipMonDevEvents(0), 3);
}

TEST_F(NetTransTest, UndecodedTellerDataWithPrintEvents) {
  Device(1, {{"Type", "1"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "6"}});
  // Port 0,0 turns the port filter off, so the frame to port 1 gets through. At byte 56 it has
  // "xx" and no digits, so no teller can be read.
  Layout({{"TCPIP Dest Port", "0,0"}, {"Teller Loc", "56"}});
  Load();
  const std::string frame = TcpFrame(kMacA, kIpA, 1, 1, "..xx no teller");
  ProcessNetFrame(Bytes(frame));
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
  // With PNTrans set, a frame that cannot be decoded still asks for a picture, with branch, teller
  // and sequence all zero.
  PNTrans = 1;
  ProcessNetFrame(Bytes(frame));
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{6, 0, 0, 0}}));
}

TEST_F(NetTransTest, TransactionDataLayoutAndRunningSequence) {
  Device(1, {{"Type", "5"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "7"},
             {"Teller Loc", "-9"}, {"Branch", "3"}, {"Text Loc", "55"}});
  Device(2, {{"Type", "5"}, {"MAC Address", "00:11:22:33:44:66"}, {"Port", "8"},
             {"Use EBCDIC", "1"}, {"Seq Loc", "56"}, {"Seq Len", "3"}, {"Teller Loc", "60"}});
  Load();
  // The running sequence goes from 9999 back to 1, so the next two records get 9999 and 1. A
  // device with a sequence location of its own, like device 2, uses the number in the data.
  SetNetRunningSeqForTesting(9998);
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, "xRECORD ONE")));
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, "xRECORD TWO")));
  // EBCDIC digits: sequence 123 at payload 2, teller 45 at payload 6.
  ProcessNetFrame(Bytes(TcpFrame(kMacB, kIpA, 1, 1, "..\xF1\xF2\xF3\x40\xF4\xF5\x40")));
  // A teller location past the data: nothing.
  ProcessNetFrame(Bytes(TcpFrame(kMacB, kIpA, 1, 1, "..\xF1\xF2\xF3")));
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{7, 3, 9, 9999}, {7, 3, 9, 1}, {8, 0, 45, 123}}));
  const std::vector<transtest::TextRecord> texts = site_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], (transtest::TextRecord{7, "RECORD TWO"}));
}

TEST_F(NetTransTest, AtmFramesReachTheirDecoders) {
  Device(1, {{"Type", "4"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "9"}, {"Cfg Unit", "4"}});
  // Device index 4 (device 5) is EBCDIC, so NCR 911 messages of configuration
  // unit 4 are read in EBCDIC and InterBold messages of unit 4 refused.
  Device(5, {{"Type", "5"}, {"MAC Address", "00:11:22:33:44:77"}, {"Use EBCDIC", "1"}});
  Device(2, {{"Type", "3"}, {"MAC Address", "00:11:22:33:44:66"}, {"Port", "10"}, {"Cfg Unit", "4"}});
  Load();
  // The teller is set after Load() and still reaches the picture as 61, so this section is looked
  // up when a message is decoded.
  site_.SetIni("ATM Config", "Unit 4 Teller", "61");
  // In EBCDIC F0 F0 F1 F7 is 0017, the sequence after the fifth separator, and C8 C9 is "HI". The
  // message is 15 bytes long, which makes a frame of 69, above the NCR minimum of 67.
  const std::string ncr = "1\xF4\x1C\x1C\x1C\x1C\x1C\xF0\xF0\xF1\xF7\x1C\xC8\xC9\x25";
  ProcessNetFrame(Bytes(TcpFrame(kMacA, kIpA, 1, 1, ncr)));
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{9, 0, 61, 17}}));
  const std::vector<transtest::TextRecord> texts = site_.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), transtest::TextRecord{9, "HI"}), texts.end());
  ProcessNetFrame(Bytes(TcpFrame(kMacB, kIpA, 1, 1, "ab4\x1C\x1C\x1C\x1C\x1C" "0005" + std::string(20, ' '))));
  EXPECT_EQ(Pictures().size(), 1u);
  EXPECT_EQ(GetTcpipMonDevEvents(1), 1);  // accepted by the filter all the same
}

// ---------------------------------------------------------------------------
// The frame dump and the trace

TEST_F(NetTransTest, FrameDumpByteForByte) {
  Device(1, {{"Type", "2"}, {"MAC Address", "00:11:22:33:44:55"}, {"Address", "10.0.0.9"}});
  Device(2, {{"Type", "5"}, {"MAC Address", "00:11:22:33:44:66"}, {"Use EBCDIC", "1"}});
  Load();
  plat::SetTestTicks(123456);
  std::string frame;
  // 48 bytes fill exactly three rows. The dump then still writes a fourth, 0030, with blanks in
  // place of the bytes, and the expected text includes it.
  for (int i = 0; i < 48; ++i) frame += static_cast<char>(i * 5 + 8);
  const std::string expected =
      std::string("Unit 0  123456   10.0.0.9\r\n"
      "0000   08 0D 12 17 1C 21 26 2B 30 35 3A 3F 44 49 4E 53   .....!&+05:?DINS\r\n"
      "0010   58 5D 62 67 6C 71 76 7B 80 85 8A 8F 94 99 9E A3   X]bglqv.........\r\n"
      "0020   A8 AD B2 B7 BC C1 C6 CB D0 D5 DA DF E4 E9 EE F3   ................\r\n"
                  "0030   ") +
      std::string(50, ' ') + "\r\n\r\n";
  EXPECT_EQ(NetCaptureFrameText(0, Bytes(frame)), expected);

  CaptureNetTraffic = true;
  NetDataHeader(true);
  // The first six bytes become device 1's MAC, since ProcessNetFrame, unlike the direct call
  // above, has to find the device itself.
  ProcessNetFrame(Bytes(frame.replace(0, 6, "\x00\x11\x22\x33\x44\x55", 6)));
  // An EBCDIC device's bytes are shown converted; a filtered frame is dumped too.
  const std::string ebcdic = std::string("\x00\x11\x22\x33\x44\x66", 6) + "\xC1\xC2\x81\x15\xF1";
  ProcessNetFrame(Bytes(ebcdic));
  NetDataHeader(false);
  const std::string file = site_.site_.ReadFile("C/BANKOVIN_NT/NETCAP.TXT");
  std::string stamp;
  GetDateTimeStr(stamp, 0);
  EXPECT_EQ(file.substr(0, 30), "Start Capture 123456 " + stamp.substr(0, 9));
  EXPECT_NE(file.find("Unit 0  123456   10.0.0.9\r\n0000   00 11 22 33 44 55 "), std::string::npos);
  EXPECT_NE(file.find("Unit 1  123456   0.0.0.0\r\n0000   00 11 22 33 44 66 C1 C2 81 15 F1 " +
                      std::string(3 * 5, ' ') + "  ......ABa.1\r\n\r\n"),
            std::string::npos)
      << file;
  // The 21 is "End Capture 123456 " with 19 characters plus the closing CR LF.
  EXPECT_EQ(file.substr(file.size() - stamp.size() - 21), "End Capture 123456 " + stamp + "\r\n");
  EXPECT_EQ(GetTcpipMonDevEvents(1), 0);  // shorter than 55: filtered, still dumped
}

TEST_F(NetTransTest, AcceptedFramesAreTraced) {
  Device(1, {{"Type", "5"}, {"Address", "10.0.0.9"}, {"Port", "7"}, {"Teller Loc", "-1"}});
  Load();
  DispNetTraffic = true;
  // The debug window is opened before the frame arrives, and its text is read before it is closed.
  DebugViewWindowOpened();
  ProcessNetFrame(Bytes(TcpFrame({1, 2, 3, 4, 5, 6}, {10, 0, 0, 9}, 1, 1, "HELLO\r\nWORLD")));
  const std::string text = DebugViewText();
  DebugViewWindowClosed();
  EXPECT_NE(text.find(" Net Transaction: 10.0.0.9\r\nHELLO\r\nWORLD\r\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// The monitor pipe

class NetPipeTest : public NetTransTest {
 protected:
  // Local Capture 0 leaves the capture program out, so the test's own clients are the only
  // senders. A type 2 device takes any frame of 17 bytes or more to its MAC, which makes the event
  // count a plain count of frames. InitNetTrans loads the devices, so Load() is not needed.
  void StartMonitor() {
    site_.SetIni("Transaction", "TCPIP Events", "1");
    site_.SetIni("Lan Monitoring", "Local Capture", "0");
    Device(1, {{"Type", "2"}, {"MAC Address", "00:11:22:33:44:55"}, {"Port", "0"}});
    ASSERT_TRUE(InitNetTrans(nullptr));
  }
  static bool Connect(plat::PipeConnection& c) {
    return c.Connect(kMonitorPipeName, 5000) == plat::PipeResult::kOk;
  }
  static bool Send(plat::PipeConnection& c, const std::string& frame) {
    return c.WriteMessage(frame, 5000).result == plat::PipeResult::kOk;
  }
  const std::string frame_ = nettest::FrameOfLength(kMacA, kIpA, 60);
};

TEST_F(NetPipeTest, WithoutTcpipEventsNothingRuns) {
  site_.SetIni("Transaction", "TCPIP Events", "0");
  Device(1, {{"Type", "2"}, {"MAC Address", "00:11:22:33:44:55"}});
  // Being switched off is not a failure: the start returns true, with no pipe and no capture
  // process.
  EXPECT_TRUE(InitNetTrans(nullptr));
  EXPECT_FALSE(plat::FileExists(plat::PipeHostPath(kMonitorPipeName)));
  EXPECT_EQ(NetCapProcessId(), 0);
  plat::PipeConnection c;
  EXPECT_EQ(c.Connect(kMonitorPipeName, 0), plat::PipeResult::kNotFound);
}

TEST_F(NetPipeTest, TwoClientsAtOnceAThirdWhenOneLeaves) {
  StartMonitor();
  plat::PipeConnection a, b, c;
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Connect(b));
  // Both clients write at the same time, so a frame lost or counted twice between the two readers
  // would show in the total of 2 x 200.
  std::thread ta([&] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(Send(a, frame_));
  });
  std::thread tb([&] {
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(Send(b, frame_));
  });
  ta.join();
  tb.join();
  EXPECT_TRUE(WaitUntil([] { return GetTcpipMonDevEvents(0) == 400; }, 10000))
      << GetTcpipMonDevEvents(0);
  EXPECT_EQ(NetReadersRunning(), 2);
  // A third client waits in the backlog; its frame is read once a reader is free.
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Send(c, frame_));
  // A pause is all that can show that nothing happens: with both readers taken, the count has to
  // stay at 400 until a leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 400);
  a.Close();
  EXPECT_TRUE(WaitUntil([] { return GetTcpipMonDevEvents(0) == 401; }, 5000));
  EXPECT_EQ(NetReadersRunning(), 2);
}

TEST_F(NetPipeTest, OversizeMessageIsDroppedAndTheConnectionKept) {
  StartMonitor();
  plat::PipeConnection a;
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Send(a, nettest::FrameOfLength(kMacA, kIpA, 1500)));
  ASSERT_TRUE(Send(a, nettest::FrameOfLength(kMacA, kIpA, 1500)));
  ASSERT_TRUE(Send(a, frame_));
  EXPECT_TRUE(WaitUntil([] { return GetTcpipMonDevEvents(0) == 1; }, 5000));
  ASSERT_TRUE(Send(a, nettest::FrameOfLength(kMacA, kIpA, 1024)));  // the largest frame
  EXPECT_TRUE(WaitUntil([] { return GetTcpipMonDevEvents(0) == 2; }, 5000));
  const std::string log = site_.Log();
  const size_t first = log.find("Nettrans: Frame of 1500 bytes dropped, more than 1024");
  EXPECT_NE(first, std::string::npos);
  ASSERT_NE(first, std::string::npos) << log;
  // The search starts 20 characters on, past the "Frame of" inside the message already found. Two
  // oversize frames were sent, so a second message would turn up here.
  EXPECT_EQ(log.find("Frame of", first + 20), std::string::npos);  // logged once
}

TEST_F(NetPipeTest, CloseWithIdleClientsLeavesNoReader) {
  StartMonitor();
  plat::PipeConnection a, b;
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Connect(b));
  ASSERT_TRUE(Send(a, frame_));
  ASSERT_TRUE(WaitUntil([] { return NetReadersRunning() == 2; }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  CloseNetTrans();
  // Both readers are waiting for input from clients that send nothing. Closing has to wake them
  // and must not wait for the clients to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(NetReadersRunning(), 0);
  uint8_t buf[8];
  EXPECT_EQ(a.ReadMessage(std::span<uint8_t>(buf), 2000).result, plat::PipeResult::kClosed);
  // It starts again.
  StartMonitor();
  plat::PipeConnection c;
  ASSERT_TRUE(Connect(c));
  ASSERT_TRUE(Send(c, frame_));
  EXPECT_TRUE(WaitUntil([] { return GetTcpipMonDevEvents(0) == 1; }, 5000));
}

TEST_F(NetPipeTest, AnotherUsersClientIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as a second user";
  StartMonitor();
  const std::string socketPath = plat::PipeHostPath(kMonitorPipeName);
  // Open the folders, which alone would keep the other user out, so that the
  // server's own check is what refuses.
  for (std::string p = socketPath.substr(0, socketPath.rfind('/')); p.size() > 1;
       p = p.substr(0, p.rfind('/'))) {
    // Mode 0711 lets others pass through a folder without listing it. The walk goes up and ends at
    // the site's own folder; if one above that bars the way, the child reports 101 and the test is
    // skipped.
    chmod(p.c_str(), 0711);
    if (p == site_.site_.Path()) break;
  }
  chmod(socketPath.c_str(), 0777);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit on each path, so it never runs the fixture's teardown or the
  // parent's exit handlers. Its codes: 100 could not change user, 101 could not connect, 102 was
  // not disconnected, 0 was refused as expected.
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    plat::PipeConnection c;
    if (c.Connect(kMonitorPipeName, 2000) != plat::PipeResult::kOk) _exit(101);
    const std::string f = nettest::FrameOfLength(kMacA, kIpA, 60);
    c.WriteMessage(f, 1000);
    uint8_t buf[8];
    // The server closes the connection at once.
    _exit(c.ReadMessage(std::span<uint8_t>(buf), 3000).result == plat::PipeResult::kClosed ? 0 : 102);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 101) GTEST_SKIP() << "the temporary folder is not reachable";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(GetTcpipMonDevEvents(0), 0);
  EXPECT_TRUE(site_.LogHas("Nettrans: Pipe client of user 65534 refused"));
}

TEST_F(NetPipeTest, CaptureProgramStartedOnceWithItsArgumentsAndStopped) {
  // The script writes each argument in brackets on a line of its own, so the space in "x y.pcap"
  // shows whether the path arrived as one argument. exec replaces the shell with sleep under the
  // same process id, so stopping that id leaves nothing behind.
  site_.site_.WriteExecutable("C/BANKOVIN_NT/fakecap",
                              "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> \"$0.args\"\n"
                              "exec sleep 30\n");
  site_.site_.WriteFile("host.ini", "[Net Monitor]\nCapture Program=" +
                                        site_.site_.Host("C/BANKOVIN_NT/fakecap") +
                                        "\nReplay File=/tmp/x y.pcap\n");
  site_.SetIni("Transaction", "TCPIP Events", "1");
  site_.SetIni("Lan Monitoring", "Filter String", "tcp");
  Device(1, {{"Type", "4"}, {"MAC Address", "00:11:22:33:44:55"}});
  Device(2, {{"Type", "3"}, {"Address", "10.1.2.3"}});
  ASSERT_TRUE(InitNetTrans(nullptr));
  const int pid = NetCapProcessId();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(StartNetCapProcess(nullptr));  // no second one
  EXPECT_EQ(NetCapProcessId(), pid);
  const std::string argsFile = site_.site_.Host("C/BANKOVIN_NT/fakecap.args");
  ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(argsFile); }, 5000));
  // A device with a MAC is filtered by it, one with only an address by destination host. The list
  // appears twice in the filter because "vlan" shifts the offsets for all that follows it, so
  // tagged frames need tests of their own.
  const std::string devices = "ether dst 00:11:22:33:44:55 or dst host 10.1.2.3";
  // The shell creates the file before the loop has written its lines, so finding the file is not
  // enough and the contents are awaited as well.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return site_.site_.ReadFile("C/BANKOVIN_NT/fakecap.args") ==
               "[-r]\n[/tmp/x y.pcap]\n[-f]\n[(tcp) and ((" + devices + ") or (vlan and (" +
                   devices + ")))]\n";
      },
      5000))
      << site_.site_.ReadFile("C/BANKOVIN_NT/fakecap.args");
  CloseNetTrans();
  EXPECT_FALSE(plat::IsProgramRunning(pid));
  EXPECT_EQ(NetCapProcessId(), 0);

  // A program that cannot be started is logged, and the start says false.
  site_.site_.WriteFile("host.ini", "[Net Monitor]\nCapture Program=/nonexistent/PacketTap\n");
  EXPECT_FALSE(InitNetTrans(nullptr));
  // Error 2 is ENOENT, no such file.
  EXPECT_TRUE(site_.LogHas("Nettrans: Unable to start /nonexistent/PacketTap ERR: 2"));
}

}  // namespace
