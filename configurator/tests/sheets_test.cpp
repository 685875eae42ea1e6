// The models of the camera, system parameters, alarm, schedule and TDI port
// sheets: what they show, what they refuse, and the exact edits an apply
// writes.
#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>

#include "configurator/alarmprop.h"
#include "configurator/cameraprop.h"
#include "configurator/schedprop.h"
#include "configurator/serialportprop.h"
#include "configurator/sitedef.h"
#include "configurator/tests/cfg_test_support.h"
#include "platform/text.h"

namespace {

using cfgtest::CfgSite;

// Compares whole strings, and the edits the sites record read "key=value", so "Ch 4 Capture
// Rate=3" is not satisfied by an edit that merely starts with it, such as one ending in 30.
bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// --- Camera sheet ---

TEST(CameraSheet, BasicMenuShowsTheViewableCamerasAndSwitchesTheOthersOffAtTheFirstApply) {
  // Camera 7 lies beyond the viewable range of 5 but starts switched on, so the NO found for it
  // after the apply can only come from the apply itself.
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=5\nLobby Camera 7 On=YES\n");
  const std::string before = s.Redure();
  auto sheet = cfg::DisplayCameraProperties();
  ASSERT_EQ(sheet->PageCount(), 5u);
  EXPECT_EQ(sheet->PageTitle(4), "Camera 05");
  sheet->PageAt(0);
  EXPECT_EQ(s.Redure(), before);  // opening writes nothing
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  // The loop starts one past the viewable range of 5 and runs to 32, the highest camera number,
  // whether or not the camera had an On key before.
  for (int c = 6; c <= 32; ++c) EXPECT_EQ(s.Get("OvinBank", plat::Format("Lobby Camera %d On", c)), "NO") << c;
  EXPECT_EQ(sheet->CancelText(), "Close");
  // The second apply does not switch them off again.
  ASSERT_TRUE(WritePrivateProfileString("OvinBank", "Lobby Camera 7 On", "YES", cfg::IniFile().c_str()));
  // The file now says YES for camera 7, changed behind the open sheet's back. Were the switch-off
  // repeated on this second apply, the key would read NO again at the end.
  sheet->PageAt(0).SetChecked(cfg::kCamEnabled, true);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 7 On"), "YES");
}

TEST(CameraSheet, NoSwitchOffWhenAutoDisableIsOffOrTheMenuIsAdvanced) {
  // Either setting alone must stop the switch-off. The first site keeps the basic menu and turns
  // auto disable off; the second leaves the auto disable key out and turns the advanced menu on.
  for (const char* config : {"[Config]\nAuto Disable Unused Ports=0\n", "[Config]\nAdvanced Menu=1\n"}) {
    CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=5\nLobby Camera 7 On=YES\n[Global]\nVideo Channels=16\n",
              config);
    auto sheet = cfg::DisplayCameraProperties();
    // The page count shows which menu is in force: the advanced one follows Video Channels and
    // gives 16 pages, the basic one follows the viewable range and gives 5.
    EXPECT_EQ(sheet->PageCount(), std::string(config).find("Advanced") != std::string::npos ? 16u : 5u);
    sheet->PageAt(0);
    ASSERT_TRUE(sheet->Apply(s.prompter).written);
    EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 7 On"), "YES") << config;
  }
}

TEST(CameraSheet, PageCountIsClampedToOneThrough32) {
  // A missing key and a stored 0 both end at one page, so the sheet is not empty, and 40 is cut to
  // 32.
  const std::pair<const char*, size_t> cases[] = {
      {"[OvinBank]\n", 1}, {"[OvinBank]\nLast Remote View Lobby Camera=0\n", 1},
      {"[OvinBank]\nLast Remote View Lobby Camera=40\n", 32}};
  for (const auto& [ini, pages] : cases) {
    CfgSite s(ini);
    EXPECT_EQ(cfg::DisplayCameraProperties()->PageCount(), pages) << ini;
  }
}

TEST(CameraSheet, ApplyWritesThePageInOrderAndSetsTheViewableRange) {
  CfgSite s("[Global]\nHVX Version=V11\n[OvinBank]\nLast Remote View Lobby Camera=5\n[OvinVideo]\nColor=NO\n");
  auto sheet = cfg::DisplayCameraProperties();
  // A page joins the apply once PageAt has fetched it, changed or not. Camera 1 is therefore
  // written with its defaults ("none", OFF), while camera 3, which is not fetched, gets no name.
  sheet->PageAt(0);  // looked at, not changed
  cfg::Page& p2 = sheet->PageAt(1);
  p2.SetChecked(cfg::kCamEnabled, true);
  p2.SetText(cfg::kCamPort, "2");
  p2.SetText(cfg::kCamName, "Teller 2");
  cfg::Page& p4 = sheet->PageAt(3);
  p4.SetChecked(cfg::kCamEnabled, true);
  p4.Select(cfg::kCamRate, 3);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_TRUE(s.prompter.shown.empty());
  const std::vector<std::string> bank = s.LastEdits("OvinBank");
  // The edits are compared from camera 2's first one onward, because those of camera 1 come
  // earlier in the same section.
  const std::vector<std::string> cam2(std::find(bank.begin(), bank.end(), "Lobby Camera 2 On=YES"), bank.end());
  // If the edit searched for is absent, find returns the end and cam2 is empty. This assertion
  // then ends the test before begin() + 9 would run past the end.
  ASSERT_GE(cam2.size(), 9u);
  const std::vector<std::string> expected = {
      "Lobby Camera 2 On=YES", "Lobby Camera 2 IP=NO", "Lobby Camera 2=2", "Ch 2 Capture Rate=0",
      "Ch 2 Motion Detection=1", "Ch 2 Motion Amount=5", "Ch 2 Illumination Detection=0",
      "Ch 2 Illumination Cal=0", "Ch 2 Illumination Alarm=0"};
  EXPECT_EQ(std::vector<std::string>(cam2.begin(), cam2.begin() + 9), expected);
  EXPECT_TRUE(Contains(bank, "Ch 4 Capture Rate=3"));
  // Cameras 2 and 4 are the ones enabled, so the range drops from 5 to 4. The order matters too:
  // the range is the last edit in its section, after the edits of the pages.
  EXPECT_EQ(bank.back(), "Last Remote View Lobby Camera=4");
  EXPECT_EQ(s.Get("OvinBank", "Last Remote View Lobby Camera"), "4");
  // The basic menu serves colour units: Color goes to YES with the range.
  EXPECT_EQ(s.Get("OvinVideo", "Color"), "YES");
  EXPECT_EQ(s.Get("Camera Names", "2", cfg::SiteDefFile()), "Teller 2");
  EXPECT_EQ(s.Get("Camera Names", "1", cfg::SiteDefFile()), "none");
  EXPECT_EQ(s.Get("Camera Names", "3", cfg::SiteDefFile()), "<missing>");  // never shown
  EXPECT_EQ(s.Get("Cameras Enabled", "2", cfg::SiteDefFile()), "ON");
  EXPECT_EQ(s.Get("Cameras Enabled", "1", cfg::SiteDefFile()), "OFF");
  // Seeded with the first apply, for cameras 1 to 32.
  EXPECT_EQ(s.Get("Cameras Enabled", "32", cfg::SiteDefFile()), "OFF");
  EXPECT_EQ(s.Get("Cameras Enabled", "Initilized", cfg::SiteDefFile()), "1");
  // A disabled camera's port is written empty.
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 1"), "");
}

