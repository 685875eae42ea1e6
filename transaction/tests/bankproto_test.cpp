// The transaction text decoders: markers, every bank protocol, receipt
// lines, the network layouts and the running counters.
#include "transaction/bankproto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transaction/ovincomm.h"
#include "transaction/tests/trans_test_support.h"

namespace {

using transtest::TextRecord;
using Texts = std::vector<TextRecord>;

// The value an output holds before a decode: a field the decoder does not
// write keeps it.
constexpr uint32_t kKeep = 0xA5A5A5A5u;

// Fixture for the tests that depend on shared decoder state: the running sequence, the operator or
// teller kept from an earlier text, and the branch that is read once. All of these outlive a
// single call, so without a reset on both sides of a test its result would depend on which tests
// ran before it.
class BankProtoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several decoders take their branch from this setting rather than from the text, which is why
    // 42 turns up in expectations whose text holds no 42.
    site_.SetIni("Global", "Branch", "42");
    ResetBankProtoStateForTesting();
    BankProtocol = 1;
  }
  void TearDown() override {
    ResetBankProtoStateForTesting();
    BankProtocol = 1;
  }

  // Feeds settings in through SetIni and gives back what the decoders filed, as pairs of unit and
  // text in filing order. Each test gets a new fixture object, so it starts with its own.
  transtest::TransSite site_;
};

// ---------------------------------------------------------------------------
// Every protocol through the multiplexer text road: the texts carry no
// "T:"/"S:" markers (except where a marker is the point), so the status
// bits 0x0F are set and the protocol's decoder decides.

struct DecodeCase {
  const char* what;
  int protocol;
  const char* custSize;  // [Transaction] "Cust Size", nullptr: not set
  std::string text;
  // The fields still open, one bit each: 0x01 branch, 0x02 teller, 0x04 sequence, 0x08 account. A
  // protocol decoder that succeeds leaves 8, since these texts have no account; one that fails
  // leaves 0x0F, even if it has already written some outputs.
  uint8_t status;
  // kKeep marks an output that must stay unwritten. A refused text can still write: "TR:1 2 3"
  // yields sequence 1 and branch 2 before the missing "-" makes it fail.
  uint32_t branch, teller, sequence;
};

// "Cust Size" is the number of leading characters skipped in protocol 1's sequence field: with 3,
// "0012345" is read from "2345". A size past the field gives 0, and a negative one skips nothing.
// For protocol 9, "0512" splits into branch 05 and teller 12.
TEST_F(BankProtoTest, DecodersOfEveryProtocol) {
  const DecodeCase cases[] = {
      // 1: two digits, 4 or 5 digits, 7 digits.
      {"p1", 1, nullptr, "07 1234 0012345", 8, 1234, 7, 12345},
      {"p1 cust size 3", 1, "3", "07 1234 0012345", 8, 1234, 7, 2345},
      {"p1 cust size past the text", 1, "99", "07 1234 0012345", 8, 1234, 7, 0},
      {"p1 negative cust size", 1, "-3", "07 1234 0012345", 8, 1234, 7, 12345},
      {"p1 second line", 1, nullptr, "word 123\n07 12345 1234567", 8, 12345, 7, 1234567},
      {"p1 line end is no blank", 1, nullptr, "07\n1234 0012345", 0x0F, kKeep, kKeep, kKeep},
      {"p1 one digit", 1, nullptr, "7 1234 0012345", 0x0F, kKeep, kKeep, kKeep},
      {"p1 six digits", 1, nullptr, "07 123456 0012345", 0x0F, kKeep, kKeep, kKeep},
      {"p1 second decoder", 1, nullptr, "Transaction # 12 345 Branch # 67 89", 8, 67, 89, 345},
      {"p1 second decoder without branch", 1, nullptr, "Transaction # 12 345", 0x0F, kKeep,
       kKeep, 345},
      // 0 is read as 1; 8 and any unknown value decode as 1 on a multiplexer.
      {"p0", 0, nullptr, "07 1234 0012345", 8, 1234, 7, 12345},
      {"p8", 8, nullptr, "07 1234 0012345", 8, 1234, 7, 12345},
      {"p11", 11, nullptr, "07 1234 0012345", 8, 1234, 7, 12345},
      {"p-1", -1, nullptr, "07 1234 0012345", 8, 1234, 7, 12345},
      // 2: "... branch teller #sequence".
      {"p2", 2, nullptr, "word 1234 56 #789", 8, 1234, 56, 789},
      {"p2 # first", 2, nullptr, "#789", 0x0F, kKeep, kKeep, kKeep},
      {"p2 # after no blank", 2, nullptr, "word 1234 56#789", 0x0F, kKeep, kKeep, kKeep},
      {"p2 branch at the start", 2, nullptr, "1234 56 #789", 0x0F, kKeep, 56, 789},
      // 4: "#", at least 6 digits, teller, sequence; branch from [Global].
      {"p4", 4, nullptr, "# 123456 12 345", 8, 42, 12, 345},
      {"p4 five digits", 4, nullptr, "# 12345 12 345", 0x0F, 42, kKeep, kKeep},
      {"p4 no #", 4, nullptr, "123456 12 345", 0x0F, 42, kKeep, kKeep},
      // 5: 5, 3 and 5 digits.
      {"p5", 5, nullptr, "12345 678 90123", 8, 12345, 678, 90123},
      {"p5 short sequence", 5, nullptr, "12345 678 9012", 0x0F, kKeep, kKeep, kKeep},
      {"p5 first number only", 5, nullptr, "1 12345 678 90123", 0x0F, kKeep, kKeep, kKeep},
      // 6: 3, 5, 4 and 4 digits; the second is skipped.
      {"p6", 6, nullptr, "123 45678 9012 3456", 8, 123, 9012, 3456},
      {"p6 short second", 6, nullptr, "123 4567 9012 3456", 0x0F, kKeep, kKeep, kKeep},
      // 9: "Teller" and two 2-character fields, "Seq#".
      {"p9", 9, nullptr, "Teller 0512 Seq# 789", 8, 5, 12, 789},
      {"p9 no Seq#", 9, nullptr, "Teller 0512", 0x0F, 5, 12, kKeep},
      {"p9 fields at the end", 9, nullptr, "Seq# 4 Teller 7", 8, 7, 0, 4},
      {"p9 no Teller", 9, nullptr, "Seq# 4", 0x0F, kKeep, kKeep, kKeep},
      // 10: "TR:" in any case, sequence, branch, "-" teller.
      {"p10 lower case", 10, nullptr, "tr:123 45 -6", 8, 45, 6, 123},
      {"p10 doubled T", 10, nullptr, "TTR:1 2 -3", 8, 2, 3, 1},
      {"p10 no -", 10, nullptr, "TR:1 2 3", 0x0F, 2, kKeep, 1},
      {"p10 no marker", 10, nullptr, "T R:1 2 -3", 0x0F, kKeep, kKeep, kKeep},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankProtocol = c.protocol;
    // Written for every row, because the 3, 99 or -3 of one row would otherwise still be in force
    // for the next.
    site_.SetIni("Transaction", "Cust Size", c.custSize ? c.custSize : "0");
    // Set afresh for each row, so that a value left by the previous row can't pass for one written
    // by this decode.
    uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
    EXPECT_EQ(byDecodeFIMsg(c.text, &b, &t, &s, &a, 3), c.status);
    EXPECT_EQ(b, c.branch);
    EXPECT_EQ(t, c.teller);
    EXPECT_EQ(s, c.sequence);
    EXPECT_EQ(a, kKeep);  // no "ACCT #" in these texts
  }
  // Nothing of these texts is filed: only receipt lines are.
  EXPECT_EQ(site_.Texts(), Texts{});
}

