// The site-map tools without their windows: the loader's error texts, the
// position values of [Map], the window's size rule and camera buttons, the
// Site Map dialog over a scripted map window (steppers, Show Map, Place,
// clicks, Update and Delete written at once, OK with and without a browsed
// picture and its copy, Cancel), and Camera Name Assignment.
#include "configurator/sitemapdlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "configurator/leadinfo.h"
#include "configurator/mapmgmt.h"
#include "configurator/ovin_config.h"
#include "configurator/sitedef.h"
#include "configurator/tests/cfg_test_support.h"

namespace {

using cfgtest::CfgSite;
using Keys = std::vector<std::string>;

// A file's state as inode, change time and bytes. Comparing all three catches a rewrite that
// leaves the same bytes behind, which a comparison of the contents would miss.
struct FileId {
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  std::string bytes;
  bool operator==(const FileId&) const = default;
};

// A file that cannot be examined gives the default FileId (inode 0, time 0, no bytes), so two
// looks at a missing file compare equal.
FileId Identify(const CfgSite& s, const std::string& relative) {
  struct stat st {};
  FileId id;
  if (::stat(s.Site().Host(relative).c_str(), &st) != 0) return id;
  id.inode = st.st_ino;
  // The cast comes before the multiplication so that the sum is done in 64 bits: 2 s and 5 ns
  // become 2000000005.
  id.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.bytes = s.Site().ReadFile(relative);
  return id;
}

constexpr char kSiteDef[] = "C/BankOVIN_NT/SiteDef.DAT";

// The map window as a script: what it was asked to open, and where.
class ScriptedMapTool : public cfg::MapTool {
 public:
  // One request to open the window. An empty `at` means that the dialog passed no position and
  // left the place to the window system.
  struct Opened {
    cfg::MapPicture picture;
    std::optional<cfg::MapPoint> at;
  };
  // A request made while the window is open is refused before it is recorded, so `opened` grows
  // only by requests made with the window closed. A recorded request may still fail to open a
  // window.
  bool CreateMapWin(const cfg::MapPicture& picture, const std::optional<cfg::MapPoint>& at) override {
    if (open) return false;
    opened.push_back({picture, at});
    // The window counts as open only for a picture with code 1 whose file can be read. A missing
    // file or an error code such as -8 is recorded but leaves `open` false.
    open = picture.code == 1 && ::access(picture.hostPath.c_str(), R_OK) == 0;
    return open;
  }
  // Counts the call even when no window is open, but hands back a position only for an open one.
  // The dialog passes that position on when it opens the map again.
  std::optional<cfg::MapPoint> CloseMapTool() override {
    ++closes;
    if (!open) return std::nullopt;
    open = false;
    return windowAt;
  }
  // Stands in for the file picker: `choice` is empty until a test sets it to a host path, and it
  // stays set, so several Browse presses give the same file.
  std::optional<std::string> GetLocalFileName() override { return choice; }

