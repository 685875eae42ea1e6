// The transaction dialogs and the 32-channel video output form on Qt,
// offscreen: clicked and typed through their widgets, the immediate writes
// of Update, Save and the source buttons, OK's edits against a table,
// Cancel leaving the files alone, the menu commands that open them, and a
// picture of each into <build>/screenshots/.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "configurator/qt/mainwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "configurator/tests/ini_changes.h"
#include "configurator/trandlgs.h"
#include "configurator/videooutdlg.h"
#include "testsupport/screenshot.h"

namespace cfg {
// GoogleTest finds this through the namespace of its argument, so it must stay in cfg beside Edit.
// With it, a failed comparison of edits prints file, section, key and value instead of raw bytes.
void PrintTo(const Edit& e, std::ostream* os) { *os << e.file << " [" << e.section << "] " << e.key << "=" << e.value; }
}  // namespace cfg

namespace {

using cfgtest::CfgSite;
using cfgtest::Click;
using cfgtest::Field;
using cfgtest::Retype;
using cfgtest::Shot;
using Edits = std::vector<cfg::Edit>;

class TranDlgsQt : public cfgtest::OffscreenQtTest {};

// The path as the edits carry it. The same file is created and watched through the site under the
// relative name C/WINNT/TRANDATA.INI.
constexpr char kTranData[] = "C:\\WINNT\\TRANDATA.INI";

TEST_F(TranDlgsQt, AtmTransactionData) {
  CfgSite s("[Global]\n");
  s.Site().WriteFile("C/WINNT/TRANDATA.INI", "[General]\r\nText Color=2\r\n[Line 1]\r\nDisplay=1\r\nY=17\r\nX=3\r\n");
  auto sheet = cfg::ATMPrintProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  EXPECT_EQ(d.windowTitle(), "ATM Transaction Data");
  auto* up = Field<QPushButton>(d, cfg::kAtmPrintLineUp);
  auto* line = Field<QLabel>(d, cfg::kAtmPrintLine);
  auto* on2 = Field<QRadioButton>(d, cfg::kAtmPrintOnLine2);
  auto* on3 = Field<QRadioButton>(d, cfg::kAtmPrintOnLine3);
  auto* overlay = Field<QCheckBox>(d, cfg::kAtmPrintTextBlock);
  auto* textColor = Field<QComboBox>(d, cfg::kAtmPrintTextColor);
  // Field gives null for a missing field, so all pointers are checked before the first one is
  // used.
  ASSERT_TRUE(up && line && on2 && on3 && overlay && textColor);
  EXPECT_EQ(line->text(), "1");
  EXPECT_TRUE(on2->isChecked());
  EXPECT_EQ(textColor->currentText(), "Red");
  EXPECT_FALSE(overlay->isChecked());  // "Text Block" missing
  Shot(d, "config-atmprint.png");
  // Line 2 has no image line: no button stays chosen on the screen.
  Click(up);
  EXPECT_EQ(line->text(), "2");
  EXPECT_FALSE(on2->isChecked());
  EXPECT_FALSE(on3->isChecked());
  Click(on3);
  Click(Field<QCheckBox>(d, cfg::kAtmPrintDisplay));
  Click(Field<QPushButton>(d, cfg::kAtmPrintUpdate));
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (Edits{{kTranData, "Line 2", "Display", "1"},
                                 {kTranData, "Line 2", "Y", "31"},
                                 {kTranData, "Line 2", "X", "3"}}));
  // The box is stored the other way round: it is clear while "Text Block" is missing, and ticking
  // it here makes OK write 0.
  Click(overlay);
  textColor->setCurrentIndex(4);
  Click(Field<QPushButton>(d, cfg::kAtmPrintLineDown));
  EXPECT_TRUE(on2->isChecked());
  Click(qobject_cast<QPushButton*>(d.findChild<QPushButton*>("ok")));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.commits.back(), (Edits{{kTranData, "Line 1", "Display", "1"},
                                     {kTranData, "Line 1", "Y", "17"},
                                     {kTranData, "Line 1", "X", "3"},
                                     {kTranData, "General", "Text Block", "0"},
                                     {kTranData, "General", "Enabled", "0"},
                                     {kTranData, "General", "Text Color", "4"},
                                     {kTranData, "General", "Background Color", "0"}}));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kAtmPrint));
}

