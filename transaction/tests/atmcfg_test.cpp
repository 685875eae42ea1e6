// The ATM message formats: header checks, sequences, receipt lines, the
// camera field and the pictures requested.
#include "transaction/atmcfg.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "runtime/debugview.h"
#include "transaction/ovincomm.h"
#include "transaction/tests/trans_test_support.h"

namespace {

using transtest::TextRecord;
using Texts = std::vector<TextRecord>;
constexpr char FS = '\x1C';

using transtest::Bytes;
using transtest::Ebcdic;

// Messages as the devices send them; `receipt` is the text after the
// sequence's field, lines separated by LF.
std::string Ncr(const std::string& seq, const std::string& receipt) {
  return std::string("11A4") + FS + "f2" + FS + "f3" + FS + "f4" + FS + "f5" + FS + seq + "x" +
         FS + receipt;
}
std::string Bold(const std::string& seq, const std::string& receipt) {
  return std::string("ab4") + "f1" + FS + "f2" + FS + FS + "f4" + FS + "f5" + FS + seq + FS +
         receipt;
}
// A Link Converter message: header bytes, then EBCDIC fields and text (the
// FS bytes are the same in both codes).
std::string LinkConv(const std::string& seq, const std::string& receipt, uint8_t b1 = 0x02,
                     uint8_t b2 = 0x28, uint8_t b11 = 0xF4) {
  std::string m(12, '\x40');
  m[1] = static_cast<char>(b1);
  m[2] = static_cast<char>(b2);
  m[11] = static_cast<char>(b11);
  m += Ebcdic("a") + FS + FS + Ebcdic("c") + FS + Ebcdic("d") + FS + Ebcdic("e") + FS +
       Ebcdic(seq) + FS + Ebcdic(receipt);
  return m;
}

using Picture = transtest::PictureRequest;
using transtest::ClearPictureRequests;

// Every request in the list.
std::vector<Picture> Pictures() { return transtest::PictureRequests(false); }

class AtmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAtmTrxCountersForTesting(10000, 10000);
    ClearPictureRequests();
    for (_video_port_def_& v : VideoPort) v.Enabled = true;
    ShutDownInProcess = false;
    PPTrans = 1;
  }
  void TearDown() override {
    for (_video_port_def_& v : VideoPort) v.Enabled = false;
    ClearPictureRequests();
  }
  transtest::TransSite site_;
};

TEST_F(AtmTest, LinkConverterHeaderChecks) {
  const std::string good = LinkConv("0042", "HELLO");
  uint32_t seq = 0;
  EXPECT_TRUE(DecodeNetAtmLinkCnvtMsg(Bytes(good), seq, 5, 1));
  EXPECT_EQ(seq, 42u);
  EXPECT_TRUE(DecodeNetAtmLinkCnvtMsg(Bytes(LinkConv("0042", "", 0x04, 0x2C)), seq, 5, 1));

  const struct {
    const char* what;
    std::string message;
  } rejected[] = {
      {"byte 1 odd", LinkConv("0042", "X", 0x03)},
      {"byte 2 0x29", LinkConv("0042", "X", 0x02, 0x29)},
      {"byte 11 0xF3", LinkConv("0042", "X", 0x02, 0x28, 0xF3)},
      {"ends inside the header", good.substr(0, 11)},
      {"ends inside the fields", good.substr(0, 16)},
      {"ends inside the sequence", good.substr(0, good.find(Ebcdic("0042")) + 3)},
      {"sequence 0000", LinkConv("0000", "X")},
  };
  for (const auto& r : rejected) {
    EXPECT_FALSE(DecodeNetAtmLinkCnvtMsg(Bytes(r.message), seq, 5, 1)) << r.what;
    EXPECT_EQ(ProcessNetAtmLinkCnvtMsg(1, 5, Bytes(r.message)), 0) << r.what;
  }
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
}