// Two numbers follow each marker. After the transaction string the second is the sequence, here 2;
// after the branch string the first is the branch and the second the teller, here 3 and 4.
TEST_F(BankProtoTest, MatchStringsOfProtocolOneAreSettings) {
  site_.SetIni("OvinBank", "Transaction String Match", "Txn:");
  site_.SetIni("OvinBank", "Branch String Match", "Br:");
  uint32_t b = 0, t = 0, s = 0;
  EXPECT_TRUE(byDecodeXB_P2_Msg("Txn: 1 2 Br: 3 4", b, t, s));
  EXPECT_EQ(s, 2u);
  EXPECT_EQ(b, 3u);
  EXPECT_EQ(t, 4u);
  // The configured strings replace the default ones instead of adding to them, so a text in the
  // default wording no longer matches.
  EXPECT_FALSE(byDecodeXB_P2_Msg("Transaction # 1 2 Branch # 3 4", b, t, s));
}

// ---------------------------------------------------------------------------
// Markers

struct MarkerCase {
  std::string text;
  // Here the bits are cleared marker by marker: "B:1 T:5" clears 0x01 and 0x02 and leaves 0x0C.
  uint8_t status;
  uint32_t branch, teller, sequence, account;
};

// A marker counts as found even when no number follows it: "B:x" writes 0 and clears the branch
// bit. Numbers wrap at 32 bits, so 4294967301 becomes 5 and -1 becomes 0xFFFFFFFF. The row with a
// NUL passes its length of 12, as the string would otherwise be built only up to the NUL; the
// decoder itself stops there and sees just "B:1".
TEST_F(BankProtoTest, GenericMarkers) {
  const MarkerCase cases[] = {
      {"B:12 T:5 S:77 ACCT #", 0, 12, 5, 77, 0},
      {"B:12 T:5 S:77", 0x08, 12, 5, 77, kKeep},
      {"T:5 S:77 ACCT # 123", 0x01, kKeep, 5, 77, 0},
      // Sequence missing: the protocol's decoder (1) is tried and fails.
      {"B:1 T:5", 0x0C, 1, 5, kKeep, kKeep},
      {"B: 12 T:+5 S:-1", 0x08, 12, 5, 0xFFFFFFFFu, kKeep},
      {"B:4294967296 T:4294967301 S:77", 0x08, 0, 5, 77, kKeep},
      {"B:x T: S:77", 0x08, 0, 0, 77, kKeep},
      {std::string("B:1\0 T:5 S:7", 12), 0x0E, 1, kKeep, kKeep, kKeep},
      {"b:1 t:2 s:3", 0x0F, kKeep, kKeep, kKeep, kKeep},
      {"", 0x0F, kKeep, kKeep, kKeep, kKeep},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
    EXPECT_EQ(byDecodeFIMsg(c.text, &b, &t, &s, &a, 3), c.status);
    EXPECT_EQ(b, c.branch);
    EXPECT_EQ(t, c.teller);
    EXPECT_EQ(s, c.sequence);
    EXPECT_EQ(a, c.account);
  }
}

