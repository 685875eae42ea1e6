// Camera records, port table, buffers and setters over a temporary site INI.
#include "capture/hc_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

// Each test writes an INI into a temporary site root, has ReadCameraInfo load it into the global
// Camera and VideoPort tables, and then checks those tables, the image buffers or the INI text.
// The tables are shared process state, so a test starts with Ini followed by ReadCameraInfo, and
// tests that need picture memory call BuildCameraBuffers after that, since only enabled cameras
// get blocks. Setter tests look at both sides: the value in memory and what was or was not written
// back to the file. Table indexes start at 0, while INI keys and remote commands number cameras
// from 1.
class CameraRecordsTest : public ::testing::Test {
 protected:
  // The buffers hang off the global Camera array and outlive the fixture, so they are released
  // here, even when a failed ASSERT ends a test early.
  void TearDown() override { DeleteCameraBuffers(); }

  // Written beside and renamed over, as a real rewrite of the file is.
  void Ini(const std::string& text) {
    site_.WriteFile("C/WINNT/REDURE.INI.new", text);
    // Table-driven tests call Ini once per case, so the rename has to replace the file left by the
    // previous case.
    std::rename(site_.Host("C/WINNT/REDURE.INI.new").c_str(),
                site_.Host("C/WINNT/REDURE.INI").c_str());
  }
  std::string Key(const char* section, const std::string& key) {
    return GetPrivateProfileString(section, key, "<none>", "REDURE.INI");
  }

  testsupport::TempSiteRoot site_;
};

// Camera 3 is sent to port 5, and camera 5, with no port key, falls back to port 5 as its own
// number. Both claim VideoPort[4], and the entry ends up with the higher camera, index 4.
TEST_F(CameraRecordsTest, LaterCameraOnSharedPortHoldsTheEntry) {
  Ini("[OvinBank]\n"
      "Lobby Camera 3=5\nLobby Camera 3 On=YES\n"
      "Lobby Camera 5 On=yes\n"
      "Lobby Camera 7=40\nLobby Camera 7 On=YES\n"
      "Lobby Camera 9=9\nLobby Camera 9 On=NO\n");
  ReadCameraInfo();
  EXPECT_TRUE(VideoPort[4].Enabled);
  EXPECT_EQ(VideoPort[4].Camera, 4);
  EXPECT_EQ(VideoPort[4].pData, &Camera[4]);
  EXPECT_FALSE(VideoPort[2].Enabled);  // camera 3's own default port is not used
  EXPECT_TRUE(Camera[6].Enabled);      // port 40 is outside the table
  // Camera 7 stays enabled without a port entry, so no enabled entry may carry its index 6.
  for (const _video_port_def_& p : VideoPort)
    if (p.Enabled) {
      EXPECT_NE(p.Camera, 6);
    }
  EXPECT_FALSE(Camera[8].Enabled);
  EXPECT_FALSE(VideoPort[8].Enabled);
  // One entry remains from four configured cameras: 3 and 5 share it, 7 has no place in the table
  // and 9 is switched off.
  int enabledPorts = 0;
  for (const _video_port_def_& p : VideoPort) enabledPorts += p.Enabled;
  EXPECT_EQ(enabledPorts, 1);
}

struct RateCase {
  const char* rate;  // "Ch 1 Capture Rate"; nullptr: missing
  int pace;          // [OvinVideo] "Pace Motion Detect"
  int motion;        // "Ch 1 Motion Detection"
  int expected;
};

// The key is an exponent: 2 gives 1 << 2 = 4 and 3 gives 8. A missing key or -1 gives 1, and 40 is
// held at 1 << 30, which still fits a positive int. With motion detection on and pacing off the
// rate is 1 whatever the key says, so "2" gives 1 there but 4 once motion is off.
TEST_F(CameraRecordsTest, CaptureRateIsAPowerOfTwo) {
  const RateCase cases[] = {
      {"2", 1, 1, 4},  {"2", 0, 1, 1},  {"2", 0, 0, 4},  {nullptr, 1, 1, 1},
      {"3", 1, 0, 8},  {"-1", 1, 0, 1}, {"40", 1, 0, 1 << 30},
  };
  for (const RateCase& c : cases) {
    std::string ini = "[OvinVideo]\nPace Motion Detect=" + std::to_string(c.pace) +
                      "\n[OvinBank]\nLobby Camera 1 On=YES\nCh 1 Motion Detection=" +
                      std::to_string(c.motion) + "\n";
    // Appended last so that the key falls under [OvinBank]; a null rate leaves the line out
    // altogether.
    if (c.rate) ini += std::string("Ch 1 Capture Rate=") + c.rate + "\n";
    Ini(ini);
    ReadCameraInfo();
    EXPECT_EQ(Camera[0].CaptureRate, c.expected) << (c.rate ? c.rate : "missing") << " pace "
                                                 << c.pace << " motion " << c.motion;
  }
}

