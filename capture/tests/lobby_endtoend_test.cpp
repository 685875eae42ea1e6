// Lobby recording on the running engine, end to end: cameras on both boards
// of the driver stand-in (step mode), the weekly schedule on, the image store
// spread over image drives. The test clock runs from Monday 3 May 2004 shortly
// before midnight into Tuesday, so the pictures of one run land in two day
// folders that lie on different drives (or both on C:). Every stored frame is
// followed into its file: the place and name the image store gives it, the
// driver's JPEG bytes unchanged, a picture djpeg decodes at the mode's size;
// then the availability map of each day and the minute lists, byte for byte.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "capture/s617app.h"
#include "testsupport/engine_harness.h"
#include "platform/clock.h"
#include "platform/spawn.h"

namespace {

using enginetest::EngineHarness;
using enginetest::EpochMs;

// The lobby cameras: camera 20 is wired to port 25, so its pictures carry
// the camera's prefix while its frames come from board 1, input 9. Camera 5
// has motion detection on and its scene stands still (the stand-in's
// Freeze), so no frame after its first moves: it stores only its
// first picture (a camera that never stored one is past its no-image time)
// and then none until that time has run out again, which it never does here.
struct LobbyCam {
  int camera;
  int port;
  bool motionDetection;
  char prefix;  // first character of its picture names
};
constexpr LobbyCam kCams[] = {
    {1, 1, false, '1'},   {3, 3, false, '3'},   {5, 5, true, '5'},
    {12, 12, false, 'C'}, {17, 17, false, 'H'}, {20, 25, false, 'K'},
};

const LobbyCam* CamOf(int camera) {
  for (const LobbyCam& c : kCams)
    if (c.camera == camera) return &c;
  return nullptr;
}

// Monday 3 May 2004 (UTC, the harness's local time).
const int64_t kPhaseA = EpochMs(2004, 5, 3, 23, 58, 54, 0);  // crosses 23:59
const int64_t kPhaseB = EpochMs(2004, 5, 3, 23, 59, 56, 0);  // crosses midnight
constexpr int kRounds = 30;          // per phase: one frame of each board a round
constexpr int64_t kStepMs = 130;     // the clock moves after every frame

struct Stamp {
  int mon, day, yy, hour, min, sec, hund;
};

Stamp StampOf(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return {tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, tm.tm_hour,
          tm.tm_min,     tm.tm_sec,  static_cast<int>(ms % 1000 / 10)};
}

std::string Two(int v) {
  char b[8];
  snprintf(b, sizeof b, "%02d", v);
  return b;
}

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A picture the engine should have stored: where, which frame, when.
struct Stored {
  int camera;
  std::string file;  // relative to the site root
  char drive;
  Stamp stamp;
  uint64_t hash;
  uint32_t size;
};

struct DriveCase {
  const char* name;
  int drives;   // [OvinFile] "Drives"
  bool large;   // 640 x 480 pictures, else 320 x 240
  char monday;  // image drive of 3 May
  char tuesday; // image drive of 4 May
};

void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

// The folder of a day on its drive, relative to the site root.
std::string DayFolder(char drive, const Stamp& s) {
  return std::string(1, drive) + "/IMG/L" + Two(s.mon) + Two(s.day) + Two(s.yy);
}

// Width and height of a picture as djpeg decodes it; false when it does not.
bool DjpegSize(const std::string& jpeg, const std::string& ppm, int& w, int& h) {
  std::filesystem::remove(ppm);
  int code = -1;
  if (plat::RunProgramAndWait("/usr/bin/djpeg", {"-pnm", "-outfile", ppm, jpeg}, 20000, &code) !=
          plat::RunResult::kExited ||
      code != 0)
    return false;
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  return static_cast<bool>(in >> magic >> w >> h >> maxval) && magic == "P6" && maxval == 255;
}

// Every file in the image folders of drives C: to F:, relative to the root
// (the error log of C:\IMG and its lock file aside).
std::set<std::string> ImageStoreFiles(EngineHarness& h) {
  std::set<std::string> files;
  const std::string root = h.Site().Path();
  for (const char* drive : {"C", "D", "E", "F"}) {
    const std::filesystem::path top = h.Site().Host(std::string(drive) + "/IMG");
    if (!std::filesystem::exists(top)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(e.path(), root).string();
      if (rel.rfind("C/IMG/OVINERR.TXT", 0) != 0) files.insert(rel);  // and its lock file
    }
  }
  return files;
}

class Outcomes {
 public:
  Outcomes() {
    ImageControlObserver obs;
    obs.outcome = [this](int port, int type, bool) {
      std::lock_guard<std::mutex> lock(mu_);
      types_[port].insert(type);
    };
    SetImageControlObserverForTesting(obs);
  }
  ~Outcomes() { SetImageControlObserverForTesting({}); }
  // The types the port's requests were served as.
  std::set<int> TypesOf(int port) {
    std::lock_guard<std::mutex> lock(mu_);
    return types_[port];
  }