TEST_F(BankProtoTest, MarkersFoundDoNotRunTheProtocolDecoder) {
  // Teller and sequence known: the text's other numbers are not looked at.
  uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
  // 0x09 leaves branch and account open. Had protocol 1's decoder run on the second line, it would
  // have produced 1234, 7 and 12345. It is tried when teller or sequence is missing, not when only
  // the branch is.
  EXPECT_EQ(byDecodeFIMsg("T:5 S:6\n07 1234 0012345", &b, &t, &s, &a, 3), 0x09);
  EXPECT_EQ(b, kKeep);
  EXPECT_EQ(t, 5u);
  EXPECT_EQ(s, 6u);
}

// ---------------------------------------------------------------------------
// Receipt lines

TEST_F(BankProtoTest, ReceiptLinesAreFiledWithoutTheirPrefix) {
  struct ReceiptCase {
    std::string text;
    int unit;
    TextRecord filed;
  };
  // The prefix is five characters long, "L:03:" for example, and a closing 0x03 is dropped as
  // well. Units outside 1..38 are filed under 38. Markers inside a receipt line are plain text:
  // "B:1 T:2 S:3" is filed and not decoded.
  const ReceiptCase cases[] = {
      {"L:03:CASH WITHDRAWAL", 40, {38, "CASH WITHDRAWAL"}},
      {"L:03:CASH WITHDRAWAL", 1, {1, "CASH WITHDRAWAL"}},
      {"L:03:CASH WITHDRAWAL", 38, {38, "CASH WITHDRAWAL"}},
      {"L:03:CASH WITHDRAWAL", 39, {38, "CASH WITHDRAWAL"}},
      {"L:03:CASH WITHDRAWAL", 0, {38, "CASH WITHDRAWAL"}},
      {"L:03:CASH WITHDRAWAL", -1, {38, "CASH WITHDRAWAL"}},
      {"L:12:B:1 T:2 S:3\x03", 5, {5, "B:1 T:2 S:3"}},
      // Shorter than the prefix: an empty text.
      {"L:", 5, {5, ""}},
      {"L:0", 5, {5, ""}},
      {"L:05:", 5, {5, ""}},
  };
  Texts expected;
  for (const ReceiptCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The outputs are not touched and may be absent.
    EXPECT_EQ(byDecodeFIMsg(c.text, nullptr, nullptr, nullptr, nullptr, c.unit), 15);
    uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
    EXPECT_EQ(byDecodeFIMsg(c.text, &b, &t, &s, &a, c.unit), 15);
    EXPECT_EQ(b, kKeep);
    EXPECT_EQ(t, kKeep);
    EXPECT_EQ(s, kKeep);
    EXPECT_EQ(a, kKeep);
    // Pushed twice because each row is decoded twice, once with null outputs and once with real
    // ones, and both calls file the line.
    expected.push_back(c.filed);
    expected.push_back(c.filed);
  }
  EXPECT_EQ(site_.Texts(), expected);
}

// With a small "l" or a leading blank the text goes the normal way: T: and S: are found, which
// leaves 0x09, and nothing is filed.
TEST_F(BankProtoTest, OnlyAnUpperCaseLIsAReceiptLine) {
  uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
  EXPECT_EQ(byDecodeFIMsg("l:03:T:1 S:2", &b, &t, &s, &a, 4), 0x09);
  EXPECT_EQ(byDecodeFIMsg(" L:03:T:1 S:2", &b, &t, &s, &a, 4), 0x09);
  EXPECT_EQ(site_.Texts(), Texts{});
}

// ---------------------------------------------------------------------------
// Decoders that carry state from text to text

