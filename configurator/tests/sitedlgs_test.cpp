// The site name, version, picture selection, captions and capture adapter
// dialogs: what they show,
// the keys OK writes in their order, the refused names with nothing written,
// and Cancel leaving the files alone.
#include "configurator/sitedlgs.h"

#include "configurator/adapterdlg.h"
#include "configurator/videooutdlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "configurator/sitedef.h"
#include "configurator/tests/cfg_test_support.h"

namespace {

using cfgtest::CfgSite;
using Keys = std::vector<std::string>;

// Checks the site dialogs without widgets: values are set directly on a sheet's page, Apply stands
// for OK, and the outcome is read from the edits, the prompts and the file. A sheet loads its
// values when it is built, so a test builds a new one to see what was stored. The Proc functions
// take no site argument, so the scopes end one CfgSite before the next begins. LastEdits is
// compared as an ordered list, which makes the order of keys part of what is checked. The inode, 0
// when stat fails, shows whether a file was replaced by another.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SiteDlgs, SiteNameRefusedOrStored) {
  {
    // A fresh file shows the default.
    CfgSite fresh("");
    EXPECT_EQ(cfg::SiteIDProc(false)->PageAt(0).F(cfg::kSiteName).text, "Unknown");
  }
  CfgSite s("[OvinBank]\nBank Name=Main Street\n");
  {
    auto d = cfg::SiteIDProc(false);
    EXPECT_EQ(d->Caption(), "Site Identification");
    EXPECT_EQ(d->PageAt(0).F(cfg::kSiteName).text, "Main Street");
  }
  EXPECT_EQ(cfg::SiteIDProc(true)->Caption(), "Identification of Remote Site");
  const std::string before = s.Redure();
  // Equal text alone would not reveal a file rewritten with the same content; a replacement put in
  // its place would normally have another inode.
  const ino_t inode = InodeOf(s.Site().Host("C/WINNT/REDURE.INI"));
  // A trailing space, a backslash and a double quote are refused with the same message as the
  // characters it lists.
  for (const char* bad : {"Branch ", "Branch\\2", "Br\"anch", "a/b", "x.y", "Q?"}) {
    // A new sheet for each name starts from the stored value, so one refusal cannot affect the
    // next.
    auto d = cfg::SiteIDProc(false);
    d->PageAt(0).SetText(cfg::kSiteName, bad);
    EXPECT_FALSE(d->Apply(s.prompter).written) << bad;
    // This must stop the test on failure, since back() on an empty list is undefined.
    ASSERT_FALSE(s.prompter.shown.empty());
    EXPECT_EQ(s.prompter.shown.back().text, "Site name cannot contain the characters ,./:*?<>|");
    EXPECT_EQ(s.prompter.shown.back().caption, "");
  }
  EXPECT_EQ(s.Redure(), before);
  EXPECT_EQ(InodeOf(s.Site().Host("C/WINNT/REDURE.INI")), inode);
  // A refused name must not get as far as a commit, not even an empty one.
  EXPECT_TRUE(s.commits.empty());
  // An empty name is accepted, and so is an inner space.
  for (const char* good : {"", "Caf\xc3\xa9 Branch"}) {
    auto d = cfg::SiteIDProc(false);
    d->PageAt(0).SetText(cfg::kSiteName, good);
    ASSERT_TRUE(d->Apply(s.prompter).written) << good;
    // The page holds UTF-8 but the file gets one byte per character here: the two bytes C3 A9 are
    // stored as the single byte E9. For the empty name the key is still written, with nothing
    // after the equals sign.
    EXPECT_EQ(s.LastEdits("OvinBank"), (Keys{std::string("Bank Name=") + (*good ? "Caf\xe9 Branch" : "")}));
  }
}