 private:
  std::mutex mu_;
  std::map<int, std::set<int>> types_;
};

// The engine with the lobby cameras, the test clock at the start of the run.
class LobbyRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetTestClock(kPhaseA);
    plat::SetTestTicks(10'000'000);
    for (const LobbyCam& c : kCams) h_.AddCamera(c.camera, c.port, c.motionDetection);
  }
  void TearDown() override {
    h_.Stop();
    plat::ClearTestClock();
  }

  // Whether the camera's newest picture holds a JPEG (after its frame was
  // served; the thread then waits for the next frame).
  static bool HasPicture(int camera) {
    CameraDef& cam = ::Camera[static_cast<size_t>(camera - 1)];
    std::lock_guard<std::mutex> lock(cam.csDispBuf);
    return (cam.DVR.Flags & IMGF_JPEG) != 0;
  }

  // Steps the boards in turn for `rounds` rounds from the clock reading
  // `start`, moving the clock after each frame. Each frame that brought a
  // picture (of camera 5 only its first) is noted as one that recording
  // stores, with its place (the image drives of the two days given) and the
  // stand-in's record of its JPEG.
  void RunPhase(int64_t start, int rounds, char monday, char tuesday) {
    plat::SetTestClock(start);  // the wall clock only; the tick count goes on
    int64_t now = start;
    for (int r = 0; r < rounds; ++r) {
      for (int board = 0; board < 2; ++board) {
        ASSERT_TRUE(h_.StepFrame(board)) << "board " << board << " round " << r;
        const int camera = GetVideoChRdy();
        const LobbyCam* cam = CamOf(camera);
        ASSERT_NE(cam, nullptr) << camera;
        ASSERT_EQ((cam->port - 1) / 16, board);
        if (HasPicture(camera)) {
          ++withPicture_[camera];
          if (!cam->motionDetection || withPicture_[camera] == 1) {
            const Stamp s = StampOf(now);
            const char drive = s.day == 3 ? monday : tuesday;
            Stored p{camera, {}, drive, s, 0, 0};
            p.file = DayFolder(drive, s) + "/" + Two(s.hour) + "/" + cam->prefix + Two(s.min) +
                     Two(s.sec) + Two(s.hund) + ".PCX";
            ASSERT_TRUE(h_.LastFrame(board, (cam->port - 1) % 16 + 1, &p.hash, &p.size));
            stored_.push_back(p);
          }
        }
        plat::AdvanceTestClock(kStepMs);
        now += kStepMs;
      }
    }
  }

  EngineHarness h_;
  Outcomes outcomes_;  // let go of after the engine has stopped
  std::map<int, int> withPicture_;  // frames with a picture, per camera
  std::vector<Stored> stored_;      // to be stored, in the order of storing
};

