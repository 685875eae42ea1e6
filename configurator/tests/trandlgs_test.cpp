// The transaction dialogs ("ATM Transaction Data", "TCPIP ATM Setup",
// "Transaction Setup") and the 32-channel "Video Output Configuration":
// what they show, the exact edits each write makes (the immediate ones of
// Update, Save and the source buttons, and OK's), where the receipt overlay
// file lies, and Cancel leaving the files alone.
#include "configurator/trandlgs.h"

#include <gtest/gtest.h>

#include "common/bankprotocols.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "configurator/videooutdlg.h"

namespace cfg {
void PrintTo(const Edit& e, std::ostream* os) { *os << e.file << " [" << e.section << "] " << e.key << "=" << e.value; }
}  // namespace cfg

namespace {

using cfgtest::CfgSite;
using Edits = std::vector<cfg::Edit>;

// What a file is on disk: bytes, inode and modification time.
using Stamp = cfgtest::FileStamp;
Stamp StampOf(const CfgSite& s, const std::string& relative) { return cfgtest::StampOf(s.Site(), relative); }

cfg::Edit E(const std::string& file, const std::string& section, const std::string& key, const std::string& value) {
  return {file, section, key, value};
}

constexpr char kTranData[] = "C:\\WINNT\\TRANDATA.INI";

// --- ATM Transaction Data ---

TEST(TranDlgs, ReceiptOverlayFileIsTheWindowsDirectorysForTheLocalSiteOnly) {
  CfgSite s("[Global]\n");
  EXPECT_EQ(cfg::TranDataFile(), kTranData);
  {
    auto d = cfg::ATMPrintProc();
    EXPECT_EQ(d->Files(), std::vector<std::string>{kTranData});
    d->PageAt(0).SetChecked(cfg::kAtmPrintEnabled, true);
    ASSERT_TRUE(d->Apply(s.prompter).written);
  }
  EXPECT_EQ(GetPrivateProfileString("General", "Enabled", "", s.Site().Host("C/WINNT/TRANDATA.INI")), "1");
  EXPECT_FALSE(StampOf(s, "C/BankOVIN_NT/TRANDATA.INI").inode);

  // Another site's copy: its working folder, never the Windows directory.
  s.Site().WriteFile("other/REDURE.INI", "[Global]\n");
  cfg::InitConfigShell(s.Site().Host("other/REDURE.INI"), s.Site().Host("other") + "/");
  ASSERT_FALSE(cfg::AtLocalSite());
  EXPECT_EQ(cfg::TranDataFile(), s.Site().Host("other") + "/TRANDATA.INI");
  const Stamp local = StampOf(s, "C/WINNT/TRANDATA.INI");
  auto d = cfg::ATMPrintProc();
  EXPECT_FALSE(d->PageAt(0).F(cfg::kAtmPrintEnabled).checked);  // not the local file's "1"
  d->PageAt(0).SetChecked(cfg::kAtmPrintTextBlock, true);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(GetPrivateProfileString("General", "Text Block", "", s.Site().Host("other/TRANDATA.INI")), "0");
  EXPECT_EQ(StampOf(s, "C/WINNT/TRANDATA.INI"), local);
}

TEST(TranDlgs, ReceiptLinesShownStepwiseAndWrittenByUpdateAndOk) {
  CfgSite s("[Global]\n");
  s.Site().WriteFile("C/WINNT/TRANDATA.INI",
                     "; receipt overlay\r\n[General]\r\nText Color=7\r\nBackground Color=4\r\n"
                     "[Line 2]\r\nDisplay=1\r\nY=17\r\nX=3\r\n[Line 3]\r\nY=5\r\n");
  auto d = cfg::ATMPrintProc();
  cfg::Page& p = d->PageAt(0);
  auto radios = [&p] {
    return std::vector<bool>{p.F(cfg::kAtmPrintOnLine1).checked, p.F(cfg::kAtmPrintOnLine2).checked,
                             p.F(cfg::kAtmPrintOnLine3).checked};
  };
  // Opening: "Enabled" and "Text Block" missing, a colour outside the list.
  EXPECT_FALSE(p.F(cfg::kAtmPrintEnabled).checked);
  EXPECT_FALSE(p.F(cfg::kAtmPrintTextBlock).checked);
  EXPECT_EQ(p.F(cfg::kAtmPrintTextColor).selection, -1);
  EXPECT_EQ(p.F(cfg::kAtmPrintBackColor).selection, 4);
  EXPECT_EQ(p.F(cfg::kAtmPrintBackColor).items,
            (std::vector<std::string>{"Black", "White", "Red", "Green", "Blue"}));
  // Line 1 never configured: no image line.
  EXPECT_EQ(p.F(cfg::kAtmPrintLine).text, "1");
  EXPECT_EQ(radios(), (std::vector<bool>{false, false, false}));
  p.Press(cfg::kAtmPrintLineDown);
  EXPECT_EQ(p.F(cfg::kAtmPrintLine).text, "1");
  p.Press(cfg::kAtmPrintLineUp);
  EXPECT_EQ(p.F(cfg::kAtmPrintLine).text, "2");
  EXPECT_TRUE(p.F(cfg::kAtmPrintDisplay).checked);
  EXPECT_EQ(radios(), (std::vector<bool>{false, true, false}));
  // A step drops what was not written.
  p.SetChecked(cfg::kAtmPrintDisplay, false);
  p.SetChecked(cfg::kAtmPrintOnLine3, true);
  p.Press(cfg::kAtmPrintLineUp);
  EXPECT_EQ(radios(), (std::vector<bool>{false, false, false}));  // Y=5 is no image line
  p.Press(cfg::kAtmPrintLineDown);
  EXPECT_TRUE(p.F(cfg::kAtmPrintDisplay).checked);
  EXPECT_EQ(radios(), (std::vector<bool>{false, true, false}));
  for (int i = 0; i < 12; ++i) p.Press(cfg::kAtmPrintLineUp);
  EXPECT_EQ(p.F(cfg::kAtmPrintLine).text, "12");
  EXPECT_TRUE(s.commits.empty());

  // Update writes the shown line at once: Display, Y, X.
  for (int i = 0; i < 10; ++i) p.Press(cfg::kAtmPrintLineDown);
  ASSERT_EQ(p.F(cfg::kAtmPrintLine).text, "2");
  p.SetChecked(cfg::kAtmPrintOnLine3, true);
  p.Press(cfg::kAtmPrintUpdate);
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (Edits{E(kTranData, "Line 2", "Display", "1"), E(kTranData, "Line 2", "Y", "31"),
                                 E(kTranData, "Line 2", "X", "3")}));
  EXPECT_EQ(s.Get("Line 2", "Y", kTranData), "31");
  // A line with no image line chosen: Display only, Y and X left alone.
  p.Press(cfg::kAtmPrintLineUp);
  p.SetChecked(cfg::kAtmPrintDisplay, true);
  p.Press(cfg::kAtmPrintUpdate);
  ASSERT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.commits[1], (Edits{E(kTranData, "Line 3", "Display", "1")}));
  EXPECT_EQ(s.Get("Line 3", "Y", kTranData), "5");

  // OK: the shown line, Text Block (inverted), Enabled, the colours chosen;
  // a colour left unchosen keeps its stored value.
  p.Press(cfg::kAtmPrintLineDown);
  p.SetChecked(cfg::kAtmPrintOnLine1, true);
  p.SetChecked(cfg::kAtmPrintTextBlock, true);
  p.SetChecked(cfg::kAtmPrintEnabled, true);
  p.Select(cfg::kAtmPrintBackColor, 2);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back(),
            (Edits{E(kTranData, "Line 2", "Display", "1"), E(kTranData, "Line 2", "Y", "3"),
                   E(kTranData, "Line 2", "X", "3"), E(kTranData, "General", "Text Block", "0"),
                   E(kTranData, "General", "Enabled", "1"), E(kTranData, "General", "Background Color", "2")}));
  EXPECT_EQ(s.Get("General", "Text Color", kTranData), "7");
  EXPECT_TRUE(s.prompter.shown.empty());

  // Reopened: the stored state; unchecking the overlay stores "1".
  d = cfg::ATMPrintProc();
  EXPECT_TRUE(d->PageAt(0).F(cfg::kAtmPrintTextBlock).checked);
  d->PageAt(0).SetChecked(cfg::kAtmPrintTextBlock, false);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("General", "Text Block", kTranData), "1");
}

