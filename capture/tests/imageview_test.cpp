// The camera window records and their behaviour without a toolkit: places,
// zones, flags and what a paint draws, the popup, the sliders, the picture
// copy under the display lock, and the repaint requests of engine threads.
#include "capture/imageview.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture/hc_video.h"
#include "capture/s617app.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

// Camera indexes in the order the code asked for their windows. The packing test compares the
// whole list, so a wrong order or an extra window fails it.
std::vector<int> created;
// Atomic because the last test raises it from a second thread.
std::atomic<int> repaints{0};
int desktopWidth = 1024;

// The handle is i + 1 because index 0 would otherwise give a null handle, and the tests read a
// null hWndView as "no window".
HWND FakeCreate(int i) {
  created.push_back(i);
  return reinterpret_cast<HWND>(static_cast<intptr_t>(i + 1));
}
void FakeRepaint(int) { ++repaints; }
int FakeDesktop() { return desktopWidth; }

class ImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetImageViewForTesting();
    created.clear();
    repaints = 0;
    desktopWidth = 1024;
    CameraViewHost host;
    host.createWindow = &FakeCreate;
    host.requestRepaint = &FakeRepaint;
    host.desktopClientWidth = &FakeDesktop;
    SetCameraViewHost(host);
    // Two tests switch global settings off through the popup. The switch outlives a test, so each
    // test starts again from on.
    SetGlobalSettings(true);
  }
  void TearDown() override {
    ResetImageViewForTesting();
    DeleteCameraBuffers();
    // The camera records are global and outlive the fixture, so presence and the active settings
    // are put back for the next test.
    for (CameraDef& c : Camera) {
      c.VideoPresent = false;
      c.Active = {};
    }
    bShowCameraViews = false;
  }
  // Written beside and renamed over, as a real rewrite of the file is.
  void Ini(const std::string& text) {
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(), site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  std::string Key(const char* section, const std::string& key) {
    return GetPrivateProfileString(section, key, "<none>", "REDURE.INI");
  }
  // The shown cameras' keys and more of [OvinBank].
  static std::string Shown(std::initializer_list<int> cameras, const std::string& bank = "") {
    // The bank lines go directly under the section header and must bring their own line ends. The
    // result stays inside [OvinBank], so callers that append other settings start with a new
    // section header.
    std::string ini = "[OvinBank]\n" + bank;
    for (int n : cameras) ini += "Lobby Camera " + std::to_string(n) + " On=YES\n";
    return ini;
  }

  // The framework builds a new fixture for each test, so no settings file carries over from one
  // test to the next.
  testsupport::TempSiteRoot site_;
};

