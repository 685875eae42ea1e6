// MuxBinder's windows drawn offscreen, with pictures in <build>/screenshots/.
#include "admin/muxbinder/qt/muxwindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/tests/fake_hidtree.h"
#include "testsupport/offscreen_app.h"
#include "testsupport/screenshot.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

// Collects the boxes so a test can check that none appeared, and skips the pauses.
class NoBoxes : public muxbinder::Ui {
 public:
  void ErrorBox(const std::string& text) override { boxes.push_back(text); }
  void Sleep(uint32_t) override {}
  std::vector<std::string> boxes;
};

// Finds a control by the numeric id that the windows set as object name; the result is null when
// there is none.
template <typename W>
W* Child(QWidget& w, int id) {
  return w.findChild<W*>(QString::number(id));
}

class MuxBinderQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs an application object before the first widget is created.
    testsupport::OffscreenApp();
    tree_.Add(0, "QZ Multiplexer HID", "ZAR0001A", testsupport::VendorHidDescriptor(64));
    node_ = tree_.Add(1, "QZ Multiplexer HID", "ZAR0002B", testsupport::VendorHidDescriptor(64));
    // The two IDs cover both outcomes: zar0001a differs from the first module only in case and
    // shows as Verified, while ZAR0099 matches none.
    WritePrivateProfileString("USB", "Unit 1 ID", "zar0001a", kIni);
    WritePrivateProfileString("USB", "Unit 2 ID", "ZAR0099", kIni);
  }
  testsupport::TempSiteRoot root_;
  testsupport::FakeHidTree tree_{root_};
  std::string node_;
  NoBoxes ui_;
};

TEST_F(MuxBinderQtTest, TheAssignmentDialogShowsAndSaves) {
  MuxAssignDialog dlg(ui_);
  dlg.show();
  ASSERT_EQ(dlg.List()->count(), 2);
  EXPECT_EQ(Child<QLineEdit>(dlg, 102)->text(), "zar0001a");
  EXPECT_EQ(Child<QLineEdit>(dlg, 104)->text(), "Verified");
  EXPECT_EQ(Child<QLineEdit>(dlg, 105)->text(), "Not Verified");
  EXPECT_TRUE(dlg.windowTitle().endsWith("(ZAR) - Version V1.02"));
  // Row 1 is the second module, ZAR0002B; control 107 assigns it to unit 2.
  dlg.List()->setCurrentRow(1);
  Child<QPushButton>(dlg, 107)->click();
  EXPECT_EQ(Child<QLineEdit>(dlg, 103)->text(), "ZAR0002B");
  EXPECT_EQ(Child<QLineEdit>(dlg, 105)->text(), "Verified");
  EXPECT_TRUE(testsupport::SaveScreenshot(dlg, "muxbinder_assign.png"));
  Child<QPushButton>(dlg, 1)->click();
  EXPECT_EQ(dlg.result(), 1);
  // The lower-case ID loaded at the start is saved in the module's spelling.
  EXPECT_EQ(GetPrivateProfileString("USB", "Unit 1 ID", "", kIni), "ZAR0001A");
  EXPECT_EQ(GetPrivateProfileString("USB", "Unit 2 ID", "", kIni), "ZAR0002B");
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(MuxBinderQtTest, TheTerminalAndTheAboutBox) {
  // SetUp's ZAR0099 names no module, so Connect(2) would fail without this.
  WritePrivateProfileString("USB", "Unit 2 ID", "ZAR0002B", kIni);
  plat::FakeHidNode node(node_);
  MuxMainWindow w(&ui_);
  w.resize(640, 400);
  w.show();
  ASSERT_TRUE(w.Terminal().Connect(2));
  // The length is given because the report starts with a zero byte, which would end a plain C
  // string.
  ASSERT_TRUE(node.SendInputReport(std::string("\0\x01VE00\x03", 7)));
  // The reader thread delivers the bytes one at a time, so the test waits for the closing ETX.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return w.Terminal().Text().ends_with("<ETX>\r\n"); },
                                     5000));
  QTest::keyClick(reinterpret_cast<QWidget*>(w.View()), Qt::Key_F1);
  EXPECT_TRUE(w.Terminal().Text().ends_with("<SOH>AM2<ETX>\r\n"));
  // First of the five reports F1 sends: byte 0 is the report id and byte 1 holds SOH.
  EXPECT_EQ(node.ReceiveOutputReport(5000).at(1), 0x01);
  QApplication::processEvents();
  EXPECT_TRUE(testsupport::SaveScreenshot(w, "muxbinder_terminal.png"));
  EXPECT_EQ(w.menuBar()->actions().size(), 3);
  w.Terminal().Disconnect();

  MuxAboutDialog about(&w);
  about.show();
  EXPECT_EQ(about.windowTitle(), "About MuxBinder");
  EXPECT_TRUE(testsupport::SaveScreenshot(about, "muxbinder_about.png"));
  EXPECT_TRUE(ui_.boxes.empty());
}

}  // namespace