TEST(SiteDlgs, VersionInfoBothForms) {
  {
    CfgSite s("[Global]\nHVX Version=OVIN HVX V11.02\n");
    auto d = cfg::InquiryVerProc(true);
    EXPECT_EQ(d->Caption(), "Inquiry Software Version Control");
    EXPECT_EQ(d->PageAt(0).F(cfg::kViewerVersion).text, "none");
    EXPECT_EQ(d->PageAt(0).F(cfg::kHvxVersion).text, "OVIN HVX V11.02");
    ASSERT_TRUE(d->Apply(s.prompter).written);  // "none" is written as it stands
    EXPECT_EQ(s.Get("Viewer", "Inquiry Version", cfg::SiteDefFile()), "none");
    // The sheet is built again so that it starts from the "none" just written.
    d = cfg::InquiryVerProc(true);
    d->PageAt(0).SetText(cfg::kViewerVersion, "412");
    ASSERT_TRUE(d->Apply(s.prompter).written);
    // The recorder's version is shown on the same page but is not among the edits to this section.
    EXPECT_EQ(s.LastEdits("Viewer", cfg::SiteDefFile()), (Keys{"Inquiry Version=412"}));
    EXPECT_EQ(cfg::InquiryVerProc(true)->PageAt(0).F(cfg::kViewerVersion).text, "412");
  }
  // The basic form shows the recorder's version only and never touches SiteDef.DAT.
  CfgSite basic("");
  auto d = cfg::InquiryVerProc(false);
  EXPECT_EQ(d->Caption(), "Software Version Information");
  EXPECT_FALSE(d->PageAt(0).Has(cfg::kViewerVersion));
  EXPECT_EQ(d->PageAt(0).F(cfg::kHvxVersion).text, "unknown");
  // The sheet names the files it works on, and the basic form must leave SiteDef out of that list.
  EXPECT_EQ(d->Files(), (std::vector<std::string>{cfg::IniFile()}));
  d->Apply(basic.prompter);
  for (const auto& commit : basic.commits)
    for (const cfg::Edit& e : commit) EXPECT_NE(e.file, cfg::SiteDefFile());
  // access returns 0 when the file exists, so a nonzero result shows that neither opening the form
  // nor OK created it.
  EXPECT_NE(::access(basic.Site().Host("C/BankOVIN_NT/SiteDef.DAT").c_str(), F_OK), 0);
}

TEST(SiteDlgs, ImageSelectionRoundTripAndChecks) {
  {
  CfgSite s("[OvinVideo]\nCompression Factor=-6\n[Lobby]\nPixel Delta Value=30\n");
  {
    auto d = cfg::ImageSelectionProc();
    cfg::Page& p = d->PageAt(0);
    EXPECT_EQ(p.F(cfg::kImgCompression).text, "6");
    EXPECT_TRUE(p.F(cfg::kImgCompression).enabled);
    // Percentages are shown with two decimals: 30 / 255 gives 11.76.
    EXPECT_EQ(p.F(cfg::kImgPixelDelta).text, "11.76");
    // Nothing is stored for this one. The default is 10000 on a scale whose full value is 95200,
    // which gives 10.50.
    EXPECT_EQ(p.F(cfg::kImgPixelsChanged).text, "10.50");
    EXPECT_EQ(p.F(cfg::kImgSRep).text, "1");
    EXPECT_FALSE(p.F(cfg::kImgLumin).checked);
    EXPECT_TRUE(p.F(cfg::kImgGlobal).checked);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    // Untouched percentages keep their stored values.
    EXPECT_EQ(s.LastEdits("OvinVideo"),
              (Keys{"S Rep=1", "Compression Factor=-6", "Global Settings=1", "Lumin Compensation=0"}));
    // Turning the shown 10.50 back into a number would give 0.105 * 95200 = 9996, so 10000 proves
    // that the exact value is kept and not worked out again from the rounded text.
    EXPECT_EQ(s.LastEdits("Lobby"), (Keys{"Pixel Delta Value=30", "Pixels Changed=10000"}));
  }
  {
    auto d = cfg::ImageSelectionProc();
    cfg::Page& p = d->PageAt(0);
    p.SetText(cfg::kImgPixelDelta, "100");
    p.SetText(cfg::kImgPixelsChanged, "100");
    p.SetText(cfg::kImgCompression, "3");
    p.SetChecked(cfg::kImgLumin, true);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    // Edited percentages are converted: 100 becomes the full value of each scale, 255 and 95200.
    EXPECT_EQ(s.LastEdits("Lobby"), (Keys{"Pixel Delta Value=255", "Pixels Changed=95200"}));
    EXPECT_EQ(s.Get("OvinVideo", "Compression Factor"), "-3");
    EXPECT_EQ(s.Get("OvinVideo", "Lumin Compensation"), "1");
    EXPECT_EQ(cfg::ImageSelectionProc()->PageAt(0).F(cfg::kImgPixelDelta).text, "100.00");
  }
  const std::string before = s.Redure();
  // These sit at or beyond the limits: a percentage above 100 or not a number, a compression
  // factor of 10 or 0, and an S Rep of 0 or left empty.
  const std::pair<int, const char*> refused[] = {
      {cfg::kImgPixelDelta, "101"}, {cfg::kImgPixelsChanged, "abc"}, {cfg::kImgCompression, "10"},
      {cfg::kImgCompression, "0"},  {cfg::kImgSRep, "0"},            {cfg::kImgSRep, ""},
  };
  for (const auto& [field, text] : refused) {
    // Only one field is changed on a fresh sheet whose other values are good, so the refusal must
    // come from that field.
    auto d = cfg::ImageSelectionProc();
    d->PageAt(0).SetText(field, text);
    EXPECT_FALSE(d->Apply(s.prompter).written) << field << " " << text;
  }
  EXPECT_EQ(s.Redure(), before);
  }
  // A Keplow unit: the factor is shown disabled and still written back.
  CfgSite k("[Global]\nKeplow=1\n[OvinVideo]\nCompression Factor=-6\n");
  auto d = cfg::ImageSelectionProc();
  EXPECT_FALSE(d->PageAt(0).F(cfg::kImgCompression).enabled);
  ASSERT_TRUE(d->Apply(k.prompter).written);
  EXPECT_EQ(k.Get("OvinVideo", "Compression Factor"), "-6");
}