TEST_F(TranDlgsQt, TcpipAtmSetup) {
  // Camera Field=0 selects the print source for unit 1, which brings its stored line and position
  // into play.
  CfgSite s("[ATM Config]\nUnit 1 Camera Field=0\nUnit 1 Transaction Line=14\nUnit 1 Transaction Pos=33\n");
  const std::string ini = cfg::IniFile();
  auto sheet = cfg::AtmProtocolProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  EXPECT_EQ(d.windowTitle(), "TCPIP ATM Setup");
  auto* camera = Field<QRadioButton>(d, cfg::kAtmUnitCameraField);
  auto* print = Field<QRadioButton>(d, cfg::kAtmUnitPrintField);
  auto* lineNo = Field<QLineEdit>(d, cfg::kAtmUnitLine);
  auto* next = Field<QPushButton>(d, cfg::kAtmUnitNext);
  ASSERT_TRUE(camera && print && lineNo && next);
  EXPECT_TRUE(print->isChecked());
  EXPECT_EQ(lineNo->text(), "14");
  // The typed branch stays in the form for now; the click on the source button below is what
  // carries it to the file.
  Retype(Field<QLineEdit>(d, cfg::kAtmUnitBranch), "0042");
  Shot(d, "config-atmprotocol.png");
  // Print -> Camera: written at once, line and position kept in the file.
  Click(camera);
  ASSERT_EQ(s.commits.size(), 1u);
  // A source button saves the unit's branch and teller together with the new source. The branch is
  // the text just typed, and 99 is the default for a teller that the file does not have.
  EXPECT_EQ(s.commits[0], (Edits{{ini, "ATM Config", "Unit 1 Branch", "0042"},
                                 {ini, "ATM Config", "Unit 1 Teller", "99"},
                                 {ini, "ATM Config", "Unit 1 Camera Field", "1"}}));
  EXPECT_EQ(s.Get("ATM Config", "Unit 1 Transaction Line"), "14");
  // The line field is disabled for the camera source but still shows 14, matching the value kept
  // in the file.
  EXPECT_FALSE(lineNo->isEnabled());
  EXPECT_EQ(lineNo->text(), "14");
  // Next stops at 4.
  for (int i = 0; i < 5; ++i) Click(next);
  EXPECT_EQ(Field<QLabel>(d, cfg::kAtmUnitNumber)->text(), "4");
  // Moving from unit to unit writes nothing: the one commit is still that of the source button.
  EXPECT_EQ(s.commits.size(), 1u);
  Retype(Field<QLineEdit>(d, cfg::kAtmUnitTeller), "21");
  Click(qobject_cast<QPushButton*>(d.findChild<QPushButton*>("ok")));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // OK saves the unit on display, not all four. Unit 4 has no stored keys, so its branch is empty
  // and its source defaults to the camera; line and position are left out for that source.
  EXPECT_EQ(s.commits.back(), (Edits{{ini, "ATM Config", "Unit 4 Branch", ""},
                                     {ini, "ATM Config", "Unit 4 Teller", "21"},
                                     {ini, "ATM Config", "Unit 4 Camera Field", "1"}}));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kAtmProtocol));
}

TEST_F(TranDlgsQt, TransactionSetup) {
  CfgSite s("[OvinComm]\nBank Protocol=3\n[Transaction]\nNumber of Images=1\n");
  const std::string ini = cfg::IniFile();
  auto sheet = cfg::BankProtocolProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  EXPECT_EQ(d.windowTitle(), "Transaction Setup");
  auto* list = Field<QComboBox>(d, cfg::kBankProtoList);
  auto* cust = Field<QLineEdit>(d, cfg::kBankProtoCustSize);
  auto* images = Field<QLineEdit>(d, cfg::kBankProtoImages);
  ASSERT_TRUE(list && cust && images);
  EXPECT_EQ(list->currentText(), "Torrin");
  EXPECT_FALSE(cust->isEnabled());
  // The customer size belongs to some protocols and not to others: it is locked for the stored
  // protocol 3 and opens for entry 1.
  list->setCurrentIndex(1);
  EXPECT_TRUE(cust->isEnabled());
  Retype(cust, "3");
  // Down at 1 has no effect, so the image count does not fall to 0 here; the two clicks on Up then
  // lead from 1 to 3.
  Click(Field<QPushButton>(d, cfg::kBankProtoImagesDown));
  EXPECT_EQ(images->text(), "1");
  Click(Field<QPushButton>(d, cfg::kBankProtoImagesUp));
  Click(Field<QPushButton>(d, cfg::kBankProtoImagesUp));
  EXPECT_EQ(images->text(), "3");
  Shot(d, "config-bankprotocol.png");
  Click(qobject_cast<QPushButton*>(d.findChild<QPushButton*>("ok")));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The Transaction keys come before the protocol, and Print Events is written with its default
  // although nobody touched it. The protocol is stored as its list index.
  EXPECT_EQ(s.commits.back(), (Edits{{ini, "Transaction", "Cust Size", "3"},
                                     {ini, "Transaction", "Number of Images", "3"},
                                     {ini, "Transaction", "Print Events", "0"},
                                     {ini, "OvinComm", "Bank Protocol", "1"}}));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kBankProtocol));
}