TEST(CameraSheet, RefusedValuesWriteNothingAndShowTheirPage) {
  struct Case {
    int field;
    // A null stands for a name of 80 letters, one more than the 79 allowed; the loop builds it
    // when it fills the field.
    const char* value;
    const char* message;  // start of the message
  };
  // Accepted ranges are 0 to 100 for the percentage, 0 to 256 for the illumination level and 1 to
  // 32 for the port. Empty text, letters and a ten-digit number are refused like values out of
  // range. The six-byte name is far below the length limit, yet is refused with a message that
  // starts the same way.
  const Case cases[] = {
      {cfg::kCamPercent, "101", "Motion percentage out of range for port 3!\nRange - Min 0 Max 100."},
      {cfg::kCamPercent, "", "Motion percentage out of range for port 3!"},
      {cfg::kCamPercent, "5x", "Motion percentage out of range for port 3!"},
      {cfg::kCamIllumLevel, "257", "Illumination alarm level for port 3 out of range!\nRange - Min 0 Max 256."},
      {cfg::kCamIllumLevel, "-1", "Illumination alarm level for port 3 out of range!"},
      {cfg::kCamIllumLevel, "1234567890", "Illumination alarm level for port 3 out of range!"},
      {cfg::kCamPort, "33", "Port number for camera 3 out of range!"},
      {cfg::kCamPort, "0", "Port number for camera 3 out of range!"},
      {cfg::kCamPort, "abc", "Port number for camera 3 out of range!"},
      {cfg::kCamPort, "", "Port number for camera 3 out of range!"},
      {cfg::kCamName, "\xe6\x97\xa5\xe6\x9c\xac", "The name of camera 3 is longer than 79"},
      {cfg::kCamName, nullptr, "The name of camera 3 is longer than 79"},
  };
  for (const Case& c : cases) {
    CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=4\nLobby Camera 3 On=YES\n");
    const std::string before = s.Redure();
    auto sheet = cfg::DisplayCameraProperties();
    // Camera 1 gets a valid change first, so the bad value on camera 3 has something to hold back.
    // An apply is all or nothing: no commit is recorded and the file keeps its bytes.
    sheet->PageAt(0).SetChecked(cfg::kCamMotion, true);
    sheet->PageAt(2).SetText(c.field, c.value ? c.value : std::string(80, 'n'));
    const cfg::Sheet::ApplyOutcome r = sheet->Apply(s.prompter);
    EXPECT_FALSE(r.written);
    // Page numbers count from 0, so 2 is the page of camera 3, the one the operator has to
    // correct.
    EXPECT_EQ(r.page, 2);
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text.rfind(c.message, 0), 0u) << s.prompter.shown[0].text;
    EXPECT_EQ(s.prompter.shown[0].caption, "Error");
    EXPECT_TRUE(s.commits.empty());
    EXPECT_EQ(s.Redure(), before);
    // The button turns to "Close" after an apply that wrote; after a refused one it must still
    // offer "Cancel".
    EXPECT_EQ(sheet->CancelText(), "Cancel");
  }
}

TEST(CameraSheet, LevelsUpTo256AndNameOf79AreTaken) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=1\n");
  auto sheet = cfg::DisplayCameraProperties();
  // 256 and 100 are the upper ends of their ranges and are included in them; the refusal test
  // above takes 257 and 101.
  sheet->PageAt(0).SetText(cfg::kCamIllumLevel, "256");
  sheet->PageAt(0).SetText(cfg::kCamPercent, "100");
  // The name is 80 bytes long in UTF-8 but has 79 characters: 78 letters and one that takes two
  // bytes. The limit counts characters, and the file stores the last one as a single byte, so 79
  // bytes arrive there.
  sheet->PageAt(0).SetText(cfg::kCamName, std::string(78, 'n') + "\xc3\xa9");
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Ch 1 Illumination Alarm"), "256");
  EXPECT_EQ(s.Get("OvinBank", "Ch 1 Motion Amount"), "100");
  EXPECT_EQ(s.Get("Camera Names", "1", cfg::SiteDefFile()), std::string(78, 'n') + "\xe9");
}