TEST(SiteDlgs, CaptionsCornerFromStoredPrefix) {
  {
    CfgSite s("[OvinVideo]\nCaption Position=lower\n");
    auto d = cfg::CaptionsProc();
    cfg::Page& p = d->PageAt(0);
    EXPECT_FALSE(p.F(cfg::kCaptionsEnabled).checked);
    EXPECT_TRUE(p.F(cfg::kCaptionLocation).enabled);  // enabled on opening whatever the box says
    // The stored "lower" matches the start of "Lower Left Corner", entry 2, regardless of case.
    EXPECT_EQ(p.F(cfg::kCaptionLocation).selection, 2);
    // The box opens unticked, so it is ticked first to make the unticking a real change; that
    // change is what disables the location.
    p.SetChecked(cfg::kCaptionsEnabled, true);
    p.SetChecked(cfg::kCaptionsEnabled, false);
    EXPECT_FALSE(p.F(cfg::kCaptionLocation).enabled);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    // The location is written even with captions off, and the short stored form is replaced by the
    // full entry text.
    EXPECT_EQ(s.LastEdits("OvinVideo"), (Keys{"Enable Captions=0", "Caption Position=Lower Left Corner"}));
  }
  {
    CfgSite s("");
    // With no stored position the first entry is chosen, unlike an unknown position, which chooses
    // none.
    EXPECT_EQ(cfg::CaptionsProc()->PageAt(0).F(cfg::kCaptionLocation).selection, 0);
  }
  CfgSite s("[OvinVideo]\nCaption Position=Middle\n");
  const std::string before = s.Redure();
  auto d = cfg::CaptionsProc();
  // "Middle" begins no entry, so nothing is selected, and OK is refused until a valid location is
  // given.
  EXPECT_EQ(d->PageAt(0).F(cfg::kCaptionLocation).selection, -1);
  d->PageAt(0).SetChecked(cfg::kCaptionsEnabled, true);
  EXPECT_FALSE(d->Apply(s.prompter).written);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "Caption Location Invalid.");
  EXPECT_EQ(s.Redure(), before);  // all or nothing: "Enable Captions" is not written either
  // Typed text is matched without regard to case, and the list's own spelling is what gets stored.
  // The sheet that was refused is used again.
  d->PageAt(0).SetText(cfg::kCaptionLocation, "upper right corner");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinVideo", "Caption Position"), "Upper Right Corner");
  EXPECT_EQ(s.Get("OvinVideo", "Enable Captions"), "1");
}