TEST_F(CameraRecordsTest, PerCameraKeysAndDefaults) {
  // Hue, saturation, contrast and brightness get four different values, so a key read into the
  // wrong field shows up.
  Ini("[OvinBank]\nLobby Camera 2 On=YES\nCh 2 Camera Hue=12\nCh 2 Camera Sat=13\n"
      "Ch 2 Camera Contrast=14\nCh 2 Camera Bright=15\nCh 2 Motion Detection=1\n"
      "Ch 2 Motion Amount=22\nCh 2 Illumination Detection=1\nCh 2 Illumination Alarm=40\n"
      "Ch 4 Motion Detection=0\nCh 4 Motion Amount=22\n");
  ReadCameraInfo();
  const CameraDef& two = Camera[1];
  EXPECT_EQ(two.Port, 2);
  EXPECT_EQ(two.Hue, 12u);
  EXPECT_EQ(two.Sat, 13u);
  EXPECT_EQ(two.Contrast, 14u);
  EXPECT_EQ(two.Brightness, 15u);
  EXPECT_EQ(two.MotionAmount, 22);
  // Compared for equality, so a further flag set by default would fail too.
  EXPECT_EQ(two.Settings, CAMS_MOTION | CAMS_ILLUM);
  EXPECT_EQ(two.IllumAlarmLevel, 40);
  // Neither this delay nor DelayDay is in the INI; 60 and 120 are the defaults.
  EXPECT_EQ(two.IllumScanDelay, 60);
  EXPECT_EQ(two.DelayDay, 120);
  // Motion off: the amount is not read.
  EXPECT_EQ(Camera[3].Settings & CAMS_MOTION, 0);
  EXPECT_EQ(Camera[3].MotionAmount, 0);
  // Defaults of an untouched camera.
  EXPECT_EQ(Camera[9].Sat, 68u);
  EXPECT_EQ(Camera[9].Brightness, 127u);
  // A camera with no motion keys gets 5, unlike camera 4 above, where motion is switched off
  // explicitly and the amount stays 0.
  EXPECT_EQ(Camera[9].MotionAmount, 5);
  EXPECT_FALSE(Camera[9].Enabled);
}

TEST_F(CameraRecordsTest, IlluminationCalibrationCount) {
  Ini("[OvinBank]\nCh 1 Illumination Cal=1\nCh 1 Illumination Alarm=50\n"
      "Ch 2 Illumination Cal=1\nCh 2 Illumination Scan=0\nCh 2 Illumination Cal Number=2\n");
  ReadCameraInfo();
  // The count is hours of calibration divided into scans: the defaults of 25 hours and 60 seconds
  // give 25 * 3600 / 60 = 1500.
  EXPECT_EQ(Camera[0].IllumCalCount, 25 * 3600 / 60);
  // The INI asks for 50, but while calibration is on the alarm level stays at 0.
  EXPECT_EQ(Camera[0].IllumAlarmLevel, 0);
  EXPECT_EQ(Camera[0].IllumMinLevel, 255);
  EXPECT_TRUE(Camera[0].Settings & CAMS_ILLUM_CAL);
  // A scan delay of 0 counts as one second instead of dividing by zero.
  EXPECT_EQ(Camera[1].IllumCalCount, 2 * 3600);
}

// The video text is placed directly before the [OvinBank] header, so a non-empty one must end with
// a newline.
struct SizeCase {
  const char* video;
  uint32_t jpeg;
  uint32_t bitmap;
  int bx, by, jpegRes;
};