TEST_F(TranDlgsQt, VideoOutput32ShowingCard2) {
  // The boxes are shared by both cards: box n stands for port n on card 1 and port 16 + n on card
  // 2. Port 18 is therefore box 2 once card 2 is chosen.
  CfgSite s("[Global]\nImage Card=S617\nVideo Channels=32\n[OvinVideo]\nCamera Scan 18 On=YES\n");
  const std::string ini = cfg::IniFile();
  auto sheet = cfg::ScanVideoProc32();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* card2 = Field<QRadioButton>(d, cfg::kScanCard2);
  auto* save = Field<QPushButton>(d, cfg::kScanSave);
  auto* box1 = Field<QCheckBox>(d, cfg::ScanVideoCheckbox(1));
  auto* box2 = Field<QCheckBox>(d, cfg::ScanVideoCheckbox(2));
  auto* title = Field<QLabel>(d, cfg::kScanPortGroup);
  ASSERT_TRUE(card2 && save && box1 && box2 && title);
  EXPECT_TRUE(card2->isVisible());
  EXPECT_EQ(box1->text(), "Video Port 1");
  Click(box1);  // card 1, not saved: dropped by the switch
  Click(card2);
  EXPECT_EQ(title->text(), "Enable Video Out - Video Card #2");
  // The tick made for port 1 is gone, as the box now shows port 17, which is not on in the file.
  EXPECT_FALSE(box1->isChecked());
  EXPECT_TRUE(box2->isChecked());  // port 18
  Shot(d, "config-scanvideo32.png");
  Click(box1);
  Click(save);
  // A count of one shows that the switch from card 1 to card 2 wrote nothing; this commit is from
  // Save.
  ASSERT_EQ(s.commits.size(), 1u);
  // With card 2 on display, box 1 is saved under port 17, not port 1.
  EXPECT_EQ(s.commits[0].front(), (cfg::Edit{ini, "OvinVideo", "Camera Scan 17 On", "YES"}));
  EXPECT_TRUE(d.isVisible());  // Save stays open
  Click(Field<QRadioButton>(d, cfg::kScanCard1));
  EXPECT_FALSE(box1->isChecked());
  // Save leaves the card that is not on display alone, so the dropped tick of port 1 did not reach
  // the file.
  EXPECT_EQ(s.Get("OvinVideo", "Camera Scan 1 On"), "<missing>");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kScanVideo32));
}

// Each command opens its dialog from the main window; Cancel leaves every
// file as it was.
TEST_F(TranDlgsQt, MenuCommandsOpenTheDialogsAndCancelWritesNothing) {
  CfgSite s("[Global]\nImage Card=S617\nVideo Channels=32\n[ATM Config]\nUnit 1 Camera Field=0\n");
  s.Site().WriteFile("C/WINNT/TRANDATA.INI", "[Line 1]\r\nY=3\r\n");
  // Created after both files are in place, so that it compares against their prepared contents.
  const cfgtest::FileWatch files(s.Site(), {"C/WINNT/REDURE.INI", "C/WINNT/TRANDATA.INI"});
  cfgqt::ConfigWindow w;
  struct Case {
    int id;
    const char* title;
  };
  // The numbers are the menu command ids, passed to the window as a menu click would pass them.
  for (const Case& c : {Case{51695, "ATM Transaction Data"}, Case{51705, "TCPIP ATM Setup"},
                        Case{51693, "Transaction Setup"}, Case{228, "Video Output Configuration"}}) {
    QString seen;
    bool hadCard2 = false;
    // Must be set up before OnCommand, which does not return while the modal dialog is open. The
    // timer fires inside the dialog's own event loop and works it from there. Capturing by
    // reference is fine because the variables outlive that call.
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<cfgqt::SheetDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dlg);
      // Title and field are noted while the dialog is open, for checking after OnCommand has
      // returned.
      seen = dlg->windowTitle();
      hadCard2 = dlg->FieldWidget(0, cfg::kScanCard2) != nullptr;
      // Change something, then Cancel.
      for (QCheckBox* box : dlg->findChildren<QCheckBox*>()) Click(box);
      for (QLineEdit* e : dlg->findChildren<QLineEdit*>()) QTest::keyClicks(e, "9");
      // Cancel ends the modal loop, and without it OnCommand would keep waiting.
      Click(dlg->findChild<QPushButton*>("cancel"));
    });
    w.OnCommand(c.id);
    EXPECT_EQ(seen.toStdString(), c.title) << c.id;
    // With an S617 card and 32 channels, command 228 must open the form that has the choice of a
    // second card.
    if (c.id == 228) {
      EXPECT_TRUE(hadCard2);
    }
  }
  // The source buttons, Update and Save write at once, but ticking boxes and typing do not: after
  // a Cancel there is no commit at all.
  EXPECT_TRUE(s.commits.empty());
  EXPECT_TRUE(files.Untouched());
}

}  // namespace