TEST_F(BankProtoTest, TorrinKeepsTheOperatorOfAnEarlierText) {
  uint32_t b = 0, t = 0, s = 0;
  // The sign-on has no sequence, so the call returns false, yet it writes the branch and remembers
  // operator 15. The next text names no operator and gets its teller from there.
  EXPECT_FALSE(byDecodeTorrinMsg("OP:15 SIGN ON", b, t, s));
  EXPECT_EQ(b, 42u);
  EXPECT_TRUE(byDecodeTorrinMsg("12-0034567", b, t, s));
  EXPECT_EQ(t, 15u);
  EXPECT_EQ(s, 34567u);  // the last six digits 034567
  EXPECT_EQ(b, 42u);

  EXPECT_TRUE(byDecodeTorrinMsg("99-12345", b, t, s));
  EXPECT_EQ(s, 12345u);  // five digits: all of them
  EXPECT_TRUE(byDecodeTorrinMsg("OP:3 Seq # 901", b, t, s));
  EXPECT_EQ(t, 3u);
  EXPECT_EQ(s, 901u);
  EXPECT_TRUE(byDecodeTorrinMsg("12-123456 Seq # 77", b, t, s));
  EXPECT_EQ(s, 77u);  // "Seq #" replaces the digits after "-"

  s = 5;
  EXPECT_FALSE(byDecodeTorrinMsg("1-234567", b, t, s));   // one digit before "-"
  EXPECT_FALSE(byDecodeTorrinMsg("-234567", b, t, s));    // "-" at the start
  EXPECT_FALSE(byDecodeTorrinMsg("12-1234", b, t, s));    // four digits after it
  EXPECT_FALSE(byDecodeTorrinMsg("Seq # 0", b, t, s));    // a zero sequence
  // The refused texts don't disturb the teller: it is still the 3 from "OP:3".
  EXPECT_EQ(t, 3u);
}

TEST_F(BankProtoTest, BranchOfTorrinAndPellowIsReadOnceOstrandAtEachText) {
  uint32_t b = 0, t = 0, s = 0;
  EXPECT_TRUE(byDecodePellowMsg("# 123456 1 2", b, t, s));
  EXPECT_EQ(b, 42u);
  // Changed after the first decode, so from here on 42 can only be a remembered value and 43 a
  // fresh read.
  site_.SetIni("Global", "Branch", "43");
  EXPECT_TRUE(byDecodePellowMsg("# 123456 1 2", b, t, s));
  EXPECT_EQ(b, 42u);
  // This is Torrin's first text in the test and it comes after the change, yet it gets 42: it
  // doesn't read the setting again for itself. Only the state reset in SetUp lets another test
  // start with a different branch.
  EXPECT_TRUE(byDecodeTorrinMsg("12-12345", b, t, s));
  EXPECT_EQ(b, 42u);
  EXPECT_TRUE(byDecodeOstrandMsg("Acct#:1", b, t, s));
  EXPECT_EQ(b, 43u);
}

// The sign-on "CB#:22" stores the teller without touching the outputs, so t still holds kKeep
// after it. The next "Acct#:" text delivers the stored 22 with its own sequence 555 and the branch
// from the settings.
TEST_F(BankProtoTest, OstrandCarriesTheTellerOfTheSignOn) {
  BankProtocol = 7;
  uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
  EXPECT_EQ(byDecodeFIMsg("CB#:22", &b, &t, &s, &a, 1), 0x0F);  // no transaction
  EXPECT_EQ(t, kKeep);
  EXPECT_EQ(byDecodeFIMsg("Acct#:555", &b, &t, &s, &a, 1), 8);
  EXPECT_EQ(t, 22u);
  EXPECT_EQ(s, 555u);
  EXPECT_EQ(b, 42u);
  EXPECT_EQ(byDecodeFIMsg("Acct 555", &b, &t, &s, &a, 1), 0x0F);
}

// ---------------------------------------------------------------------------
// Network payloads

TEST_F(BankProtoTest, NetworkTextDecoders) {
  struct NetCase {
    const char* what;
    int protocol;
    std::string payload;
    // 8 when a decoder succeeded; 6, the teller and sequence bits, when none did. The outputs then
    // keep their values.
    int result;
    uint32_t branch, teller, sequence;
  };
  // The literal in the NUL row is split in two because "\007" in one piece would be a single octal
  // escape instead of a NUL followed by "07". Its length of 16 is that NUL plus the 15 characters
  // of the text.
  const NetCase cases[] = {
      // Both decoders of protocol 1 run: the second one's sequence replaces
      // the first one's, though it finds no "Branch #".
      {"p1 both", 1, "07 1234 0012345\r\nTransaction # 5 678", 8, 1234, 7, 678},
      {"p2", 2, "x 1234 56 #789", 8, 1234, 56, 789},
      {"p5", 5, "12345 678 90123", 8, 12345, 678, 90123},
      // On the network, 9 and 10 decode as 1.
      {"p9", 9, "07 1234 0012345", 8, 1234, 7, 12345},
      {"p10", 10, "tr:123 45 -6", 6, kKeep, kKeep, kKeep},
      // A text ends at its first NUL.
      {"nul", 1, std::string("\0" "07 1234 0012345", 16), 6, kKeep, kKeep, kKeep},
      {"nul after", 1, std::string("07 1234 0012345\0 9", 18), 8, 1234, 7, 12345},
      // The layout decoders find no device record without the monitor.
      {"p8 no device", 8, "07 1234 0012345", 6, kKeep, kKeep, kKeep},
      {"p6 no device", 6, "07 1234 0012345", 6, kKeep, kKeep, kKeep},
  };
  for (const NetCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankProtocol = c.protocol;
    uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
    EXPECT_EQ(DecodeNetTellerMsg(0, c.payload, b, t, s, a), c.result);
    EXPECT_EQ(b, c.branch);
    EXPECT_EQ(t, c.teller);
    EXPECT_EQ(s, c.sequence);
    EXPECT_EQ(a, kKeep);
  }
}

