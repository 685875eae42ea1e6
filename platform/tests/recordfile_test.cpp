/*
 * Checks positioned file access, exclusive locks, whole-file creation and folder creation on real
 * files below a temporary site root. Every test makes its own root, so no file or lock passes from
 * one to the next. Final contents are read back through the root's helper and not through the
 * object under test, so that a wrong write cannot be hidden by an equally wrong read. The status
 * values matter as much as the data: the tests fix which cause gives which status.
 */
#include "platform/recordfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "testsupport/site_root.h"

namespace {

// The span only borrows the string's bytes. A temporary argument lives until the end of the full
// expression, which covers the call; a span kept longer would dangle.
std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(RecordFile, OpenKindsTellMissingFromOtherFailures) {
  testsupport::TempSiteRoot site;
  plat::RecordFile f;
  EXPECT_EQ(f.OpenExisting(site.Host("nothing")), plat::OpenStatus::kMissing);
  EXPECT_EQ(f.OpenExisting(site.Host("no/folder/file")), plat::OpenStatus::kMissing);
  EXPECT_EQ(f.OpenExisting(site.Host("C")), plat::OpenStatus::kError);  // a folder
  EXPECT_EQ(f.OpenExisting(""), plat::OpenStatus::kError);
  EXPECT_FALSE(f.IsOpen());

  site.WriteFile("a.dat", "old");
  EXPECT_EQ(f.CreateNew(site.Host("a.dat")), plat::OpenStatus::kExists);
  EXPECT_EQ(site.ReadFile("a.dat"), "old");
  EXPECT_EQ(f.OpenOrCreate(site.Host("a.dat")), plat::OpenStatus::kOk);
  EXPECT_EQ(f.Size(), 3u);
  // f still holds a.dat here; the same object moves on to the new file, as size 0 instead of 3
  // shows.
  EXPECT_EQ(f.CreateNew(site.Host("b.dat")), plat::OpenStatus::kOk);
  EXPECT_EQ(f.Size(), 0u);
}

TEST(RecordFile, PositionedWritesReadsAndCut) {
  testsupport::TempSiteRoot site;
  site.WriteFile("r.dat", "0123456789");
  plat::RecordFile f;
  ASSERT_EQ(f.OpenExisting(site.Host("r.dat")), plat::OpenStatus::kOk);
  ASSERT_TRUE(f.WriteAt(2, AsBytes("ab")));
  ASSERT_TRUE(f.WriteAt(12, AsBytes("Z")));  // past the end: a hole of zeros
  char buf[16] = {};
  EXPECT_EQ(f.ReadAt(0, buf, sizeof buf), 13);
  // Offsets 10 and 11 were never written and read as zeros, and the byte at 12 makes the length
  // 13. The explicit length keeps the expected string from ending at its first zero.
  EXPECT_EQ(std::string(buf, 13), std::string("01ab456789\0\0Z", 13));
  ASSERT_TRUE(f.Truncate(4));
  EXPECT_EQ(f.Size(), 4u);
  EXPECT_EQ(f.ReadAt(4, buf, 4), 0);
  EXPECT_TRUE(f.SyncData());
  f.Close();
  EXPECT_EQ(site.ReadFile("r.dat"), "01ab");
}

TEST(RecordFile, LockExcludesASecondDescriptor) {
  testsupport::TempSiteRoot site;
  site.WriteFile("l.dat", "");
  plat::RecordFile a;
  plat::RecordFile b;
  ASSERT_EQ(a.OpenExisting(site.Host("l.dat")), plat::OpenStatus::kOk);
  ASSERT_EQ(b.OpenExisting(site.Host("l.dat")), plat::OpenStatus::kOk);
  // Both descriptors belong to this process, so the lock must be held by the open file and not by
  // the process.
  ASSERT_TRUE(a.LockExclusive(0));
  EXPECT_FALSE(b.LockExclusive(0));
  a.Close();
  EXPECT_TRUE(b.LockExclusive(0));
}

TEST(RecordFile, CreateFileWholeNeverReplacesAndLeavesNoTemporary) {
  testsupport::TempSiteRoot site;
  const std::string path = site.Host("C/map.IDT");
  EXPECT_EQ(plat::CreateFileWhole(path, AsBytes("first")), plat::OpenStatus::kOk);
  EXPECT_EQ(plat::CreateFileWhole(path, AsBytes("second")), plat::OpenStatus::kExists);
  EXPECT_EQ(site.ReadFile("C/map.IDT"), "first");
  EXPECT_EQ(plat::CreateFileWhole(site.Host("C/missing/x"), AsBytes("x")),
            plat::OpenStatus::kMissing);
  const auto listed = plat::FindFiles("C:\\*.*");
  std::vector<std::string> names;
  for (const auto& f : listed)
    if (!f.isDirectory) names.push_back(f.name);
  EXPECT_EQ(names, std::vector<std::string>{"map.IDT"});
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(RecordFile, MakeDirectoryTellsCreatedFromExisting) {
  testsupport::TempSiteRoot site;
  EXPECT_EQ(plat::MakeDirectory(site.Host("C/D1")), plat::MakeDirResult::kCreated);
  EXPECT_EQ(plat::MakeDirectory(site.Host("C/D1")), plat::MakeDirResult::kExists);
  site.WriteFile("C/file", "x");
  // A plain file of that name is a failure, so kExists tells the caller that a folder is there.
  EXPECT_EQ(plat::MakeDirectory(site.Host("C/file")), plat::MakeDirResult::kFailed);
  EXPECT_EQ(plat::MakeDirectory(site.Host("C/no/such")), plat::MakeDirResult::kFailed);
  EXPECT_EQ(plat::MakeDirectory(""), plat::MakeDirResult::kFailed);
}

}  // namespace