TEST(SiteDlgs, CaptureAdapterListAndKeys) {
  {
    CfgSite s("");
    auto d = cfg::AdapterProc();
    // "None Selected" is there even with no adapters installed. It is entry 0, so OK stores
    // adapter 0 with an empty name.
    EXPECT_EQ(d->PageAt(0).F(cfg::kAdapterName).items, (std::vector<std::string>{"None Selected"}));
    EXPECT_TRUE(d->PageAt(0).F(cfg::kAdapterLocal).checked);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    EXPECT_EQ(s.LastEdits("Lan Monitoring"),
              (Keys{"Local Capture=1", "Selected Adapter=0", "Active Adapter Name=", "Filter String="}));
  }
  {
  CfgSite s(
      "[Lan Monitoring]\nInstalled Adapters=2\nAdapter 1 Name=eth0\nAdapter 1 Desc=Onboard\n"
      "Adapter 2 Name=eth1\nSelected Adapter=1\nFilter String=tcp port 5000\n");
  {
    auto d = cfg::AdapterProc();
    cfg::Page& p = d->PageAt(0);
    // Two installed adapters plus "None Selected" make three entries, so an entry's index equals
    // its adapter number.
    EXPECT_EQ(p.F(cfg::kAdapterName).items.size(), 3u);
    EXPECT_EQ(p.F(cfg::kAdapterName).selection, 1);
    EXPECT_EQ(p.F(cfg::kAdapterDesc).text, "Onboard");
    // Selecting an entry refreshes the description; eth1 has none stored, so the placeholder
    // appears.
    p.Select(cfg::kAdapterName, 2);
    EXPECT_EQ(p.F(cfg::kAdapterDesc).text, "(No description available)");
    // The description is for display: text set here must not reach the file, which the missing key
    // below confirms.
    p.SetText(cfg::kAdapterDesc, "never stored");
    p.SetChecked(cfg::kAdapterLocal, false);
    // The filter must be stored exactly as typed; quotes and a semicolon are the characters an INI
    // writer might be tempted to alter.
    p.SetText(cfg::kAdapterFilter, "host 10.0.0.1 and \"quoted\"; rm x");
    ASSERT_TRUE(d->Apply(s.prompter).written);
    EXPECT_EQ(s.LastEdits("Lan Monitoring"),
              (Keys{"Local Capture=0", "Selected Adapter=2", "Active Adapter Name=eth1",
                    "Filter String=host 10.0.0.1 and \"quoted\"; rm x"}));
    EXPECT_EQ(s.Get("Lan Monitoring", "Adapter 2 Desc"), "<missing>");
  }
  }
  // A stored adapter beyond the list: no selection, and OK keeps the stored number.
  CfgSite beyond("[Lan Monitoring]\nInstalled Adapters=1\nAdapter 1 Name=eth0\nSelected Adapter=5\n");
  auto d = cfg::AdapterProc();
  // Adapter 5 is stored but the list holds just "None Selected" and eth0. The description is then
  // empty, not the placeholder, which belongs to a listed adapter without one.
  EXPECT_EQ(d->PageAt(0).F(cfg::kAdapterName).selection, -1);
  EXPECT_EQ(d->PageAt(0).F(cfg::kAdapterDesc).text, "");
  ASSERT_TRUE(d->Apply(beyond.prompter).written);
  EXPECT_EQ(beyond.Get("Lan Monitoring", "Selected Adapter"), "5");
}

TEST(SiteDlgs, RemoteMonitoringCountsAndQzClamp) {
  {
    // With no monitored video count stored, the lobby camera number serves as the starting value.
    CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=30\n");
    auto d = cfg::RmtMonitorProc(false);
    cfg::Page& p = d->PageAt(0);
    EXPECT_EQ(p.F(cfg::kMonVideo).text, "30");
    EXPECT_EQ(p.F(cfg::kMonData).text, "38");
    EXPECT_EQ(p.F(cfg::kMonReportHours).text, "0");
    // Five steps from 30 would give 35, but the count stops at 32. The data count already opens at
    // its top of 38, so one step up changes nothing.
    for (int i = 0; i < 5; ++i) p.Press(cfg::kMonVideoUp);
    p.Press(cfg::kMonDataUp);
    EXPECT_EQ(p.F(cfg::kMonVideo).text, "32");
    EXPECT_EQ(p.F(cfg::kMonData).text, "38");
    // Forty steps are more than either count needs to reach its floor (31 from 32 to 1, 38 from 38
    // to 0). The comma keeps both presses in the loop body.
    for (int i = 0; i < 40; ++i) p.Press(cfg::kMonVideoDown), p.Press(cfg::kMonDataDown);
    EXPECT_EQ(p.F(cfg::kMonVideo).text, "1");
    EXPECT_EQ(p.F(cfg::kMonData).text, "0");
    // Hours that are not a number block the whole sheet, including the valid counts.
    p.SetText(cfg::kMonReportHours, "x");
    EXPECT_FALSE(d->Apply(s.prompter).written);
    EXPECT_TRUE(s.commits.empty());
    p.SetText(cfg::kMonReportHours, "24");
    ASSERT_TRUE(d->Apply(s.prompter).written);
    // The count goes to its own key; the lobby camera number it was taken from is not edited in
    // this section.
    EXPECT_EQ(s.LastEdits("OvinBank"), (Keys{"Last Monitored Video=1", "Last Monitored Data=0"}));
    EXPECT_EQ(s.LastEdits("Status Report"), (Keys{"Report Hours=24"}));
  }
  // QZ, 16 cameras, 20 stored: 16 shown, kept at 20 on Cancel, 16 written on OK.
  CfgSite s("[OvinBank]\nLast Monitored Video=20\nLast Monitored Data=99\n");
  const std::string before = s.Redure();
  {
    auto d = cfg::RmtMonitorProc(true);
    EXPECT_EQ(d->PageAt(0).F(cfg::kMonVideo).text, "16");
    // The stored 99 is cut to the number of data ports the configuration gives, so the test asks
    // for that number instead of fixing one.
    EXPECT_EQ(d->PageAt(0).F(cfg::kMonData).text, std::to_string(NbrQzDataPorts(cfg::IniFile())));
    d->PageAt(0).Press(cfg::kMonVideoUp);
    EXPECT_EQ(d->PageAt(0).F(cfg::kMonVideo).text, "16");
  }
  // The sheet was dropped without Apply. Cutting the counts for display must not by itself change
  // the file.
  EXPECT_EQ(s.Redure(), before);
  auto d = cfg::RmtMonitorProc(true);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Last Monitored Video"), "16");
}