// Configured locations are reduced by 54 to become payload offsets: text 60 becomes 6 and sequence
// 70 becomes 16. RawTellerLoc keeps the configured number next to the rebased Teller. The marker
// string is cut to 20 characters, here from 25.
TEST_F(BankProtoTest, DeviceLayoutIsRebasedToThePayload) {
  MonDevTransFields f;
  f.TextLoc = 60;
  f.SeqLoc = 70;
  f.SeqLen = 4;
  f.TellerLoc = 54;
  f.TellerLen = 3;
  f.Branch = -9;
  f.HeaderOffset = 170;
  f.Process = 2;
  f.SeqStr = "0123456789012345678901234";
  unitTransCfg c = TransCfgFromMonDev(f);
  EXPECT_EQ(c.TextLoc, 6);
  EXPECT_EQ(c.SeqLoc, 16);
  EXPECT_EQ(c.SeqLen, 4);
  EXPECT_EQ(c.Teller, 54);  // 54 stays as configured
  EXPECT_EQ(c.RawTellerLoc, 54);
  EXPECT_EQ(c.TellerLen, 3);
  EXPECT_EQ(c.Branch, -9);
  EXPECT_EQ(c.HeaderOffset, 170);
  EXPECT_EQ(c.Process, 2);
  EXPECT_EQ(c.SeqStr, "01234567890123456789");

  // Only a teller above 54 is rebased. Smaller values pass unchanged, which matters for zero and
  // negative ones: the custom layout takes those as a fixed teller, so shifting -5 would change
  // the teller number.
  const std::pair<int32_t, int32_t> tellers[] = {{55, 1}, {100, 46}, {0, 0}, {-5, -5}, {1, 1}};
  for (auto [configured, rebased] : tellers) {
    f.TellerLoc = configured;
    EXPECT_EQ(TransCfgFromMonDev(f).Teller, rebased) << configured;
  }
  // The subtraction wraps around at 32 bits instead of stopping at the lowest value.
  f.TextLoc = INT32_MIN;
  EXPECT_EQ(TransCfgFromMonDev(f).TextLoc, INT32_MAX - 53);

  unitTransCfg layout;
  EXPECT_FALSE(GetTransCfg(16, layout));
  EXPECT_FALSE(GetTransCfg(-1, layout));
}

// A layout that needs nothing from the payload: Teller -1 means the fixed teller 1, and Branch 9
// is used as it stands. It therefore accepts even an empty payload, and each test adds just the
// locations it is about.
unitTransCfg CustomLayout() {
  unitTransCfg c;
  c.Teller = -1;
  c.Branch = 9;
  return c;
}

TEST_F(BankProtoTest, CustomLayoutSequenceAfterItsMarker) {
  unitTransCfg c = CustomLayout();
  c.SeqStr = "seq";
  c.Teller = 7;
  c.TellerLen = 4;
  uint32_t b = 0, t = 0, s = 0;
  // The marker is found regardless of case, and reading starts at the first digit behind it, so "
  // NO " is skipped. The teller is read at offset 7, where "0005" begins.
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "TELLER 0005 SEQ NO 0042 END", b, t, s));
  EXPECT_EQ(s, 42u);
  EXPECT_EQ(t, 5u);
  EXPECT_EQ(b, 9u);

  c.SeqLen = 2;
  // SeqLen limits the digits taken: 2 of "4321" gives 43.
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "TELLER 0005 SEQ NO 4321", b, t, s));
  EXPECT_EQ(s, 43u);
}

// When the marker isn't found, or the number read is below 1, the next value of the running
// sequence is used and the call still succeeds.
TEST_F(BankProtoTest, CustomLayoutFallsBackToTheRunningSequence) {
  unitTransCfg c = CustomLayout();
  c.SeqStr = "XYZ";
  uint32_t b = 0, t = 0, s = 0;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 77", b, t, s));
  EXPECT_EQ(s, 1u);
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 77", b, t, s));
  EXPECT_EQ(s, 2u);

  // A number below 1 where the sequence should be.
  c.SeqStr.clear();
  c.SeqLoc = 4;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 0000", b, t, s));
  EXPECT_EQ(s, 3u);
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ -5", b, t, s));
  EXPECT_EQ(s, 4u);
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 0012", b, t, s));
  EXPECT_EQ(s, 12u);
  // No location and no marker: the running sequence.
  c.SeqLoc = 0;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 0012", b, t, s));
  // 6 and not 5: the call before this one took its 12 from the payload but moved the counter on
  // all the same.
  EXPECT_EQ(s, 6u);
  EXPECT_EQ(CurrentLastSeq(), 6);
}

