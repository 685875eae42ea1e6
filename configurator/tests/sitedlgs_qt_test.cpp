// The site name, version, picture selection, captions and capture adapter
// dialogs on Qt, offscreen:
// typed through their widgets, OK and its refusal, the menu commands that
// open them, and a picture of each form into <build>/screenshots/.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <QComboBox>
#include <QPushButton>

#include "configurator/adapterdlg.h"
#include "configurator/qt/mainwindow.h"
#include "configurator/videooutdlg.h"
#include "configurator/qt/sheetdialog.h"
#include "configurator/sitedef.h"
#include "configurator/sitedlgs.h"
#include "configurator/tests/cfg_qt_support.h"
#include "configurator/tests/cfg_test_support.h"
#include "testsupport/screenshot.h"

namespace {

using cfgtest::CfgSite;
using cfgtest::Field;
using cfgtest::Retype;
using cfgtest::Shot;

// Drives real widgets over the site dialogs to show that typing, clicking and OK reach the
// configuration files. A test first sets up its files with CfgSite, then builds a sheet with a cfg
// Proc function, wraps it in a SheetDialog and finds widgets by control id through Field. The site
// has to come before the sheet, because the Proc functions take no site argument and yet show its
// values. The sheet is declared before the dialog that is built on it, so it is destroyed after
// it. Stored results are read back through the site, not from the widgets.
class SiteDlgsQt : public cfgtest::OffscreenQtTest {};

TEST_F(SiteDlgsQt, SiteIdentificationBothForms) {
  CfgSite s("[OvinBank]\nBank Name=Main Street\n");
  // Both forms show the same stored name, so the title is what tells them apart here.
  for (bool remote : {false, true}) {
    auto sheet = cfg::SiteIDProc(remote);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    EXPECT_EQ(d.windowTitle(), remote ? "Identification of Remote Site" : "Site Identification");
    auto* name = Field<QLineEdit>(d, cfg::kSiteName);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Main Street");
    Shot(d, remote ? "config-siteid-remote.png" : "config-siteid.png");
  }
  auto sheet = cfg::SiteIDProc(false);
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* name = Field<QLineEdit>(d, cfg::kSiteName);
  const std::string before = s.Redure();
  // The full stop is one of the refused characters, so this OK must leave both the dialog and the
  // file as they were.
  Retype(name, "Main St.");
  d.Ok();
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "Site name cannot contain the characters ,./:*?<>|");
  EXPECT_NE(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.Redure(), before);
  // The same dialog is used again: a refusal must not close it or spoil a later OK. Spaces inside
  // a name are allowed.
  Retype(name, "Main Street East");
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.Get("OvinBank", "Bank Name"), "Main Street East");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kSiteId));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kSiteIdRmt));
}

TEST_F(SiteDlgsQt, VersionInfoBothForms) {
  CfgSite s("[Global]\nHVX Version=OVIN HVX V11.02\n");
  {
    auto sheet = cfg::InquiryVerProc(true);
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    auto* version = Field<QLineEdit>(d, cfg::kViewerVersion);
    ASSERT_TRUE(version);
    // Nothing is stored under Viewer yet, so the field falls back to "none".
    EXPECT_EQ(version->text(), "none");
    Shot(d, "config-inquiryver.png");
    Retype(version, "412");
    d.Ok();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // This key lives in the SiteDef file, so the file has to be named; the other Get calls in this
    // test class read the default one.
    EXPECT_EQ(s.Get("Viewer", "Inquiry Version", cfg::SiteDefFile()), "412");
  }
  auto sheet = cfg::InquiryVerProc(false);
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  EXPECT_EQ(d.windowTitle(), "Software Version Information");
  // Field gives nullptr when the form has no such widget, which is how the missing viewer version
  // is checked.
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kViewerVersion), nullptr);
  Shot(d, "config-inquiryver2.png");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kInquiryVer));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kInquiryVer2));
}

TEST_F(SiteDlgsQt, ImageSelection) {
  CfgSite s("[OvinVideo]\nCompression Factor=-6\n");
  auto sheet = cfg::ImageSelectionProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* delta = Field<QLineEdit>(d, cfg::kImgPixelDelta);
  auto* comp = Field<QLineEdit>(d, cfg::kImgCompression);
  ASSERT_TRUE(delta && comp);
  // No pixel delta is stored here; the default shows as 11.76, the same text a stored 30 gives on
  // the 255 scale (30 / 255 = 11.76 %).
  EXPECT_EQ(delta->text(), "11.76");
  // The factor is stored negative and shown without its sign: -6 becomes 6.
  EXPECT_EQ(comp->text(), "6");
  Shot(d, "config-imageselection.png");
  Retype(delta, "100");
  Field<QCheckBox>(d, cfg::kImgLumin)->click();
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // The percentage is scaled back to 0 to 255 on OK, so 100 becomes 255.
  EXPECT_EQ(s.Get("Lobby", "Pixel Delta Value"), "255");
  EXPECT_EQ(s.Get("OvinVideo", "Lumin Compensation"), "1");
  // This field was never touched, yet OK still writes its default.
  EXPECT_EQ(s.Get("Lobby", "Pixels Changed"), "10000");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kImageSelection));
}