TEST_F(AtmTest, PicturesWithTheTellerAndBranchOfTheUnit) {
  site_.SetIni("ATM Config", "Unit 3 Teller", "0417");
  site_.SetIni("ATM Config", "Unit 3 Branch", "12");
  EXPECT_EQ(ProcessNetAtm911Msg(3, 7, Bytes(Ncr("1234", "CASH\n"))), 1);
  EXPECT_EQ(ProcessNetAtmDBoldMsg(4, 8, Bytes(Bold("0077", "X"))), 1);  // teller 99, no branch
  EXPECT_EQ(ProcessNetAtmLinkCnvtMsg(3, 9, Bytes(LinkConv("0005", "Y"))), 1);
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{7, 12, 417, 1234}, {8, 0, 99, 77}, {9, 12, 417, 5}}));
  // A recorder unit outside 1..38 takes nothing, and files nothing.
  const size_t texts = site_.Texts().size();
  for (int unit : {0, 39, -1}) {
    EXPECT_EQ(ProcessNetAtm911Msg(3, unit, Bytes(Ncr("1234", "Z"))), 0);
    EXPECT_EQ(ProcessNetAtmDBoldMsg(3, unit, Bytes(Bold("1234", "Z"))), 0);
    EXPECT_EQ(ProcessNetAtmLinkCnvtMsg(3, unit, Bytes(LinkConv("1234", "Z"))), 0);
  }
  EXPECT_EQ(site_.Texts().size(), texts);
  EXPECT_EQ(Pictures().size(), 3u);
}

TEST_F(AtmTest, FullListLosesThePicturesButAcceptsTheMessage) {
  for (_video_port_def_& v : VideoPort) v.Enabled = false;  // nothing can be posted
  EXPECT_EQ(ProcessNetAtmLinkCnvtMsg(1, 5, Bytes(LinkConv("0042", "X"))), 1);
  EXPECT_TRUE(site_.LogHas("  Error: Image List Full. ATM LC Transaction Lost."));
  EXPECT_EQ(ProcessNetAtm911Msg(1, 5, Bytes(Ncr("0042", "X"))), 1);
  EXPECT_TRUE(site_.LogHas("  Error: Image List Full. ATM Bold Transaction Lost."));
}

TEST_F(AtmTest, FallbackCountersOfNcrAndInterBold) {
  uint32_t seq = 0;
  // No sequence: the counter's next value; the counter moves for every
  // accepted message.
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0000", "")), seq, 5, 1));
  EXPECT_EQ(seq, 10001u);
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0500", "")), seq, 5, 1));
  EXPECT_EQ(seq, 500u);
  EXPECT_EQ(AtmTrxCounter911(), 10002);
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(Bold("abcd", "")), seq, 5, 1));
  EXPECT_EQ(seq, 10001u);
  SetAtmTrxCountersForTesting(19998, 19999);
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0000", "")), seq, 5, 1));
  EXPECT_EQ(seq, 19999u);
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0000", "")), seq, 5, 1));
  EXPECT_EQ(seq, 10000u);
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(Bold("0000", "")), seq, 5, 1));
  EXPECT_EQ(seq, 10000u);
  EXPECT_EQ(AtmTrxCounterBold(), 10000);
}

TEST_F(AtmTest, NcrAndInterBoldHeaders) {
  uint32_t seq = 0;
  std::string noFour = Ncr("1234", "X");
  noFour[3] = '5';
  EXPECT_FALSE(DecodeNetAtm911Msg(Bytes(noFour), seq, 5, 1));
  EXPECT_FALSE(DecodeNetAtm911Msg(Bytes(std::string(1, FS) + Ncr("1234", "X")), seq, 5, 1));
  const std::string ncr = Ncr("1234", "X");
  EXPECT_FALSE(DecodeNetAtm911Msg(Bytes(ncr.substr(0, ncr.find("1234") + 2)), seq, 5, 1));
  std::string bold = Bold("1234", "X");
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(bold), seq, 5, 1));
  EXPECT_EQ(seq, 1234u);
  bold[2] = '5';
  EXPECT_FALSE(DecodeNetAtmDBoldMsg(Bytes(bold), seq, 5, 1));
  EXPECT_FALSE(DecodeNetAtmDBoldMsg(Bytes(std::string("ab")), seq, 5, 1));
  EXPECT_EQ(AtmTrxCounter911(), 10000);  // rejected messages do not count
}