TEST(CameraSheet, FrameRateEstimate) {
  {
    CfgSite s("[Global]\nImage Card=S617\nNbr Image Card=2\n[OvinBank]\n"
              "Lobby Camera 1 On=YES\nLobby Camera 1=1\nLobby Camera 2 On=YES\nLobby Camera 2=2\n"
              "Lobby Camera 3 On=YES\nLobby Camera 3=20\n");
    // Cameras 1 and 2 share a card, which halves 30 to 15, and rate 1 halves it again to 7.5,
    // shown as 8. Numbers below ten are padded with a space to two places.
    EXPECT_EQ(cfg::ComputeFPS(1, 1, cfg::IniFile()), " 8 FPS");
    // Camera 3 is on port 20, away from the other two, so it has its card to itself and keeps the
    // full 30.
    EXPECT_EQ(cfg::ComputeFPS(3, 0, cfg::IniFile()), "30 FPS");
  }
  {
    CfgSite s("[OvinBank]\nLobby Camera 1 On=YES\n");
    // Without an S617 card the full speed is 12. Rate 5 divides it by 32, which is less than one
    // frame a second, so the text turns to seconds per frame: 32 / 12 = 2.67, shown as 3.
    EXPECT_EQ(cfg::ComputeFPS(1, 5, cfg::IniFile()), " 3 SPF");
  }
  {
    CfgSite s("[OvinBank]\nLobby Camera 4 On=YES\nLobby Camera 4 IP=YES\n");
    EXPECT_EQ(cfg::ComputeFPS(4, 0, cfg::IniFile()), "30 FPS");
    // An IP camera starts from 30 although no image card is configured. At rate 5 that makes 32 /
    // 30 = 1.07 seconds per frame, shown as 1.
    EXPECT_EQ(cfg::ComputeFPS(4, 5, cfg::IniFile()), " 1 SPF");
  }
  {
    // Four cards: port groups of four below 17, none counts above.
    CfgSite s("[Global]\nImage Card=S617\nNbr Image Card=4\n[OvinBank]\n"
              "Lobby Camera 1 On=YES\nLobby Camera 1=5\nLobby Camera 2 On=YES\nLobby Camera 2=8\n"
              "Lobby Camera 3 On=YES\nLobby Camera 3=9\nLobby Camera 4 On=YES\nLobby Camera 4=20\n");
    // Ports 5 and 8 fall in the same group of four, so two cameras share 30 and each gets 15. Port
    // 9 opens the next group and takes nothing from them.
    EXPECT_EQ(cfg::ComputeFPS(1, 0, cfg::IniFile()), "15 FPS");
    EXPECT_EQ(cfg::ComputeFPS(4, 0, cfg::IniFile()), "30 FPS");
  }
  {
    // The page: empty text for a disabled camera; with pace 0 and motion on
    // a change shows full speed, the first display the stored rate.
    CfgSite s("[Global]\nHVX Version=V11\n[OvinVideo]\nPace Motion Detect=0\n[OvinBank]\n"
              "Last Remote View Lobby Camera=2\nLobby Camera 1 On=YES\nCh 1 Capture Rate=3\n");
    auto sheet = cfg::DisplayCameraProperties();
    cfg::Page& p = sheet->PageAt(0);
    EXPECT_EQ(p.F(cfg::kCamFps).text, " 2 FPS");  // 12 / 8 = 1.5
    EXPECT_FALSE(p.F(cfg::kCamRate).enabled);
    // The box was already ticked, so the call changes no value. It does count as a change, which
    // makes the page work out the speed anew and go from the stored rate to full speed.
    p.SetChecked(cfg::kCamEnabled, true);
    EXPECT_EQ(p.F(cfg::kCamFps).text, "12 FPS");
    p.SetChecked(cfg::kCamMotion, false);
    // Motion detection decides which controls are usable: with it off the rate list opens and the
    // motion percentage closes, and the stored rate 3 counts again, giving 12 / 8.
    EXPECT_TRUE(p.F(cfg::kCamRate).enabled);
    EXPECT_FALSE(p.F(cfg::kCamPercent).enabled);
    EXPECT_EQ(p.F(cfg::kCamFps).text, " 2 FPS");
    p.SetChecked(cfg::kCamEnabled, false);
    EXPECT_EQ(p.F(cfg::kCamFps).text, "");
    // Camera 2 has no On key, which reads as disabled, so its speed is empty from the start.
    EXPECT_EQ(sheet->PageAt(1).F(cfg::kCamFps).text, "");
  }
}

TEST(CameraSheet, StoredRateOutsideTheListIsKept) {
  CfgSite s("[Global]\nHVX Version=V11\n[OvinBank]\nLobby Camera 1 On=YES\nCh 1 Capture Rate=7\n");
  auto sheet = cfg::DisplayCameraProperties();
  // No list entry stands for rate 7, so nothing is selected and no speed can be shown. The apply
  // must not take the missing selection for a choice: the 7 has to survive.
  EXPECT_EQ(sheet->PageAt(0).F(cfg::kCamRate).selection, -1);
  EXPECT_EQ(sheet->PageAt(0).F(cfg::kCamFps).text, "");
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Ch 1 Capture Rate"), "7");
}

TEST(CameraSheet, VersionBelow11OffersFullSpeedOnly) {
  CfgSite s("[Global]\nHVX Version=V10\n[OvinBank]\nLobby Camera 1 On=YES\nCh 1 Capture Rate=4\n");
  auto sheet = cfg::DisplayCameraProperties();
  EXPECT_FALSE(sheet->PageAt(0).F(cfg::kCamRate).enabled);
  // Unlike a rate outside the list, the stored 4 is not kept here: the page shows entry 0, full
  // speed, and the apply writes that 0 over it.
  EXPECT_EQ(sheet->PageAt(0).F(cfg::kCamRate).selection, 0);
  // At this version the page has no camera type field at all, so the test asks whether it exists
  // instead of reading it.
  EXPECT_FALSE(sheet->PageAt(0).Has(cfg::kCamType));
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Ch 1 Capture Rate"), "0");
}

