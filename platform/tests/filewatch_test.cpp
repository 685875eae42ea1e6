// The watch of one open file: the holder's own writes are no change, every
// other way the file can change is, and one read of the kernel's queue by a
// thread serves that thread's later checks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/filewatch.h"
#include "platform/recordfile.h"
#include "testsupport/site_root.h"

namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class FileWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    site_.WriteFile("D/IMG/L050304/1015.IDT", "abcd");
    path_ = site_.Host("D/IMG/L050304/1015.IDT");
    ASSERT_EQ(file_.OpenExisting(path_), plat::OpenStatus::kOk);
    ASSERT_TRUE(file_.WatchChanges());
  }
  testsupport::TempSiteRoot site_;
  std::string path_;
  plat::RecordFile file_;
};

TEST_F(FileWatchTest, OwnWritesAreNoChangeAndEveryOtherChangeIs) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
      {"renamed", [](const std::string& p) { ASSERT_EQ(::rename(p.c_str(), (p + ".old").c_str()), 0); }},
      {"replaced by a rename",
       [](const std::string& p) {
         FILE* f = std::fopen((p + ".new").c_str(), "wb");
         ASSERT_NE(f, nullptr);
         std::fputs("wxyz", f);
         std::fclose(f);
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"written in place by another writer",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "ef", 2), 2);
         ::close(fd);
       }},
      {"its mode changed", [](const std::string& p) { ASSERT_EQ(::chmod(p.c_str(), 0600), 0); }},
      {"its folder removed",
       [](const std::string& p) {
         ASSERT_EQ(::unlink(p.c_str()), 0);
         ASSERT_EQ(::rmdir(std::filesystem::path(p).parent_path().c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(site_.Host("D/IMG"));
    site_.WriteFile("D/IMG/L050304/1015.IDT", "abcd");
    ASSERT_EQ(file_.OpenExisting(path_), plat::OpenStatus::kOk);
    ASSERT_TRUE(file_.WatchChanges());
    ASSERT_TRUE(file_.WriteAt(4, AsBytes("efgh")));
    ASSERT_TRUE(file_.Truncate(6));
    EXPECT_TRUE(file_.Unchanged()) << "the holder's own writes";
    EXPECT_TRUE(file_.Unchanged());
    c.change(path_);
    EXPECT_FALSE(file_.Unchanged());
    EXPECT_FALSE(file_.Unchanged()) << "a change stays reported";
  }
  file_.Close();
  EXPECT_FALSE(file_.Unchanged()) << "no watch without the file";
}

TEST_F(FileWatchTest, AReadOfTheQueueByTheSameThreadServesTheNextCheck) {
  // A settings file watched as the settings cache watches it.
  site_.WriteFile("C/WINNT/REDURE.INI", "[Main]\n");
  plat::PathWatch settings;
  ASSERT_TRUE(settings.Watch(site_.Path(), site_.Host("C/WINNT/REDURE.INI")));
  ASSERT_TRUE(file_.Unchanged());

  // The settings check reads the queue; the file's check then needs no read
  // of its own, and sees a change made before that read.
  ASSERT_TRUE(settings.Unchanged());
  uint64_t reads = plat::WatchQueueReadsForTesting();
  EXPECT_TRUE(file_.Unchanged());
  EXPECT_EQ(plat::WatchQueueReadsForTesting(), reads) << "served by the settings check";
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  ASSERT_TRUE(settings.Unchanged());
  reads = plat::WatchQueueReadsForTesting();
  EXPECT_FALSE(file_.Unchanged());
  EXPECT_EQ(plat::WatchQueueReadsForTesting(), reads);

  // A change after this thread's last read: the check reads for itself, also
  // when another thread has read the queue since.
  ASSERT_EQ(file_.OpenExisting(path_), plat::OpenStatus::kOk);
  ASSERT_TRUE(file_.WatchChanges());
  ASSERT_TRUE(settings.Unchanged());
  ASSERT_TRUE(file_.Unchanged());
  std::thread other([&settings] { EXPECT_TRUE(settings.Unchanged()); });
  other.join();
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  reads = plat::WatchQueueReadsForTesting();
  EXPECT_FALSE(file_.Unchanged());
  EXPECT_EQ(plat::WatchQueueReadsForTesting(), reads + 1);
}

TEST_F(FileWatchTest, NoWatchWhereTheKernelCannotWatch) {
  plat::SetPathWatchAllowedForTesting(false);
  EXPECT_FALSE(file_.WatchChanges());
  EXPECT_FALSE(file_.Unchanged());
  plat::SetPathWatchAllowedForTesting(true);
}

}  // namespace
