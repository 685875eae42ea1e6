// The main window's layout without a window: the size plan, the scroll state
// and its messages, and the desktop file's bytes, checks and restore.
#include "app/layout.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture/imageview.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

// Lays out count windows of cx by cy row by row from the origin, perRow to a row. With two 131 by
// 115 windows per row, k = 5 is column 1 of row 2: left 131, top 230, right 262, bottom 345.
ResizeInput Cameras(int count, int perRow, int cx, int cy) {
  ResizeInput in;
  for (int k = 0; k < count; ++k)
    in.windows[static_cast<size_t>(k)] = {(k % perRow) * cx, (k / perRow) * cy, (k % perRow) * cx + cx,
                                          (k / perRow) * cy + cy};
  in.windowCount = count;
  return in;
}

TEST(ResizePlanTest, SizesCentresAndScrolls) {
  // Eight windows 115 high in four rows, a 20-pixel status line, a desktop
  // 300 high.
  ResizeInput in = Cameras(8, 2, 131, 115);
  in.displayFormat = 1;
  in.statusHeight = 20;
  in.desktopW = 1024;
  in.desktopH = 300;
  in.frameW = 8;
  in.frameH = 30;
  ResizePlan p = PlanResize(in);
  // Four rows of 115 plus the status line's 20 make 480, far more than the desktop's 300, so the
  // vertical bar is needed.
  EXPECT_EQ(p.vert.Max, 480);
  // Range is the number of windows in that direction less one: four rows give 3, and the two
  // columns give the horizontal 1 checked below.
  EXPECT_EQ(p.vert.Range, 3);
  EXPECT_EQ(p.vert.Inc, 115);
  EXPECT_TRUE(p.vert.active);
  EXPECT_EQ(p.w, 262 + 8 + 16);  // the frame grew by the bar's width
  // Content and frame would need 480 + 30 = 510, so the height is held to the desktop's.
  EXPECT_EQ(p.h, 300);
  EXPECT_FALSE(p.horz.active);
  EXPECT_EQ(p.horz.Range, 1);
  EXPECT_TRUE(p.showNormal);
  EXPECT_FALSE(p.maximize);
  // Half the desktop's width less half the content's, 262 / 2; the frame and the bar do not count
  // in the centring.
  EXPECT_EQ(p.x, 512 - 131);
  EXPECT_EQ(p.y, 0);  // 150 - 230 is negative

  // Content that fits is centred; odd halves round toward zero.
  in = Cameras(3, 4, 131, 115);
  in.displayFormat = 2;
  in.desktopW = 1025;
  in.desktopH = 769;
  in.statusHeight = 21;
  in.frameW = 8;
  in.frameH = 30;
  p = PlanResize(in);
  EXPECT_FALSE(p.vert.active);
  EXPECT_FALSE(p.horz.active);
  // 1025 / 2 is 512 and 393 / 2 is 196. Downwards, 769 / 2 is 384 and 115 / 2 is 57, with the
  // status line left out.
  EXPECT_EQ(p.x, 512 - 196);
  EXPECT_EQ(p.y, 384 - 57);
  EXPECT_EQ(p.w, 393 + 8);
  EXPECT_EQ(p.h, 115 + 21 + 30);

  // Too wide: the horizontal bar.
  in = Cameras(8, 8, 131, 115);
  in.displayFormat = 4;
  in.desktopW = 800;
  in.desktopH = 600;
  p = PlanResize(in);
  // Eight windows of 131 make 1048, over the 800 available, so the width is held to the desktop's.
  EXPECT_TRUE(p.horz.active);
  EXPECT_EQ(p.horz.Range, 7);
  EXPECT_EQ(p.w, 800);

  // Format 0 maximises.
  in.displayFormat = 0;
  // The input is otherwise the same as the one just planned, so the format alone makes the
  // difference.
  EXPECT_TRUE(PlanResize(in).maximize);
  EXPECT_FALSE(PlanResize(in).showNormal);

  // No shown camera: no bars, no division.
  ResizeInput none;
  none.desktopW = 800;
  none.desktopH = 600;
  none.statusHeight = 20;
  p = PlanResize(none);
  EXPECT_EQ(p.vert.Range, 0);
  EXPECT_EQ(p.horz.Range, 0);
  EXPECT_FALSE(p.vert.active);
  EXPECT_FALSE(p.horz.active);
}

