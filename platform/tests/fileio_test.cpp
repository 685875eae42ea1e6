/*
 * Checks whole-file replacement, appending, reading, path queries, folder creation, removal and
 * renaming on real files in a temporary site tree. Replacement is tested both through
 * WriteFileAtomic and through AtomicFileWriter, whose calls go Open, Write as often as needed,
 * then Commit or Abandon. After a failed rewrite the tests look for the old content and for an
 * unchanged folder listing, which exposes a leftover temporary file. Two scope guards change
 * process-wide settings, the umask and the file size limit, and put them back when they go out of
 * scope.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempSiteRoot;

class FileIoTest : public testing::Test {
 protected:
  std::string Path(const char* rel) const { return root_.Host(rel); }

  // Names in the folder of path, to see that no temporary file was left.
  static std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order. The sort is by byte value, so capitals come first
    // and WINNT stands before data.ini in the expected lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  static unsigned ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type bits and keeps the permissions with the set-user, set-group and
    // sticky bits.
    return st.st_mode & 07777;
  }

  TempSiteRoot root_;
};

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask() can't be read without being set; it returns the previous value, which is kept for the
  // destructor. It holds for the whole process, threads included.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Lets this process write files of at most limit bytes, so a write fails with
// EFBIG even for root.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    // By default SIGXFSZ ends the process when a write passes the limit. It has to be ignored
    // before the limit drops, so that write() returns an error instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    // Only the soft limit is lowered. Lowering the hard limit too would keep a process without
    // privileges from raising it again in the destructor.
    lim.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    // The limit is back by now, so restoring the handler can't expose the process to the signal
    // from the small limit.
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(FileIoTest, AtomicWriteReplacesTheWholeFile) {
  const std::string path = Path("C/data.ini");
  // The old file is much longer than the new text, so an overwrite in place without truncation
  // would leave a tail of x.
  root_.WriteFile("C/data.ini", std::string(5000, 'x'));
  ASSERT_TRUE(plat::WriteFileAtomic(path, "short"));
  EXPECT_EQ(plat::ReadWholeFile(path), "short");
  EXPECT_EQ(Listing(Path("C")), (std::vector<std::string>{"WINNT", "data.ini"}));

  // Binary content, a named temporary file, and an empty rewrite.
  const std::string binary("a\0b\r\n\xff", 6);
  // The content holds a zero byte, so its length must come from the string and not from a
  // terminator.
  ASSERT_TRUE(plat::WriteFileAtomic(path, binary, Path("C/data.tmp")));
  EXPECT_EQ(plat::ReadWholeFile(path), binary);
  ASSERT_TRUE(plat::WriteFileAtomic(path, ""));
  EXPECT_EQ(plat::ReadWholeFile(path), "");
  EXPECT_EQ(Listing(Path("C")), (std::vector<std::string>{"WINNT", "data.ini"}));
}

TEST_F(FileIoTest, FailedRewriteLeavesTheOldFileAndNoTemporary) {
  root_.WriteFile("C/keep.txt", "old content");
  fs::create_directories(Path("C/sub"));
  fs::create_directories(Path("C/keep.txt.tmp.d"));
  struct Case {
    const char* what;
    std::string target;
    std::string temp;
  };
  const Case cases[] = {
      {"target folder missing", Path("C/missing/keep.txt"), ""},
      {"temporary file in another folder", Path("C/keep.txt"), Path("C/sub/keep.tmp")},
      {"temporary file named as the target", Path("C/keep.txt"), Path("C/keep.txt")},
      {"temporary name taken by a folder", Path("C/keep.txt"), Path("C/keep.txt.tmp.d")},
      {"target is a folder: the rename fails", Path("C/sub"), Path("C/sub.tmp")},
  };
  // Each case runs through both interfaces, and the checks after it are the same because no failed
  // attempt may change anything in C.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(plat::WriteFileAtomic(c.target, "new content", c.temp));
    plat::AtomicFileWriter w;
    // A case may fail at Open or only at Commit. With a folder as target, the temporary file can
    // be written and it is the rename that fails, so Commit has to remove the temporary file.
    if (w.Open(c.target, c.temp)) {
      EXPECT_TRUE(w.Write("new content"));
      EXPECT_FALSE(w.Commit());
    }
    EXPECT_EQ(plat::ReadWholeFile(Path("C/keep.txt")), "old content");
    EXPECT_EQ(Listing(Path("C")),
              (std::vector<std::string>{"WINNT", "keep.txt", "keep.txt.tmp.d", "sub"}));
    // A temporary file accepted in the other folder would be left here.
    EXPECT_TRUE(Listing(Path("C/sub")).empty());
  }
}

TEST_F(FileIoTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = Path("C/big.dat");
  root_.WriteFile("C/big.dat", "old");
  const std::string big(8192, 'b');
  {
    // 8192 bytes against a limit of 1024 makes the write fail partway, after the temporary file
    // has been created.
    ScopedFileSizeLimit limit(1024);
    EXPECT_FALSE(plat::WriteFileAtomic(path, big));
    plat::AtomicFileWriter w;
    ASSERT_TRUE(w.Open(path));
    EXPECT_FALSE(w.Write(big));
    // The failure sticks. If a later piece could succeed, Commit might put a file with a gap in
    // place of the old one.
    EXPECT_FALSE(w.Write("more"));  // stays failed
    EXPECT_FALSE(w.Commit());
    EXPECT_FALSE(w.IsOpen());
  }
  EXPECT_EQ(plat::ReadWholeFile(path), "old");
  EXPECT_EQ(Listing(Path("C")), (std::vector<std::string>{"WINNT", "big.dat"}));
}

TEST_F(FileIoTest, ReadOnlyFolderRefusesTheTemporaryFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string folder = Path("C/ro");
  root_.WriteFile("C/ro/file.txt", "old");
  // Mode 0555 lets the folder be read and entered but not given new entries. The existing file is
  // not covered by it, so the refusal also shows that the writer does not fall back to writing in
  // place.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  EXPECT_FALSE(plat::WriteFileAtomic(folder + "/file.txt", "new"));
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(plat::ReadWholeFile(folder + "/file.txt"), "old");
  EXPECT_EQ(Listing(folder), std::vector<std::string>{"file.txt"});
}

TEST_F(FileIoTest, WriterBuildsTheFileFromPiecesAndAbandonLeavesTheTarget) {
  const std::string path = Path("C/pieces.bin");
  root_.WriteFile("C/pieces.bin", "old");
  {
    plat::AtomicFileWriter w;
    ASSERT_TRUE(w.Open(path));
    // The refused second Open must leave the first rewrite usable, which the next Write shows.
    EXPECT_FALSE(w.Open(path));  // one rewrite at a time
    EXPECT_TRUE(w.Write("half"));
    EXPECT_EQ(plat::ReadWholeFile(path), "old");
  }  // destroyed uncommitted
  EXPECT_EQ(plat::ReadWholeFile(path), "old");
  EXPECT_EQ(Listing(Path("C")), (std::vector<std::string>{"WINNT", "pieces.bin"}));

  plat::AtomicFileWriter w;
  ASSERT_TRUE(w.Open(path));
  EXPECT_TRUE(w.Write("abc"));
  w.Abandon();
  EXPECT_FALSE(w.IsOpen());
  EXPECT_FALSE(w.Write("x"));
  EXPECT_FALSE(w.Commit());
  EXPECT_EQ(plat::ReadWholeFile(path), "old");

  // The same writer object can be opened again after Abandon.
  ASSERT_TRUE(w.Open(path));
  const uint8_t bytes[] = {1, 2, 0, 3};
  EXPECT_TRUE(w.Write("head:"));
  EXPECT_TRUE(w.Write(std::span<const uint8_t>(bytes)));
  EXPECT_TRUE(w.Commit());
  // The length is given because of the zero byte: five characters of "head:" and four bytes make
  // 9.
  EXPECT_EQ(plat::ReadWholeFile(path), std::string("head:\x01\x02\x00\x03", 9));
  EXPECT_EQ(Listing(Path("C")), (std::vector<std::string>{"WINNT", "pieces.bin"}));
}

TEST_F(FileIoTest, ModeOfTheNewFile) {
  ScopedUmask mask(022);
  struct Case {
    const char* what;
    int existingMode;  // -1: no old file
    bool staleTemp;    // a temporary file left by a crash, mode 0600
    unsigned modeArg;
    unsigned expected;
  };
  // The mode argument counts only when there is no old file. It is cut by the umask, 0666 without
  // 022 giving 0644, while an old file's 0666 must survive whole, so creating the temporary file
  // with that mode is not enough.
  const Case cases[] = {
      {"new file takes the mode argument", -1, false, 0600, 0600},
      {"new file: the umask applies", -1, false, 0666, 0644},
      {"existing file keeps its mode", 0640, false, 0644, 0640},
      {"kept mode is not cut by the umask", 0666, false, 0644, 0666},
      {"a stale temporary file does not lend its mode", -1, true, 0644, 0644},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh name for each case keeps one case's file from being the next one's old file.
    const std::string rel = "C/mode" + std::to_string(n++) + ".txt";
    const std::string path = Path(rel.c_str());
    if (c.existingMode >= 0) {
      root_.WriteFile(rel, "old");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    if (c.staleTemp) {
      // This is the name used when no temporary name is passed, so the writer meets the leftover
      // file and must neither fail on it nor keep its 0600.
      root_.WriteFile(rel + ".tmp", "junk from before");
      ASSERT_EQ(::chmod((path + ".tmp").c_str(), 0600), 0);
    }
    ASSERT_TRUE(plat::WriteFileAtomic(path, "new", "", c.modeArg));
    EXPECT_EQ(ModeOf(path), c.expected);
    EXPECT_EQ(plat::ReadWholeFile(path), "new");
    EXPECT_FALSE(plat::FileExists(path + ".tmp"));

    // The piecewise writer does the same.
    plat::AtomicFileWriter w;
    // The file exists by now, so 0600 is ignored and the mode from the first rewrite stays.
    ASSERT_TRUE(w.Open(path, "", 0600));
    ASSERT_TRUE(w.Write("again"));
    ASSERT_TRUE(w.Commit());
    EXPECT_EQ(ModeOf(path), c.expected);
  }
}

TEST_F(FileIoTest, AppendAddsToTheEndAndCreatesTheFile) {
  ScopedUmask mask(022);
  const std::string path = Path("C/log.txt");
  // The mode applies when the file is created; the later appends pass none and leave it at 0600.
  EXPECT_TRUE(plat::AppendToFile(path, "one\r\n", 0600));
  EXPECT_TRUE(plat::AppendToFile(path, "two\r\n"));
  EXPECT_TRUE(plat::AppendToFile(path, ""));
  EXPECT_EQ(plat::ReadWholeFile(path), "one\r\ntwo\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_FALSE(plat::AppendToFile(Path("C/missing/log.txt"), "x"));
  EXPECT_FALSE(plat::FileExists(Path("C/missing")));
}

TEST_F(FileIoTest, ReadWholeFileOfWhatIsNoFile) {
  // No value means unreadable, and an empty string means a file of no bytes; callers can tell the
  // two apart.
  EXPECT_EQ(plat::ReadWholeFile(Path("C/none.txt")), std::nullopt);
  EXPECT_EQ(plat::ReadWholeFile(Path("C")), std::nullopt);
  root_.WriteFile("C/empty.txt", "");
  EXPECT_EQ(plat::ReadWholeFile(Path("C/empty.txt")), "");
  const std::string large(300000, 'q');
  root_.WriteFile("C/large.txt", large);
  EXPECT_EQ(plat::ReadWholeFile(Path("C/large.txt")), large);
}

TEST_F(FileIoTest, WhatIsAtAPath) {
  root_.WriteFile("C/file.txt", "12345");
  fs::create_directories(Path("C/dir"));
  fs::create_symlink(Path("C/nowhere"), Path("C/dangling"));
  fs::create_symlink(Path("C/dir"), Path("C/dirlink"));
  struct Case {
    const char* rel;
    bool exists, regular, directory;
    std::optional<uint64_t> size;
  };
  // FileExists looks at the link itself, so a dangling link exists. The kind checks follow links,
  // so dirlink counts as a directory and dangling as neither kind. A size is given for regular
  // files alone.
  const Case cases[] = {
      {"C/file.txt", true, true, false, 5},
      {"C/dir", true, false, true, std::nullopt},
      {"C/dirlink", true, false, true, std::nullopt},
      {"C/dangling", true, false, false, std::nullopt},
      {"C/none", false, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    const std::string p = Path(c.rel);
    EXPECT_EQ(plat::FileExists(p), c.exists);
    EXPECT_EQ(plat::IsRegularFile(p), c.regular);
    EXPECT_EQ(plat::IsDirectory(p), c.directory);
    EXPECT_EQ(plat::FileSize(p), c.size);
  }
}

TEST_F(FileIoTest, MakeDirectoriesCreatesEveryLevel) {
  EXPECT_TRUE(plat::MakeDirectories(Path("C/IMG/2005/0115")));
  EXPECT_TRUE(plat::IsDirectory(Path("C/IMG/2005/0115")));
  EXPECT_TRUE(plat::MakeDirectories(Path("C/IMG/2005/0115")));  // already there
  EXPECT_TRUE(plat::MakeDirectories(Path("C//IMG/2006/")));     // doubled and trailing slash
  EXPECT_TRUE(plat::IsDirectory(Path("C/IMG/2006")));
  root_.WriteFile("C/plain", "x");
  // A plain file in the way is an error both as the last level and in the middle, and it is left
  // untouched.
  EXPECT_FALSE(plat::MakeDirectories(Path("C/plain")));
  EXPECT_FALSE(plat::MakeDirectories(Path("C/plain/below")));
  EXPECT_FALSE(plat::MakeDirectories(""));
  EXPECT_EQ(plat::ReadWholeFile(Path("C/plain")), "x");
}

TEST_F(FileIoTest, RemoveAndRename) {
  root_.WriteFile("C/a.txt", "A");
  root_.WriteFile("C/b.txt", "B");
  // Renaming onto an existing file replaces it. The source is then gone, which is why the second
  // rename fails.
  EXPECT_TRUE(plat::RenameFile(Path("C/a.txt"), Path("C/b.txt")));
  EXPECT_EQ(plat::ReadWholeFile(Path("C/b.txt")), "A");
  EXPECT_FALSE(plat::FileExists(Path("C/a.txt")));
  EXPECT_FALSE(plat::RenameFile(Path("C/a.txt"), Path("C/c.txt")));
  EXPECT_TRUE(plat::RemoveFile(Path("C/b.txt")));
  EXPECT_FALSE(plat::RemoveFile(Path("C/b.txt")));
  EXPECT_FALSE(plat::RemoveFile(Path("C/WINNT")));  // folders are not files
  EXPECT_TRUE(plat::IsDirectory(Path("C/WINNT")));
}

}  // namespace
