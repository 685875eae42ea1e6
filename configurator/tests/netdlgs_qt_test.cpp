// TCPIP Transaction Monitoring and Modem Setup on Qt, offscreen, driven
// through their widgets (typing, clicks, list choices, the buttons): what
// each OK, Update and refusal changed in the file, key by key; Cancel and
// every refusal leave the file's bytes, inode and time alone; a picture of
// each form into <build>/screenshots/.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <algorithm>

#include "configurator/modemdlg.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/tcpipmon.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "platform/text.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Change;
using Changes = std::vector<Change>;
// The same file under two names: the Windows path used in expected rows and the path below the
// site root used by the file watch. Norm puts kRedure over whatever name a row carries, so rows
// written with either compare equal.
constexpr char kIni[] = "C:\\WINNT\\REDURE.INI";
constexpr char kRedure[] = "C/WINNT/REDURE.INI";

// Rows as the file watch gives them (the file below the site root, section
// and key upper-cased), in one order.
Changes Norm(Changes rows) {
  // The value, the fourth part of a row, is left alone, so its case still counts: {kIni, "TCPIP",
  // "Device 1 Port", "1"} becomes {kRedure, "TCPIP", "DEVICE 1 PORT", "1"}. Expected rows have to
  // pass through here too, or their mixed-case keys would not match the watch's.
  for (Change& c : rows) {
    std::get<0>(c) = kRedure;
    std::get<1>(c) = plat::ToUpper(std::get<1>(c));
    std::get<2>(c) = plat::ToUpper(std::get<2>(c));
  }
  // Sorting makes the comparison blind to the order of writing. Tests that care about that order
  // read the edits in CfgSite::commits instead.
  std::sort(rows.begin(), rows.end());
  return rows;
}

class NetDlgsQt : public cfgtest::OffscreenQtTest {};