TEST(TranDlgs, CancelAndOpeningLeaveTheFilesAlone) {
  CfgSite s("[ATM Config]\nUnit 1 Teller=5\n[Transaction]\nNumber of Images=3\n");
  s.Site().WriteFile("C/WINNT/TRANDATA.INI", "[Line 1]\r\nY=3\r\n");
  const Stamp ini = StampOf(s, "C/WINNT/REDURE.INI");
  const Stamp tran = StampOf(s, "C/WINNT/TRANDATA.INI");
  {
    auto a = cfg::ATMPrintProc();
    a->PageAt(0).SetChecked(cfg::kAtmPrintEnabled, true);
    a->PageAt(0).Press(cfg::kAtmPrintLineUp);
    auto u = cfg::AtmProtocolProc();
    u->PageAt(0).SetText(cfg::kAtmUnitTeller, "77");
    u->PageAt(0).Press(cfg::kAtmUnitNext);
    auto b = cfg::BankProtocolProc();
    b->PageAt(0).Press(cfg::kBankProtoImagesUp);
    b->PageAt(0).Select(cfg::kBankProtoList, 4);
    auto v = cfg::ScanVideoProc32();
    v->PageAt(0).SetChecked(cfg::ScanVideoCheckbox(1), true);
  }  // closed with Cancel
  EXPECT_TRUE(s.commits.empty());
  EXPECT_EQ(StampOf(s, "C/WINNT/REDURE.INI"), ini);
  EXPECT_EQ(StampOf(s, "C/WINNT/TRANDATA.INI"), tran);
}