TEST_F(SiteDlgsQt, CaptionsAndCaptureAdapter) {
  {
    CfgSite s("[OvinVideo]\nEnable Captions=1\nCaption Position=lower\n");
    auto sheet = cfg::CaptionsProc();
    cfgqt::SheetDialog d(*sheet, true);
    d.show();
    auto* loc = Field<QComboBox>(d, cfg::kCaptionLocation);
    ASSERT_TRUE(loc);
    // The stored "lower" is only the start of the entry's text and differs in case, but it still
    // picks the full entry.
    EXPECT_EQ(loc->currentText(), "Lower Left Corner");
    Shot(d, "config-captions.png");
    // Selecting the old text makes the typed word replace it instead of being added to it.
    loc->lineEdit()->selectAll();
    QTest::keyClicks(loc->lineEdit(), "Middle");
    d.Ok();
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, "Caption Location Invalid.");
    EXPECT_NE(d.result(), QDialog::Accepted);
    // Captions were stored as on, so this one click turns them off, and the location box must
    // follow.
    Field<QCheckBox>(d, cfg::kCaptionsEnabled)->click();
    EXPECT_FALSE(loc->isEnabled());
    EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kCaptions));
  }
  // Adapter 2 has no description on purpose, so that choosing it brings up the placeholder text.
  CfgSite s("[Lan Monitoring]\nInstalled Adapters=2\nAdapter 1 Name=eth0\nAdapter 1 Desc=Onboard\n"
            "Adapter 2 Name=eth1\nSelected Adapter=1\n");
  auto sheet = cfg::AdapterProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* list = Field<QComboBox>(d, cfg::kAdapterName);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->currentText(), "eth0");
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kAdapterDesc)->text(), "Onboard");
  Shot(d, "config-adapter.png");
  list->setCurrentIndex(2);
  // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the test emits
  // it to stand for the user's choice. Index 2 is eth1 because "None Selected" takes index 0.
  emit list->activated(2);
  EXPECT_EQ(Field<QLineEdit>(d, cfg::kAdapterDesc)->text(), "(No description available)");
  QTest::keyClicks(Field<QLineEdit>(d, cfg::kAdapterFilter), "tcp");
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.Get("Lan Monitoring", "Active Adapter Name"), "eth1");
  EXPECT_EQ(s.Get("Lan Monitoring", "Filter String"), "tcp");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kAdapter));
}

TEST_F(SiteDlgsQt, RemoteStatusMonitoring) {
  CfgSite s("[OvinBank]\nLast Monitored Video=31\n");
  auto sheet = cfg::RmtMonitorProc(false);
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* up = Field<QPushButton>(d, cfg::kMonVideoUp);
  auto* video = Field<QLabel>(d, cfg::kMonVideo);
  ASSERT_TRUE(up && video);
  EXPECT_EQ(video->text(), "31");
  // Two clicks from 31 would reach 33, but the count stops at 32.
  up->click();
  up->click();
  EXPECT_EQ(video->text(), "32");
  Field<QPushButton>(d, cfg::kMonDataDown)->click();
  Shot(d, "config-rmtmonitor.png");
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(s.Get("OvinBank", "Last Monitored Video"), "32");
  // No data count was stored, so it started at its default of 38 and one click down gave 37.
  EXPECT_EQ(s.Get("OvinBank", "Last Monitored Data"), "37");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kRmtMonitor));
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kRmtMonitorQz));
}

TEST_F(SiteDlgsQt, VideoOutputConfiguration) {
  CfgSite s("[Global]\nImage Card=S617\n[OvinVideo]\nCamera Scan 3 On=YES\n");
  auto sheet = cfg::ScanVideoProc();
  cfgqt::SheetDialog d(*sheet, true);
  d.show();
  auto* enable = Field<QCheckBox>(d, cfg::kScanEnabled);
  auto* port3 = Field<QCheckBox>(d, cfg::ScanVideoCheckbox(3));
  ASSERT_TRUE(enable && port3);
  EXPECT_TRUE(port3->isChecked());
  Shot(d, "config-scanvideo.png");
  // With no scan time stored the box opens ticked, so this click switches scanning off and greys
  // the port boxes.
  enable->click();
  EXPECT_FALSE(port3->isEnabled());
  d.Ok();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Scanning switched off is stored as a time of 0; there is no separate key for it in this check.
  EXPECT_EQ(s.Get("OvinVideo", "Video Out Time"), "0");
  // A greyed port box keeps its tick, so the choice of ports survives switching scanning off.
  EXPECT_EQ(s.Get("OvinVideo", "Camera Scan 3 On"), "YES");
  EXPECT_TRUE(cfgqt::HasDialog(cfg::Command::kScanVideo));
}

}  // namespace