// Gives the layout code a fake view: scrolls, thumb positions and moves are recorded, while the
// client size, the window's rectangle and the camera positions come from members that a test can
// change. The desktop file is written to a temporary site root.
class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLayoutForTesting();
    ResetImageViewForTesting();
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    LayoutView v;
    v.scrollContent = [this](int dx, int dy) { scrolls_.push_back({dx, dy}); };
    v.setThumb = [this](int pos, bool) { thumbs_.push_back(pos); };
    v.invalidate = [this] { ++invalidates_; };
    v.clientSize = [this](int& w, int& h) {
      w = clientW_;
      h = clientH_;
    };
    v.normalRect = [this] { return normal_; };
    v.moveToRect = [this](const WinRect& r) { moved_.push_back(r); };
    v.cameraPos = [this](int i, int& x, int& y) {
      // The record's position plus an offset plays the part of a camera window displaced by
      // scrolling; an offset of -115 is one row scrolled down.
      x = childData[static_cast<size_t>(i)].x + offsetX_;
      y = childData[static_cast<size_t>(i)].y + offsetY_;
      return true;
    };
    v.moveCamera = [this](int i, int x, int y) { cameraMoves_.push_back({i, x, y}); };
    SetLayoutView(v);
  }
  void TearDown() override {
    ResetLayoutForTesting();
    ResetImageViewForTesting();
  }
  void Ini(const std::string& text) {
    // Written under another name and renamed, so that the INI is replaced as a whole instead of
    // being rewritten in place.
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(), site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  // Records with cameras 1 and 3 shown, windows for them.
  void Live(const std::string& extra = "") {
    Ini("[OvinBank]\nLobby Camera 1 On=YES\nLobby Camera 3 On=YES\n" + extra);
    // The INI has to be written first, because the shown cameras are taken from it. Indexes are
    // zero-based, so 0 and 2 are cameras 1 and 3. The handle 1 merely has to be non-null; no such
    // window exists.
    InitChildData(true);
    for (int i : {0, 2}) childData[static_cast<size_t>(i)].hWndView = reinterpret_cast<HWND>(1);
  }
  std::string DesktopBytes() { return site_.ReadFile("C/BankOVIN_NT/HvxWindowDim.DAT"); }

  struct Move {
    int i, x, y;
  };
  testsupport::TempSiteRoot site_;
  std::vector<std::pair<int, int>> scrolls_;
  std::vector<int> thumbs_;
  std::vector<WinRect> moved_;
  std::vector<Move> cameraMoves_;
  int invalidates_ = 0, clientW_ = 400, clientH_ = 200, offsetX_ = 0, offsetY_ = 0;
  WinRect normal_{100, 50, 500, 350};
};

TEST_F(LayoutTest, ScrollMessagesMoveTheContentByWholeWindows) {
  // In order: active, Range, Inc and Pos, with Max last. Range 3 allows positions 0 to 3 in steps
  // of 115 pixels.
  VertScroll = {true, 3, 115, 0, 0, 480};
  OnScroll(true, ScrollCode::kLineUp);
  EXPECT_TRUE(scrolls_.empty());
  // A line up at position 0 scrolls nothing, but the window is still invalidated.
  EXPECT_EQ(invalidates_, 1);
  OnScroll(true, ScrollCode::kLineDown);
  // The content moves against the position: one step down shifts it by -115.
  EXPECT_EQ(scrolls_.back(), std::make_pair(0, -115));
  OnScroll(true, ScrollCode::kThumbPosition, 3);
  // From position 1 to 3 is two steps, so -230.
  EXPECT_EQ(scrolls_.back(), std::make_pair(0, -230));
  EXPECT_EQ(VertScroll.Pos, 3);
  const size_t before = scrolls_.size();
  OnScroll(true, ScrollCode::kPageDown);  // at Range: nothing moves
  OnScroll(true, ScrollCode::kOther);
  EXPECT_EQ(scrolls_.size(), before);
  OnScroll(true, ScrollCode::kThumbPosition, 9);  // clamped to Range
  EXPECT_EQ(VertScroll.Pos, 3);
  OnScroll(true, ScrollCode::kPageUp);
  // A page is one window, the same step as a line: 3 to 2 brings the content back by 115.
  EXPECT_EQ(scrolls_.back(), std::make_pair(0, 115));

  HorzScroll = {true, 2, 131, 1, 0, 393};
  OnScroll(false, ScrollCode::kThumbPosition, 2);
  EXPECT_EQ(scrolls_.back(), std::make_pair(-131, 0));

  // Back to the origin, both ways; the thumbs stay.
  thumbs_.clear();
  ResetScroll(nullptr);
  // Both bars stood at position 2, so the way back is 2 * 115 = 230 down and 2 * 131 = 262 to the
  // right, the vertical one first.
  EXPECT_EQ(scrolls_[scrolls_.size() - 2], std::make_pair(0, 230));
  EXPECT_EQ(scrolls_.back(), std::make_pair(262, 0));
  EXPECT_EQ(VertScroll.Pos, 0);
  EXPECT_TRUE(thumbs_.empty());

  // A client that grew past the content scrolls back and drops the bar.
  VertScroll.Pos = 2;
  // 500 is more than the 480 of content, so nothing is left to scroll; position 2 is undone by 2 *
  // 115.
  clientH_ = 500;
  CheckScrollBars(nullptr);
  EXPECT_EQ(scrolls_.back(), std::make_pair(0, 230));
  EXPECT_FALSE(VertScroll.active);
  EXPECT_EQ(VertScroll.Pos, 0);
  EXPECT_FALSE(HorzScroll.active);  // 400 wide client, 393 of content
}