TEST(TranDlgs, UnreadableReceiptFileIsReportedAndWrittenOnlyWhenConfirmed) {
  CfgSite s("[Global]\n");
  s.Site().WriteFile("C/WINNT/TRANDATA.INI", std::string("[General]\r\nEnabled=1\r\n\0\0\0", 25));
  const Stamp before = StampOf(s, "C/WINNT/TRANDATA.INI");
  auto d = cfg::ATMPrintProc();
  const std::vector<cfg::Message> opening = cfg::UnreadableFileMessages(d->Files());
  ASSERT_EQ(opening.size(), 1u);
  EXPECT_NE(opening[0].text.find("C:\\WINNT\\TRANDATA.INI cannot be read"), std::string::npos) << opening[0].text;
  s.prompter.answer = false;
  d->PageAt(0).Press(cfg::kAtmPrintUpdate);  // the immediate write asks too
  EXPECT_FALSE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.prompter.asked.size(), 2u);
  EXPECT_TRUE(s.commits.empty());
  EXPECT_EQ(StampOf(s, "C/WINNT/TRANDATA.INI"), before);
  s.prompter.answer = true;
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("Line 1", "Display", kTranData), "0");
}

// --- TCPIP ATM Setup ---

TEST(TranDlgs, AtmUnitsStepAndSourceButtonsWriteAtOnce) {
  CfgSite s("[ATM Config]\nUnit 2 Camera Field=0\nUnit 2 Transaction Line=12\nUnit 2 Transaction Pos=30\n"
            "Unit 2 Teller=7\nUnit 2 Branch=North\n");
  const std::string ini = cfg::IniFile();
  auto d = cfg::AtmProtocolProc();
  cfg::Page& p = d->PageAt(0);
  // Unit 1, never configured: the camera field, teller "99".
  EXPECT_EQ(p.F(cfg::kAtmUnitNumber).text, "1");
  EXPECT_TRUE(p.F(cfg::kAtmUnitCameraField).checked);
  EXPECT_FALSE(p.F(cfg::kAtmUnitLine).enabled);
  EXPECT_EQ(p.F(cfg::kAtmUnitTeller).text, "99");
  EXPECT_EQ(p.F(cfg::kAtmUnitBranch).text, "");
  p.Press(cfg::kAtmUnitPrevious);
  EXPECT_EQ(p.F(cfg::kAtmUnitNumber).text, "1");
  p.Press(cfg::kAtmUnitNext);
  EXPECT_EQ(p.F(cfg::kAtmUnitNumber).text, "2");
  EXPECT_TRUE(p.F(cfg::kAtmUnitPrintField).checked);
  EXPECT_TRUE(p.F(cfg::kAtmUnitLine).enabled);
  EXPECT_EQ(p.F(cfg::kAtmUnitLine).text, "12");
  EXPECT_EQ(p.F(cfg::kAtmUnitPos).text, "30");
  EXPECT_EQ(p.F(cfg::kAtmUnitBranch).text, "North");
  for (int i = 0; i < 4; ++i) p.Press(cfg::kAtmUnitNext);
  EXPECT_EQ(p.F(cfg::kAtmUnitNumber).text, "4");
  EXPECT_TRUE(s.commits.empty());  // moving writes nothing
  p.Press(cfg::kAtmUnitPrevious);
  p.Press(cfg::kAtmUnitPrevious);
  ASSERT_EQ(p.F(cfg::kAtmUnitNumber).text, "2");

  // Print -> Camera: "1" at once, nothing more; line and position stay.
  p.SetText(cfg::kAtmUnitTeller, "8");
  p.SetChecked(cfg::kAtmUnitCameraField, true);
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (Edits{E(ini, "ATM Config", "Unit 2 Branch", "North"),
                                 E(ini, "ATM Config", "Unit 2 Teller", "8"),
                                 E(ini, "ATM Config", "Unit 2 Camera Field", "1")}));
  EXPECT_EQ(s.Get("ATM Config", "Unit 2 Transaction Line"), "12");
  EXPECT_EQ(s.Get("ATM Config", "Unit 2 Transaction Pos"), "30");
  EXPECT_FALSE(p.F(cfg::kAtmUnitLine).enabled);
  EXPECT_EQ(p.F(cfg::kAtmUnitLine).text, "12");  // kept, disabled
  // Camera -> Print: "0", then the line and position.
  p.SetChecked(cfg::kAtmUnitPrintField, true);
  ASSERT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.commits[1], (Edits{E(ini, "ATM Config", "Unit 2 Branch", "North"),
                                 E(ini, "ATM Config", "Unit 2 Teller", "8"),
                                 E(ini, "ATM Config", "Unit 2 Camera Field", "0"),
                                 E(ini, "ATM Config", "Unit 2 Transaction Line", "12"),
                                 E(ini, "ATM Config", "Unit 2 Transaction Pos", "30")}));
  EXPECT_TRUE(p.F(cfg::kAtmUnitLine).enabled);

  // Unit 3 shows the camera field with unit 2's texts left in the disabled
  // fields; its print field takes its own line and position (the defaults),
  // not unit 2's.
  p.Press(cfg::kAtmUnitNext);
  EXPECT_EQ(p.F(cfg::kAtmUnitLine).text, "12");
  p.SetChecked(cfg::kAtmUnitPrintField, true);
  ASSERT_EQ(s.commits.size(), 3u);
  EXPECT_EQ(s.commits[2], (Edits{E(ini, "ATM Config", "Unit 3 Branch", ""), E(ini, "ATM Config", "Unit 3 Teller", "99"),
                                 E(ini, "ATM Config", "Unit 3 Camera Field", "0"),
                                 E(ini, "ATM Config", "Unit 3 Transaction Line", "10"),
                                 E(ini, "ATM Config", "Unit 3 Transaction Pos", "25")}));

  // Update: a position that is no number is refused, nothing written.
  p.SetText(cfg::kAtmUnitPos, "2x");
  p.Press(cfg::kAtmUnitUpdate);
  EXPECT_EQ(s.commits.size(), 3u);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text,
            "The line number and the character position for the transaction must be numbers.");
  p.SetText(cfg::kAtmUnitPos, "40");
  p.SetText(cfg::kAtmUnitBranch, "B7");
  p.Press(cfg::kAtmUnitUpdate);
  ASSERT_EQ(s.commits.size(), 4u);
  EXPECT_EQ(s.Get("ATM Config", "Unit 3 Transaction Pos"), "40");
  // OK writes the shown unit.
  p.SetText(cfg::kAtmUnitTeller, "12");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back().size(), 5u);
  EXPECT_EQ(s.Get("ATM Config", "Unit 3 Teller"), "12");
  EXPECT_EQ(s.Get("ATM Config", "Unit 3 Branch"), "B7");
}