TEST_F(CameraRecordsTest, BuffersOfEnabledCamerasOnly) {
  const SizeCase cases[] = {
      {"", kJpegBufferSmall, kBitmapBufferSmall, 128, 96, 0},
      {"Image X Size=640\n", kJpegBufferLarge, kBitmapBufferSmall, 128, 96, 1},
      {"Large Bitmap=1\n", kJpegBufferSmall, kBitmapBufferLarge, 256, 192, 0},
  };
  for (const SizeCase& c : cases) {
    // Releases the previous case's blocks before the sizes change. On the first pass nothing has
    // been built yet, so the call must also work on empty records.
    DeleteCameraBuffers();
    Ini(std::string("[OvinVideo]\n") + c.video +
        "[OvinBank]\nLobby Camera 1 On=YES\nLobby Camera 17 On=YES\n");
    ReadCameraInfo();
    ASSERT_TRUE(BuildCameraBuffers());
    EXPECT_EQ(JpegRes, c.jpegRes);
    for (int i = 0; i < kMaxCameras; ++i) {
      const CameraDef& cam = Camera[i];
      const uint8_t* blocks[] = {cam.S617.pJpegMem, cam.S617.pImgMem, cam.DVR.pJpegMem,
                                 cam.DVR.pImgMem,   cam.Past.pJpegMem, cam.Past.pImgMem,
                                 cam.pCmpMem};
      if (i == 0 || i == 16) {
        EXPECT_EQ(cam.dwJpgSize, c.jpeg);
        EXPECT_EQ(cam.dwImgSize, c.bitmap);
        EXPECT_EQ(cam.BitmapSize_X, c.bx);
        EXPECT_EQ(cam.BitmapSize_Y, c.by);
        // ASSERT rather than EXPECT, because the zero checks below read through these pointers.
        for (const uint8_t* b : blocks) ASSERT_NE(b, nullptr);
        EXPECT_TRUE(std::all_of(cam.S617.pJpegMem, cam.S617.pJpegMem + cam.dwJpgSize,
                                [](uint8_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(cam.pCmpMem, cam.pCmpMem + cam.dwImgSize,
                                [](uint8_t v) { return v == 0; }));
      } else {
        for (const uint8_t* b : blocks) EXPECT_EQ(b, nullptr) << "camera " << i + 1;
      }
    }
  }
  DeleteCameraBuffers();
  for (const CameraDef& cam : Camera) {
    EXPECT_EQ(cam.S617.pJpegMem, nullptr);
    EXPECT_EQ(cam.DVR.pImgMem, nullptr);
    EXPECT_EQ(cam.pCmpMem, nullptr);
  }
}

TEST_F(CameraRecordsTest, SwapExchangesMemoryAndClearsCaptureFlags) {
  Ini("[OvinBank]\nLobby Camera 1 On=YES\n");
  ReadCameraInfo();
  ASSERT_TRUE(BuildCameraBuffers());
  CameraDef& cam = Camera[0];
  // The addresses are kept from before the call to show that the blocks themselves change sides
  // and no picture bytes need copying.
  uint8_t* capJpeg = cam.S617.pJpegMem;
  uint8_t* capBmp = cam.S617.pImgMem;
  uint8_t* dvrJpeg = cam.DVR.pJpegMem;
  cam.S617.Flags = IMGF_KEPT_JPEG | IMGF_BITMAP | IMGF_MOTION;
  cam.S617.jpegsize = 1234;
  cam.S617.bmi[0] = 40;
  cam.DVR.Flags = IMGF_KEPT_JPEG | IMGF_BITMAP | IMGF_MOTION | 0x200;
  cam.DVR.jpegsize = 99;

  CopyImageBuffers(0);
  EXPECT_EQ(cam.DVR.pJpegMem, capJpeg);
  EXPECT_EQ(cam.DVR.pImgMem, capBmp);
  EXPECT_EQ(cam.DVR.jpegsize, 1234u);
  EXPECT_EQ(cam.DVR.bmi[0], 40);
  EXPECT_EQ(cam.DVR.Flags, IMGF_KEPT_JPEG | IMGF_BITMAP | IMGF_MOTION);
  EXPECT_EQ(cam.S617.pJpegMem, dvrJpeg);
  // The older block comes back without picture flags; motion and the rest stay.
  EXPECT_EQ(cam.S617.Flags, IMGF_MOTION | 0x200);
  CopyImageBuffers(-1);  // out of range: nothing happens
  CopyImageBuffers(32);
}

TEST_F(CameraRecordsTest, CopyBitmapImageCopiesBitsAndHeader) {
  Ini("[OvinBank]\nLobby Camera 1 On=YES\n");
  ReadCameraInfo();
  ASSERT_TRUE(BuildCameraBuffers());
  CameraDef& cam = Camera[0];
  // The pattern wraps at 256 and has no shorter repeat, so a shifted copy would not compare equal.
  for (uint32_t i = 0; i < 300; ++i) cam.DVR.pImgMem[i] = static_cast<uint8_t>(i * 7);
  cam.DVR.bmpsize = 300;
  cam.DVR.Flags = IMGF_BITMAP | IMGF_JPEG;
  cam.DVR.bmi[4] = 128;
  CopyBitmapImage(cam.Past, cam.DVR);
  EXPECT_EQ(cam.Past.bmpsize, 300u);
  EXPECT_EQ(cam.Past.Flags, IMGF_BITMAP | IMGF_JPEG);
  EXPECT_EQ(cam.Past.bmi[4], 128);
  EXPECT_TRUE(std::equal(cam.DVR.pImgMem, cam.DVR.pImgMem + 300, cam.Past.pImgMem));
  EXPECT_EQ(cam.Past.pImgMem[300], 0);
}

struct ZoneCase {
  const char* text;  // nullptr: key missing
  std::vector<int> excluded;
};

// Only the value 1 excludes a zone: in "0,1,0,2,1" positions 1 and 4 are excluded, while the 2 at
// position 3 is not.
TEST_F(CameraRecordsTest, ZoneMaskReading) {
  const ZoneCase cases[] = {
      {nullptr, {}},
      {"1", {0}},
      {"0,1,0,2,1", {1, 4}},           // fewer values: the rest stay included
      {" 1,01,1x,-1,", {0, 1, 2}},     // read as numbers: " 1", "01", "1x" are 1
  };
  for (const ZoneCase& c : cases) {
    std::string ini = "[OvinBank]\n";
    if (c.text) ini += std::string("Camera 6 Zone=") + c.text + "\n";
    Ini(ini);
    ReadCameraInfo();
    std::vector<int> got;
    for (int z = 0; z < kZoneCount; ++z)
      if (Camera[5].Active.Zone[z] & 0x01) got.push_back(z);
    EXPECT_EQ(got, c.excluded) << (c.text ? c.text : "missing");
  }
}

TEST_F(CameraRecordsTest, ZoneMaskRoundTrip) {
  Ini("[OvinBank]\n");
  ReadCameraInfo();
  Camera[2].Active.Zone[0] = 1;
  Camera[2].Active.Zone[9] = 1;
  Camera[2].Active.Zone[63] = 1;
  WriteCameraZoneInfo(2);
  std::string expected;
  // Builds the exact text expected in the file: kZoneCount values separated by commas, with none
  // at the end.
  for (int z = 0; z < kZoneCount; ++z) {
    if (z) expected += ',';
    expected += (z == 0 || z == 9 || z == 63) ? '1' : '0';
  }
  EXPECT_EQ(Key("OvinBank", "Camera 3 Zone"), expected);
  Camera[2].Active = _cameraZone{};
  // Zone 5 is not in the file, so a read that merged into the old mask instead of replacing it
  // would leave it set.
  Camera[2].Active.Zone[5] = 1;  // a re-read gives the file's mask
  ReadCameraZoneInfo(2);
  for (int z = 0; z < kZoneCount; ++z)
    EXPECT_EQ(Camera[2].Active.Zone[z] & 1, (z == 0 || z == 9 || z == 63) ? 1 : 0) << z;
}

// Values are clamped, not refused: contrast 300 becomes 127, brightness -5 becomes 0 and motion
// 101 becomes 100. The clamped value goes both to the record and to the INI key.
TEST_F(CameraRecordsTest, RemoteVideoCommandPerCamera) {
  Ini("[OvinVideo]\nGlobal Settings=0\n");
  ReadCameraInfo();
  EXPECT_TRUE(RemoteVideoCmd(1, 3, 300, 0));
  EXPECT_EQ(Camera[2].Contrast, 127u);
  EXPECT_EQ(Key("OvinBank", "Ch 3 Camera Contrast"), "127");
  EXPECT_FALSE(UseGlobalSettings);
  EXPECT_TRUE(RemoteVideoCmd(2, 4, -5, 0));
  EXPECT_EQ(Camera[3].Brightness, 0u);
  EXPECT_EQ(Key("OvinBank", "Ch 4 Camera Bright"), "0");
  EXPECT_TRUE(RemoteVideoCmd(3, 32, 101, 0));
  EXPECT_EQ(Camera[31].MotionAmount, 100);
  EXPECT_EQ(Key("OvinBank", "Ch 32 Motion Amount"), "100");
  // Camera and value are valid here, so the command number alone, just outside 1 to 4, causes the
  // refusal.
  EXPECT_FALSE(RemoteVideoCmd(5, 1, 1, 0));
  EXPECT_FALSE(RemoteVideoCmd(0, 1, 1, 0));
}

TEST_F(CameraRecordsTest, RemoteCameraNumberOutsideRangeChangesNothing) {
  Ini("[OvinVideo]\nGlobal Settings=0\n");
  ReadCameraInfo();
  const std::string before = site_.ReadFile("C/WINNT/REDURE.INI");
  // INT32_MIN is included because turning a camera number into an index by subtracting 1 would
  // overflow on it; the range has to be tested first.
  for (int n : {0, 33, -1, 99, INT32_MIN}) {
    EXPECT_FALSE(RemoteVideoCmd(1, n, 10, 0)) << n;
    EXPECT_FALSE(RemoteVideoCmd(2, n, 10, 0)) << n;
    EXPECT_FALSE(RemoteVideoCmd(3, n, 10, 0)) << n;
  }
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), before);
}