class LobbyEndToEnd : public LobbyRecording, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(LobbyEndToEnd, PicturesLandOnTheDaysDrivesWithTheirAvailabilityFiles) {
  const DriveCase dc = GetParam();
  h_.Ini("OvinFile", "Drives", std::to_string(dc.drives));
  // The schedule is kept and says on for both hours of the run.
  h_.Ini("Schedule", "Enabled", "1");
  h_.Ini("Schedule", "MON23", "1");
  h_.Ini("Schedule", "TUE0", "1");
  if (dc.large) {
    h_.Ini("OvinVideo", "Image X Size", "640");
    h_.Ini("OvinVideo", "Large Bitmap", "1");
  }
  const int wantW = dc.large ? 640 : 320;
  const int wantH = dc.large ? 480 : 240;
  h_.SimIni("[Board0 Input5]\nFreeze=1\n");
  ASSERT_TRUE(h_.Start()) << h_.error;

  ASSERT_NO_FATAL_FAILURE(RunPhase(kPhaseA, kRounds, dc.monday, dc.tuesday));
  ASSERT_NO_FATAL_FAILURE(RunPhase(kPhaseB, kRounds, dc.monday, dc.tuesday));
  // Every picture, checked while the engine still records (the map of the
  // new day is written at the stop).
  std::set<std::string> wantFiles;
  const std::string ppm = h_.Site().Host("decoded.ppm");
  for (const Stored& p : stored_) {
    SCOPED_TRACE(p.file);
    ASSERT_TRUE(h_.Exists(p.file));
    const std::string bytes = h_.Read(p.file);
    EXPECT_EQ(bytes.size(), p.size);
    EXPECT_TRUE(enginetest::SameAsFrame(bytes, p.hash)) << "not the driver's JPEG";
    int w = 0, hgt = 0;
    EXPECT_TRUE(DjpegSize(h_.Site().Host(p.file), ppm, w, hgt));
    EXPECT_EQ(w, wantW);
    EXPECT_EQ(hgt, wantH);
    wantFiles.insert(p.file);
  }
  h_.Stop();

  // Pictures of every camera, on both days.
  std::map<int, int> perCamera;
  std::set<int> days;
  for (const Stored& p : stored_) {
    ++perCamera[p.camera];
    days.insert(p.stamp.day);
  }
  EXPECT_EQ(days, (std::set<int>{3, 4}));
  for (const LobbyCam& c : kCams) {
    SCOPED_TRACE(c.camera);
    if (c.motionDetection)
      EXPECT_EQ(perCamera[c.camera], 1);
    else
      EXPECT_GE(perCamera[c.camera], 10);
    EXPECT_EQ(outcomes_.TypesOf(c.port), std::set<int>{kPictLobby});
  }

