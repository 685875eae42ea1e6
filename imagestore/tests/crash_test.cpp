// A recorder process killed at random moments while it records: after every
// kill a restart must go on with the day's index after its last whole record,
// never hand out a picture name twice, and find the availability maps whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "imagestore/availtimes.h"
#include "imagestore/ovinfile.h"
#include "imagestore/storeformats.h"
#include "imagestore/tests/store_test_support.h"
#include "platform/bulkfile.h"
#include "platform/dirsearch.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace {

using storetest::EpochMs;
using storetest::StoreTest;

constexpr int kKills = 30;
// Each recorder names at most this many transaction pictures, so thirty of
// them stay far below the day's 65535.
constexpr int kPicturesPerRecorder = 800;
// The clock of a recorder moves 2 s a picture, so the lobby map is written
// every 30 pictures; each recorder has a span of the day of its own.
constexpr int64_t kStepMs = 2000;
constexpr int64_t kRecorderSpanMs = (kPicturesPerRecorder + 30) * kStepMs;

constexpr char kIndex[] = "D/IMG/T050304.DTF";
constexpr char kLobbyMap[] = "D/IMG/L050304/TimeStamp.IDT";
constexpr char kEventMap[] = "D/IMG/E050304/TimeStamp.IDT";

// The recorder: transaction pictures (name, index record, picture file),
// lobby and alarm pictures with their availability files, transaction texts.
// Runs in the child until it is killed.
[[noreturn]] void RecordUntilKilled(int64_t startMs, const std::string& reuseMarker) {
  plat::SetTestClock(startMs - 60 * 1000);
  CloseOvinFile();
  UpdateAvailTimes(kAvailLoad);
  InitOvinFile();
  plat::SetTestClock(startMs);
  for (int i = 0;; ++i) {
    if (i >= kPicturesPerRecorder) {
      ::pause();
      continue;
    }
    std::string name;
    _image_time_stamp stamp;
    if (GetImFileName(name, kImTypeTransaction, 7, 8, static_cast<uint32_t>(i), 0, stamp) ==
        kImNameOk) {
      const std::string host = plat::ToHostPath(name);
      const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        if (errno == EEXIST) {
          const int m = ::open(reuseMarker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
          if (m >= 0) {
            [[maybe_unused]] ssize_t w = ::write(m, name.data(), name.size());
            ::close(m);
          }
          ::_exit(3);
        }
        ::_exit(4);
      }
      [[maybe_unused]] ssize_t w = ::write(fd, "\xFF\xD8\xFF\xD9", 4);
      ::close(fd);
    }
    const int camera = 1 + i % 4;
    if (GetImFileName(name, kImTypeLobby, 0, static_cast<uint32_t>(camera), 0, 0, stamp) ==
        kImNameOk)
      UpdateAvailTimes(camera, name, stamp);
    if (i % 3 == 0 &&
        GetImFileName(name, kImTypeAlarm, 0, static_cast<uint32_t>(camera), 0, 0, stamp) ==
            kImNameOk)
      UpdateAvailEventTimes(camera, name, stamp);
    if (i % 5 == 0) UpdateTransDataFile(11, "B:1 T:2 S:3");
    plat::AdvanceTestClock(kStepMs);
  }
}

int NumberOf(const std::string& record) {
  const std::string name = record.substr(21, 7);
  if (name[0] != 'I') return -1;
  return std::stoi(name.substr(1));
}

class CrashTest : public StoreTest {
 protected:
  // What the last check saw, which the next one must still find.
  std::string records_;  // whole index records
  std::string lobbyMap_;
  std::string eventMap_;

  // Every bit of `before` is still set in `after`, and the map is whole.
  void ExpectWholeMapKeeping(const std::string& after, const std::string& before) {
    ASSERT_EQ(after.size(), imstore::kAvailTimesSize);
    const auto* a = reinterpret_cast<const uint8_t*>(after.data());
    EXPECT_EQ(imstore::GetU32(a), imstore::kAvailTimesSize);
    EXPECT_EQ(imstore::GetU32(a + 4), imstore::kAvailTimesVer);
    if (before.empty()) return;
    const auto* b = reinterpret_cast<const uint8_t*>(before.data());
    for (size_t off = 8; off < imstore::kAvailTimesSize; off += 4)
      ASSERT_EQ(imstore::GetU32(a + off) & imstore::GetU32(b + off), imstore::GetU32(b + off))
          << "bits lost at offset " << off;
  }