TEST_F(ImageViewTest, ShownCamerasArePackedInCameraOrder) {
  Ini(Shown({1, 2, 4}) + "[OvinVideo]\nDisplay Format=1\n");
  InitChildData(true);
  CreateCameraWindows();
  EXPECT_EQ(created, (std::vector<int>{0, 1, 3}));
  struct Place {
    int i, x, y;
  };
  // Format 1 puts two windows in a row, so the third shown camera (index 3) wraps to 0,115. Hidden
  // camera 3 (index 2) has that same place because a hidden camera does not use one up.
  for (const Place& p : {Place{0, 0, 0}, Place{1, 131, 0}, Place{3, 0, 115}, Place{2, 0, 115}}) {
    EXPECT_EQ(childData[p.i].x, p.x) << p.i;
    EXPECT_EQ(childData[p.i].y, p.y) << p.i;
    EXPECT_EQ(childData[p.i].cx, 131);
    EXPECT_EQ(childData[p.i].cy, 115);
  }
  EXPECT_EQ(childData[2].hWndView, nullptr);
  EXPECT_NE(childData[3].hWndView, nullptr);
  EXPECT_EQ(childData[3].iCh, 4);
  EXPECT_EQ(childData[3].WindowName, "Camera 4");

  // The desktop is 1024 wide and 1024 / 131 = 7.8, so format 0 fits 7. Format 4 still gives 8, so
  // the fixed formats are not held to the desktop width. The unlisted values 5 and -1 give 4.
  const std::pair<const char*, int> perRow[] = {{"0", 7}, {"2", 4}, {"3", 6}, {"4", 8}, {"5", 4}, {"-1", 4}};
  for (const auto& [format, n] : perRow) {
    Ini(Shown({1}) + "[OvinVideo]\nDisplay Format=" + format + "\n");
    EXPECT_EQ(WindowsPerRow(GetPrivateProfileInt("OvinVideo", "Display Format", 0, "REDURE.INI"), 131), n)
        << format;
  }
  // Not even one 131-wide window fits in 100, yet the result stays at 1 and never reaches a row of
  // zero windows.
  desktopWidth = 100;
  EXPECT_EQ(MaxWindowsOnDesktop(131), 1);

  // Large pictures, names from the site file, the shown test's rules.
  site_.WriteFile("C/BankOVIN_NT/SiteDef.DAT", "[Camera Names]\n5=Vault\n");
  // The shown test ignores case and surrounding blanks but wants the whole word: "yes" and "  YES
  // " show the camera, "YESS" does not.
  Ini("[OvinVideo]\nLarge Bitmap=1\n[OvinBank]\nLobby Camera 5 On=yes\nLobby Camera 6 On=YESS\n"
      "Lobby Camera 7 On=  YES  \n");
  InitChildData(true);
  EXPECT_EQ(childData[0].cx, 258);
  EXPECT_EQ(childData[0].cy, 211);
  EXPECT_TRUE(childData[4].ShowImage);
  EXPECT_EQ(childData[4].WindowName, "Vault");
  EXPECT_FALSE(childData[5].ShowImage);
  EXPECT_TRUE(childData[6].ShowImage);
  DestroyChildData();
  EXPECT_EQ(childData[4].iCh, 0);
  EXPECT_FALSE(childData[4].ShowImage);
}

TEST_F(ImageViewTest, ZonesUnderAPointAndTheirClicks) {
  Ini(Shown({1}));
  InitChildData(true);
  struct Case {
    int x, y, zone;
  };
  // The 128 x 96 picture is an 8 x 8 grid of 16 x 12 zones, numbered row * 8 + column. A border
  // pixel belongs to the zone before it: x 16 is column 0 and x 17 column 1, so 17,13 gives 1 * 8
  // + 1 = 9. The point 128,96 still counts as zone 63, while one step further in either direction
  // gives -1.
  for (const Case& c : {Case{0, 0, 0}, Case{16, 0, 0}, Case{17, 0, 1}, Case{16, 12, 0}, Case{17, 13, 9},
                        Case{128, 96, 63}, Case{129, 0, -1}, Case{0, 97, -1}, Case{-1, 5, -1}})
    EXPECT_EQ(GetZone(c.x, c.y), c.zone) << c.x << "," << c.y;

  // Clicks flip a zone only while the zones are shown.
  EXPECT_FALSE(OnCameraClick(0, 17, 13));
  OnCameraPopupCommand(0, IDM_CAM_SHOW_ZONES);
  EXPECT_TRUE(childData[0].Flags & CWF_ZONES);
  EXPECT_TRUE(OnCameraClick(0, 17, 13));
  std::string expected;
  // The key holds all 64 zones as a comma list, with a 1 for the clicked zone 9 alone.
  for (int z = 0; z < 64; ++z) expected += std::string(z ? "," : "") + (z == 9 ? "1" : "0");
  EXPECT_EQ(Key("OvinBank", "Camera 1 Zone"), expected);
  EXPECT_TRUE(ZoneActive(0, 9));
  // The point lies outside the picture, so the click is refused even though the zones are shown.
  EXPECT_FALSE(OnCameraClick(0, 200, 5));
  EXPECT_TRUE(OnCameraClick(0, 17, 13));
  EXPECT_EQ(Key("OvinBank", "Camera 1 Zone").find('1'), std::string::npos);

  Ini(Shown({1}) + "[OvinVideo]\nLarge Bitmap=1\n");
  InitChildData(true);
  // A large picture doubles the zones to 32 x 24, so the first border moves from 16,12 to 32,24.
  EXPECT_EQ(GetZone(32, 24), 0);
  EXPECT_EQ(GetZone(33, 25), 9);
}