// --- Transaction Setup ---

TEST(TranDlgs, TransactionSetupCustomerFieldAndWriteOrder) {
  CfgSite s("[OvinComm]\nBank Protocol=6\n[Transaction]\nCust Size=4\nNumber of Images=2\n");
  const std::string ini = cfg::IniFile();
  auto d = cfg::BankProtocolProc();
  cfg::Page& p = d->PageAt(0);
  const cfg::Field& list = p.F(cfg::kBankProtoList);
  ASSERT_EQ(list.items.size(), BankProtocolAscii.size());
  for (size_t i = 0; i < BankProtocolAscii.size(); ++i) EXPECT_EQ(list.items[i], BankProtocolAscii[i]);
  EXPECT_EQ(list.items[10], "Lidmore");
  EXPECT_EQ(list.selection, 6);
  EXPECT_FALSE(p.F(cfg::kBankProtoCustSize).enabled);
  EXPECT_EQ(p.F(cfg::kBankProtoCustSize).text, "4");
  EXPECT_EQ(p.F(cfg::kBankProtoImages).text, "2");
  // The customer field size only for protocols 0 and 1.
  for (int i = 0; i <= 10; ++i) {
    p.Select(cfg::kBankProtoList, i);
    EXPECT_EQ(p.F(cfg::kBankProtoCustSize).enabled, i <= 1) << i;
  }
  // The count: no ceiling, floor 1; the steps start from a typed number.
  for (int i = 0; i < 3; ++i) p.Press(cfg::kBankProtoImagesDown);
  EXPECT_EQ(p.F(cfg::kBankProtoImages).text, "1");
  p.SetText(cfg::kBankProtoImages, "40");
  p.Press(cfg::kBankProtoImagesUp);
  EXPECT_EQ(p.F(cfg::kBankProtoImages).text, "41");
  p.SetChecked(cfg::kBankProtoPrintEvents, true);
  p.Select(cfg::kBankProtoList, 8);  // the customer field disabled: still written
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back(), (Edits{E(ini, "Transaction", "Cust Size", "4"),
                                     E(ini, "Transaction", "Number of Images", "41"),
                                     E(ini, "Transaction", "Print Events", "1"), E(ini, "OvinComm", "Bank Protocol", "8")}));

  // Refused: no images, or a size that is no number; nothing written.
  const size_t commits = s.commits.size();
  for (auto [images, cust] : {std::pair{"0", "4"}, std::pair{"", "4"}, std::pair{"2", "x"}}) {
    auto r = cfg::BankProtocolProc();
    r->PageAt(0).SetText(cfg::kBankProtoImages, images);
    r->PageAt(0).SetText(cfg::kBankProtoCustSize, cust);
    EXPECT_FALSE(r->Apply(s.prompter).written) << images << " " << cust;
  }
  EXPECT_EQ(s.commits.size(), commits);

  // A stored protocol outside the list: none chosen, the field disabled, and
  // OK keeps the stored number.
  ASSERT_TRUE(WritePrivateProfileString("OvinComm", "Bank Protocol", "12", ini.c_str()));
  d = cfg::BankProtocolProc();
  EXPECT_EQ(d->PageAt(0).F(cfg::kBankProtoList).selection, -1);
  EXPECT_FALSE(d->PageAt(0).F(cfg::kBankProtoCustSize).enabled);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back().size(), 3u);
  EXPECT_EQ(s.Get("OvinComm", "Bank Protocol"), "12");
}