TEST(CameraSheet, IpGroupFromVersion12) {
  CfgSite s("[Global]\nHVX Version=V12\n[OvinBank]\nLast Remote View Lobby Camera=3\n"
            "Lobby Camera 1 On=YES\nLobby Camera 1 IP=YES\n"
            "[IP Camera]\nTypes Supported=A,B\nCamera 1 Type=b\nCamera 2 Type=Z\nB URL=video.cgi\n"
            "Camera 1 Address=10.0.0.5\nCamera 1 PW=s3cret\n");
  auto sheet = cfg::DisplayCameraProperties();
  cfg::Page& p1 = sheet->PageAt(0);
  // "Generic" is added after the types named in the settings. The stored "b" matches "B"
  // regardless of case, hence selection 1, and the apply later writes it back in the list's
  // spelling.
  EXPECT_EQ(p1.F(cfg::kCamType).items, (std::vector<std::string>{"A", "B", "Generic"}));
  EXPECT_EQ(p1.F(cfg::kCamType).selection, 1);
  EXPECT_EQ(p1.F(cfg::kCamAccess).text, "http://10.0.0.5/video.cgi");
  // A camera marked as IP is reached by its address, so the port closes and the address opens. On
  // the apply its port is written empty, as checked at the end.
  EXPECT_FALSE(p1.F(cfg::kCamPort).enabled);
  EXPECT_TRUE(p1.F(cfg::kCamAddress).enabled);
  EXPECT_EQ(p1.F(cfg::kCamPassword).kind, cfg::FieldKind::kPassword);
  // The access string: type Generic without a URL, then no address.
  p1.Select(cfg::kCamType, 2);
  EXPECT_EQ(p1.F(cfg::kCamAccess).text, "");
  p1.Select(cfg::kCamType, -1);
  // With no type selected the address alone still makes an access string ending in a slash, while
  // Generic without a URL key gives an empty one. Without an address it is empty again, as the
  // next step shows.
  EXPECT_EQ(p1.F(cfg::kCamAccess).text, "http://10.0.0.5/");
  p1.SetText(cfg::kCamAddress, "");
  EXPECT_EQ(p1.F(cfg::kCamAccess).text, "");
  p1.SetText(cfg::kCamAddress, "cam1.local");
  p1.Select(cfg::kCamType, 1);
  EXPECT_EQ(p1.F(cfg::kCamAccess).text, "http://cam1.local/video.cgi");
  // An unknown stored type: no selection, the key not rewritten.
  cfg::Page& p2 = sheet->PageAt(1);
  EXPECT_EQ(p2.F(cfg::kCamType).selection, -1);
  // Ticking IP puts this page among the changed ones, so the apply has every occasion to overwrite
  // the unknown type "Z", and the later check that it is still there means something.
  p2.SetChecked(cfg::kCamIp, true);
  EXPECT_FALSE(p2.F(cfg::kCamPort).enabled);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("IP Camera", "Camera 1 Type"), "B");
  EXPECT_EQ(s.Get("IP Camera", "Camera 1 Access"), "http://cam1.local/video.cgi");
  EXPECT_EQ(s.Get("IP Camera", "Camera 1 PW"), "s3cret");
  EXPECT_EQ(s.Get("IP Camera", "Camera 2 Type"), "Z");
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 1 IP"), "YES");
  // Get returns "<missing>" for a key that is not in the file, so an empty string proves that the
  // key was written without a value.
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 1"), "");
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 2 IP"), "YES");
}

TEST(CameraSheet, KeplowCamerasAreIpCamerasAtAnyVersion) {
  // The stored IP=NO and version V11 both speak against an IP camera; the Keplow setting outweighs
  // them, and the apply turns the stored NO into YES.
  CfgSite s("[Global]\nKeplow=1\nHVX Version=V11\n[OvinBank]\nLobby Camera 1 On=YES\nLobby Camera 1 IP=NO\n");
  auto sheet = cfg::DisplayCameraProperties();
  sheet->PageAt(0);
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 1 IP"), "NO");  // nothing at opening
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 1 IP"), "YES");
}

TEST(CameraSheet, MissingPortShowsTheRecordersDefault) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=12\n");
  auto sheet = cfg::DisplayCameraProperties();
  // The default port is the camera's own number. Pages count from 0, so page 11 is camera 12 and
  // shows 12.
  EXPECT_EQ(sheet->PageAt(11).F(cfg::kCamPort).text, "12");
  EXPECT_EQ(sheet->PageAt(8).F(cfg::kCamPort).text, "9");
}

TEST(GenCamPropProc, ShowsAndWritesTheRangeAndTheColour) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=6\n[OvinVideo]\nColor=yes\n");
  auto dlg = cfg::GenCamPropProc();
  cfg::Page& p = dlg->PageAt(0);
  EXPECT_EQ(p.F(cfg::kGenLastView).text, "6");
  // The stored value is lower-case "yes", so the comparison must ignore case.
  EXPECT_TRUE(p.F(cfg::kGenColor).checked);
  p.SetText(cfg::kGenLastView, "12");
  // Colour and mono exclude each other: ticking mono clears colour, and the apply writes the pair
  // as the single key Color=NO.
  p.SetChecked(cfg::kGenMono, true);
  EXPECT_FALSE(p.F(cfg::kGenColor).checked);
  ASSERT_TRUE(dlg->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("OvinBank"), std::vector<std::string>{"Last Remote View Lobby Camera=12"});
  EXPECT_EQ(s.LastEdits("OvinVideo"), std::vector<std::string>{"Color=NO"});
  for (const char* bad : {"", "33", "-1", "x"}) {
    p.SetText(cfg::kGenLastView, bad);
    EXPECT_FALSE(dlg->Apply(s.prompter).written) << bad;
  }
  EXPECT_EQ(s.Get("OvinBank", "Last Remote View Lobby Camera"), "12");
  // Once this second site exists the dialogs read its files, though the first is still alive: the
  // range shown is 1, not the 12 stored there. Without a Color key the dialog ticks mono.
  CfgSite fresh("[OvinBank]\n");
  EXPECT_EQ(cfg::GenCamPropProc()->PageAt(0).F(cfg::kGenLastView).text, "1");
  EXPECT_TRUE(cfg::GenCamPropProc()->PageAt(0).F(cfg::kGenMono).checked);
}