  bool open = false;
  cfg::MapPoint windowAt{300, 200};
  std::vector<Opened> opened;
  int closes = 0;
  std::optional<std::string> choice;
};

// The placement (armed or not, and the last point) is reached through free functions and outlives
// a dialog. It is reset on both sides of a test, because a test may end with the placement still
// armed.
class SiteMap : public ::testing::Test {
 protected:
  void SetUp() override { cfg::ResetMapPlacement(); }
  void TearDown() override { cfg::ResetMapPlacement(); }
};

TEST(LeadInfo, TextsOfTheLoaderCodes) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {-1, "Not enough memory available"},
      {-7, "Error reading file"},
      {-8, "Invalid filename specified"},
      {-9, "Invalid file format"},
      {-10, "File not found"},
      {-11, "Invalid width/height"},
      {-12, "Image format recognized, but sub-type not supported"},
      {-14, "Not able to open file"},
      {-29, "ERROR_NOT_INITIALIZED"},
      {-62, "ERROR_FIXEDPAL_DATA"},
      {-63, "Fixed palette data not found"},
      {-64, "Unknown LEAD ERROR: -64"},
      {1, "Unknown LEAD ERROR: 1"},
      {5, "Unknown LEAD ERROR: 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(cfg::FormatLeadError(c.code), c.text) << c.code;
  size_t longest = 0;
  // Walks the codes 0 down to -63 for the longest text. The size constant must be exactly one more
  // than that length, so a longer text in this range has to come with a new constant.
  for (int code = 0; code >= -63; --code) longest = std::max(longest, cfg::FormatLeadError(code).size());
  EXPECT_EQ(longest + 1, cfg::kLeadErrorTextSize);
}

TEST(SiteDef, MapPositionsAsStored) {
  struct Case {
    const char* value;
    bool ok;
    cfg::MapPoint pt;
  };
  // A missing or empty second field is refused, while text that is no number reads as 0 and a
  // third field is ignored. In the last case the 19 characters are "100," and 15 blanks: the
  // second field exists, so the value is accepted, but it reads as 0.
  const Case cases[] = {
      {"10,20", true, {10, 20}}, {"", false, {}},         {"10", false, {}},
      {"10,20,30", true, {10, 20}}, {"a,b", true, {0, 0}}, {"10,", false, {}},
      {" 7, 9", true, {7, 9}},   {"-3,4", true, {-3, 4}},
      // Only 19 characters are read: the second field keeps its blanks only.
      {"100,                 200", true, {100, 0}},
  };
  for (const Case& c : cases) {
    // Starts at a point that none of the accepted cases expects, so a parser that returns true
    // without filling in the point is caught even where 0,0 is right.
    cfg::MapPoint pt{-1, -1};
    EXPECT_EQ(cfg::ParseMapPos(c.value, pt), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(pt, c.pt) << c.value;
    }
  }
  CfgSite s("");
  // Camera 3 has a key without a value and camera 4 has no key at all. Both must read as "no
  // position", since Delete leaves the first form behind.
  s.Site().WriteFile(kSiteDef, "[Map]\n2=40,50\n3=\n[Viewer]\nInquiry Version=412\n");
  cfg::MapPoint pt;
  EXPECT_TRUE(cfg::GetMapPos(2, pt));
  EXPECT_EQ(pt, (cfg::MapPoint{40, 50}));
  EXPECT_FALSE(cfg::GetMapPos(3, pt));
  EXPECT_FALSE(cfg::GetMapPos(4, pt));
  EXPECT_EQ(cfg::FormatMapPos({-1, 77}), "-1,77");
  EXPECT_EQ(cfg::InquiryVersion(), "412");
  // There is no File key in [Map] here, and that counts as not shown.
  EXPECT_FALSE(cfg::MapShownToRemoteUser());
}

TEST(MapWindowRules, SizeAndCameraButtons) {
  // The outer height is the picture's plus 26: 480 gives 506. The client size then takes off the
  // two frame values, 640 - 8 = 632 and 506 - 30 = 476. For the 4 by 1 picture, 4 - 10 and 27 - 40
  // fall below zero and are raised to 1.
  EXPECT_EQ(cfg::MapOuterSize(640, 480), (cfg::MapSize{640, 506}));
  EXPECT_EQ(cfg::MapClientSize(640, 480, 0, 0), (cfg::MapSize{640, 506}));
  EXPECT_EQ(cfg::MapClientSize(640, 480, 8, 30), (cfg::MapSize{632, 476}));
  EXPECT_EQ(cfg::MapClientSize(4, 1, 10, 40), (cfg::MapSize{1, 1}));

  {
    // Without "Last Remote View Lobby Camera" only camera 1 has a button.
    CfgSite s("");
    s.Site().WriteFile(kSiteDef, "[Map]\n1=5,6\n2=7,8\n");
    EXPECT_EQ(cfg::CameraButtons(), (std::vector<cfg::CameraButton>{{1, {5, 6}}}));
  }
  {
    // The setting of 40 is above the highest camera, 32, so the list must stop there by itself.
    CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=40\n");
    s.Site().WriteFile(kSiteDef, "[Map]\n1=5,6\n2=junk\n3=\n32=1,2\n33=3,4\n");
    EXPECT_EQ(cfg::CameraButtons(), (std::vector<cfg::CameraButton>{{1, {5, 6}}, {32, {1, 2}}}))
        << "a value without a second field is no place; 33 is beyond the cameras";
  }
  // A stored 0 differs from a missing key: it leaves even camera 1 without a button.
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=0\n");
  s.Site().WriteFile(kSiteDef, "[Map]\n1=5,6\n");
  EXPECT_TRUE(cfg::CameraButtons().empty());
}

TEST_F(SiteMap, OpensWithTheStoredValuesAndStepsOverTheCameras) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=3\n");
  s.Site().WriteFile(kSiteDef, "[Camera Names]\n1=Door\n3=Vault\n");
  ScriptedMapTool tool;
  // The dialog keeps using the tool for its later button presses, so the tool is declared first
  // and outlives it.
  auto d = cfg::SiteMapProc(tool);
  EXPECT_EQ(d->Caption(), "Site Map");
  cfg::Page& p = d->PageAt(0);
  EXPECT_FALSE(p.F(cfg::kMapShowRemote).checked);
  EXPECT_EQ(p.F(cfg::kMapFileName).text, "none");
  EXPECT_EQ(p.F(cfg::kMapNumber).text, "1");
  EXPECT_EQ(p.F(cfg::kMapCameraName).text, "Door");
  // These three stay disabled until Show Map has been pressed.
  for (int id : {cfg::kMapPlace, cfg::kMapDelete, cfg::kMapUpdate}) EXPECT_FALSE(p.F(id).enabled) << id;
  // Three steps from camera 1: camera 2 has no name and shows "none", camera 3 shows "Vault", and
  // the third step stays at 3 because the setting ends the range there.
  const char* expected[] = {"none", "Vault", "Vault"};
  for (const char* name : expected) {
    p.Press(cfg::kMapNext);
    EXPECT_EQ(p.F(cfg::kMapCameraName).text, name);
  }
  EXPECT_EQ(p.F(cfg::kMapNumber).text, "3");
  // Four steps back from camera 3 are two more than needed, which shows that the number stops at 1
  // and does not wrap.
  for (int i = 0; i < 4; ++i) p.Press(cfg::kMapPrev);
  EXPECT_EQ(p.F(cfg::kMapNumber).text, "1");
  EXPECT_TRUE(s.commits.empty());