TEST_F(AtmTest, ReceiptLinesAreCutAndCounted) {
  // LF and DC3 end a line, FS ends the text; a 60-character line is posted
  // as 41 then 19; twelve lines give eleven.
  const std::string sixty(60, 'z');
  std::string receipt = "ONE\nTWO\x13" + sixty + "\n";
  for (int i = 4; i <= 12; ++i) receipt += "line" + std::to_string(i) + "\n";
  uint32_t seq = 0;
  ASSERT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0001", receipt)), seq, 6, 1));
  Texts expected = {{6, "ONE"}, {6, "TWO"}, {6, std::string(41, 'z')}, {6, std::string(19, 'z')}};
  for (int i = 4; i <= 10; ++i) expected.push_back({6, "line" + std::to_string(i)});
  EXPECT_EQ(site_.Texts(), expected);

  // The text ends at FS and at the end of the data; a byte with no ASCII
  // mapping ends the filed text of its line.
  ASSERT_TRUE(DecodeNetAtmLinkCnvtMsg(
      Bytes(LinkConv("0002", "AB\nC") + "\x1C" + Ebcdic("NOT POSTED")), seq, 7, 1));
  std::string withUnmapped = LinkConv("0003", "DE\n");
  withUnmapped += "\xC6\x41\xC7\x25";  // 'F', no mapping, 'G', LF
  ASSERT_TRUE(DecodeNetAtmLinkCnvtMsg(Bytes(withUnmapped), seq, 7, 1));
  const Texts all = site_.Texts();
  ASSERT_GE(all.size(), 5u);
  EXPECT_EQ(Texts(all.end() - 5, all.end()),
            (Texts{{7, "AB"}, {7, "C"}, {7, "DE"}, {7, "F"}, {7, ""}}));
}

TEST_F(AtmTest, CameraFieldSequence) {
  site_.SetIni("ATM Config", "Unit 2 Camera Field", "0");
  site_.SetIni("ATM Config", "Unit 2 Transaction Line", "3");
  site_.SetIni("ATM Config", "Unit 2 Transaction Pos", "4");
  uint32_t seq = 0;
  // NCR: from the position on to the first digit, six bytes from it.
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0001", "a\nb\nSEQ:  654321 end\n")), seq, 5, 2));
  EXPECT_EQ(seq, 654321u);
  // InterBold and the Link Converter: the six bytes at the position.
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(Bold("0001", "a\nb\nSEQ:000777\n")), seq, 5, 2));
  EXPECT_EQ(seq, 777u);
  EXPECT_TRUE(DecodeNetAtmLinkCnvtMsg(Bytes(LinkConv("0001", "a\nb\nSEQ:123456\n")), seq, 5, 2));
  EXPECT_EQ(seq, 123456u);
  // With a Link Converter header of 0000 the camera field saves the message.
  EXPECT_TRUE(DecodeNetAtmLinkCnvtMsg(Bytes(LinkConv("0000", "a\nb\nSEQ:000009")), seq, 5, 2));
  EXPECT_EQ(seq, 9u);
  // Not a number there: the header sequence stands.
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(Bold("0031", "a\nb\nSEQ:abcdef\n")), seq, 5, 2));
  EXPECT_EQ(seq, 31u);
  // Six bytes from the position must lie inside the data.
  EXPECT_TRUE(DecodeNetAtmDBoldMsg(Bytes(Bold("0032", "a\nb\nSEQ:12345")), seq, 5, 2));
  EXPECT_EQ(seq, 32u);

  // Line 10, position 25 on nine lines: never reached.
  site_.SetIni("ATM Config", "Unit 2 Transaction Line", "10");
  site_.SetIni("ATM Config", "Unit 2 Transaction Pos", "25");
  std::string nine;
  for (int i = 1; i <= 9; ++i) nine += "line " + std::to_string(i) + " 999999999999999999999999\n";
  nine.pop_back();
  EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0044", nine)), seq, 5, 2));
  EXPECT_EQ(seq, 44u);

  // A negative position counts back from the line's start and still has to
  // lie inside the data; one before the data or far past it reads nothing.
  site_.SetIni("ATM Config", "Unit 2 Transaction Line", "1");
  const struct {
    const char* pos;
    uint32_t seq;
  } positions[] = {{"-3", 5}, {"-100000", 45}, {"2147483647", 45}, {"-2147483648", 45}};
  for (const auto& p : positions) {
    site_.SetIni("ATM Config", "Unit 2 Transaction Pos", p.pos);
    EXPECT_TRUE(DecodeNetAtm911Msg(Bytes(Ncr("0045", "receipt")), seq, 5, 2)) << p.pos;
    EXPECT_EQ(seq, p.seq) << p.pos;  // "-3": the "5" of the header's field
  }
}

}  // namespace