// Zero or a negative Teller is the number itself with its sign dropped; a positive one is an
// offset into the payload. At offset 2 of "T:01234" a length of 3 reads "012", which is 12. A
// teller read from the payload must be at least 1, though a configured 0 is accepted.
TEST_F(BankProtoTest, CustomLayoutTellerFromTheSettingsOrThePayload) {
  unitTransCfg c = CustomLayout();
  uint32_t b = 0, t = 0, s = 0;
  c.Teller = -5;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "", b, t, s));
  EXPECT_EQ(t, 5u);
  c.Teller = 0;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "", b, t, s));
  EXPECT_EQ(t, 0u);

  c.Teller = 2;
  c.TellerLen = 3;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "T:01234", b, t, s));
  EXPECT_EQ(t, 12u);
  c.TellerLen = 0;  // read to the number's end
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "T:01234 9", b, t, s));
  EXPECT_EQ(t, 1234u);
  t = 77;
  EXPECT_FALSE(byCustomNetFileLayout(c, 3, false, "T:0000", b, t, s));  // below 1
  EXPECT_FALSE(byCustomNetFileLayout(c, 3, false, "T:", b, t, s));      // past the payload
  EXPECT_EQ(t, 77u);
}

// An offset equal to the payload's size, 6 here, is already outside. Such a location refuses the
// whole message and doesn't fall back to the running sequence. A length that runs past the end is
// merely shortened: from offset 5 only "2" is left.
TEST_F(BankProtoTest, CustomLayoutLocationsAreCheckedAgainstThePayload) {
  unitTransCfg c = CustomLayout();
  uint32_t b = 0, t = 0, s = 0;
  c.SeqLoc = 6;
  EXPECT_FALSE(byCustomNetFileLayout(c, 3, false, "SEQ 12", b, t, s));
  c.SeqLoc = INT32_MAX;
  EXPECT_FALSE(byCustomNetFileLayout(c, 3, false, "SEQ 12", b, t, s));
  c.SeqLoc = 5;
  c.SeqLen = 11;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, false, "SEQ 12", b, t, s));
  EXPECT_EQ(s, 2u);
  // A unit outside 1..38: nothing is read, counted or filed.
  const int before = CurrentLastSeq();
  // Gives the refused calls a text they could file, so that the empty list below proves something.
  c.TextLoc = 1;
  EXPECT_FALSE(byCustomNetFileLayout(c, 0, false, "SEQ 12", b, t, s));
  EXPECT_FALSE(byCustomNetFileLayout(c, 39, false, "SEQ 12", b, t, s));
  EXPECT_EQ(CurrentLastSeq(), before);
  EXPECT_EQ(site_.Texts(), Texts{});
}

// EBCDIC digits are the bytes 0xF0 to 0xF9. Offset 1 with length 3 reads F1 F2 F3 as 123, and
// offset 5 with length 2 reads F0 F7 as 7.
TEST_F(BankProtoTest, CustomLayoutReadsEbcdicDigits) {
  unitTransCfg c = CustomLayout();
  c.SeqLoc = 1;
  c.SeqLen = 3;
  c.Teller = 5;
  c.TellerLen = 2;
  uint32_t b = 0, t = 0, s = 0;
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, true, "\x40\xF1\xF2\xF3\xF4\xF0\xF7\x40", b, t, s));
  EXPECT_EQ(s, 123u);
  EXPECT_EQ(t, 7u);
  // After a marker, the first EBCDIC digit.
  c.SeqStr = "S=";
  c.SeqLen = 0;
  // The marker is matched here in its ASCII bytes, but the digits are not: 0x31, an ASCII "1", is
  // passed over and the number starts at F9 F8.
  ASSERT_TRUE(byCustomNetFileLayout(c, 3, true, "S=\x40\x31\xF9\xF8\x40\xF0\xF7", b, t, s));
  EXPECT_EQ(s, 98u);
}

// NUL, CR and LF are left out of the filed text, and a NUL doesn't end it: what follows is joined
// on. Unlike a sequence location, a text location at the payload's end is no error; the call
// succeeds and files nothing.
TEST_F(BankProtoTest, CustomLayoutFilesTheTextFromItsLocation) {
  unitTransCfg c = CustomLayout();
  c.TextLoc = 4;
  uint32_t b = 0, t = 0, s = 0;
  const std::string payload("HDR|CASH\0 20.00\r\n", 17);
  ASSERT_TRUE(byCustomNetFileLayout(c, 12, false, payload, b, t, s));
  c.TextLoc = 17;  // at the end: nothing to file
  ASSERT_TRUE(byCustomNetFileLayout(c, 12, false, payload, b, t, s));
  EXPECT_EQ(site_.Texts(), (Texts{{12, "CASH 20.00"}}));
}

// The sequence goes from 9999 to 1, so 0 is never handed out.
TEST_F(BankProtoTest, RunningSequenceWrapsAfter9999) {
  const unitTransCfg c = CustomLayout();
  uint32_t b = 0, t = 0, s = 0;
  for (int i = 1; i <= 9999; ++i) ASSERT_TRUE(byCustomNetFileLayout(c, 1, false, "", b, t, s));
  EXPECT_EQ(s, 9999u);
  ASSERT_TRUE(byCustomNetFileLayout(c, 1, false, "", b, t, s));
  EXPECT_EQ(s, 1u);
}

