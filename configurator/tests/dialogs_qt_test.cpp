// The configurator's dialogs on Qt, offscreen, driven through their widgets:
// list picks, typing, the boxes answered by the recording prompter, OK and
// Cancel, and a picture of each form into <build>/screenshots/.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "configurator/healthdlg.h"
#include "configurator/muxcomm.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "platform/tests/fake_hidtree.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Field;
using cfgtest::Shot;

// The base fixture's SetUp creates the QApplication before a test body runs, and Qt needs one
// before the first widget is constructed. A test added here has to use TEST_F with this class; a
// plain TEST would skip that step.
class DialogsQt : public cfgtest::OffscreenQtTest {};

// Chooses an entry the way a user does. Qt emits activated only for a choice made by the user, so
// setCurrentIndex alone would move the selection without telling a handler connected to that
// signal; the signal is therefore emitted by hand.
void Pick(QComboBox* c, int index) {
  c->setCurrentIndex(index);
  emit c->activated(index);
}

// Runs the primary dialog from serial to USB form, through a refused and an accepted ID change,
// then the slave dialog on the same site. Both blocks share one prompter, so its counts carry over
// from the first to the second.
TEST_F(DialogsQt, MuxPortSerialUsbAndSlave) {
  CfgSite s("[Global]\nHVX Version=OVIN HVX V11.00\n[USB]\nUnit 2 ID=QZ-7\n");
  // A machine with two serial lines, one of them a USB adapter.
  testsupport::FakeHidTree tree(s.Site());
  tree.AddTty("ttyS0", 4);
  tree.AddTty("ttyUSB0", -1, "FT232R USB UART", "usb-FTDI_A1-if00-port0");
  tree.Add(1, "QZ Multiplexer HID", "QZ-7", testsupport::VendorHidDescriptor(8));
  {
    // The sheet is declared before the dialog built on it, so that it is destroyed after the
    // dialog at the end of the block.
    auto sheet = cfg::PriMuxComProc();
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    auto* port = Field<QComboBox>(d, cfg::kMuxPort);
    auto* bits = Field<QComboBox>(d, cfg::kMuxBits);
    ASSERT_TRUE(port && bits);
    EXPECT_EQ(port->currentText(), "Com1");
    EXPECT_FALSE(Field<QCheckBox>(d, cfg::kMuxEnabled)->isEnabled());
    Shot(d, "config-primux-serial.png");
    // With major version 11 the list runs Com1 to Com4, USB1, USB2, so index 5 is USB2. That is
    // why the label reads "USB #2 ID" and the field shows the stored Unit 2 ID.
    Pick(port, 5);
    EXPECT_FALSE(bits->isEnabled());
    QLineEdit* id = Field<QComboBox>(d, cfg::kMuxUsbId)->lineEdit();
    EXPECT_TRUE(id->isVisible());
    EXPECT_EQ(Field<QLabel>(d, cfg::kMuxUsbLabel)->text(), "USB #2 ID");
    EXPECT_EQ(id->text(), "QZ-7");
    Shot(d, "config-primux-usb.png");
    // A new ID typed, the question answered No: nothing written, the ID back.
    const std::string before = s.Redure();
    // The first key replaces the selected text, giving QZ-8. The recording prompter answers No
    // until its answer is set to true, so this OK is turned down.
    id->selectAll();
    QTest::keyClicks(id, "QZ-8");
    d.Ok();
    EXPECT_EQ(s.prompter.asked.size(), 1u);
    EXPECT_EQ(id->text(), "QZ-7");
    EXPECT_EQ(s.Redure(), before);
    EXPECT_FALSE(d.result() == QDialog::Accepted);
    // Nothing is selected after the ID was put back, so the key is added at the end: QZ-7 becomes
    // QZ-71. The dialog stayed open after the No, and the same one is used again.
    QTest::keyClicks(id, "1");
    s.prompter.answer = true;
    d.Ok();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(s.Get("USB", "Unit 2 ID"), "QZ-71");
    EXPECT_EQ(s.Get("PriMux", "Comm Port"), "USB2");
  }
  {
    // Typing a port name that is no port is refused.
    cfg::SetDlgResult(1);
    // The slave number comes from the SetDlgResult call, which has to precede this one. With 1 the
    // caption names Slave #1, the default port is Com3, and the keys go to section SlaveMux1.
    auto sheet = cfg::SlaveMuxComProc();
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Slave #1 Mux Communication Configuration");
    auto* port = Field<QComboBox>(d, cfg::kMuxPort);
    EXPECT_EQ(port->currentText(), "Com3");
    Field<QCheckBox>(d, cfg::kMuxEnabled)->click();
    Shot(d, "config-slavemux.png");
    const std::string before = s.Redure();
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), "/dev/sda");
    d.Ok();
    // The USB question of the first block was recorded in asked, not in shown, so this refusal is
    // the first message box of the whole test.
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, "Com Port Not Valid");
    EXPECT_EQ(s.Redure(), before);
    port->lineEdit()->selectAll();
    // A valid port need not be in the list: com12 is accepted by its form and stored exactly as
    // typed, in lower case.
    QTest::keyClicks(port->lineEdit(), "com12");
    d.Ok();
    EXPECT_EQ(s.Get("SlaveMux1", "Comm Port"), "com12");
    EXPECT_EQ(s.Get("SlaveMux1", "Enable Mux"), "1");
  }
  cfgqt::ConfigWindow w;
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kPriMux));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kSlaveMux));
}