  // Without the key "+" stays at camera 1.
  CfgSite fresh("");
  auto d2 = cfg::SiteMapProc(tool);
  d2->PageAt(0).Press(cfg::kMapNext);
  EXPECT_EQ(d2->PageAt(0).F(cfg::kMapNumber).text, "1");
}

TEST_F(SiteMap, NoNameIsShownAndStoredAsNoneWhichIsNoFile) {
  CfgSite s("");
  ScriptedMapTool tool;
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  p.Press(cfg::kMapShow);
  ASSERT_EQ(tool.opened.size(), 1u);
  EXPECT_EQ(tool.opened[0].picture.name, "none");
  EXPECT_EQ(tool.opened[0].picture.code, 1);
  EXPECT_EQ(tool.opened[0].picture.hostPath, s.Site().Host("C/BankOVIN_NT") + "/none");
  EXPECT_FALSE(tool.open);  // the loader finds no file: "File not found"
  // Place and Delete are enabled by pressing Show Map, even though no window came up.
  EXPECT_TRUE(p.F(cfg::kMapPlace).enabled);
  EXPECT_TRUE(p.F(cfg::kMapDelete).enabled);
  // OK without Browse copies nothing. It writes Name and File in one commit, in that order, and
  // creates SiteDef.DAT, which this site did not have.
  ASSERT_TRUE(d->Apply(s.prompter).written);
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (std::vector<cfg::Edit>{{cfg::SiteDefFile(), "Map", "Name", "none"},
                                                  {cfg::SiteDefFile(), "Map", "File", "0"}}));
  EXPECT_EQ(s.Site().ReadFile(kSiteDef), "[Map]\r\nName=none\r\nFile=0\r\n");
}