TEST_F(ImageViewTest, PaintPlansAndTheFlagsTheyUse) {
  Ini(Shown({1}, "Ch 1 Announce Save=1\n"));
  InitChildData(true);
  CreateCameraWindows();
  Camera[0].VideoPresent = true;
  EXPECT_EQ(childData[0].Flags.load(), CWF_SHOW_RECORD);

  // Planning a paint is more than a query: it uses up the stored-picture mark and carries a
  // requested pause forward. Each call below therefore counts as one paint, and an extra call
  // would change the results after it.
  CameraPaintPlan p = PlanCameraPaint(0);
  EXPECT_TRUE(p.picture);
  EXPECT_FALSE(p.recordIcon);
  ShowImageSaved(0);
  ShowImageSaved(32);  // out of range: nothing
  ShowImageSaved(-1);
  EXPECT_TRUE(PlanCameraPaint(0).recordIcon);
  EXPECT_FALSE(PlanCameraPaint(0).recordIcon);  // once

  OnCameraPopupCommand(0, IDM_CAM_PAUSE);
  p = PlanCameraPaint(0);
  EXPECT_TRUE(p.picture);  // the paint that honours the pause still draws
  EXPECT_TRUE(p.pauseIcon);
  EXPECT_FALSE(PlanCameraPaint(0).picture);
  OnCameraPopupCommand(0, IDM_CAM_PAUSE);  // resume
  // Resuming clears the request bit as well as the paused bit. A request left behind would pause
  // the display again at a later paint.
  EXPECT_EQ(childData[0].Flags & (CWF_PAUSED | CWF_PAUSE_ASKED), 0);
  EXPECT_TRUE(PlanCameraPaint(0).picture);

  // Without Show Record a stored picture shows nothing.
  OnCameraPopupCommand(0, IDM_CAM_SHOW_RECORD);
  // The popup command flips the setting and stores it at once, here from 1 to 0.
  EXPECT_EQ(Key("OvinBank", "Ch 1 Announce Save"), "0");
  ShowImageSaved(0);
  EXPECT_FALSE(PlanCameraPaint(0).recordIcon);
  OnCameraPopupCommand(0, IDM_CAM_SHOW_MOTION);
  EXPECT_EQ(Key("OvinBank", "Ch 1 Announce Motion"), "1");
  EXPECT_TRUE(childData[0].Flags & CWF_SHOW_MOTION);

  Camera[0].VideoPresent = false;
  p = PlanCameraPaint(0);
  EXPECT_TRUE(p.black);
  EXPECT_FALSE(p.picture);
  // Ini replaces the whole file, so the two Announce values written by the commands above are
  // repeated. The plan picks up the new No Video setting without another InitChildData.
  Ini(Shown({1}, "Ch 1 Announce Save=0\nCh 1 Announce Motion=1\n") +
      "[OvinVideo]\nNo Video No Image=0\n");
  p = PlanCameraPaint(0);
  EXPECT_FALSE(p.black);
  EXPECT_TRUE(p.picture);
  EXPECT_TRUE(p.noVideoIcon);
}

TEST_F(ImageViewTest, PopupFollowsTheSettingsAndTheFlags) {
  // Flattens the menu into one string: a separator (id 0) becomes "-", a checked item gets "*",
  // and "|" ends each entry. One comparison then covers order, labels and check marks.
  auto Labels = [](int i) {
    std::string s;
    for (const PopupItem& item : CameraPopupItems(i))
      s += (item.id == 0 ? std::string("-") : item.label + (item.checked ? "*" : "")) + "|";
    return s;
  };
  Ini(Shown({1}, "Ch 1 Announce Motion=1\n"));
  InitChildData(true);
  EXPECT_EQ(Labels(0),
            "Global Adjust*|Contrast|Brightness|Hue|Saturation|-|Show Record|Show Motion*|"
            "Motion Sensitivity|Restore Size and Position|Pause Live Display|Show Active Zones|");
  // Global Adjust with the key missing is checked; choosing it writes "0".
  EXPECT_EQ(OnCameraPopupCommand(0, IDM_CAM_GLOBAL), -1);
  // The command returned -1 because it opens no slider; the slider commands below return their
  // kind instead.
  EXPECT_EQ(Key("OvinVideo", "Global Settings"), "0");
  EXPECT_FALSE(UseGlobalSettings);
  childData[0].Flags |= CWF_PAUSED | CWF_ZONES;
  // With global settings off, the separator moves from behind the four picture settings to before
  // them.
  EXPECT_EQ(Labels(0),
            "Global Adjust|-|Contrast|Brightness|Hue|Saturation|Show Record|Show Motion*|"
            "Motion Sensitivity|Restore Size and Position|Resume Live Display|Hide Active Zones|");
  const std::vector<PopupItem> items = CameraPopupItems(0);
  EXPECT_EQ(items.back().id, IDM_CAM_HIDE_ZONES);
  EXPECT_EQ(OnCameraPopupCommand(0, IDM_CAM_HUE), static_cast<int>(SliderKind::kHue));
  EXPECT_EQ(OnCameraPopupCommand(0, IDM_CAM_MOTION), static_cast<int>(SliderKind::kMotion));
}