// --- Alarm sheet ---

TEST(AlarmSheet, PagesFollowTheProfile) {
  // With an S617 card, 32 channels give four input and four output pages, 16 give two of each.
  // Another card gets two inputs and a single output page even at 32 channels, and Keplow leaves
  // the system page alone, whatever the card.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Image Card=S617\nVideo Channels=32\n",
       {"System Alarms", "Alarm #1", "Alarm #2", "Alarm #3", "Alarm #4", "Output Alarm #1", "Output Alarm #2",
        "Output Alarm #3", "Output Alarm #4"}},
      {"Image Card=S617\nVideo Channels=16\n",
       {"System Alarms", "Alarm #1", "Alarm #2", "Output Alarm #1", "Output Alarm #2"}},
      {"Image Card=Other\nVideo Channels=32\n", {"System Alarms", "Alarm #1", "Alarm #2", "Output Alarm"}},
      {"Keplow=1\nImage Card=S617\n", {"System Alarms"}},
  };
  for (const auto& [global, titles] : cases) {
    CfgSite s(std::string("[Global]\n") + global);
    EXPECT_EQ(cfg::AlarmPageTitles(), titles) << global;
    auto sheet = cfg::DisplayAlarmProperties();
    ASSERT_EQ(sheet->PageCount(), titles.size());
    if (std::string(global).find("Keplow") != std::string::npos) {
      EXPECT_FALSE(sheet->PageAt(0).F(cfg::kSysExclusive).visible);
      EXPECT_FALSE(sheet->PageAt(0).F(cfg::kSysARep).enabled);
    }
  }
}

TEST(AlarmSheet, LanAddressDisplay) {
  EXPECT_EQ(cfg::LanAddressOctets("192.168.1.5"), (std::array<int, 4>{192, 168, 1, 5}));
  // A part above 255 keeps its low eight bits, 300 - 256 = 44, and a part that is not there at all
  // becomes 255.
  EXPECT_EQ(cfg::LanAddressOctets("10.0.300"), (std::array<int, 4>{10, 0, 44, 255}));
  EXPECT_EQ(cfg::LanAddressOctets(""), (std::array<int, 4>{255, 255, 255, 255}));
  // An empty part between two dots reads as 0, unlike a missing part at the end, which reads as
  // 255.
  EXPECT_EQ(cfg::LanAddressOctets("1..2.3"), (std::array<int, 4>{1, 0, 2, 3}));
}

TEST(AlarmSheet, LanGroupNeedsAVersion2AlertTransmitter) {
  // Version 2.1 shows the LAN fields and opens them. Version 1.9 leaves them closed, but they stay
  // visible because LAN Alarms is set; with an old version and no such setting they are hidden.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"[Version]\nNoticeRelay.EXE=2.1\n", true, true},
      {"[Global]\nLAN Alarms=1\n[Version]\nNoticeRelay.EXE=1.9\n", false, true},
      {"[Version]\nNoticeRelay.EXE=1\n", false, false}};
  for (const auto& [ini, enabled, visible] : cases) {
    CfgSite s(ini);
    auto sheet = cfg::DisplayAlarmProperties();
    EXPECT_EQ(sheet->PageAt(0).F(cfg::kSysOctet1).enabled, enabled) << ini;
    EXPECT_EQ(sheet->PageAt(0).F(cfg::kSysOctet1).visible, visible) << ini;
    EXPECT_EQ(sheet->PageAt(0).F(cfg::kSysLan).visible, visible) << ini;
  }
}

TEST(AlarmSheet, SystemAlarmsApplyOrderAndTheAddressCheck) {
  CfgSite s("[Alarms]\nReport LAN Addr=10.1.1.1\n");
  auto sheet = cfg::DisplayAlarmProperties();
  cfg::Page& p = sheet->PageAt(0);
  // Neither key is in the file: a missing watchdog setting reads as on and a missing sample count
  // as 1.
  EXPECT_TRUE(p.F(cfg::kSysWatchdog).checked);
  EXPECT_EQ(p.F(cfg::kSysARep).text, "1");
  p.SetText(cfg::kSysOctet1, "192");
  p.SetText(cfg::kSysOctet2, "168");
  p.SetText(cfg::kSysOctet3, "1");
  // 256 is one above the largest octet. It stops the whole apply, so the valid first three octets
  // are not stored either.
  p.SetText(cfg::kSysOctet4, "256");
  const std::string before = s.Redure();
  EXPECT_FALSE(sheet->Apply(s.prompter).written);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text, "TCPIP address invalid. Address not saved.");
  EXPECT_EQ(s.prompter.shown[0].caption, "Error");
  EXPECT_EQ(s.Redure(), before);
  p.SetText(cfg::kSysOctet4, "7");
  p.SetText(cfg::kSysPhoneNbr, "555-0100");
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  // The list holds the section's edits in the order written. Fields nobody touched are written
  // too, with the values shown, and the four octets are joined into one address.
  EXPECT_EQ(s.LastEdits("Alarms"),
            (std::vector<std::string>{"Exclusive=0", "Report Video Failures=0", "Report Mux Fail=0",
                                      "Enable Watchdog=1", "Report Disk Fail=0", "Report Power Up=0",
                                      "Report Reboot=0", "System Report to Phone=0", "System Report to LAN=0",
                                      "Report Illum Alarm=0", "Report Phone Nbr=555-0100",
                                      "Report LAN Addr=192.168.1.7"}));
  EXPECT_EQ(s.LastEdits("Status Report"), std::vector<std::string>{"Report Hours=0"});
  EXPECT_EQ(s.LastEdits("OvinVideo"), std::vector<std::string>{"A Rep=1"});
}