TEST_F(SiteMap, ShowMapFindsTheBlankMapBesideTheProgram) {
  CfgSite s("");
  s.Site().WriteFile("opt/ovin/BLANK.FRM", "blank");
  // This folder is set for the whole process and not for the site, so the end of the test sets it
  // back to empty.
  cfg::SetMapProgramFolder(s.Site().Host("opt/ovin"));
  ScriptedMapTool tool;
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  // An empty name asks for the blank map, unlike "none", which is looked up as a file of that
  // name.
  p.SetText(cfg::kMapFileName, "");
  p.Press(cfg::kMapShow);
  ASSERT_EQ(tool.opened.size(), 1u);
  EXPECT_EQ(tool.opened[0].picture.name, "BLANK.FRM");
  EXPECT_EQ(tool.opened[0].picture.hostPath, s.Site().Host("opt/ovin") + "/BLANK.FRM");
  // Show Map again with the window open changes nothing.
  p.Press(cfg::kMapShow);
  EXPECT_EQ(tool.opened.size(), 1u);
  // The working folder's own blank map comes first.
  tool.open = false;
  s.Site().WriteFile("C/BankOVIN_NT/BLANK.FRM", "site's own");
  p.Press(cfg::kMapShow);
  EXPECT_EQ(tool.opened.back().picture.hostPath, s.Site().Host("C/BankOVIN_NT") + "/BLANK.FRM");
  // A name that leaves the working folder opens nothing.
  for (const char* bad : {"..\\x.pcx", "../x.pcx", "sub/x.pcx", ".."}) {
    // Marks the window closed by hand. Otherwise the request would not be recorded and back()
    // would still show the one before.
    tool.open = false;
    p.SetText(cfg::kMapFileName, bad);
    p.Press(cfg::kMapShow);
    EXPECT_EQ(tool.opened.back().picture.code, -8) << bad;
  }
  cfg::SetMapProgramFolder("");
}

TEST_F(SiteMap, UpdateStoresTheLastClickAndReopensTheStoredMap) {
  // Without this setting the stepper could not leave camera 1, and the test needs camera 2.
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=4\n");
  s.Site().WriteFile(kSiteDef, "[Map]\nName=branch.pcx\nFile=1\n");
  s.Site().WriteFile("C/BankOVIN_NT/branch.pcx", "picture");
  ScriptedMapTool tool;
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  EXPECT_TRUE(p.F(cfg::kMapShowRemote).checked);
  p.Press(cfg::kMapNext);
  p.Press(cfg::kMapShow);
  ASSERT_TRUE(tool.open);
  // A click before Place is no placement.
  EXPECT_FALSE(cfg::MapClick({1, 1}));
  p.Press(cfg::kMapPlace);
  EXPECT_TRUE(cfg::MapPlacementArmed());
  EXPECT_FALSE(p.F(cfg::kMapUpdate).enabled) << "no click since Place: nothing worth storing";
  EXPECT_TRUE(cfg::MapClick({10, 20}));
  EXPECT_TRUE(p.F(cfg::kMapUpdate).enabled);
  EXPECT_TRUE(cfg::MapClick({123, 45}));  // several clicks: the last counts
  // Update writes the key of the current camera at once, without waiting for OK, then disarms the
  // placement and disables itself until there is a new click.
  p.Press(cfg::kMapUpdate);
  EXPECT_FALSE(p.F(cfg::kMapUpdate).enabled);
  EXPECT_FALSE(cfg::MapPlacementArmed());
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (std::vector<cfg::Edit>{{cfg::SiteDefFile(), "Map", "2", "123,45"}}));
  // Closed and opened again where it was, from the stored name.
  EXPECT_EQ(tool.closes, 1);
  ASSERT_EQ(tool.opened.size(), 2u);
  EXPECT_EQ(tool.opened[1].picture.hostPath, s.Site().Host("C/BankOVIN_NT") + "/branch.pcx");
  // The script returned 300,200 when the window was closed, and the same point must come back with
  // the request to open it again.
  ASSERT_TRUE(tool.opened[1].at);
  EXPECT_EQ(*tool.opened[1].at, (cfg::MapPoint{300, 200}));
  cfg::MapPoint pt;
  ASSERT_TRUE(cfg::GetMapPos(2, pt));
  EXPECT_EQ(pt, (cfg::MapPoint{123, 45}));

  // The stored name is reopened, not the field's; with no window open the
  // new one goes where the window system puts it.
  p.SetText(cfg::kMapFileName, "other.pcx");
  // With the window closed, CloseMapTool returns no position, so the next request must carry none
  // either.
  tool.open = false;
  p.Press(cfg::kMapDelete);
  EXPECT_EQ(tool.opened.back().picture.name, "branch.pcx");
  EXPECT_FALSE(tool.opened.back().at);
  // Cancel: the Update and Delete writes stay; nothing more is written.
  d.reset();
  EXPECT_EQ(s.commits.size(), 2u);
}