// Starts from 15:05 in 24-hour form with the reboot limit at 0, changes form by clicks, and checks
// that a refused OK leaves the dialog open for a corrected one.
TEST_F(DialogsQt, SystemHealthInBothForms) {
  CfgSite s("[Status Report]\nOp Mode=3\nPM Hour=15\nPM Min=5\n[OvinComm]\nMax Timeouts=0\n");
  auto sheet = cfg::SystemHealthProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* hour = Field<QLineEdit>(d, cfg::kHealthHour);
  ASSERT_NE(hour, nullptr);
  EXPECT_EQ(hour->text(), "15");
  EXPECT_FALSE(Field<QLineEdit>(d, cfg::kHealthMaxTimeouts)->isEnabled());
  Shot(d, "config-health-24.png");
  // The click converts the shown hour: 15 becomes 15 - 12 = 3 with PM checked.
  Field<QRadioButton>(d, cfg::kHealth12)->click();
  EXPECT_EQ(hour->text(), "3");
  EXPECT_TRUE(Field<QCheckBox>(d, cfg::kHealthPm)->isChecked());
  // Max Timeouts=0 in the file means the reboot is off and its field disabled; switching it on
  // fills in 32, which OK then stores.
  Field<QCheckBox>(d, cfg::kHealthMuxReboot)->click();
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kHealthMaxTimeouts)->text(), "32");
  Shot(d, "config-health-12.png");
  // A refused minute writes nothing; a good one writes every key.
  const std::string before = s.Redure();
  auto* min = Field<QLineEdit>(d, cfg::kHealthMin);
  min->selectAll();
  QTest::keyClicks(min, "60");
  d.Ok();
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.Redure(), before);
  min->selectAll();
  QTest::keyClicks(min, "9");
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The file keeps the hour in 24-hour form whatever the dialog shows: 3 PM is saved as 15, and
  // only PM Format records the choice of 12. The minute typed as 9 is padded to 09.
  EXPECT_EQ(s.Get("Status Report", "PM Hour"), "15");
  EXPECT_EQ(s.Get("Status Report", "PM Format"), "12");
  EXPECT_EQ(s.Get("Status Report", "PM Min"), "09");
  EXPECT_EQ(s.Get("OvinComm", "Max Timeouts"), "32");
}

}  // namespace