TEST(AlarmSheet, InputPageDurationChecks) {
  struct Case {
    const char* duration;
    bool written;
    const char* message;
    const char* caption;
  };
  // Exactly 600 seconds, ten minutes, passes in silence. 900 is stored all the same, with a
  // caution, so a message does not by itself mean that the apply failed.
  const Case cases[] = {
      {"-5", false, "Negative number in Alarm time. Alarm time was not saved!", "ERROR MESSAGE"},
      {"900", true, "Durations more than 10 minutes may not be possible depending on disk usage!", "CAUTION MESSAGE"},
      {"600", true, nullptr, nullptr},
      {"", false, "Alarm time must be a number of up to 9 digits. Alarm time was not saved!", "ERROR MESSAGE"},
      {"12s", false, "Alarm time must be a number of up to 9 digits. Alarm time was not saved!", "ERROR MESSAGE"},
  };
  for (const Case& c : cases) {
    CfgSite s("[Global]\nImage Card=Other\n[Alarms]\nCh 1 Duration=30\n");
    auto sheet = cfg::DisplayAlarmProperties();
    ASSERT_EQ(sheet->PageTitle(1), "Alarm #1");
    sheet->PageAt(1).SetText(cfg::kInDuration, c.duration);
    const cfg::Sheet::ApplyOutcome r = sheet->Apply(s.prompter);
    EXPECT_EQ(r.written, c.written) << c.duration;
    // After a refusal the stored 30 must still be there, so a rejected text is neither written nor
    // replaced by a default.
    EXPECT_EQ(s.Get("Alarms", "Ch 1 Duration"), c.written ? c.duration : "30") << c.duration;
    if (!c.message) {
      EXPECT_TRUE(s.prompter.shown.empty());
      continue;
    }
    ASSERT_EQ(s.prompter.shown.size(), 1u) << c.duration;
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.prompter.shown[0].caption, c.caption);
    EXPECT_EQ(s.prompter.shown[0].icon, c.written ? cfg::Icon::kWarning : cfg::Icon::kError);
    if (!c.written) {
      EXPECT_EQ(r.page, 1);
    }
  }
}

TEST(AlarmSheet, InputPageShowsTheRecordersDurationAndWritesInOrder) {
  CfgSite s("[Global]\nImage Card=Other\n");
  auto sheet = cfg::DisplayAlarmProperties();
  cfg::Page& p = sheet->PageAt(2);
  // No duration is stored, so the page shows 15, and the apply then writes that 15 as a key of its
  // own.
  EXPECT_EQ(p.F(cfg::kInDuration).text, "15");
  EXPECT_EQ(p.F(cfg::kInStateGroup).label, "Active State for Input Contact");
  EXPECT_EQ(p.F(cfg::kInReportGroup).label, "Report Alarm");
  p.SetChecked(cfg::kInOpen, true);
  p.SetText(cfg::kInPorts, "1,3-5");
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  // Page 2 is the one fetched, so the section gets edits for input 2 and none for input 1.
  EXPECT_EQ(s.LastEdits("Alarms"),
            (std::vector<std::string>{"Ch 2 Enabled=0", "Ch 2 Active High=1", "Ch 2 Report to Log=0",
                                      "Ch 2 Report to Phone=0", "Ch 2 Report to LAN=0", "Ch 2 Duration=15",
                                      "Ch 2 Ports=1,3-5"}));
}

TEST(AlarmSheet, ConditionalRelays) {
  CfgSite s("[Global]\nImage Card=S617\nVideo Channels=32\n[Alarms]\nAlarm Output Mask 1=2\n");
  auto sheet = cfg::DisplayAlarmProperties();
  cfg::Page& r1 = sheet->PageAt(5);
  ASSERT_EQ(r1.Title(), "Output Alarm #1");
  // The mask has one bit per condition: disk 1, multiplexer 2, illumination 8, video 16. The
  // stored 2 therefore ticks the multiplexer and leaves the disk clear.
  EXPECT_TRUE(r1.F(cfg::kRelayMux).checked);
  EXPECT_FALSE(r1.F(cfg::kRelayDisk).checked);
  EXPECT_EQ(r1.F(cfg::kRelayText).label, "Controls output relay #1 on the primary multiplexer.");
  r1.SetChecked(cfg::kRelayMux, false);
  r1.SetChecked(cfg::kRelayDisk, true);
  r1.SetChecked(cfg::kRelayVideo, true);
  // A missing pair shows what the recorder does: on, every condition.
  cfg::Page& r3 = sheet->PageAt(7);
  // Page 7 edits output alarm 3, which is relay 1 of the second multiplexer: the numbering on the
  // label starts again there, while the keys go on with 3.
  EXPECT_EQ(r3.F(cfg::kRelayText).label, "Controls output relay #1 on the slave multiplexer.");
  EXPECT_TRUE(r3.F(cfg::kRelayEnabled).checked);
  for (int id : {cfg::kRelayDisk, cfg::kRelayMux, cfg::kRelayIllum, cfg::kRelayVideo})
    EXPECT_TRUE(r3.F(id).checked);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  // Disk 1 plus video 16 make 17; the bit 2 that was stored went away when the multiplexer was
  // cleared.
  EXPECT_EQ(s.Get("Alarms", "Alarm Output Mask 1"), "17");
  EXPECT_EQ(s.Get("Alarms", "Alarm Output Mask 3"), "27");  // 1 + 2 + 8 + 16
  EXPECT_EQ(s.Get("Alarms", "Alarm Relay Enabled 3"), "1");
}

TEST(AlarmSheet, SingleRelayChannel) {
  // Channels 1 and 32 are the ends of the accepted range, with 0 and 33 just outside. The 2 shown
  // at first is a default, so after a refusal the key is still missing from the file.
  const std::pair<const char*, bool> cases[] = {{"0", false}, {"33", false}, {"1", true}, {"32", true}, {"", false}};
  for (const auto& [channel, ok] : cases) {
    CfgSite s("[Global]\nImage Card=Other\n");
    auto sheet = cfg::DisplayAlarmProperties();
    cfg::Page& p = sheet->PageAt(3);
    ASSERT_EQ(p.Title(), "Output Alarm");
    EXPECT_EQ(p.F(cfg::kOutChannel).text, "2");
    p.SetText(cfg::kOutChannel, channel);
    EXPECT_EQ(sheet->Apply(s.prompter).written, ok) << channel;
    EXPECT_EQ(s.Get("Alarms", "Alarm Relay Channel"), ok ? channel : "<missing>");
    if (!ok) {
      ASSERT_EQ(s.prompter.shown.size(), 1u);
      EXPECT_EQ(s.prompter.shown[0].text, "Invalid Alarm Channel Number. Value was not saved!");
      EXPECT_EQ(s.prompter.shown[0].caption, "ERROR MESSAGE");
    }
  }
}