TEST_F(SiteMap, DeleteLeavesTheKeyWithNothingAfterTheEqualsSign) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=3\n");
  // Key 3 is in both sections, so the test also shows that Delete clears the one in [Map] and
  // leaves the camera's name alone.
  s.Site().WriteFile(kSiteDef, "[Map]\r\nName=m.pcx\r\n1=5,5\r\n3=40,60\r\n[Camera Names]\r\n3=Vault\r\n");
  ScriptedMapTool tool;
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  p.Press(cfg::kMapNext);
  p.Press(cfg::kMapNext);
  p.Press(cfg::kMapShow);
  p.Press(cfg::kMapDelete);
  // The key keeps its line and its place in the section, and just the value goes. GetMapPos then
  // treats the empty value as no position.
  EXPECT_EQ(s.Site().ReadFile(kSiteDef), "[Map]\r\nName=m.pcx\r\n1=5,5\r\n3=\r\n[Camera Names]\r\n3=Vault\r\n");
  cfg::MapPoint pt;
  EXPECT_FALSE(cfg::GetMapPos(3, pt));
}

TEST_F(SiteMap, OkWithABrowsedPictureCopiesItBesideSiteDef) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Map]\r\nName=old.pcx\r\nFile=0\r\n");
  s.Site().WriteFile("home/maps/Lobby Plan.pcx", "new picture bytes");
  s.Site().WriteFile("C/BankOVIN_NT/Lobby Plan.pcx", "an older copy");
  // Taken before the copy, to tell a replaced file from one overwritten in place: overwriting
  // keeps the inode, while renaming a new file over the old one changes it.
  const ino_t oldInode = Identify(s, "C/BankOVIN_NT/Lobby Plan.pcx").inode;
  ScriptedMapTool tool;
  tool.choice = s.Site().Host("home/maps/Lobby Plan.pcx");
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  p.Press(cfg::kMapBrowse);
  // The field shows the bare file name. The dialog remembers the full path apart from it, for Show
  // Map now and for the copy at OK.
  EXPECT_EQ(p.F(cfg::kMapFileName).text, "Lobby Plan.pcx");
  // Show Map shows the browsed file, not yet copied.
  p.Press(cfg::kMapShow);
  EXPECT_EQ(tool.opened.back().picture.hostPath, *tool.choice);
  p.SetChecked(cfg::kMapShowRemote, true);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back(), (std::vector<cfg::Edit>{{cfg::SiteDefFile(), "Map", "Name", "Lobby Plan.pcx"},
                                                      {cfg::SiteDefFile(), "Map", "File", "1"}}));
  EXPECT_EQ(s.Site().ReadFile("C/BankOVIN_NT/Lobby Plan.pcx"), "new picture bytes");
  EXPECT_NE(Identify(s, "C/BankOVIN_NT/Lobby Plan.pcx").inode, oldInode) << "a new file renamed in place";
  EXPECT_EQ(s.Site().ReadFile("home/maps/Lobby Plan.pcx"), "new picture bytes");
  // The copy must leave no temporary file behind once it has its final name.
  EXPECT_EQ(::access(s.Site().Host("C/BankOVIN_NT/Lobby Plan.pcx.tmp").c_str(), F_OK), -1);
  EXPECT_TRUE(s.prompter.shown.empty()) << "a local site: no word about the recorder";
}