TEST_F(ImageViewTest, SlidersReadWriteAndApplyTheChosenKey) {
  Ini(Shown({1, 2}));
  InitChildData(true);
  // Kept to show that neither moving the thumb nor Cancel writes to the file.
  const std::string before = site_.ReadFile("C/WINNT/REDURE.INI");

  ASSERT_TRUE(OpenSlider(SliderKind::kContrast, 0));
  EXPECT_FALSE(OpenSlider(SliderKind::kContrast, 1));  // one per kind
  EXPECT_EQ(SliderValue(SliderKind::kContrast), 68);
  // The text is the value mapped from 0..127 onto -1..1: 2 * 68 / 127 - 1 = 0.07.
  EXPECT_EQ(SliderText(SliderKind::kContrast), "0.07");
  EXPECT_EQ(SliderCaption(SliderKind::kContrast), "Adjust Image Contrast - Global");
  SliderSetDefault(SliderKind::kContrast);
  SliderThumb(SliderKind::kContrast, 100);
  EXPECT_EQ(GlobalContrast, 100);  // applied live
  SliderCancel(SliderKind::kContrast);
  EXPECT_EQ(GlobalContrast, 68);  // the stored value again
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), before);
  EXPECT_FALSE(SliderOpen(SliderKind::kContrast));

  // Steps clamp at both ends; the thumb too.
  ASSERT_TRUE(OpenSlider(SliderKind::kSat, 1));
  SliderThumb(SliderKind::kSat, 0);
  SliderStep(SliderKind::kSat, -1);
  EXPECT_EQ(SliderValue(SliderKind::kSat), 0);
  SliderThumb(SliderKind::kSat, 500);
  EXPECT_EQ(SliderValue(SliderKind::kSat), 127);
  SliderStep(SliderKind::kSat, +1);
  EXPECT_EQ(SliderValue(SliderKind::kSat), 127);
  // One step down from the upper limit of 127 gives the 126 that OK stores.
  SliderStep(SliderKind::kSat, -1);
  SliderOk(SliderKind::kSat);
  EXPECT_EQ(Key("OvinVideo", "Global Sat"), "126");

  ASSERT_TRUE(OpenSlider(SliderKind::kHue, 1));
  SliderThumb(SliderKind::kHue, -20);
  // Hue runs from -128 to 127, so -20 maps to 2 * 108 / 255 - 1 = -0.15.
  EXPECT_EQ(SliderText(SliderKind::kHue), "-0.15");
  // Global settings switched off while the slider is open: OK writes the
  // camera's own key.
  OnCameraPopupCommand(1, IDM_CAM_GLOBAL);
  // The target key is chosen when OK is pressed, not when the slider was opened.
  SliderOk(SliderKind::kHue);
  EXPECT_EQ(Key("OvinBank", "Ch 2 Camera Hue"), "-20");
  // The cast reads the stored hue as a signed number so that it compares with -20.
  EXPECT_EQ(static_cast<int32_t>(Camera[1].Hue.load()), -20);

  ASSERT_TRUE(OpenSlider(SliderKind::kBrightness, 1));
  EXPECT_EQ(SliderCaption(SliderKind::kBrightness), "Adjust Image Brightness - Camera 2");
  SliderForget(SliderKind::kBrightness);

  ASSERT_TRUE(OpenSlider(SliderKind::kMotion, 0));
  EXPECT_EQ(SliderText(SliderKind::kMotion), "5");
  EXPECT_EQ(SliderCaption(SliderKind::kMotion), "Adjust Motion Detection Sensitivity - Camera 1");
  SliderStep(SliderKind::kMotion, +1);
  SliderOk(SliderKind::kMotion);
  EXPECT_EQ(Key("OvinBank", "Ch 1 Motion Amount"), "6");
  EXPECT_EQ(Camera[0].MotionAmount, 6);
  EXPECT_FLOAT_EQ(ConvertToRange(-128, -128, 127), -1.0f);
  EXPECT_FLOAT_EQ(ConvertToRange(127, -128, 127), 1.0f);
}

