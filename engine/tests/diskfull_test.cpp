// The recorder on a drive that really fills up: a tmpfs of 3 MB as image
// drive D:, holding older lobby, event and teller days, while the engine
// records lobby and teller pictures until its writes fail, and on.
//
// Mounting needs root and a mount namespace of its own, so that nothing stays
// mounted whatever happens to the test and nothing of it is seen outside.
// The test therefore runs in two processes. The one ctest starts (this
// program, which holds no other test) makes no namespace and mounts nothing:
// it starts this program again under `unshare --mount --propagation private`
// and judges that child by its exit code and result file. The child, in its
// private namespace, mounts the tmpfs and records; when the process ends the
// namespace and the mount end with it. Without root, without the unshare
// program, or where namespaces or tmpfs mounts are refused, the test is
// skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/imagecontrol.h"
#include "imagestore/diskcheck.h"
#include "imagestore/storeformats.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/text.h"
#include "testsupport/engine_harness.h"
#include "testsupport/record_bytes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using enginetest::EngineHarness;
using enginetest::EpochMs;

constexpr char kChildVar[] = "OVIN_DISKFULL_CHILD";      // the result file of the child
constexpr char kHostNsVar[] = "OVIN_DISKFULL_HOST_NS";   // the parent's mount namespace
constexpr char kTestName[] = "DiskFull.OldDaysGoOneAWakeUpWhileRecordingGoesOn";
constexpr int kChildTimeoutS = 240;

// Today (the engine's clock): Tuesday 8 March 2005, 10:00 UTC.
const int64_t kToday = EpochMs(2005, 3, 8, 10, 0, 0);

std::string MountNamespace() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/ns/mnt", ec);
  return ec ? std::string() : p.string();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
  const std::optional<std::string> s = plat::ReadWholeFile(path);
  return s ? *s : std::string();
}

// ---- The parent: starts the child in a namespace of its own -------------------

struct ChildRun {
  bool started = false;  // the child program ran (unshare made the namespace)
  int status = -1;       // waitpid status; -1: not waited for (timed out and killed)
  std::string result;    // the child's result file
  std::string output;    // its stdout and stderr
};

ChildRun RunChild(const std::string& folder) {
  ChildRun run;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string resultPath = folder + "/result.txt";
  const std::string outputPath = folder + "/output.txt";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with(std::string(kChildVar) + "=") || v.starts_with(std::string(kHostNsVar) + "="))
      continue;
    env.emplace_back(v);
  }
  env.push_back(std::string(kChildVar) + "=" + resultPath);
  env.push_back(std::string(kHostNsVar) + "=" + MountNamespace());
  std::vector<std::string> args = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                   "--", self, std::string("--gtest_filter=") + kTestName};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    run.output = std::string("posix_spawn: ") + std::strerror(rc);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildTimeoutS);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      run.status = status;
      break;
    }
    if (r < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.result = ReadText(resultPath);
  run.output = ReadText(outputPath);
  run.started = !run.result.empty();
  return run;
}

// ---- The child: the recording on the small drive ------------------------------

// The child's result file: "started", then "skip: <reason>" when it skips.
void Note(const std::string& line) {
  std::ofstream(std::getenv(kChildVar), std::ios::app) << line << "\n";
}