TEST_F(SiteMap, BrowsingTheWorkingFoldersOwnPictureLeavesItAlone) {
  CfgSite s("");
  s.Site().WriteFile("C/BankOVIN_NT/map.pcx", "the site's map");
  const FileId before = Identify(s, "C/BankOVIN_NT/map.pcx");
  ScriptedMapTool tool;
  tool.choice = s.Site().Host("C/BankOVIN_NT/map.pcx");
  auto d = cfg::SiteMapProc(tool);
  d->PageAt(0).Press(cfg::kMapBrowse);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // The source and the target are the same file here. Equal inode and time show that it was not
  // copied onto itself, which equal bytes alone would not prove.
  EXPECT_EQ(Identify(s, "C/BankOVIN_NT/map.pcx"), before);
  EXPECT_EQ(s.Get("Map", "Name", cfg::SiteDefFile()), "map.pcx");
}

TEST_F(SiteMap, ABrowsedPictureNeedsAPlainNameAndAWorkingCopy) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Map]\r\nName=old.pcx\r\n");
  s.Site().WriteFile("home/maps/a.pcx", "picture");
  const FileId before = Identify(s, kSiteDef);
  ScriptedMapTool tool;
  tool.choice = s.Site().Host("home/maps/a.pcx");
  for (const char* bad : {"..\\x.pcx", "../x.pcx", "maps/x.pcx", "", "..", "C:\\x.pcx"}) {
    // A new dialog for each name, so that nothing of a refused attempt carries over to the next.
    auto d = cfg::SiteMapProc(tool);
    d->PageAt(0).Press(cfg::kMapBrowse);
    // The name is changed after Browse. A browsed file is still waiting to be copied, so the typed
    // name becomes the copy's target and has to pass the check.
    d->PageAt(0).SetText(cfg::kMapFileName, bad);
    EXPECT_FALSE(d->Apply(s.prompter).written) << bad;
    ASSERT_FALSE(s.prompter.shown.empty());
    EXPECT_EQ(s.prompter.shown.back().text,
              "The map picture is copied beside SiteDef.DAT: its name must be a file name without a folder.");
  }
  // From the working folder "../x.pcx" would land in C/x.pcx, and "maps/x.pcx" would need a new
  // folder. Neither may exist after the refusals.
  EXPECT_EQ(::access(s.Site().Host("C/x.pcx").c_str(), F_OK), -1);
  EXPECT_EQ(::access(s.Site().Host("C/BankOVIN_NT/maps").c_str(), F_OK), -1);

  // A copy that fails (the target is a folder) is told and writes nothing.
  s.Site().WriteFile("C/BankOVIN_NT/taken.pcx/.keep", "");
  auto d = cfg::SiteMapProc(tool);
  d->PageAt(0).Press(cfg::kMapBrowse);
  d->PageAt(0).SetText(cfg::kMapFileName, "taken.pcx");
  EXPECT_FALSE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.prompter.shown.back().text, "The map picture could not be copied to C:\\BankOVIN_NT\\taken.pcx.");
  // The copy is made before SiteDef.DAT is written, so a failed copy must leave the stored name as
  // it was, with no commit at all.
  EXPECT_EQ(Identify(s, kSiteDef), before);
  EXPECT_TRUE(s.commits.empty());

  // Without Browse a typed name is stored as it stands, and copies nothing.
  auto typed = cfg::SiteMapProc(tool);
  typed->PageAt(0).SetText(cfg::kMapFileName, "elsewhere\\x.pcx");
  ASSERT_TRUE(typed->Apply(s.prompter).written);
  EXPECT_EQ(s.Get("Map", "Name", cfg::SiteDefFile()), "elsewhere\\x.pcx");
}

