/*
 * Checks that a bulk file appears under its name only when complete, in both ways of writing it.
 * Each test runs twice, with the parameter choosing unnamed files or a temporary name, in a fresh
 * folder below a temporary site root. A hook that the writer calls just before the file gets its
 * name lets the tests look at the folder, or stop the writer, at that moment.
 */
#include "platform/bulkfile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fileio.h"
#include "testsupport/site_root.h"

namespace {

// Only a view: a temporary string passed in lives until the end of the full expression, long
// enough for the write call but not for a stored span.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to compare with fixed lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Both ways of writing: unnamed files, and the temporary name a file system
// without them falls back to.
class BulkWriteTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    plat::SetBulkWriteUnnamedForTesting(GetParam());
    folder_ = site_.Host("D/IMG/10");
    ASSERT_TRUE(plat::MakeDirectories(folder_));
  }
  void TearDown() override {
    // The hook captures locals of a test and must not outlive it; the way of writing is put back
    // too, as both settings lie outside the fixture.
    plat::SetBulkWriteBeforeRenameHookForTesting({});
    plat::SetBulkWriteUnnamedForTesting(true);
  }
  testsupport::TempSiteRoot site_;
  std::string folder_;
};

TEST_P(BulkWriteTest, FileGetsItsNameOnlyWhenWhole) {
  const std::string bytes(200000, 'p');
  std::vector<std::string> seen;
  // A value the hook does not pass, so both branches fail if the hook was never called.
  std::string tempName = "unset";
  plat::SetBulkWriteBeforeRenameHookForTesting([&](const std::string& temp) {
    tempName = temp;
    seen = Names(folder_);
  });
  ASSERT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/A.PCX", AsBytes(bytes)), plat::BulkWriteResult::kOk);
  if (GetParam()) {
    EXPECT_EQ(tempName, "") << "an unnamed file has no temporary name";
    EXPECT_TRUE(seen.empty()) << "nothing is in the folder before the file is whole";
  } else {
    EXPECT_EQ(tempName, folder_ + "/A.PCX.tmp");
    EXPECT_EQ(seen, (std::vector<std::string>{"A.PCX.tmp"}));
  }
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"A.PCX"}));
  // Compared inside EXPECT_TRUE so that a failure does not print 200000 bytes.
  EXPECT_TRUE(site_.ReadFile("D/IMG/10/A.PCX") == bytes);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/A.PCX").c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the mode is 0644, with 077 it is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_P(BulkWriteTest, ReplacesAFileOfTheNameAndFailsCleanlyWhereItCannot) {
  site_.WriteFile("D/IMG/10/A.PCX", "old picture");
  ASSERT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/A.PCX", AsBytes("new")), plat::BulkWriteResult::kOk);
  EXPECT_EQ(site_.ReadFile("D/IMG/10/A.PCX"), "new");

  // A folder in the file's place is left alone and nothing else is left.
  ASSERT_TRUE(plat::MakeDirectories(folder_ + "/B.PCX"));
  // A file cannot replace a directory, so the failure comes at the naming step, after the data was
  // written; the listing below shows that no temporary file stays behind.
  EXPECT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/B.PCX", AsBytes("x")),
            plat::BulkWriteResult::kWriteFailed);
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"A.PCX", "B.PCX"}));
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/B.PCX"));

  // A missing folder is an open failure: the caller makes it and tries again.
  EXPECT_EQ(plat::WriteBulkFileUnnamed(site_.Host("D/IMG/11/A.PCX"), AsBytes("x")),
            plat::BulkWriteResult::kOpenFailed);
  EXPECT_FALSE(std::filesystem::exists(site_.Host("D/IMG/11")));
  EXPECT_EQ(plat::WriteBulkFileUnnamed("", AsBytes("x")), plat::BulkWriteResult::kOpenFailed);
}

// The folder of the last file is kept open for the next: a folder removed
// or renamed behind it, and another made at its path, gets no picture meant
// for the new one.
TEST_P(BulkWriteTest, FolderReplacedBehindTheWriterGetsNothing) {
  const std::string path = folder_ + "/A.PCX";
  ASSERT_EQ(plat::WriteBulkFileUnnamed(path, AsBytes("first")), plat::BulkWriteResult::kOk);
  // A renamed folder is still the same directory to a descriptor opened earlier, so a writer that
  // trusted its kept one would put B.PCX into the ".old" folder.
  std::filesystem::rename(folder_, folder_ + ".old");
  ASSERT_TRUE(plat::MakeDirectories(folder_));
  ASSERT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/B.PCX", AsBytes("second")),
            plat::BulkWriteResult::kOk);
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"B.PCX"}));
  EXPECT_EQ(Names(folder_ + ".old"), (std::vector<std::string>{"A.PCX"}));

  std::filesystem::remove_all(folder_);
  // Here the path leads nowhere, so the kept folder must not be used; the retry after making the
  // folder shows that the failure does not stick.
  EXPECT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/C.PCX", AsBytes("third")),
            plat::BulkWriteResult::kOpenFailed);
  ASSERT_TRUE(plat::MakeDirectories(folder_));
  ASSERT_EQ(plat::WriteBulkFileUnnamed(folder_ + "/C.PCX", AsBytes("third")),
            plat::BulkWriteResult::kOk);
  EXPECT_EQ(site_.ReadFile("D/IMG/10/C.PCX"), "third");
}

TEST_P(BulkWriteTest, KilledWriterLeavesNoFileUnderTheName) {
  // Lies outside the picture folder, so it does not show up in the listing at the end.
  const std::string marker = site_.Host("paused");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    plat::SetBulkWriteBeforeRenameHookForTesting([&marker](const std::string&) {
      plat::WriteFileAtomic(marker, "");
      // pause() returns after a handled signal, hence the loop; the child stays at this point
      // until it is killed.
      for (;;) ::pause();
    });
    // Should not return, since the hook never does; if it did, _exit would end the child without
    // running the rest of the test a second time.
    plat::WriteBulkFileUnnamed(folder_ + "/A.PCX", AsBytes(std::string(100000, 'k')));
    ::_exit(3);
  }
  // Gives the child at least ten seconds, 10000 sleeps of 1 ms, before the assertion below fails.
  for (int i = 0; i < 10000 && !plat::FileExists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(plat::FileExists(marker));
  // SIGKILL cannot be caught, so the writer gets no chance to clean up.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  // Once the child is reaped its descriptors are closed, so the folder can be examined in its
  // final state.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(plat::FileExists(folder_ + "/A.PCX"));
  // With a temporary name the killed writer may leave its ".tmp" file, so there only the final
  // name is checked.
  if (GetParam()) {
    EXPECT_TRUE(Names(folder_).empty()) << "an unnamed file goes with its writer";
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, BulkWriteTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Unnamed") : std::string("TemporaryName");
                         });

}  // namespace