TEST(AlarmSheet, InvalidInputPerField) {
  struct Case {
    int page;
    int field;
    std::string value;
    const char* message;
  };
  const std::string tooLong(80, 'x');
  const std::string notLatin1 = "\xe2\x82\xac";  // the euro sign
  const char* octet = "TCPIP address invalid. Address not saved.";
  const char* hours = "The hours between status reports must be a number of up to 9 digits.\nValue was not saved!";
  const char* rep = "The number of samples for each alarm camera view must be a number of up to 9 digits.\n"
                    "Value was not saved!";
  const char* phone = "The report phone number is longer than 79 characters or holds characters the settings "
                      "cannot store.\nValue was not saved!";
  const char* ports = "The cameras to record are longer than 79 characters or hold characters the settings cannot "
                      "store. Value was not saved!";
  const Case cases[] = {
      {0, cfg::kSysOctet2, "", octet},          {0, cfg::kSysOctet2, "1a", octet},
      {0, cfg::kSysOctet2, "-1", octet},        {0, cfg::kSysOctet2, "1234567890", octet},
      {0, cfg::kSysReportHours, "", hours},     {0, cfg::kSysReportHours, "-3", hours},
      {0, cfg::kSysReportHours, "1234567890", hours},
      {0, cfg::kSysARep, "two", rep},           {0, cfg::kSysARep, "", rep},
      {0, cfg::kSysPhoneNbr, tooLong, phone},   {0, cfg::kSysPhoneNbr, notLatin1, phone},
      {1, cfg::kInPorts, tooLong, ports},       {1, cfg::kInPorts, notLatin1, ports},
      {1, cfg::kInDuration, "1234567890", "Alarm time must be a number of up to 9 digits. Alarm time was not saved!"},
  };
  for (const Case& c : cases) {
    CfgSite s("[Global]\nImage Card=Other\n");
    const std::string before = s.Redure();
    auto sheet = cfg::DisplayAlarmProperties();
    // Page 0 takes part with valid values even when the bad field is on page 1. The outcome must
    // name the page with the fault, not the first one, and page 0 must not be written on its own.
    sheet->PageAt(0);
    sheet->PageAt(static_cast<size_t>(c.page)).SetText(c.field, c.value);
    const cfg::Sheet::ApplyOutcome r = sheet->Apply(s.prompter);
    EXPECT_FALSE(r.written) << c.field << " " << c.value;
    EXPECT_EQ(r.page, c.page);
    ASSERT_EQ(s.prompter.shown.size(), 1u);
    EXPECT_EQ(s.prompter.shown[0].text, c.message);
    EXPECT_EQ(s.Redure(), before);
  }
}

TEST(CameraSheet, AReaderSeesAll32PagesOrNone) {
  CfgSite s("[Global]\nVideo Channels=32\n[OvinBank]\nBank Name=First\n", "[Config]\nAdvanced Menu=1\n");
  auto sheet = cfg::DisplayCameraProperties();
  ASSERT_EQ(sheet->PageCount(), 32u);
  // Every camera is switched on so that the On=YES lines of cameras 1 and 32 are both absent
  // before the apply and both present after it.
  for (size_t i = 0; i < 32; ++i) sheet->PageAt(i).SetChecked(cfg::kCamEnabled, true);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = s.Redure();
      const bool first = text.find("Lobby Camera 1 On=YES") != std::string::npos;
      const bool last = text.find("Lobby Camera 32 On=YES") != std::string::npos;
      // Seeing one line without the other means the reader caught a half-written file.
      if (first != last) ++torn;
      ++reads;
    }
  });
  // An EXPECT lets the test go on after a failure. An ASSERT would return here with the reader
  // still running, and destroying a thread that was not joined ends the whole program.
  EXPECT_TRUE(sheet->Apply(s.prompter).written);
  while (reads < 20) std::this_thread::yield();
  // The flag is set after at least 20 reads, so the reader has looked at the file even if the
  // apply finished before it started. Joining it first makes the count of torn reads final.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  // All 32 pages go out in one commit; a commit per page would let a reader see some cameras
  // switched on and others not.
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.Get("OvinBank", "Lobby Camera 32 On"), "YES");
  EXPECT_EQ(s.Get("OvinBank", "Bank Name"), "First");
}

// --- Schedule sheet ---

TEST(ScheduleSheet, DayPageWritesAllHoursInOrder) {
  CfgSite s("[Schedule]\nWED3=1\n");
  auto sheet = cfg::DisplaySchedProperties();
  ASSERT_EQ(sheet->PageCount(), 8u);
  EXPECT_EQ(sheet->PageTitle(0), "Properties");
  EXPECT_EQ(sheet->PageTitle(4), "Wednesday");
  // The properties page takes number 0, so the days follow from 1 and Wednesday is page 4.
  cfg::Page& wed = sheet->PageAt(4);
  EXPECT_EQ(wed.F(cfg::HourToCheckBox(0)).label, "12:00 - 12:59 AM");
  EXPECT_EQ(wed.F(cfg::HourToCheckBox(12)).label, "12:00 - 12:59 PM");
  EXPECT_EQ(wed.F(cfg::HourToCheckBox(23)).label, "11:00 - 11:59 PM");
  EXPECT_TRUE(wed.F(cfg::HourToCheckBox(3)).checked);
  wed.SetChecked(cfg::HourToCheckBox(3), false);
  wed.SetChecked(cfg::HourToCheckBox(8), true);
  wed.SetChecked(cfg::HourToCheckBox(17), true);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  std::vector<std::string> expected;
  // All 24 hours are written in order. WED3 was ticked before and is stored as 0 when cleared; its
  // key is not removed.
  for (int h = 0; h < 24; ++h) expected.push_back(plat::Format("WED%d=%d", h, h == 8 || h == 17 ? 1 : 0));
  EXPECT_EQ(s.LastEdits("Schedule"), expected);
}

