// The rules under TCPIP Transaction Monitoring and Modem Setup without a
// toolkit: the MAC and address forms, and what the menu switch decides at
// the moment of OK.
#include <gtest/gtest.h>

#include "common/tcpipdevices.h"
#include "configurator/modemdlg.h"
#include "configurator/tcpipmon.h"
#include "configurator/tests/cfg_test_support.h"

namespace {

using cfgtest::CfgSite;

TEST(TcpipMon, MacPartsToStoredText) {
  struct Case {
    std::array<std::string, 6> parts;
    const char* text;     // nullptr: refused
    const char* refusal;
  };
  // The table also fixes the order of the checks. Empty parts come first, so "xy" beside an empty
  // part is reported as invalid entries; then the digits, then the range. Up to three hex digits
  // are accepted, so "0FF" is 255 and "100" is out of range, while "0001", a sign, a prefix or a
  // blank is invalid.
  const Case cases[] = {
      {{"0", "a", "1B", "ff", "00", "2"}, "00:0A:1B:FF:00:02", nullptr},
      {{"FF", "fe", "0", "0", "0", "1"}, "FF:FE:00:00:00:01", nullptr},
      {{"0FF", "1", "2", "3", "4", "5"}, "FF:01:02:03:04:05", nullptr},
      {{"", "", "", "", "", ""}, "", nullptr},
      {{"0", "0", "0", "0", "0", "0"}, nullptr, "MAC Address Out of Range"},
      {{"000", "00", "0", "0", "0", "0"}, nullptr, "MAC Address Out of Range"},
      {{"100", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Out of Range"},
      {{"xy", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Invalid"},
      {{"+1", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Invalid"},
      {{"0x1", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Invalid"},
      {{"0001", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Invalid"},
      {{" 1", "0", "0", "0", "0", "1"}, nullptr, "MAC Address Invalid"},
      {{"1", "", "", "", "", ""}, nullptr, "MAC Address Entries Invalid"},
      {{"xy", "", "1", "1", "1", "1"}, nullptr, "MAC Address Entries Invalid"},
  };
  for (const Case& c : cases) {
    const cfg::MacText m = cfg::MacTextOfParts(c.parts);
    if (c.text) {
      // ASSERT rather than EXPECT, because the next line reads the optional and must not run when
      // it is empty.
      ASSERT_TRUE(m.text.has_value()) << c.parts[0];
      EXPECT_EQ(*m.text, c.text);
    } else {
      EXPECT_FALSE(m.text.has_value()) << c.parts[0];
      EXPECT_STREQ(m.refusal, c.refusal) << c.parts[0];
    }
  }
}

TEST(TcpipMon, StoredAddressAsShown) {
  using A = std::array<int, 4>;
  EXPECT_EQ(cfg::ShownAddressParts(""), (A{255, 255, 255, 255}));
  EXPECT_EQ(cfg::ShownAddressParts("10.1.2.3"), (A{10, 1, 2, 3}));
  EXPECT_EQ(cfg::ShownAddressParts("300.1.2.3"), (A{44, 1, 2, 3}));
  EXPECT_EQ(cfg::ShownAddressParts("1..2.3"), (A{1, 2, 3, 255}));
  // -1 keeps its low byte, 255; a piece without a leading number counts as 0; "7y" is read up to
  // the letter. Pieces after the fourth are ignored.
  EXPECT_EQ(cfg::ShownAddressParts("-1.x.7y.1.2.3"), (A{255, 0, 7, 1}));
  // A number too large for an int must still give a part: 99999999999999 is one less than a
  // multiple of 256, so its low byte is 255, the same as that of the largest int.
  EXPECT_EQ(cfg::ShownAddressParts("99999999999999.1"), (A{255, 1, 255, 255}));
  EXPECT_EQ(std::string(TcpipDeviceText[5]), "Transaction Data");
}

TEST(TcpipMon, TextsTheFileCannotHoldAreRefused) {
  // Type 5 puts the condition fields in use, so their texts are checked when the sheet is applied.
  CfgSite s("[TCPIP]\nDevice 1 Type=5\n");
  const std::string before = s.Redure();
  auto d = cfg::TcpipMonProc();
  // One character over the limit of 79. The text that just fits is stored further down, through
  // the same sheet after two refusals.
  d->PageAt(0).SetText(cfg::kTcpipCond2, std::string(80, 'a'));
  EXPECT_FALSE(d->Apply(s.prompter).written);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text,
            "The Condition #2 text is longer than 79 characters or holds characters the settings cannot store.");
  d->PageAt(0).SetText(cfg::kTcpipCond2, "\xE2\x82\xAC");  // the euro sign: no Latin-1 character
  EXPECT_FALSE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Redure(), before);
  d->PageAt(0).SetText(cfg::kTcpipCond2, std::string(79, 'a') + "");
  // Texts are UTF-8 in the sheet and Latin-1 in the file: the two bytes C3 A9 are stored as the
  // single byte E9.
  d->PageAt(0).SetText(cfg::kTcpipNetPort, "caf\xC3\xA9");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("TCPIP", "Device 1 Condition 2 String"), std::string(79, 'a'));
  EXPECT_EQ(s.Get("TCPIP", "Device 1 TCPIP Port"), "caf\xE9");
}

TEST(Modem, TheMenuSwitchIsReadAgainOnOk) {
  CfgSite s("[Modem]\nTAPI Debug=0\n");
  s.SetAdvanced(true);
  auto d = cfg::ModemProc();
  EXPECT_TRUE(d->PageAt(0).F(cfg::kModemTapiDebug).visible);
  d->PageAt(0).SetChecked(cfg::kModemTapiDebug, true);
  // The box was visible and checked when the menu went back to basic. Apply goes by the menu of
  // that moment, so TAPI Debug is missing from the edits and keeps its stored 0.
  s.SetAdvanced(false);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("Modem"), (std::vector<std::string>{"Ring=1", "Carrier TO=60", "Enable=0"}));
  EXPECT_EQ(s.Get("Modem", "TAPI Debug"), "0");
}

}  // namespace

namespace {

TEST(TcpipMon, AStoredTypeOutsideTheListSelectsNothingAndStoresMinusOne) {
  // 9 is beyond the list, whose last index is 5. Nothing is selected, and applying the sheet
  // replaces the 9 with -1. The unit is greyed in that state but keeps its 3.
  CfgSite s("[TCPIP]\nDevice 1 Type=9\nDevice 1 Cfg Unit=3\n");
  auto d = cfg::TcpipMonProc();
  const cfg::Page& p = d->PageAt(0);
  EXPECT_EQ(p.F(cfg::kTcpipType).selection, -1);
  EXPECT_FALSE(p.F(cfg::kTcpipCfgUnit).enabled);
  EXPECT_FALSE(p.F(cfg::kTcpipCond1).visible);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("TCPIP", "Device 1 Type"), "-1");
  EXPECT_EQ(s.Get("TCPIP", "Device 1 Cfg Unit"), "3");
}

}  // namespace