  void CheckAfterKill(int64_t restartMs, const std::string& reuseMarker) {
    EXPECT_FALSE(plat::FileExists(reuseMarker)) << site_.ReadFile("reused.txt");

    // The index: earlier records unchanged, numbers rising.
    std::string index = Exists(kIndex) ? Read(kIndex) : std::string();
    const size_t whole = index.size() >= 42 ? (index.size() - 42) / 30 : 0;
    const std::string records = index.size() >= 42 ? index.substr(42, whole * 30) : "";
    ASSERT_GE(records.size(), records_.size());
    ASSERT_EQ(records.substr(0, records_.size()), records_);
    int last = -1;
    for (size_t r = 0; r < whole; ++r) {
      const int n = NumberOf(records.substr(r * 30, 30));
      ASSERT_GT(n, last) << "record " << r;
      last = n;
    }

    // A restart names the next picture after the last whole record.
    plat::SetTestClock(restartMs);
    Reload();
    std::string name;
    _image_time_stamp stamp;
    ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 1, 1, 1, stamp), kImNameOk);
    const int n = std::stoi(name.substr(name.rfind('I') + 1, 6));
    EXPECT_GT(n, last);
    const int fd = ::open(plat::ToHostPath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(fd, 0) << name << " was handed out before";
    if (fd >= 0) ::close(fd);
    index = Read(kIndex);
    ASSERT_EQ(index.size(), 42 + 30 * (whole + 1));
    EXPECT_EQ(index.substr(42, whole * 30), records);
    EXPECT_EQ(index.substr(42 + whole * 30 + 21, 9), plat::Format("I%06d", n) + std::string(2, '\0'));
    records_ = index.substr(42);

    // The maps: once there, always whole, never losing a bit; a restart's
    // load and save keep them.
    if (!lobbyMap_.empty()) {
      ASSERT_TRUE(Exists(kLobbyMap));
    }
    if (Exists(kLobbyMap)) {
      const std::string map = Read(kLobbyMap);
      ASSERT_NO_FATAL_FAILURE(ExpectWholeMapKeeping(map, lobbyMap_));
      UpdateAvailTimes(kAvailLoad);
      UpdateAvailTimes(kAvailSave);
      EXPECT_EQ(Read(kLobbyMap), map);
      lobbyMap_ = map;
    }
    if (!eventMap_.empty()) {
      ASSERT_TRUE(Exists(kEventMap));
    }
    if (Exists(kEventMap)) {
      const std::string map = Read(kEventMap);
      ASSERT_NO_FATAL_FAILURE(ExpectWholeMapKeeping(map, eventMap_));
      eventMap_ = map;
    }
  }
};

TEST_F(CrashTest, KilledRecorderLeavesADayThatGoesOn) {
  const std::string reuseMarker = site_.Host("reused.txt");
  std::mt19937 random(20040503);
  std::uniform_int_distribution<int> shortDelayUs(0, 30000);
  std::uniform_int_distribution<int> longDelayUs(60000, 200000);
  const int64_t dayStart = EpochMs(2004, 5, 3, 8, 0, 0, 0);

  int killed = 0;
  for (int round = 0; round < kKills; ++round) {
    const int64_t startMs = dayStart + round * kRecorderSpanMs;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) RecordUntilKilled(startMs, reuseMarker);

    const int delayUs = round % 4 == 3 ? longDelayUs(random) : shortDelayUs(random);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    EXPECT_FALSE(WIFEXITED(status)) << "recorder ended by itself with " << WEXITSTATUS(status);

    SCOPED_TRACE("after kill " + std::to_string(round) + " at " + std::to_string(delayUs) + " us");
    ASSERT_NO_FATAL_FAILURE(CheckAfterKill(startMs + kRecorderSpanMs - 1000, reuseMarker));
  }
  EXPECT_EQ(killed, kKills);
  // The recorders got far enough to make the maps.
  EXPECT_FALSE(lobbyMap_.empty());
  EXPECT_FALSE(eventMap_.empty());
}

// A whole JPEG as the pictures of the tests: start marker, a body, end marker.
const std::string kWholeJpeg("\xFF\xD8picture-bytes\xFF\xD9", 17);
const std::string kPlaceholder("\xFF\xD8placeholder\xFF\xD9", 15);