TEST(ScheduleSheet, PropertiesPage) {
  CfgSite s("[Schedule]\n");
  auto sheet = cfg::DisplaySchedProperties();
  cfg::Page& p = sheet->PageAt(0);
  EXPECT_FALSE(p.F(cfg::kSchedEnabled).checked);
  EXPECT_TRUE(p.F(cfg::kSchedMdWhenOff).checked);  // missing reads ticked
  p.SetChecked(cfg::kSchedEnabled, true);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("Schedule"), (std::vector<std::string>{"Enabled=1", "MD When Off=1"}));
}

// --- TDI port sheet ---

TEST(TdiSheet, PageCountFromTheCards) {
  // Four ports go with each card, with at least one card and at most two counted: 0 cards still
  // give 4 pages and 3 cards give 8.
  const std::pair<int, size_t> cases[] = {{0, 4}, {1, 4}, {2, 8}, {3, 8}};
  for (const auto& [cards, pages] : cases) {
    CfgSite s(plat::Format("[Global]\nNbr Image Card=%d\n", cards));
    auto sheet = cfg::DisplaySerialPortProperties();
    EXPECT_EQ(sheet->PageCount(), pages) << cards;
    EXPECT_EQ(sheet->Caption(), "TID Port Properties");
    EXPECT_EQ(sheet->PageTitle(0), "TDI Port 01");
  }
}

TEST(TdiSheet, StoredCameraOutsideTheListIsKept) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=6\n[TDI Port]\nPort 1 Camera=9\nPort 2 Camera=3\n");
  s.Site().WriteFile("C/BankOVIN_NT/SiteDef.DAT", "[Camera Names]\n9=Vault\n3=\n");
  auto sheet = cfg::DisplaySerialPortProperties();
  cfg::Page& p1 = sheet->PageAt(0);
  // The list offers cameras 1 to 6, the viewable range, so stored camera 9 has no entry. Its name
  // is still looked up by the stored number and shown.
  EXPECT_EQ(p1.F(cfg::kTdiCamera).items.size(), 6u);
  EXPECT_EQ(p1.F(cfg::kTdiCamera).selection, -1);
  EXPECT_EQ(p1.F(cfg::kTdiName).text, "Vault");
  cfg::Page& p2 = sheet->PageAt(1);
  EXPECT_EQ(p2.F(cfg::kTdiCamera).selection, 2);
  // Camera 3 has a key with nothing behind it, and an empty name is shown as "none".
  EXPECT_EQ(p2.F(cfg::kTdiName).text, "none");
  // List entries count from 0, so entry 4 is camera 5, the number written below. Port 1 keeps its
  // 9 although its list has no selection.
  p2.Select(cfg::kTdiCamera, 4);
  p2.SetChecked(cfg::kTdiEnabled, true);
  ASSERT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("TDI Port"), (std::vector<std::string>{"Port 1 Enabled=0", "Port 1 Camera=9",
                                                               "Port 2 Enabled=1", "Port 2 Camera=5"}));
  EXPECT_EQ(s.Get("Cameras Enabled", "Initilized", cfg::SiteDefFile()), "1");
}

// --- Files that cannot be read ---

TEST(UnreadableFile, ReportedOnOpeningAndWrittenOnlyWhenConfirmed) {
  CfgSite s("[Schedule]\nEnabled=1\n\0oops\n");
  // The text given above as a plain literal stops at the zero byte. Writing the file again with an
  // explicit length gets that byte into it, and it is what makes the file count as unreadable.
  s.Site().WriteFile("C/WINNT/REDURE.INI", std::string("[Schedule]\nEnabled=1\n\0oops\n", 26));
  const std::string before = s.Redure();
  EXPECT_EQ(cfg::UnreadableFileMessages({cfg::IniFile()}).size(), 1u);
  auto sheet = cfg::DisplaySchedProperties();
  sheet->PageAt(0).SetChecked(cfg::kSchedEnabled, false);
  // Declining the question leaves the file as it was, after exactly one question. The sheet keeps
  // its change, so the second apply, now confirmed, can write it.
  s.prompter.answer = false;
  EXPECT_FALSE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.prompter.asked.size(), 1u);
  EXPECT_EQ(s.Redure(), before);
  s.prompter.answer = true;
  EXPECT_TRUE(sheet->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("Schedule", "Enabled"), "0");
}

TEST(UnreadableFile, AFolderInPlaceOfTheFileIsAFailedWrite) {
  CfgSite s("");
  std::filesystem::remove(s.Site().Host("C/WINNT/REDURE.INI"));
  // A folder with the file's name cannot be written as a file, so the apply fails even though the
  // operator confirms it.
  std::filesystem::create_directory(s.Site().Host("C/WINNT/REDURE.INI"));
  EXPECT_EQ(cfg::UnreadableFileMessages({cfg::IniFile()}).size(), 1u);
  auto sheet = cfg::DisplaySchedProperties();
  sheet->PageAt(0);
  s.prompter.answer = true;
  EXPECT_FALSE(sheet->Apply(s.prompter).written);
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  // The message names the Windows path the operator knows, not the place in the temporary site
  // where the test put the folder.
  EXPECT_EQ(s.prompter.shown[0].text, "The settings could not be saved in C:\\WINNT\\REDURE.INI.");
  EXPECT_EQ(s.prompter.shown[0].caption, "Error");
  EXPECT_EQ(sheet->CancelText(), "Cancel");
}

}  // namespace