TEST_F(SiteMap, CancelAndOpeningWriteNothing) {
  CfgSite s("[OvinBank]\nLast Remote View Lobby Camera=2\n");
  s.Site().WriteFile(kSiteDef, "[Map]\r\nName=m.pcx\r\nFile=1\r\n");
  const FileId siteDef = Identify(s, kSiteDef);
  const std::string redure = s.Redure();
  ScriptedMapTool tool;
  // The browsed file is SiteDef.DAT itself, so a copy made too early, at Browse instead of at OK,
  // would show up in its state.
  tool.choice = s.Site().Host("C/BankOVIN_NT/SiteDef.DAT");
  {
    // The dialog ends with this block and Apply is never called, which is what Cancel amounts to.
    auto d = cfg::SiteMapProc(tool);
    cfg::Page& p = d->PageAt(0);
    p.Press(cfg::kMapNext);
    p.Press(cfg::kMapBrowse);
    p.SetChecked(cfg::kMapShowRemote, false);
    p.Press(cfg::kMapShow);
    p.Press(cfg::kMapPlace);
    cfg::MapClick({3, 4});
  }  // Cancel
  EXPECT_EQ(Identify(s, kSiteDef), siteDef);
  EXPECT_EQ(s.Redure(), redure);
  EXPECT_TRUE(s.commits.empty());
  // Placement stays armed over the dialog's end, with its point.
  EXPECT_TRUE(cfg::MapPlacementArmed());
  // The point outlives the dialog although Update was not pressed, so it was never written to the
  // file.
  EXPECT_EQ(cfg::GetSelMapPos(), (cfg::MapPoint{3, 4}));
}

TEST_F(SiteMap, AnUnreadableSiteDefIsWrittenOnlyWhenConfirmed) {
  CfgSite s("");
  // The length is given because a plain string literal would end at the NUL. The readable text
  // takes 14 characters, so 18 reaches past the NUL, and that byte makes the file count as
  // unreadable.
  s.Site().WriteFile(kSiteDef, std::string("[Map]\r\n1=4,4\r\n\0junk", 18));
  const FileId before = Identify(s, kSiteDef);
  ScriptedMapTool tool;
  const auto messages = cfg::UnreadableFileMessages(cfg::SiteMapProc(tool)->Files());
  ASSERT_EQ(messages.size(), 1u);
  auto d = cfg::SiteMapProc(tool);
  cfg::Page& p = d->PageAt(0);
  p.Press(cfg::kMapDelete);  // asked, answered No
  EXPECT_EQ(s.prompter.asked.size(), 1u);
  // The No given to Delete does not settle the matter for OK: it must not write the file either.
  EXPECT_FALSE(d->Apply(s.prompter).written);
  EXPECT_EQ(Identify(s, kSiteDef), before);
  EXPECT_TRUE(s.commits.empty());
}

TEST_F(SiteMap, ARemoteSessionSaysThePictureStaysHere) {
  CfgSite s("");
  s.Site().WriteFile("home/maps/a.pcx", "picture");
  cfg::SetRemoteSession(true);
  ScriptedMapTool tool;
  tool.choice = s.Site().Host("home/maps/a.pcx");
  auto d = cfg::SiteMapProc(tool);
  d->PageAt(0).Press(cfg::kMapBrowse);
  ASSERT_TRUE(d->Apply(s.prompter).written);
  // The session kind is set for the whole process, so it is put back before later tests can run as
  // remote.
  cfg::SetRemoteSession(false);
  // The picture is still stored and OK succeeds. The one difference from a local site is this
  // message, which names the file to carry over.
  ASSERT_EQ(s.prompter.shown.size(), 1u);
  EXPECT_EQ(s.prompter.shown[0].text,
            "The map picture is not sent to the recorder: place a.pcx beside its SiteDef.DAT.");
}