// A dialog on screen with its file's snapshot and stamp from before.
class Open {
 public:
  // The snapshot is taken in the initializer list, before show(), so anything written by showing
  // the form or by a later click counts as a change. The dialog has to be on screen because Type
  // and ClickWidget demand visible widgets.
  Open(CfgSite& s, std::unique_ptr<cfg::Sheet> sheet)
      : site_(s), sheet_(std::move(sheet)), dlg_(*sheet_, true), watch_(s.Site(), {kRedure}) {
    dlg_.show();
    dlg_.ShowPage(0);
  }
  cfgqt::SheetDialog& D() { return dlg_; }
  // Finds a field on page 0 by its id and checks its widget class. A missing field or one of
  // another class is recorded as a failure with its id and gives null, so W must be the class the
  // form really uses, for example QLabel for the device number.
  template <typename W>
  W* F(int id) {
    W* w = qobject_cast<W*>(dlg_.FieldWidget(0, id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  QLineEdit* E(int id) { return F<QLineEdit>(id); }
  // Insists that a user could reach the field, so a test cannot type into a greyed or hidden one.
  // The ASSERT leaves this helper alone; the test carries on with its next statement.
  void Type(int id, const char* text) {
    QLineEdit* e = E(id);
    ASSERT_TRUE(e->isVisible() && e->isEnabled()) << id;
    cfgtest::Retype(e, text);
  }
  void Click(int id) { ClickWidget(dlg_.FieldWidget(0, id)); }
  // Sets the index in code rather than through the popup. Qt signals a changed index when the new
  // one differs from the current one, so picking the type already shown would not set anything
  // off.
  void Pick(int id, int index) { F<QComboBox>(id)->setCurrentIndex(index); }
  void Ok() { ClickWidget(dlg_.findChild<QPushButton*>("ok")); }
  void Cancel() { ClickWidget(dlg_.findChild<QPushButton*>("cancel")); }
  // QDialog starts with the result Rejected, so this is false until an OK has gone through. After
  // a refused OK the tests look at Shown() as well, as that tells a form still open from a
  // cancelled one.
  bool Accepted() const { return dlg_.result() == QDialog::Accepted; }
  bool Shown() const { return dlg_.isVisible(); }
  // Differences between the file now and the last snapshot, which is the constructor's or that of
  // a later Retake. A key rewritten with the value it already had gives no row.
  Changes Changed() const { return Norm(watch_.Changes()); }
  bool Untouched() const { return watch_.Untouched(); }
  // Watches from the file as it is now.
  void Retake() { watch_.Take(); }
  // Lists what the site's prompter has shown so far, as "caption: text", for example "Error:
  // Branch Invalid". Nothing here clears the list, so a test that expects exactly one refusal uses
  // a fresh CfgSite for each case.
  std::vector<std::string> Refusals() const {
    std::vector<std::string> out;
    for (const cfg::Message& m : site_.prompter.shown) out.push_back(m.caption + ": " + m.text);
    return out;
  }

 private:
  // Clicks 8 pixels from the left edge at half height, which lands on the indicator of a check box
  // or radio button. Those react on their indicator and label, so a click in the middle of a wide
  // one could miss. Hidden or disabled widgets fail the test here instead of swallowing the click.
  static void ClickWidget(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
  }
  CfgSite& site_;
  // Has to stay declared before dlg_, which is built from *sheet_: members are constructed in this
  // order and destroyed in reverse, so the sheet outlives the dialog that refers to it.
  std::unique_ptr<cfg::Sheet> sheet_;
  cfgqt::SheetDialog dlg_;
  cfgtest::FileWatch watch_;
};

void Shot(QWidget& w, const std::string& name) {
  // The whole form at its own size (adjustSize would hold a window to a
  // part of the small offscreen screen and squeeze the fields).
  w.resize(w.sizeHint());
  EXPECT_TRUE(testsupport::SaveScreenshot(w, name)) << name;
}

// Builds an expected row for a device key: Tcpip(2, "Port", "2") stands for [TCPIP] "Device 2
// Port" with the value 2. It still needs Norm before it is compared.
cfgtest::Change Tcpip(int n, const std::string& key, const std::string& value) {
  return {kIni, "TCPIP", "Device " + std::to_string(n) + " " + key, value};
}

// ---------------------------------------------------------------------------
// TCPIP Transaction Monitoring

TEST_F(NetDlgsQt, TcpipFreshFileShowsDefaultsAndOkStoresThem) {
  CfgSite s("[Global]\nHVX Version=OVIN HVX V10.00\n");
  Open o(s, cfg::TcpipMonProc());
  EXPECT_EQ(o.D().windowTitle(), "TCPIP Transaction Monitoring");
  EXPECT_EQ(o.F<QLabel>(cfg::kTcpipDevice)->text(), "1");
  EXPECT_EQ(o.F<QComboBox>(cfg::kTcpipType)->currentText(), "Inactive");
  // The index in this list is the number stored as Type, so "Inactive" is 0 and the last entry is
  // 5.
  EXPECT_EQ(o.F<QComboBox>(cfg::kTcpipType)->count(), 6);
  for (int id : cfg::kTcpipIpFields) EXPECT_EQ(o.E(id)->text(), "255");
  for (int id : cfg::kTcpipMacFields) EXPECT_EQ(o.E(id)->text(), "");
  // An unset port shows the device's own number: 1 here, and 2 for device 2 in the Next and
  // Previous test.
  EXPECT_EQ(o.E(cfg::kTcpipPort)->text(), "1");
  EXPECT_EQ(o.E(cfg::kTcpipCfgUnit)->text(), "1");
  // The unit is greyed for type 0, yet OK stores its value all the same, as the "Cfg Unit" row
  // below shows.
  EXPECT_FALSE(o.E(cfg::kTcpipCfgUnit)->isEnabled());
  EXPECT_FALSE(o.E(cfg::kTcpipNetPort)->isVisible());
  EXPECT_FALSE(o.E(cfg::kTcpipCond1)->isVisible());
  EXPECT_FALSE(o.F<QCheckBox>(cfg::kTcpipEvents)->isChecked());
  Shot(o.D(), "config-tcpip-type0.png");
  o.Ok();
  EXPECT_TRUE(o.Accepted());
  // The file had no [TCPIP] section, so each stored default is a new key and gives a row. The
  // empty MAC address is among them: it is written as a key with an empty value, which the watch
  // tells from a missing key.
  EXPECT_EQ(o.Changed(), Norm(Changes{Tcpip(1, "Address", "255.255.255.255"), Tcpip(1, "Cfg Unit", "1"),
                                  Tcpip(1, "MAC Address", ""), Tcpip(1, "Port", "1"), Tcpip(1, "Type", "0"),
                                  Tcpip(1, "Use EBCDIC", "0"), {kIni, "Transaction", "TCPIP Events", "0"}}));
  // In their order: the device's keys, then the switch.
  ASSERT_EQ(s.commits.size(), 1u);
  std::vector<std::string> order;
  for (const cfg::Edit& e : s.commits[0]) order.push_back(e.key);
  EXPECT_EQ(order, (std::vector<std::string>{"Device 1 Use EBCDIC", "Device 1 MAC Address", "Device 1 Address",
                                             "Device 1 Port", "Device 1 Type", "Device 1 Cfg Unit",
                                             "TCPIP Events"}));
}

TEST_F(NetDlgsQt, TcpipMacAddressParts) {
  struct Case {
    std::array<const char*, 6> parts;
    const char* stored;   // the MAC text stored, or nullptr when refused
    const char* refusal;  // the message of a refusal
  };
  // Parts are read as hexadecimal and stored as two upper-case digits, so "a" becomes 0A. "100" is
  // 256 and too large for a byte, and six zeros are refused although each is in range. Six empty
  // parts are a valid way to have no address; a mixture of filled and empty ones is not.
  const Case cases[] = {
      {{"0", "a", "1B", "ff", "00", "2"}, "00:0A:1B:FF:00:02", nullptr},
      {{"0", "0", "0", "0", "0", "0"}, nullptr, "MAC Address Out of Range"},
      {{"100", "1", "2", "3", "4", "5"}, nullptr, "MAC Address Out of Range"},
      {{"xy", "1", "2", "3", "4", "5"}, nullptr, "MAC Address Invalid"},
      {{"-1", "1", "2", "3", "4", "5"}, nullptr, "MAC Address Invalid"},
      {{"0x1", "1", "2", "3", "4", "5"}, nullptr, "MAC Address Invalid"},
      {{"1", "2", "3", "", "", ""}, nullptr, "MAC Address Entries Invalid"},
      {{"", "", "", "", "", ""}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts[0]);
    // Type and Address are already in the file and stay the same, so they are missing from the
    // rows expected below. Port, Cfg Unit, Use EBCDIC and the switch are not in the file and show
    // up as new. The stored MAC address differs from each accepted case, including the empty one.
    CfgSite s("[TCPIP]\nDevice 1 Type=1\nDevice 1 Address=10.0.0.5\nDevice 1 MAC Address=01:02:03:04:05:06\n");
    Open o(s, cfg::TcpipMonProc());
    EXPECT_EQ(o.E(cfg::kTcpipMac6)->text(), "06");
    for (size_t i = 0; i < 6; ++i) o.Type(cfg::kTcpipMacFields[i], c.parts[i]);
    o.Ok();
    if (c.stored) {
      EXPECT_TRUE(o.Accepted());
      EXPECT_EQ(o.Changed(), Norm(Changes{Tcpip(1, "Cfg Unit", "1"), Tcpip(1, "MAC Address", c.stored),
                                      Tcpip(1, "Port", "1"), Tcpip(1, "Use EBCDIC", "0"),
                                      {kIni, "Transaction", "TCPIP Events", "0"}}));
    } else {
      EXPECT_TRUE(o.Shown());
      EXPECT_EQ(o.Refusals(), (std::vector<std::string>{std::string("Error: ") + c.refusal}));
      EXPECT_TRUE(o.Untouched());
    }
  }
}

TEST_F(NetDlgsQt, TcpipAddressUnitAndConfigurationChecks) {
  // A stored part 300 shows 44; pieces left out show 255.
  {
    // 300 keeps its low byte, 300 - 256 = 44. The empty piece between the two dots is skipped
    // rather than counted, so 2 moves up into the second field and the last two fall back to 255.
    CfgSite s("[TCPIP]\nDevice 1 Address=300..2\n");
    Open o(s, cfg::TcpipMonProc());
    EXPECT_EQ(o.E(cfg::kTcpipIp1)->text(), "44");
    EXPECT_EQ(o.E(cfg::kTcpipIp2)->text(), "2");
    EXPECT_EQ(o.E(cfg::kTcpipIp3)->text(), "255");
  }
  struct Case {
    const char* stored;  // [TCPIP] lines of device 1
    int field;
    const char* typed;
    const char* refusal;    // nullptr: accepted
    const char* key;        // then this key holds...
    const char* value;      // ...this value
  };
  // The rows sit on both sides of each limit: 38 is the highest port and 4 the highest
  // configuration number. An emptied address part is not refused but counts as 0, which turns the
  // default into 255.255.255.0.
  const Case cases[] = {
      {"", cfg::kTcpipIp3, "256", "TCPIP Address Invalid", nullptr, nullptr},
      {"", cfg::kTcpipIp1, "x", "TCPIP Address Invalid", nullptr, nullptr},
      {"", cfg::kTcpipIp4, "", nullptr, "Address", "255.255.255.0"},
      {"", cfg::kTcpipPort, "38", nullptr, "Port", "38"},
      {"", cfg::kTcpipPort, "39", "Camera Port Number Invalid", nullptr, nullptr},
      {"Device 1 Type=2\n", cfg::kTcpipCfgUnit, "4", nullptr, "Cfg Unit", "4"},
      {"Device 1 Type=2\n", cfg::kTcpipCfgUnit, "5", "Configuration Number Invalid", nullptr, nullptr},
      // Greyed for the other types, still checked.
      {"Device 1 Cfg Unit=5\n", 0, nullptr, "Configuration Number Invalid", nullptr, nullptr},
      {"Device 1 Cfg Unit=4\n", 0, nullptr, nullptr, "Type", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.typed ? c.typed : "-"));
    CfgSite s(std::string("[TCPIP]\n") + c.stored);
    Open o(s, cfg::TcpipMonProc());
    // Rows without typed text press OK on the form as loaded, so the value under test is the one
    // that came from the file.
    if (c.typed) o.Type(c.field, c.typed);
    o.Ok();
    if (c.refusal) {
      EXPECT_EQ(o.Refusals(), (std::vector<std::string>{std::string("Error: ") + c.refusal}));
      EXPECT_TRUE(o.Shown());
      EXPECT_TRUE(o.Untouched());
    } else {
      EXPECT_TRUE(o.Refusals().empty());
      EXPECT_TRUE(o.Accepted());
      EXPECT_EQ(s.Get("TCPIP", std::string("Device 1 ") + c.key), c.value);
    }
  }
}

TEST_F(NetDlgsQt, TcpipNextAndPreviousStopAtTheEndsAndDropEdits) {
  // The version in the file decides how many devices there are: 8 for V10.00 and 16 for V11.00.
  // Twenty clicks on Next go past either end, and the number has to stay at the last device.
  for (const auto& [version, last] : {std::pair{"V10.00", "8"}, std::pair{"V11.00", "16"}}) {
    CfgSite s(std::string("[Global]\nHVX Version=OVIN HVX ") + version + "\n[TCPIP]\nDevice 3 Port=7\n");
    Open o(s, cfg::TcpipMonProc());
    o.Click(cfg::kTcpipPrevious);
    EXPECT_EQ(o.F<QLabel>(cfg::kTcpipDevice)->text(), "1");
    for (int i = 0; i < 20; ++i) o.Click(cfg::kTcpipNext);
    EXPECT_EQ(o.F<QLabel>(cfg::kTcpipDevice)->text(), last) << version;
    // The last device's unsaved edit is dropped by a Next that stays on it.
    o.Type(cfg::kTcpipPort, "30");
    o.Click(cfg::kTcpipNext);
    // Here last serves as the expected port as well, since a device without a stored port shows
    // its own number, 8 or 16. The typed 30 is gone because Next loads the device again even when
    // it cannot move on.
    EXPECT_EQ(o.E(cfg::kTcpipPort)->text(), last);
    EXPECT_TRUE(o.Untouched());
  }
  // Edits of device 2, then Next and OK: device 3 is stored, device 2 not.
  CfgSite s("[TCPIP]\nDevice 3 Port=7\n");
  Open o(s, cfg::TcpipMonProc());
  o.Click(cfg::kTcpipNext);
  EXPECT_EQ(o.E(cfg::kTcpipPort)->text(), "2");
  o.Type(cfg::kTcpipPort, "12");
  o.Type(cfg::kTcpipIp1, "10");
  o.Click(cfg::kTcpipNext);
  EXPECT_EQ(o.F<QLabel>(cfg::kTcpipDevice)->text(), "3");
  EXPECT_EQ(o.E(cfg::kTcpipPort)->text(), "7");
  // Device 3 has no stored address, so 255 proves that the 10 typed for device 2 was not carried
  // over.
  EXPECT_EQ(o.E(cfg::kTcpipIp1)->text(), "255");
  o.Ok();
  // No Port row, as device 3 already had 7 in the file. No row for device 2 either: OK stores the
  // device on display, and leaving a device drops what was typed for it.
  EXPECT_EQ(o.Changed(), Norm(Changes{Tcpip(3, "Address", "255.255.255.255"), Tcpip(3, "Cfg Unit", "1"),
                                  Tcpip(3, "MAC Address", ""), Tcpip(3, "Type", "0"), Tcpip(3, "Use EBCDIC", "0"),
                                  {kIni, "Transaction", "TCPIP Events", "0"}}));
}

TEST_F(NetDlgsQt, TcpipMajorTwelveNamesTheCameraNumber) {
  CfgSite s("[Global]\nHVX Version=OVIN HVX V12.01\n");
  Open o(s, cfg::TcpipMonProc());
  QLabel* label = nullptr;
  // The caption is looked for by its text among all labels of the dialog, so the pointer stays
  // null when no label reads "Camera Number".
  for (QLabel* l : o.D().findChildren<QLabel*>())
    if (l->text() == "Camera Number") label = l;
  EXPECT_NE(label, nullptr);
}

TEST_F(NetDlgsQt, TcpipTransactionDataConditions) {
  // Device 2 has a full set of conditions on file but the type 0. That keeps the set hidden at
  // first and lets the test see it being filled at the moment the type changes.
  CfgSite s(
      "[TCPIP]\nDevice 1 Type=1\nDevice 1 Address=10.1.1.9\n"
      "Device 2 Type=0\nDevice 2 TCPIP Port=>4001\nDevice 2 Condition 1 String=TELLER\n"
      "Device 2 Condition 1 Ignore Case=1\nDevice 2 Condition 2 String=!0D0A\nDevice 2 Both Conditions=1\n"
      "Device 2 Teller Loc=-3\nDevice 2 Branch=4\nDevice 2 Seq Loc=10\nDevice 2 Seq Len=6\nDevice 2 Text Loc=20\n");
  Open o(s, cfg::TcpipMonProc());
  o.Click(cfg::kTcpipNext);
  // A change to "Transaction Data" fills the set from the file, also after
  // typing into it.
  o.Pick(cfg::kTcpipType, 5);
  EXPECT_TRUE(o.E(cfg::kTcpipCond1)->isVisible());
  EXPECT_EQ(o.E(cfg::kTcpipCond1)->text(), "TELLER");
  EXPECT_EQ(o.E(cfg::kTcpipNetPort)->text(), ">4001");
  EXPECT_EQ(o.E(cfg::kTcpipTellerLoc)->text(), "-3");
  EXPECT_TRUE(o.F<QRadioButton>(cfg::kTcpipBoth)->isChecked());
  EXPECT_TRUE(o.F<QCheckBox>(cfg::kTcpipCond1NoCase)->isChecked());
  // Leaving type 5 and coming back reads the set from the file again: "typed" is lost and "TELLER"
  // returns. Typed conditions last only while the type stays selected.
  o.Type(cfg::kTcpipCond1, "typed");
  o.Pick(cfg::kTcpipType, 1);
  EXPECT_FALSE(o.E(cfg::kTcpipCond1)->isVisible());
  o.Pick(cfg::kTcpipType, 5);
  EXPECT_EQ(o.E(cfg::kTcpipCond1)->text(), "TELLER");
  EXPECT_FALSE(o.E(cfg::kTcpipCfgUnit)->isEnabled());
  Shot(o.D(), "config-tcpip-type5.png");

  // A layout number that is no number is refused, nothing written.
  o.Type(cfg::kTcpipBranch, "4b");
  o.Click(cfg::kTcpipUpdate);
  EXPECT_EQ(o.Refusals(), (std::vector<std::string>{"Error: Branch Invalid"}));
  EXPECT_TRUE(o.Untouched());
  o.Type(cfg::kTcpipBranch, "5");

  // EBCDIC hides the ignore-case boxes; their states are still stored.
  o.Click(cfg::kTcpipCond2NoCase);
  o.Click(cfg::kTcpipEbcdic);
  EXPECT_FALSE(o.F<QCheckBox>(cfg::kTcpipCond1NoCase)->isVisible());
  EXPECT_FALSE(o.F<QCheckBox>(cfg::kTcpipCond2NoCase)->isVisible());
  o.Type(cfg::kTcpipCond2, "VOID");
  o.Click(cfg::kTcpipEither);
  o.Type(cfg::kTcpipTellerLoc, "-4");
  o.Type(cfg::kTcpipMac1, "a0");
  for (int id : {cfg::kTcpipMac2, cfg::kTcpipMac3, cfg::kTcpipMac4, cfg::kTcpipMac5, cfg::kTcpipMac6})
    o.Type(id, "1");
  o.Type(cfg::kTcpipIp1, "10");
  o.Type(cfg::kTcpipIp2, "1");
  o.Type(cfg::kTcpipIp3, "1");
  o.Type(cfg::kTcpipIp4, "20");
  // Update stores the device and stays open.
  o.Click(cfg::kTcpipUpdate);
  EXPECT_TRUE(o.Shown());
  // These are the keys whose value differs from the file. Update also writes the TCPIP port, the
  // first condition and the Seq and Text layout numbers, but with the values they had, so they
  // appear in the commit below and not here. The typed "a0" is stored in upper case.
  EXPECT_EQ(o.Changed(), Norm(Changes{Tcpip(2, "Address", "10.1.1.20"), Tcpip(2, "Both Conditions", "0"),
                                  Tcpip(2, "Branch", "5"), Tcpip(2, "Cfg Unit", "1"),
                                  Tcpip(2, "Condition 2 Ignore Case", "1"),
                                  Tcpip(2, "Condition 2 String", "VOID"), Tcpip(2, "MAC Address", "A0:01:01:01:01:01"),
                                  Tcpip(2, "Port", "2"), Tcpip(2, "Teller Loc", "-4"), Tcpip(2, "Type", "5"),
                                  Tcpip(2, "Use EBCDIC", "1")}));
  // A single commit in spite of two clicks on Update: the refused one made none.
  ASSERT_EQ(s.commits.size(), 1u);
  std::vector<std::string> order;
  // Nine characters are cut off, the length of "Device 2 ", which leaves the bare key names. The
  // list ends with Cfg Unit: unlike OK, Update does not write the TCPIP Events switch.
  for (const cfg::Edit& e : s.commits[0]) order.push_back(e.key.substr(9));
  EXPECT_EQ(order, (std::vector<std::string>{"Use EBCDIC", "MAC Address", "Address", "Port", "Type", "TCPIP Port",
                                             "Teller Loc", "Branch", "Seq Loc", "Seq Len", "Text Loc",
                                             "Condition 1 String", "Both Conditions", "Condition 1 Ignore Case",
                                             "Condition 2 String", "Condition 2 Ignore Case", "Cfg Unit"}));
  // Unchecked, the boxes come back as they were.
  o.Click(cfg::kTcpipEbcdic);
  EXPECT_TRUE(o.F<QCheckBox>(cfg::kTcpipCond2NoCase)->isChecked());
  // Cancel after Update: what Update stored stays, nothing else is written.
  o.Retake();
  o.Cancel();
  EXPECT_FALSE(o.Shown());
  EXPECT_TRUE(o.Untouched());
}

TEST_F(NetDlgsQt, TcpipCancelAndTheSwitch) {
  CfgSite s("[Transaction]\nTCPIP Events=1\n[TCPIP]\nDevice 1 Type=3\nDevice 1 Address=10.0.0.1\n");
  {
    Open o(s, cfg::TcpipMonProc());
    EXPECT_TRUE(o.F<QCheckBox>(cfg::kTcpipEvents)->isChecked());
    EXPECT_TRUE(o.E(cfg::kTcpipCfgUnit)->isEnabled());
    o.Type(cfg::kTcpipPort, "9");
    o.Click(cfg::kTcpipEvents);
    o.Cancel();
    EXPECT_TRUE(o.Untouched());
  }
  // A new dialog and a new snapshot on the same site. The Port row below reads 1, the default, so
  // the 9 typed before Cancel left no trace. Type and Address are rewritten unchanged and give no
  // row.
  Open o(s, cfg::TcpipMonProc());
  o.Click(cfg::kTcpipEvents);
  o.Ok();
  EXPECT_EQ(o.Changed(), Norm(Changes{Tcpip(1, "Cfg Unit", "1"), Tcpip(1, "MAC Address", ""), Tcpip(1, "Port", "1"),
                                  Tcpip(1, "Use EBCDIC", "0"), {kIni, "Transaction", "TCPIP Events", "0"}}));
}

// ---------------------------------------------------------------------------
// Modem Setup

TEST_F(NetDlgsQt, ModemFreshFileInBothMenus) {
  for (const bool advanced : {false, true}) {
    SCOPED_TRACE(advanced);
    CfgSite s("[Global]\nHVX Version=OVIN HVX V11.00\n");
    // Set before ModemProc builds the sheet, because the debug box is shown or hidden according to
    // the menu in force at that time.
    s.SetAdvanced(advanced);
    Open o(s, cfg::ModemProc());
    EXPECT_EQ(o.D().windowTitle(), "Modem Setup");
    EXPECT_FALSE(o.F<QCheckBox>(cfg::kModemEnable)->isChecked());
    EXPECT_EQ(o.E(cfg::kModemCarrierTo)->text(), "60");
    EXPECT_EQ(o.E(cfg::kModemRing)->text(), "1");
    EXPECT_EQ(o.F<QCheckBox>(cfg::kModemTapiDebug)->isVisible(), advanced);
    if (advanced) Shot(o.D(), "config-modem.png");
    o.Ok();
    EXPECT_TRUE(o.Accepted());
    // The basic menu must not write TAPI Debug at all, not even its default, so the fourth row is
    // added for the advanced menu alone.
    Changes want{{kIni, "Modem", "Carrier TO", "60"}, {kIni, "Modem", "Enable", "0"}, {kIni, "Modem", "Ring", "1"}};
    if (advanced) want.push_back({kIni, "Modem", "TAPI Debug", "0"});
    EXPECT_EQ(o.Changed(), Norm(want));
  }
}

TEST_F(NetDlgsQt, ModemChecksWriteNothingWhenRefused) {
  struct Case {
    const char* ring;
    const char* timeout;
    const char* refusal;  // nullptr: accepted
  };
  // The timeout has to lie in 1 to 360: 360 passes, 361 and 0 do not. Empty fields are refused
  // with the same message as 0, for the timeout and for the rings.
  const Case cases[] = {
      {"3", "360", nullptr},
      {"3", "361", "No Answer Timeout Value Out of Range"},
      {"3", "0", "No Answer Timeout Value Out of Range"},
      {"3", "", "No Answer Timeout Value Out of Range"},
      {"0", "30", "Minimum number for rings is 1."},
      {"", "30", "Minimum number for rings is 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ring) + "/" + c.timeout);
    CfgSite s("[Modem]\nRing=2\nLine Device=0\n");
    s.SetAdvanced(true);
    Open o(s, cfg::ModemProc());
    o.Type(cfg::kModemRing, c.ring);
    o.Type(cfg::kModemCarrierTo, c.timeout);
    // Both boxes are switched on in the refused cases as well, so there are four pending changes,
    // and Untouched shows that none was written ahead of the failing check.
    o.Click(cfg::kModemEnable);
    o.Click(cfg::kModemTapiDebug);
    o.Ok();
    if (c.refusal) {
      EXPECT_EQ(o.Refusals(), (std::vector<std::string>{std::string("Error: ") + c.refusal}));
      EXPECT_TRUE(o.Shown());
      EXPECT_TRUE(o.Untouched());
    } else {
      // The expected values are those of the one accepted case, 3 rings and 360 seconds; another
      // accepted row in the table would need its own. Line Device is on file and must not turn up
      // here.
      EXPECT_EQ(o.Changed(), Norm(Changes{{kIni, "Modem", "Carrier TO", "360"}, {kIni, "Modem", "Enable", "1"},
                                      {kIni, "Modem", "Ring", "3"}, {kIni, "Modem", "TAPI Debug", "1"}}));
      ASSERT_EQ(s.commits.size(), 1u);
      std::vector<std::string> order;
      for (const cfg::Edit& e : s.commits[0]) order.push_back(e.key);
      EXPECT_EQ(order, (std::vector<std::string>{"TAPI Debug", "Ring", "Carrier TO", "Enable"}));
    }
  }
}

TEST_F(NetDlgsQt, ModemBasicMenuKeepsTheDebugSwitchAndCancelWritesNothing) {
  CfgSite s("[Modem]\nEnable=1\nTAPI Debug=1\nCarrier TO=90\nRing=4\n");
  {
    Open o(s, cfg::ModemProc());
    EXPECT_TRUE(o.F<QCheckBox>(cfg::kModemEnable)->isChecked());
    EXPECT_EQ(o.E(cfg::kModemCarrierTo)->text(), "90");
    o.Type(cfg::kModemRing, "6");
    o.Cancel();
    EXPECT_TRUE(o.Untouched());
  }
  Open o(s, cfg::ModemProc());
  // The box starts checked from Enable=1, so this click turns it off. Ring and Carrier TO go back
  // as 4 and 90, which leaves Enable as the sole difference.
  o.Click(cfg::kModemEnable);
  o.Ok();
  EXPECT_EQ(o.Changed(), Norm(Changes{{kIni, "Modem", "Enable", "0"}}));
  EXPECT_EQ(s.Get("Modem", "TAPI Debug"), "1");
}

TEST_F(NetDlgsQt, MenuCommandsOpenTheDialogs) {
  CfgSite s("");
  cfgqt::ConfigWindow w;
  // Two separate links are checked: that a dialog exists for the command, and that the menu number
  // leads to the command. No dialog is opened here.
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kTcpipMon));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kModem));
  EXPECT_EQ(cfg::CommandOf(51700), cfg::Command::kTcpipMon);
  EXPECT_EQ(cfg::CommandOf(51708), cfg::Command::kModem);
}

}  // namespace