// --- Video Output Configuration, 32 channels ---

TEST(TranDlgs, VideoOutput32SwitchesCardsAndSavesTheShownOne) {
  CfgSite s("[Global]\nImage Card=S617\nVideo Channels=32\n[OvinVideo]\nCamera Scan 1 On=YES\n"
            "Camera Scan 17 On=yes\nVideo Out Time=25\n");
  const std::string ini = cfg::IniFile();
  auto d = cfg::ScanVideoProc32();
  cfg::Page& p = d->PageAt(0);
  const int box1 = cfg::ScanVideoCheckbox(1), box2 = cfg::ScanVideoCheckbox(2), box3 = cfg::ScanVideoCheckbox(3);
  EXPECT_TRUE(p.F(cfg::kScanCard1).visible);
  EXPECT_TRUE(p.F(cfg::kScanCard1).checked);
  EXPECT_TRUE(p.F(cfg::kScanSave).visible);
  EXPECT_EQ(p.F(cfg::ScanVideoCheckbox(16)).label, "Video Port 16");
  EXPECT_EQ(p.F(cfg::kScanPortGroup).text, "Enable Video Out - Video Card #1");
  EXPECT_TRUE(p.F(box1).checked);
  // Ticks of card 1 are dropped by switching to card 2 and back.
  p.SetChecked(box2, true);
  p.SetChecked(cfg::kScanCard2, true);
  EXPECT_EQ(p.F(cfg::kScanPortGroup).text, "Enable Video Out - Video Card #2");
  EXPECT_TRUE(p.F(box1).checked);  // port 17
  EXPECT_FALSE(p.F(box2).checked);
  p.SetChecked(cfg::kScanCard1, true);
  EXPECT_TRUE(p.F(box1).checked);
  EXPECT_FALSE(p.F(box2).checked);
  EXPECT_TRUE(s.commits.empty());

  // Save writes card 2's ports 17..32 and the time, and stays.
  p.SetChecked(cfg::kScanCard2, true);
  p.SetChecked(box3, true);
  p.Press(cfg::kScanSave);
  ASSERT_EQ(s.commits.size(), 1u);
  Edits card2;
  for (int i = 1; i <= 16; ++i)
    card2.push_back(E(ini, "OvinVideo", "Camera Scan " + std::to_string(16 + i) + " On", i == 1 || i == 3 ? "YES" : "NO"));
  card2.push_back(E(ini, "OvinVideo", "Video Out Time", "25"));
  EXPECT_EQ(s.commits[0], card2);
  p.SetChecked(cfg::kScanCard1, true);
  p.SetChecked(cfg::kScanCard2, true);
  EXPECT_TRUE(p.F(box3).checked);  // saved
  // Save with too long a time: refused, nothing written.
  p.SetText(cfg::kScanTime, "6001");
  p.Press(cfg::kScanSave);
  EXPECT_EQ(s.commits.size(), 1u);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "Scan time to long. Maximum time is 10 minutes (6000).");
  // OK on card 1: ports 1..16.
  p.SetText(cfg::kScanTime, "6000");
  p.SetChecked(cfg::kScanCard1, true);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  ASSERT_EQ(s.commits.back().size(), 17u);
  EXPECT_EQ(s.commits.back()[0], E(ini, "OvinVideo", "Camera Scan 1 On", "YES"));
  EXPECT_EQ(s.commits.back()[15], E(ini, "OvinVideo", "Camera Scan 16 On", "NO"));
  EXPECT_EQ(s.commits.back()[16], E(ini, "OvinVideo", "Video Out Time", "6000"));
}