TEST_F(CameraRecordsTest, RemoteVideoCommandGlobal) {
  Ini("[OvinVideo]\nGlobal Settings=1\n");
  ReadCameraInfo();
  EXPECT_TRUE(RemoteVideoCmd(1, 7, 90, 0));
  EXPECT_EQ(GlobalContrast, 90);
  EXPECT_EQ(Key("OvinVideo", "Global Contrast"), "90");
  EXPECT_EQ(Camera[6].Contrast, 68u);  // the camera's own value is untouched
  // Camera 0 is accepted here although per-camera mode refuses it, because global settings do not
  // use the camera number.
  EXPECT_TRUE(RemoteVideoCmd(2, 0, 256, 0));
  EXPECT_EQ(GlobalBrightness, 255);
  EXPECT_EQ(Key("OvinVideo", "Global Bright"), "255");

  EXPECT_TRUE(RemoteVideoCmd(4, 0, 0, 0));
  EXPECT_FALSE(UseGlobalSettings);
  EXPECT_EQ(Key("OvinVideo", "Global Settings"), "0");
  // For command 4 the second argument is the switch, not a camera: 0 turns global settings off and
  // 5 turns them on, stored as "1".
  EXPECT_TRUE(RemoteVideoCmd(4, 5, 0, 0));
  EXPECT_TRUE(UseGlobalSettings);
  EXPECT_EQ(Key("OvinVideo", "Global Settings"), "1");
}