// Sets a file's or folder's times (the entry itself, never through a link).
void Age(const std::string& path, int64_t epochMs) {
  const timespec t{static_cast<time_t>(epochMs / 1000), 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::string MapBytes(int camera, int hour, int minute) {
  _AVAIL_TIMES map = imstore::EmptyAvailTimes();
  map.Hour[hour].Min[minute] = 1u << (camera - 1);
  imstore::AvailBytes bytes{};
  imstore::EncodeAvailTimes(map, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string MinuteListBytes(int camera, int pictures) {
  std::string out;
  for (int i = 0; i < pictures; ++i) {
    const auto e = imstore::EncodeMinuteEntry(imstore::MinuteEntry(camera, i % 60, 0));
    out.append(reinterpret_cast<const char*>(e.data()), e.size());
  }
  return out;
}

// What the test put on the drive: every file (relative to D/IMG) and its bytes.
using Files = std::map<std::string, std::string>;

// A lobby or event day folder: its map, one hour folder of pictures and its
// minute list, dated `epochMs`.
void MakeLobbyDay(const std::string& img, const std::string& day, int hour, int pictures,
                  const std::string& jpeg, int64_t epochMs, Files& files) {
  const std::string hh = plat::Format("%02d", hour);
  ASSERT_TRUE(plat::MakeDirectories(img + "/" + day + "/" + hh));
  files[day + "/TimeStamp.IDT"] = MapBytes(1, hour, 0);
  files[day + "/" + hh + "00.IDT"] = MinuteListBytes(1, pictures);
  for (int i = 0; i < pictures; ++i)
    files[day + "/" + hh + "/" + plat::Format("100%02d00.JPG", i)] = jpeg;
  for (const auto& [name, bytes] : files)
    if (name.starts_with(day + "/")) WriteText(img + "/" + name, bytes);
  Age(img + "/" + day + "/" + hh, epochMs);
  Age(img + "/" + day, epochMs);
}

// A teller day: its index "T<MMDDYY>.DTF" and the folder of its pictures.
void MakeTellerDay(const std::string& img, const std::string& day, int pictures,
                   const std::string& jpeg, int64_t epochMs, Files& files) {
  ASSERT_TRUE(plat::MakeDirectories(img + "/" + day));
  std::string index = testsupport::IndexHeaderBytes("D:\\IMG\\" + day, static_cast<uint16_t>(pictures));
  for (int i = 0; i < pictures; ++i) {
    const std::string name = plat::Format("I%06d", i);
    index += testsupport::IndexRecordBytes(1, 12, 5, static_cast<uint32_t>(i), 1, {10, 9, 0, 0}, name);
    files[day + "/" + name + ".PCX"] = jpeg;
    WriteText(img + "/" + day + "/" + name + ".PCX", jpeg);
  }
  files[day + ".DTF"] = index;
  WriteText(img + "/" + day + ".DTF", index);
  Age(img + "/" + day, epochMs);
  Age(img + "/" + day + ".DTF", epochMs);
}

// The names the disk check logged as deleted, in order, for one text.
std::vector<std::string> Deleted(const std::string& log, const std::string& what) {
  std::vector<std::string> out;
  const std::regex line("Deleted D:\\\\IMG\\\\(\\S+) to Save " + what);
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && plat::EqualNoCase(s.substr(s.size() - tail.size()), tail);
}

// Everything below D:\IMG after the recording: each file must be whole.
void ExpectWholeStore(const std::string& img, const Files& before) {
  int pictures = 0;
  for (const auto& e : fs::recursive_directory_iterator(img)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = fs::relative(e.path(), img).string();
    const std::string bytes = ReadText(e.path().string());
    const std::string name = e.path().filename().string();
    EXPECT_EQ(plat::ToUpper(name).find(".TMP"), std::string::npos)
        << "the temporary file of a failed write is left: " << rel;
    if (const auto it = before.find(rel); it != before.end()) {
      EXPECT_TRUE(bytes == it->second) << "a kept file of an older day changed: " << rel;
    }
    if (EndsWithNoCase(name, ".DTF")) {
      ASSERT_GE(bytes.size(), imstore::kImHeaderSize) << rel;
      EXPECT_EQ((bytes.size() - imstore::kImHeaderSize) % imstore::kImRecordSize, 0u)
          << rel << " is " << bytes.size() << " bytes";
    } else if (plat::EqualNoCase(name, "TimeStamp.IDT")) {
      ASSERT_EQ(bytes.size(), imstore::kAvailTimesSize) << rel;
      const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
      EXPECT_EQ(imstore::GetU32(b), imstore::kAvailTimesSize) << rel;
      EXPECT_EQ(imstore::GetU32(b + 4), imstore::kAvailTimesVer) << rel;
    } else if (EndsWithNoCase(name, ".IDT")) {
      EXPECT_EQ(bytes.size() % imstore::kMinuteEntrySize, 0u) << rel << " holds a torn entry";
      for (size_t at = 0; at + imstore::kMinuteEntrySize <= bytes.size(); at += imstore::kMinuteEntrySize) {
        const uint32_t entry = imstore::GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        EXPECT_GE(entry / 65536u, 1u) << rel << " at " << at;
        EXPECT_LE(entry / 65536u, 32u) << rel << " at " << at;
        EXPECT_LT(entry / 256u % 256u, 60u) << rel << " at " << at;
      }
    } else if (EndsWithNoCase(name, ".JPG") || EndsWithNoCase(name, ".PCX")) {
      ++pictures;
      EXPECT_TRUE(enginetest::DecodesWithDjpeg(e.path().string())) << rel << " does not decode";
    } else {
      ADD_FAILURE() << "a file the store does not write: " << rel;
    }
  }
  EXPECT_GT(pictures, 0);
}

void RecordOnAFullDrive() {
  Note("started");
  // Mounting is only ever done in a mount namespace other than the one the
  // test was started in, with nothing of it propagated back.
  const char* hostNs = std::getenv(kHostNsVar);
  if (!hostNs || MountNamespace().empty() || MountNamespace() == hostNs) {
    Note("skip: not in a mount namespace of its own");
    GTEST_SKIP() << "not in a mount namespace of its own";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    Note(std::string("skip: the namespace's mounts cannot be made private: ") + std::strerror(errno));
    GTEST_SKIP() << "the namespace's mounts cannot be made private";
  }

  plat::SetTestClock(kToday);
  plat::SetTestTicks(10'000'000);
  {
    EngineHarness h;
    const std::string drive = h.Site().Host("D");
    const std::string img = drive + "/IMG";
    fs::remove_all(img);
    if (::mount("ovin-diskfull", drive.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "size=3m,mode=0755") != 0) {
      Note(std::string("skip: no tmpfs can be mounted here: ") + std::strerror(errno));
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    struct Unmount {
      std::string path;
      ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{drive};
    ASSERT_TRUE(plat::MakeDirectories(img));

    // The older days, dated by their modification times. By age the lobby
    // days go L123104, L021505, L030105, L030705 (by name L123104 would be
    // last) and the teller days T123104, T021505, T030105. Event days are
    // never the disk check's to delete; the day clean-up's ages (90 days)
    // and teller minimum (14) keep all of them at the new day's clean-up.
    const std::string jpeg = h.Placeholder();
    ASSERT_FALSE(jpeg.empty()) << "the build installs ImageNotAvail.JPG";
    Files files;
    MakeLobbyDay(img, "L123104", 10, 40, jpeg, EpochMs(2004, 12, 31, 12, 0, 0), files);
    MakeLobbyDay(img, "L021505", 10, 40, jpeg, EpochMs(2005, 2, 15, 12, 0, 0), files);
    MakeLobbyDay(img, "L030105", 10, 40, jpeg, EpochMs(2005, 3, 1, 12, 0, 0), files);
    MakeLobbyDay(img, "L030705", 10, 40, jpeg, EpochMs(2005, 3, 7, 12, 0, 0), files);
    MakeLobbyDay(img, "E030105", 9, 20, jpeg, EpochMs(2005, 3, 1, 9, 0, 0), files);
    MakeLobbyDay(img, "E030505", 9, 20, jpeg, EpochMs(2005, 3, 5, 9, 0, 0), files);
    MakeTellerDay(img, "T123104", 30, jpeg, EpochMs(2004, 12, 31, 12, 0, 0), files);
    MakeTellerDay(img, "T021505", 30, jpeg, EpochMs(2005, 2, 15, 12, 0, 0), files);
    MakeTellerDay(img, "T030105", 30, jpeg, EpochMs(2005, 3, 1, 12, 0, 0), files);
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<std::string> oldLobby = {"L123104", "L021505", "L030105", "L030705"};
    const std::vector<std::string> oldTeller = {"T123104.DTF", "T021505.DTF", "T030105.DTF"};

    h.AddCamera(1, 1, false);
    h.AddCamera(2, 2, false);
    h.Ini("OvinFile", "LobbyDays", "90");
    h.Ini("OvinFile", "EventDays", "90");
    ASSERT_TRUE(h.Start()) << h.error;

    // Record: lobby pictures of both cameras and a teller picture of camera
    // 1 on every other frame, until every older lobby and teller day has
    // gone, and then on for as long again.
    auto gone = [&](const std::vector<std::string>& names) {
      return std::none_of(names.begin(), names.end(),
                          [&](const std::string& n) { return fs::exists(img + "/" + n); });
    };
    int frames = 0, allGoneAt = -1;
    uint32_t sequence = 0;
    constexpr int kMaxFrames = 6000;
    for (; frames < kMaxFrames; ++frames) {
      if (frames % 2 == 0) ReqPicture(1, kPictTransaction, 12, 5, ++sequence, 0, nullptr, 1);
      ASSERT_TRUE(h.StepFrame(0)) << "frame " << frames;
      plat::AdvanceTestClock(100);
      if (allGoneAt < 0 && gone(oldLobby) && gone(oldTeller)) allGoneAt = frames;
      if (allGoneAt >= 0 && frames >= 2 * allGoneAt) break;
    }
    h.Stop();  // the disk-check thread is joined: its count is final
    const uint64_t checks = DiskChecksDone();
    const std::string log = h.Log();
    ASSERT_GE(allGoneAt, 0) << "the older days stayed after " << frames << " frames\n" << log;

    // One day per wake-up, the oldest first: the older days in the order of
    // their ages, then (the drive still full) only today's own day, which the
    // next picture makes again.
    const std::vector<std::string> lobby = Deleted(log, "Image");
    const std::vector<std::string> teller = Deleted(log, "Transaction");
    ASSERT_GE(lobby.size(), oldLobby.size()) << log;
    ASSERT_GE(teller.size(), oldTeller.size()) << log;
    EXPECT_TRUE(std::equal(oldLobby.begin(), oldLobby.end(), lobby.begin())) << log;
    EXPECT_TRUE(std::equal(oldTeller.begin(), oldTeller.end(), teller.begin())) << log;
    for (size_t i = oldLobby.size(); i < lobby.size(); ++i) EXPECT_EQ(lobby[i], "L030805") << log;
    for (size_t i = oldTeller.size(); i < teller.size(); ++i) EXPECT_EQ(teller[i], "T030805.DTF") << log;
    EXPECT_GE(checks, lobby.size() + teller.size());
    // The event days were never touched.
    for (const char* e : {"E030105", "E030505"}) EXPECT_TRUE(fs::exists(img + "/" + e)) << e;

    // What is left is whole: indexes of whole records (the older days' bytes
    // unchanged), whole maps, minute lists of whole entries, no temporary
    // file, and every picture decodes.
    ExpectWholeStore(img, files);
    Note(plat::Format("recorded %d frames, the older days gone after %d; %zu lobby and %zu teller "
                      "deletions",
                      frames, allGoneAt, lobby.size(), teller.size()));
  }
  plat::ClearTestClock();
}

TEST(DiskFull, OldDaysGoOneAWakeUpWhileRecordingGoesOn) {
  if (std::getenv(kChildVar)) {
    RecordOnAFullDrive();
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (::access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "no /usr/bin/unshare to make a mount namespace with";
  testsupport::TempSiteRoot folder;
  const ChildRun run = RunChild(folder.Path());
  if (!run.started)
    GTEST_SKIP() << "no mount namespace can be made here: " << run.output;
  ASSERT_NE(run.status, -1) << "the recording did not end within " << kChildTimeoutS << " s\n"
                            << run.output;
  if (const size_t at = run.result.find("skip: "); at != std::string::npos)
    GTEST_SKIP() << run.result.substr(at + 6);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  std::printf("%s", run.result.c_str());
}

}  // namespace