TEST_F(LayoutTest, DesktopFileBytes) {
  DesktopFile f;
  f.main = {1, 2, 3, 4};
  for (int k = 0; k < 32; ++k) f.records[static_cast<size_t>(k)].iCh = k + 1;
  DesktopRecord& r = f.records[0];
  r.ShowImage = true;
  r.WindowName = "Lobby";
  r.BitmapWidth = 129;
  r.BitmapHeight = 96;
  r.x = -5;
  r.cx = 131;
  r.cy = 115;
  r.Flags = 0x0003;
  f.records[1].WindowName = std::string(100, 'N');
  const std::string b = EncodeDesktop(f);
  // 16 bytes for the main rectangle and 32 records of 120 bytes each: 16 + 3840.
  ASSERT_EQ(b.size(), 3856u);
  // The name takes 80 bytes from offset 9 of its record, after the one-byte show flag at 8.
  // Offsets 89 to 91 are padding and have to be zero; the bitmap width follows at 92.
  EXPECT_EQ(b.substr(16 + 9, 6), std::string("Lobby\0", 6));
  EXPECT_EQ(b.substr(16 + 89, 3), std::string(3, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(b[16 + 8]), 1);
  EXPECT_EQ(static_cast<uint8_t>(b[16 + 92]), 129);
  // Numbers are stored low byte first: -5 is 0xFFFFFFFB, so its first byte is 0xFB, and Flags
  // 0x0003 is written as 03 00.
  EXPECT_EQ(static_cast<uint8_t>(b[16 + 100]), 0xFB);
  EXPECT_EQ(static_cast<uint8_t>(b[16 + 116]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(b[16 + 117]), 0x00);
  EXPECT_EQ(b[16 + 120 + 9 + 79], '\0');  // a long name keeps its terminator
  const std::optional<DesktopFile> back = DecodeDesktop(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->main, f.main);
  EXPECT_EQ(back->records[0].WindowName, "Lobby");
  EXPECT_EQ(back->records[0].x, -5);
  EXPECT_EQ(back->records[0].Flags, 0x0003);
  EXPECT_EQ(back->records[1].WindowName, std::string(79, 'N'));
  // An exact length is demanded: 16 ends after the main rectangle and 136 after the first record,
  // and the last two are one byte short and one too long.
  for (size_t n : {0, 16, 136, 3855, 3857}) EXPECT_FALSE(DecodeDesktop(std::string(n, '\0'))) << n;
}

TEST_F(LayoutTest, SavedLayoutComesBackOnlyForTheSameCameras) {
  Live("[Desktop]\nRestore=1\n");
  SaveDesktop(nullptr);
  EXPECT_EQ(DesktopBytes().size(), 3856u);
  EXPECT_FALSE(IsDesktopConfigChanged(nullptr));
  RestoreDesktop(nullptr);
  ASSERT_EQ(moved_.size(), 1u);
  EXPECT_EQ(moved_[0], normal_);
  ASSERT_EQ(cameraMoves_.size(), 2u);
  // The second move carries index 2, which is camera 3: the hidden camera between them is skipped.
  EXPECT_EQ(cameraMoves_[1].i, 2);
  EXPECT_EQ(cameraMoves_[1].x, childData[2].x);

  // Camera 3 hidden now: changed, nothing moves, the main window neither.
  moved_.clear();
  cameraMoves_.clear();
  Ini("[Desktop]\nRestore=1\n[OvinBank]\nLobby Camera 1 On=YES\n");
  InitChildData(true);
  EXPECT_TRUE(IsDesktopConfigChanged(nullptr));
  RestoreDesktop(nullptr);
  EXPECT_TRUE(moved_.empty());
  EXPECT_TRUE(cameraMoves_.empty());

  // Large pictures: the sizes differ.
  Live("[Desktop]\nRestore=1\n[OvinVideo]\nLarge Bitmap=1\n");
  EXPECT_TRUE(IsDesktopConfigChanged(nullptr));

  // Files that are not whole or not sound count as changed and restore nothing.
  Live("[Desktop]\nRestore=1\n");
  std::string good = DesktopBytes();
  for (size_t n : {0, 16, 136, 3855}) {
    ASSERT_TRUE(plat::WriteFileAtomic(site_.Host("C/BankOVIN_NT/HvxWindowDim.DAT"), good.substr(0, n)));
    EXPECT_TRUE(IsDesktopConfigChanged(nullptr)) << n;
    RestoreDesktop(nullptr);
    EXPECT_TRUE(moved_.empty()) << n;
  }
  std::string foreign = good;
  // Sets the low byte of the second record's camera number, which was 2. The length stays right,
  // so the record's content has to be what gives it away.
  foreign[16 + 120] = 9;  // record 2 says camera 9
  ASSERT_TRUE(plat::WriteFileAtomic(site_.Host("C/BankOVIN_NT/HvxWindowDim.DAT"), foreign));
  EXPECT_TRUE(IsDesktopConfigChanged(nullptr));
  ASSERT_TRUE(plat::RemoveFile(site_.Host("C/BankOVIN_NT/HvxWindowDim.DAT")));
  // A missing file counts as unchanged, unlike a damaged one, yet there is still nothing to
  // restore.
  EXPECT_FALSE(IsDesktopConfigChanged(nullptr));  // nothing to compare
  RestoreDesktop(nullptr);
  EXPECT_TRUE(moved_.empty());
}

TEST_F(LayoutTest, RestoreOffNeverReadsTheFileButTheStopWritesIt) {
  // No [Desktop] section is written, so restoring is off by default; the save below still has to
  // produce a full file.
  Live();
  SaveDesktop(nullptr);
  ASSERT_EQ(DesktopBytes().size(), 3856u);
  // A file that would move everything, were it read.
  RestoreDesktop(nullptr);
  EXPECT_TRUE(moved_.empty());
  EXPECT_TRUE(cameraMoves_.empty());
}

TEST_F(LayoutTest, LayoutSavedScrolledOrMinimisedComesBackReachable) {
  Live("[Desktop]\nRestore=1\n");
  // Scrolled down one row: the windows sit 115 higher on the client.
  VertScroll = {true, 2, 115, 1, 0, 345};
  offsetY_ = -115;
  normal_ = {40, 30, 600, 400};  // what the window reports while minimised
  SaveDesktop(nullptr);
  const std::optional<DesktopFile> f = DecodeDesktop(DesktopBytes());
  ASSERT_TRUE(f);
  // The view reported a position 115 higher, so saving has to add the scrolled distance back.
  // Otherwise a camera in the top row would be stored at -115, out of reach when restored
  // unscrolled.
  EXPECT_EQ(f->records[2].y, childData[2].y);
  EXPECT_GE(f->records[2].y, 0);
  EXPECT_EQ(f->main, normal_);
  // Back to an unscrolled window, as after a fresh start, before the saved positions are applied.
  VertScroll = {};
  offsetY_ = 0;
  RestoreDesktop(nullptr);
  ASSERT_EQ(cameraMoves_.size(), 2u);
  EXPECT_EQ(cameraMoves_[0].y, 0);
  EXPECT_EQ(moved_.at(0), normal_);
}

}  // namespace