// Names one teller picture and writes it as the image-control thread does,
// pausing for ever between the temporary file and its rename once `marker`
// says so; the parent kills it there.
[[noreturn]] void StoreUntilKilledBeforeRename(const std::string& marker, const std::string& bytes) {
  plat::SetBulkWriteBeforeRenameHookForTesting([&marker](const std::string&) {
    const int m = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (m >= 0) ::close(m);
    for (;;) ::pause();
  });
  CloseOvinFile();
  LoadOvinFileSettings();
  InitOvinFile();
  std::string name;
  _image_time_stamp stamp;
  if (GetImFileName(name, kImTypeTransaction, 7, 8, 9, 0, stamp) != kImNameOk) ::_exit(5);
  const std::string host = plat::ToHostPath(name);
  plat::WriteBulkFile(host, std::span<const uint8_t>(
                                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ::_exit(6);
}

class CrashWindowTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    site_.WriteFile("C/BANKOVIN_NT/ImageNotAvail.JPG", kPlaceholder);
  }
  // Kills a recorder between the record and the rename of its picture.
  void KillBetweenRecordAndRename(const std::string& bytes) {
    const std::string marker = site_.Host("paused");
    std::filesystem::remove(marker);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) StoreUntilKilledBeforeRename(marker, bytes);
    for (int i = 0; i < 10000 && !plat::FileExists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(plat::FileExists(marker));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // What a restart finds once it names its first picture of the day.
  std::string RestartAndNameNext() {
    Reload();
    std::string name;
    _image_time_stamp stamp;
    EXPECT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, 3, 0, stamp), kImNameOk);
    return name;
  }
  std::vector<std::string> FolderNames() {
    std::vector<std::string> out;
    for (const plat::FindData& f : plat::FindFiles("D:\\IMG\\T050304\\*")) out.push_back(f.name);
    return out;
  }
};

TEST_F(CrashWindowTest, AWholePictureLeftUnderItsTemporaryNameIsPutInPlace) {
  ASSERT_NO_FATAL_FAILURE(KillBetweenRecordAndRename(kWholeJpeg));
  EXPECT_TRUE(Exists("D/IMG/T050304/I000000.PCX.tmp"));
  EXPECT_FALSE(Exists("D/IMG/T050304/I000000.PCX"));

  EXPECT_EQ(RestartAndNameNext(), "D:\\IMG\\T050304\\I000001.PCX");
  EXPECT_EQ(Read("D/IMG/T050304/I000000.PCX"), kWholeJpeg);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"I000000.PCX"}));
  EXPECT_NE(Log().find("Picture Recovered:D:\\IMG\\T050304\\I000000.PCX"), std::string::npos)
      << Log();
}

TEST_F(CrashWindowTest, APartPictureIsRemovedAndItsRecordGetsThePlaceholder) {
  ASSERT_NO_FATAL_FAILURE(KillBetweenRecordAndRename(kWholeJpeg.substr(0, 9)));
  RestartAndNameNext();
  EXPECT_EQ(Read("D/IMG/T050304/I000000.PCX"), kPlaceholder);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"I000000.PCX"}));
  const std::string log = Log();
  EXPECT_NE(log.find("Missing Picture Replaced:D:\\IMG\\T050304\\I000000.PCX"), std::string::npos)
      << log;
  // Mended once: a second naming in the same run changes nothing more.
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, 4, 0, stamp), kImNameOk);
  EXPECT_EQ(Log(), log);
}

TEST_F(CrashWindowTest, ATemporaryFileWithoutARecordIsRemoved) {
  site_.WriteFile("D/IMG/T050304/I000040.PCX.tmp", kWholeJpeg);
  std::string name;
  _image_time_stamp stamp;
  ASSERT_EQ(GetImFileName(name, kImTypeTransaction, 1, 2, 3, 0, stamp), kImNameOk);
  plat::WriteBulkFile(plat::ToHostPath(name),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kWholeJpeg.data()),
                                               kWholeJpeg.size()));
  EXPECT_EQ(RestartAndNameNext(), "D:\\IMG\\T050304\\I000042.PCX");
  EXPECT_FALSE(Exists("D/IMG/T050304/I000040.PCX.tmp"));
  EXPECT_FALSE(Exists("D/IMG/T050304/I000040.PCX"));
}

}  // namespace