// Four threads with 2000 calls each take 8000 numbers, which stays below the wrap after 9999. With
// more calls, repeated numbers would be correct and the set's size would prove nothing.
TEST_F(BankProtoTest, RunningSequenceGivesEveryCallerItsOwnNumber) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 2000;
  // Sized before the threads start, and each thread appends only to its own inner vector, so no
  // lock is needed. The results are read only after the joins.
  std::vector<std::vector<uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&seen, i] {
      const unitTransCfg c = CustomLayout();
      uint32_t b = 0, t = 0, s = 0;
      for (int k = 0; k < kCalls; ++k) {
        byCustomNetFileLayout(c, 1, false, "", b, t, s);
        seen[i].push_back(s);
      }
    });
  for (std::thread& th : threads) th.join();
  std::set<uint32_t> all;
  for (const auto& v : seen) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kCalls));
  EXPECT_EQ(CurrentLastSeq(), kThreads * kCalls);
}

// A payload of 200 bytes with the teller stream header at 160.
std::string HarvellPayload() { return std::string(200, ' '); }

// Process 2 reads at fixed offsets. Teller counts from the header, 160 + 10 = 170, while SeqLoc
// counts from the payload's start. A negative Branch is the fixed branch 7.
unitTransCfg HarvellFixed() {
  unitTransCfg c;
  c.Process = 2;
  c.HeaderOffset = 160;
  c.Teller = 10;  // characters at 170
  c.TellerLen = 4;
  c.Branch = -7;
  c.SeqLoc = 20;
  return c;
}

TEST_F(BankProtoTest, HarvellFixedOffsets) {
  std::string p = HarvellPayload();
  p.replace(170, 4, "AB12");
  p[20] = '\x39';
  p[21] = '\x30';
  uint32_t b = kKeep, t = kKeep, s = kKeep, a = kKeep;
  ASSERT_TRUE(byDecodeHarvellNetMsgLayout(HarvellFixed(), 3, p, b, t, s, a));
  // The four characters are packed as bytes 41 42 31 32, and the top bit is set on the first,
  // turning 0x41 into 0xC1.
  EXPECT_EQ(t, 0xC1423132u);  // "AB12" as an alphanumeric teller
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(s, 0x3039u);      // 16 bits, little-endian
  EXPECT_EQ(b, 7u);

  p.replace(170, 4, "0012");
  a = kKeep;
  unitTransCfg c = HarvellFixed();
  // A positive Branch is an offset into the payload here, unlike in the custom layout, where it is
  // the branch number itself.
  c.Branch = 30;
  p.replace(30, 4, "0456");
  ASSERT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(t, 12u);
  EXPECT_EQ(a, kKeep);  // a numeric teller leaves the account
  EXPECT_EQ(b, 456u);
}

// A header at 159 is refused, while the 160 of the fixture layout is accepted. A bad sequence
// location also refuses the message, but bad teller or branch locations don't: they give
// 0x80000000 and 0, and the call returns true.
TEST_F(BankProtoTest, HarvellFixedOffsetsOutsideThePayload) {
  std::string p = HarvellPayload();
  p.replace(170, 4, "0012");
  uint32_t b = 0, t = 0, s = 0, a = 0;
  unitTransCfg c = HarvellFixed();
  c.HeaderOffset = 159;
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));

  c = HarvellFixed();
  c.SeqLoc = 199;  // one byte left: no sequence
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(s, 0u);
  // The teller is written before the sequence fails, so after a false return the outputs may hold
  // part of the message.
  EXPECT_EQ(t, 12u);

  p[20] = 1;
  c = HarvellFixed();
  c.Teller = 100;  // past the payload: no characters, alphanumeric teller 0x80000000
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(t, 0x80000000u);
  c.Teller = INT32_MIN;
  c.Branch = INT32_MAX;
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(b, 0u);
  c.Branch = INT32_MIN;
  // Negating INT32_MIN wraps to the same bit pattern, which reads as 0x80000000 when unsigned.
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(b, 0x80000000u);
}

TEST_F(BankProtoTest, HarvellFixedOffsetsFileTheTextOfAKnownUnit) {
  std::string p = HarvellPayload();
  p.replace(5, 7, "DEPOSIT");
  p.replace(170, 4, "0012");
  p[20] = 1;
  unitTransCfg c = HarvellFixed();
  c.TextLoc = 5;
  uint32_t b = 0, t = 0, s = 0, a = 0;
  // A unit outside 1..38 only suppresses the filing; the decode itself succeeds. The custom layout
  // refuses such a unit altogether.
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 0, p, b, t, s, a));   // no unit: not filed
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 39, p, b, t, s, a));
  EXPECT_TRUE(byDecodeHarvellNetMsgLayout(c, 7, p, b, t, s, a));
  const Texts texts = site_.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].first, 7);
  EXPECT_EQ(texts[0].second.substr(0, 7), "DEPOSIT");
}