  // The availability map of each day and the minute lists, built from the
  // pictures in the order they were stored.
  struct DayFiles {
    char drive;
    Stamp day;
    std::vector<uint32_t> words = std::vector<uint32_t>(24 * 60, 0);
  };
  std::map<int, DayFiles> maps;                  // by day of the month
  std::map<std::string, std::string> minuteLists;  // file -> bytes
  for (const Stored& p : stored_) {
    DayFiles& d = maps.try_emplace(p.stamp.day, DayFiles{p.drive, p.stamp}).first->second;
    d.words[p.stamp.hour * 60 + p.stamp.min] |= 1u << (p.camera - 1);
    const std::string list =
        DayFolder(p.drive, p.stamp) + "/" + Two(p.stamp.hour) + Two(p.stamp.min) + ".IDT";
    minuteLists[list] += U32(static_cast<uint32_t>(p.camera) * 65536 + p.stamp.sec * 256 +
                             p.stamp.hund);
  }
  for (const auto& [day, d] : maps) {
    SCOPED_TRACE(day);
    const std::string file = DayFolder(d.drive, d.day) + "/TimeStamp.IDT";
    const std::string map = h_.Read(file);
    ASSERT_EQ(map.size(), 5768u) << file;
    EXPECT_EQ(map.substr(0, 8), U32(5768) + U32(1)) << file;
    int wrongWords = 0;
    std::string wrong;
    for (int m = 0; m < 24 * 60; ++m) {
      if (map.substr(8 + 4 * static_cast<size_t>(m), 4) == U32(d.words[m])) continue;
      if (++wrongWords <= 5) wrong += " " + Two(m / 60) + ":" + Two(m % 60);
    }
    EXPECT_EQ(wrongWords, 0) << file << ", the words of" << wrong;
    wantFiles.insert(file);
    // The 24 hour folders of the day.
    for (int hour = 0; hour < 24; ++hour)
      EXPECT_TRUE(std::filesystem::is_directory(
          h_.Site().Host(DayFolder(d.drive, d.day) + "/" + Two(hour))))
          << hour;
  }
  // The words as the cameras were recorded: all six at 23:58 (camera 5's
  // one picture among them), the five without motion detection after it.
  auto word = [this](const DriveCase& c, int day, int hour, int min) {
    const std::string map =
        h_.Read(DayFolder(day == 3 ? c.monday : c.tuesday, {5, day, 4, 0, 0, 0, 0}) +
                "/TimeStamp.IDT");
    const size_t at = 8 + 240 * static_cast<size_t>(hour) + 4 * static_cast<size_t>(min);
    return map.size() >= at + 4 ? map.substr(at, 4) : std::string();
  };
  EXPECT_EQ(word(dc, 3, 23, 58), U32(0x00090815));
  EXPECT_EQ(word(dc, 3, 23, 59), U32(0x00090805));
  EXPECT_EQ(word(dc, 4, 0, 0), U32(0x00090805));
  EXPECT_EQ(word(dc, 3, 0, 0), U32(0));
  EXPECT_EQ(word(dc, 4, 23, 59), U32(0));

  EXPECT_EQ(minuteLists.size(), 3u);  // 23:58 and 23:59 of Monday, 00:00 of Tuesday
  for (const auto& [file, want] : minuteLists) {
    EXPECT_EQ(h_.Read(file), want) << file;
    wantFiles.insert(file);
  }

  // Nothing else in the image store, on any drive.
  EXPECT_EQ(ImageStoreFiles(h_), wantFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Drives, LobbyEndToEnd,
    ::testing::Values(DriveCase{"TwoDrives", 2, false, 'E', 'D'},
                      DriveCase{"ThreeDrivesAt640", 3, true, 'D', 'E'},
                      DriveCase{"NoImageDrive", 0, false, 'C', 'C'}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return info.param.name; });

// The schedule kept and off for the hour, and no recording allowed outside
// it ([Schedule] "MD When Off" 0): the lobby requests are served as type 4
// and store nothing; no day folder is made, and the stop writes no map.
TEST_F(LobbyRecording, ScheduleOffWithoutNightRecordingStoresNothing) {
  h_.Ini("OvinFile", "Drives", "2");
  h_.Ini("Schedule", "Enabled", "1");
  h_.Ini("Schedule", "MON22", "1");  // another hour is on
  h_.Ini("Schedule", "MON23", "0");
  h_.Ini("Schedule", "MD When Off", "0");
  ASSERT_TRUE(h_.Start()) << h_.error;
  // What would be stored, were the schedule on.
  ASSERT_NO_FATAL_FAILURE(RunPhase(kPhaseA, 20, 'E', 'D'));
  h_.Stop();

  // Each camera had frames with pictures, and each was offered to its
  // request as a lobby picture outside the schedule.
  for (const LobbyCam& c : kCams) {
    SCOPED_TRACE(c.camera);
    EXPECT_GE(withPicture_[c.camera], 2);
    EXPECT_EQ(outcomes_.TypesOf(c.port), std::set<int>{kPictLobbyNight});
  }
  EXPECT_EQ(ImageStoreFiles(h_), std::set<std::string>{});
  for (const char* drive : {"C", "D", "E", "F"})
    EXPECT_FALSE(h_.Exists(std::string(drive) + "/IMG/L050304")) << drive;
}

}  // namespace