TEST(SiteDlgs, VideoOutputScanPortsAndTime) {
  {
    // A lower-case "yes" counts as on. Port 9 is marked on too, but this card offers only ports 1
    // to 4.
    CfgSite s("[Global]\nImage Card=Other\n[OvinVideo]\nCamera Scan 2 On=yes\nCamera Scan 9 On=YES\n");
    auto d = cfg::ScanVideoProc();
    cfg::Page& p = d->PageAt(0);
    // With no scan time stored, scanning counts as on with a time of 10.
    EXPECT_TRUE(p.F(cfg::kScanEnabled).checked);
    EXPECT_EQ(p.F(cfg::kScanTime).text, "10");
    EXPECT_TRUE(p.F(cfg::ScanVideoCheckbox(2)).checked);
    EXPECT_FALSE(p.F(cfg::ScanVideoCheckbox(5)).visible);
    p.SetChecked(cfg::ScanVideoCheckbox(1), true);
    // One above the limit. The message equates 6000 with 10 minutes, so the unit is a tenth of a
    // second.
    p.SetText(cfg::kScanTime, "6001");
    const std::string before = s.Redure();
    EXPECT_FALSE(d->Apply(s.prompter).written);
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, "Scan time to long. Maximum time is 10 minutes (6000).");
    EXPECT_EQ(s.Redure(), before);
    p.SetText(cfg::kScanTime, "6000");
    ASSERT_TRUE(d->Apply(s.prompter).written);  // a card other than the S617: ports 1 to 4 only
    // The old "yes" is rewritten as "YES", and the stored port 9 key is not among the edits
    // because that port is hidden.
    EXPECT_EQ(s.LastEdits("OvinVideo"), (Keys{"Camera Scan 1 On=YES", "Camera Scan 2 On=YES", "Camera Scan 3 On=NO",
                                               "Camera Scan 4 On=NO", "Video Out Time=6000"}));
    // Unticked: "0" stored; reopened with 10 shown, disabled.
    d = cfg::ScanVideoProc();
    d->PageAt(0).SetChecked(cfg::kScanEnabled, false);
    EXPECT_FALSE(d->PageAt(0).F(cfg::kScanTime).enabled);
    ASSERT_TRUE(d->Apply(s.prompter).written);
    EXPECT_EQ(s.Get("OvinVideo", "Video Out Time"), "0");
    // A stored 0 is read as scanning off, so the time and port boxes open disabled, without a
    // click.
    d = cfg::ScanVideoProc();
    EXPECT_FALSE(d->PageAt(0).F(cfg::kScanEnabled).checked);
    EXPECT_EQ(d->PageAt(0).F(cfg::kScanTime).text, "10");
    EXPECT_FALSE(d->PageAt(0).F(cfg::kScanTime).enabled);
    EXPECT_FALSE(d->PageAt(0).F(cfg::ScanVideoCheckbox(1)).enabled);
  }
  CfgSite s("[Global]\nImage Card=S617\n");
  auto d = cfg::ScanVideoProc();
  EXPECT_TRUE(d->PageAt(0).F(cfg::ScanVideoCheckbox(16)).visible);
  d->PageAt(0).SetText(cfg::kScanTime, "");
  EXPECT_FALSE(d->Apply(s.prompter).written);  // an empty scan time is refused
  d->PageAt(0).SetText(cfg::kScanTime, "25");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // Sixteen port keys and the scan time make 17 edits; ports that were never ticked are written as
  // "NO".
  EXPECT_EQ(s.LastEdits("OvinVideo").size(), 17u);
  EXPECT_EQ(s.Get("OvinVideo", "Camera Scan 16 On"), "NO");
}

}  // namespace