// Process 1 counts "|" separators from the header at offset 4, the "H". The teller follows the
// first one (0012), the branch the second (0345) and the sequence the fourth (0099). The payload
// has five separators and 24 bytes, so field 9 and header offset 25 are both out of reach.
TEST_F(BankProtoTest, HarvellSeparatedFields) {
  unitTransCfg c;
  c.Process = 1;
  c.HeaderOffset = 4;
  c.RawTellerLoc = 1;
  c.TellerLen = 4;
  c.Branch = 2;
  c.TextLoc = 10;
  c.SeqLoc = 14;  // four fields from the header
  c.SeqLen = 4;
  const std::string p = "XXXXH|0012|0345|77|0099|";
  uint32_t b = 0, t = 0, s = 0, a = kKeep;
  ASSERT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(t, 12u);
  EXPECT_EQ(b, 345u);
  EXPECT_EQ(s, 99u);
  EXPECT_EQ(a, kKeep);

  c.Branch = -3;
  ASSERT_TRUE(byDecodeHarvellNetMsgLayout(c, 3, p, b, t, s, a));
  EXPECT_EQ(b, 3u);

  unitTransCfg missing = c;
  missing.RawTellerLoc = 9;  // more fields than separators
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(missing, 3, p, b, t, s, a));
  missing = c;
  missing.SeqLoc = 100;
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(missing, 3, p, b, t, s, a));
  missing = c;
  missing.HeaderOffset = 25;  // past the payload
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(missing, 3, p, b, t, s, a));
  missing = c;
  missing.Process = 3;
  EXPECT_FALSE(byDecodeHarvellNetMsgLayout(missing, 3, p, b, t, s, a));
}

// ---------------------------------------------------------------------------
// Helpers

TEST(BankProtoHelpers, AlphanumericTeller) {
  struct Case {
    std::string chars;
    uint32_t teller, account;
  };
  // Characters 1 to 4 fill the teller from its high byte down, 5 to 8 the account, and further
  // ones are ignored. The first character that is neither letter nor digit ends the reading, and
  // unfilled bytes stay zero: "AB-12" gives C1 42 00 00. The top bit is set even with no
  // characters at all, hence 0x80000000.
  const Case cases[] = {
      {"AB12", 0xC1423132u, 0},
      {"ABCDEFGH", 0xC1424344u, 0x45464748u},
      {"ABCDEFGHIJ", 0xC1424344u, 0x45464748u},
      {"AB-12", 0xC1420000u, 0},
      {"ABCDE", 0xC1424344u, 0x45000000u},
      {"", 0x80000000u, 0},
      {" AB", 0x80000000u, 0},
  };
  for (const Case& c : cases) {
    // Started at 1, so an expected 0 shows that the function really wrote it.
    uint32_t t = 1, a = 1;
    GetAlphaTeller(c.chars, t, a);
    EXPECT_EQ(t, c.teller) << c.chars;
    EXPECT_EQ(a, c.account) << c.chars;
  }
}

TEST(BankProtoHelpers, NumbersWrapAt32Bits) {
  // Leading white space and one sign directly before the digits are accepted; anything else in
  // front gives 0, and the number ends at the first non-digit. 99999999999 less 23 times 2^32 is
  // 1215752191.
  const std::pair<std::string, uint32_t> cases[] = {
      {"12", 12},           {"  +12", 12},           {"\n\t7", 7},
      {"-1", 0xFFFFFFFFu},  {"4294967296", 0},       {"4294967301", 5},
      {"99999999999", 1215752191u},                  {"x7", 0},
      {"", 0},              {"12ab", 12},            {"- 5", 0},
      {"+-5", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ReadTextNumber(text), value) << text;
  EXPECT_EQ(ReadTextNumber("ab12", 2), 12u);
  // A start position past the text reads as 0 instead of reaching outside it.
  EXPECT_EQ(ReadTextNumber("ab12", 9), 0u);
}

TEST(BankProtoHelpers, SearchesFindEveryOccurrence) {
  size_t after = 0;
  // The first "T" begins a match that fails at the second character, so the search has to try
  // again from the second "T". It finds the marker at 1, and the position returned is the one just
  // behind it, 4.
  EXPECT_TRUE(StrExist("TTR:123", "TR:", true, &after));
  EXPECT_EQ(after, 4u);
  EXPECT_TRUE(StrExist("xxtr:", "TR:", true, &after));
  EXPECT_EQ(after, 5u);
  EXPECT_FALSE(StrExist("xxtr:", "TR:", false, &after));
  EXPECT_FALSE(StrExist("TR", "TR:", true, &after));
  // The search covers the whole length of the text, so a NUL in front of the marker doesn't hide
  // it.
  EXPECT_TRUE(StrExist(std::string("a\0TR:", 5), "TR:", false, &after));
  EXPECT_EQ(after, 5u);
}

TEST(BankProtoHelpers, ProtocolNamesAndTheDefault) {
  EXPECT_STREQ(BankProtocolAscii[0], "Default");
  EXPECT_STREQ(BankProtocolAscii[6], "Harvell");
  EXPECT_STREQ(BankProtocolAscii[10], "Lidmore");
  // This test runs without the fixture, so nothing resets the shared protocol number for it; it
  // has to put the old value back itself.
  const int saved = BankProtocol.load();
  BankProtocol = 0;
  EXPECT_EQ(GetBankProtocol(), 1);
  BankProtocol = 6;
  EXPECT_EQ(GetBankProtocol(), 6);
  BankProtocol = saved;
}

}  // namespace