TEST(CameraNames, StepsUpdatesAndOk) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Camera Names]\r\n1=Door\r\n32=Back\r\n");
  auto d = cfg::LobbyNmProc();
  EXPECT_EQ(d->Caption(), "Camera Name Assignment");
  cfg::Page& p = d->PageAt(0);
  EXPECT_EQ(p.F(cfg::kNamesNumber).text, "1");
  EXPECT_EQ(p.F(cfg::kNamesName).text, "Door");
  p.Press(cfg::kNamesPrev);
  EXPECT_EQ(p.F(cfg::kNamesNumber).text, "1");
  p.Press(cfg::kNamesNext);
  EXPECT_EQ(p.F(cfg::kNamesName).text, "none");
  p.SetText(cfg::kNamesName, "Teller 1");
  p.Press(cfg::kNamesUpdate);
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.commits[0], (std::vector<cfg::Edit>{{cfg::SiteDefFile(), "Camera Names", "2", "Teller 1"}}));
  // A step drops what was typed and not updated.
  p.Press(cfg::kNamesNext);
  p.SetText(cfg::kNamesName, "lost");
  p.Press(cfg::kNamesPrev);
  EXPECT_EQ(p.F(cfg::kNamesName).text, "Teller 1");
  // From camera 2, 40 steps would pass the end, and the number stops at 32. This dialog reaches
  // all 32 cameras without the setting that limits the Site Map stepper.
  for (int i = 0; i < 40; ++i) p.Press(cfg::kNamesNext);
  EXPECT_EQ(p.F(cfg::kNamesNumber).text, "32");
  EXPECT_EQ(p.F(cfg::kNamesName).text, "Back");
  // Typed as UTF-8, where the last letter takes the two bytes C3 A9. The file holds it as the
  // single byte E9, so the text is converted on its way to the commit.
  p.SetText(cfg::kNamesName, "Caf\xc3\xa9");
  ASSERT_TRUE(d->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.back(), (std::vector<cfg::Edit>{{cfg::SiteDefFile(), "Camera Names", "32", "Caf\xe9"}}));
  // A changed key keeps its line, while a new one is added at the end of its section. That is why
  // 2 follows 32.
  EXPECT_EQ(s.Site().ReadFile(kSiteDef), "[Camera Names]\r\n1=Door\r\n32=Caf\xe9\r\n2=Teller 1\r\n");

  // "none" is stored as shown; a name too long is refused with nothing written.
  auto again = cfg::LobbyNmProc();
  // Two steps lead to camera 3, which has no name. OK stores the current camera's field without
  // Update, and so writes the placeholder "none" as its name.
  again->PageAt(0).Press(cfg::kNamesNext);
  again->PageAt(0).Press(cfg::kNamesNext);
  ASSERT_TRUE(again->Apply(s.prompter).written);
  EXPECT_EQ(s.LastEdits("Camera Names", cfg::SiteDefFile()), (Keys{"3=none"}));
  const size_t commits = s.commits.size();
  auto longName = cfg::LobbyNmProc();
  // 80 characters are too many both for Update and for OK, so the number of commits must not move.
  longName->PageAt(0).SetText(cfg::kNamesName, std::string(80, 'x'));
  longName->PageAt(0).Press(cfg::kNamesUpdate);
  EXPECT_FALSE(longName->Apply(s.prompter).written);
  EXPECT_EQ(s.commits.size(), commits);
}

TEST(CameraNames, CancelKeepsTheUpdatesAndNothingElse) {
  CfgSite s("");
  s.Site().WriteFile(kSiteDef, "[Camera Names]\r\n1=Door\r\n");
  {
    auto d = cfg::LobbyNmProc();
    d->PageAt(0).SetText(cfg::kNamesName, "Front Door");
    d->PageAt(0).Press(cfg::kNamesUpdate);
    d->PageAt(0).SetText(cfg::kNamesName, "typed, then cancelled");
  }
  // One commit, from Update. The text typed after it is lost with the dialog, because nothing but
  // Update or OK stores the field.
  EXPECT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.Site().ReadFile(kSiteDef), "[Camera Names]\r\n1=Front Door\r\n");
  const FileId before = Identify(s, kSiteDef);
  { auto d = cfg::LobbyNmProc(); }
  EXPECT_EQ(Identify(s, kSiteDef), before);
}

}  // namespace