TEST_F(ImageViewTest, ClosingTheWindowsClosesTheSliders) {
  Ini(Shown({1}));
  InitChildData(true);
  CreateCameraWindows();
  ASSERT_TRUE(OpenSlider(SliderKind::kContrast, 0));
  // A slider left open here would make the last OpenSlider fail, since each kind can be open once.
  CloseAllCameraWindows();
  EXPECT_EQ(childData[0].hWndView, nullptr);
  EXPECT_FALSE(SliderOpen(SliderKind::kContrast));
  DestroyChildData();
  InitChildData(true);
  CreateCameraWindows();
  EXPECT_TRUE(OpenSlider(SliderKind::kContrast, 0));  // the kind opens again
}

TEST_F(ImageViewTest, PictureCopyHoldsOnlyWhatTheBufferHas) {
  Ini("[OvinBank]\nLobby Camera 1 On=YES\n");
  ReadCameraInfo();
  std::vector<uint8_t> out;
  int w = 0, h = 0;
  EXPECT_FALSE(CopyCameraPicture(0, out, w, h));  // no buffers yet
  ASSERT_TRUE(BuildCameraBuffers());
  CameraDef& cam = Camera[0];
  EXPECT_FALSE(CopyCameraPicture(0, out, w, h));  // no bitmap in it
  {
    // The block ends before the next copy because CopyCameraPicture takes this same lock, and a
    // std::mutex must not be locked twice by one thread.
    std::lock_guard<std::mutex> g(cam.csDispBuf);
    cam.DVR.Flags |= IMGF_BITMAP;
    cam.DVR.bmpsize = 100;  // a short frame
    // The whole buffer is filled, though the frame claims 100 bytes. Byte 100 coming out as 0 then
    // shows that the copy stops at bmpsize and pads the rest.
    for (uint32_t k = 0; k < cam.dwImgSize; ++k) cam.DVR.pImgMem[k] = 7;
  }
  ASSERT_TRUE(CopyCameraPicture(0, out, w, h));
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 96);
  // The output has the full picture size, 128 * 96 * 3 = 36864 bytes, however short the frame was.
  ASSERT_EQ(out.size(), 128u * 96 * 3);
  EXPECT_EQ(out[99], 7);
  EXPECT_EQ(out[100], 0);
  DeleteCameraBuffers();
  EXPECT_FALSE(CopyCameraPicture(0, out, w, h));
}

TEST_F(ImageViewTest, RepaintRequestsFromEngineThreadsReachTheHost) {
  // The driver's and the image-control thread's requests go through the
  // repaint hook the windowed host installs.
  SetCameraRepaintHook(&RequestCameraRepaint);
  RepaintCamera(3);
  RequestCameraRepaint(32);
  RequestCameraRepaint(-1);
  // Camera index 3 counts; 32 and -1 lie outside 0..31 and never reach the host.
  EXPECT_EQ(repaints, 1);
  std::thread engine([] {
    for (int k = 0; k < 100; ++k) RepaintCamera(k % 32);
  });
  // Joining first makes the total final: 1 from above plus 100 from the thread.
  engine.join();
  EXPECT_EQ(repaints, 101);
  // The hook is global and TearDown does not remove it, so the test does so itself.
  SetCameraRepaintHook(nullptr);
}

}  // namespace