// Unlike RemoteVideoCmd, these setters take an index from 0 and leave the INI alone, which the
// comparison with the earlier text confirms. With the switch on they change only the globals; with
// it off, only Camera[1].
TEST_F(CameraRecordsTest, InMemorySettersFollowTheGlobalSwitch) {
  Ini("[OvinBank]\n");
  ReadCameraInfo();
  const std::string before = site_.ReadFile("C/WINNT/REDURE.INI");
  SetGlobalSettings(true);
  SetVideoContrast(1, 11);
  SetVideoHue(1, 12);
  SetVideoSat(1, 13);
  SetVideoBright(1, 14);
  EXPECT_EQ(GlobalContrast, 11);
  EXPECT_EQ(GlobalHue, 12);
  EXPECT_EQ(GlobalSat, 13);
  EXPECT_EQ(GlobalBrightness, 14);
  EXPECT_EQ(Camera[1].Contrast, 68u);
  SetGlobalSettings(false);
  SetVideoContrast(1, 21);
  SetVideoHue(1, 22);
  SetVideoSat(1, 23);
  SetVideoBright(1, 24);
  SetVideoMotion(1, 25);
  EXPECT_EQ(Camera[1].Contrast, 21u);
  EXPECT_EQ(Camera[1].Hue, 22u);
  EXPECT_EQ(Camera[1].Sat, 23u);
  EXPECT_EQ(Camera[1].Brightness, 24u);
  EXPECT_EQ(Camera[1].MotionAmount, 25);
  EXPECT_EQ(GlobalContrast, 11);
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), before);
}

struct NightCase {
  const char* schedule;
  int expected;
};

// EnableNight drops to 0 only when the schedule is enabled and "MD When Off" is 0. A missing "MD
// When Off" counts as on, and with the schedule disabled its 0 has no effect.
TEST_F(CameraRecordsTest, EnableNightFromSchedule) {
  const NightCase cases[] = {
      {"", 1},
      {"Enabled=0\nMD When Off=0\n", 1},
      {"Enabled=1\n", 1},
      {"Enabled=1\nMD When Off=0\n", 0},
  };
  for (const NightCase& c : cases) {
    Ini(std::string("[Schedule]\n") + c.schedule);
    ReadCameraInfo();
    EXPECT_EQ(EnableNight, c.expected) << c.schedule;
  }
}

}  // namespace