TEST(TranDlgs, VideoOutput32WithoutTwoCardsWorksOnCardOne) {
  struct Case {
    const char* global;
    int ports;
    const char* label;
  };
  for (const Case& c : {Case{"Image Card=Other\nVideo Channels=32\n", 4, "Camera Port 1"},
                        Case{"Image Card=S617\nVideo Channels=16\n", 16, "Camera Port 1"}}) {
    CfgSite s(std::string("[Global]\n") + c.global + "[OvinVideo]\nCamera Scan 5 On=YES\nCamera Scan 17 On=YES\n");
    auto d = cfg::ScanVideoProc32();
    cfg::Page& p = d->PageAt(0);
    EXPECT_FALSE(p.F(cfg::kScanCard1).visible) << c.global;
    EXPECT_FALSE(p.F(cfg::kScanCard2).visible);
    EXPECT_FALSE(p.F(cfg::kScanSave).visible);
    EXPECT_FALSE(p.F(cfg::kScanBankGroup).visible);
    EXPECT_EQ(p.F(cfg::ScanVideoCheckbox(1)).label, c.label);
    EXPECT_EQ(p.F(cfg::ScanVideoCheckbox(5)).visible, c.ports == 16);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    ASSERT_EQ(s.commits.back().size(), static_cast<size_t>(c.ports + 1));
    EXPECT_EQ(s.commits.back()[static_cast<size_t>(c.ports) - 1].key,
              "Camera Scan " + std::to_string(c.ports) + " On");
    EXPECT_EQ(s.Get("OvinVideo", "Camera Scan 5 On"), "YES");  // shown and kept, or left alone
    EXPECT_EQ(s.Get("OvinVideo", "Camera Scan 17 On"), "YES");
  }
}

}  // namespace
