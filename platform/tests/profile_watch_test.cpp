// The settings cache against changes made by other programs: every way a
// settings file or a folder of its name can change is seen by the next read,
// with the kernel's watch and without it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/filewatch.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// Runs fn in a child process, as another program changing the site's files
// would; fn gives the child's exit code.
int InOtherProcess(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) _exit(fn());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes a file and dates it an hour back, as on a site that has run a while.
void WriteAged(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  struct timespec t[2] = {st.st_mtim, st.st_mtim};
  t[0].tv_sec -= 3600;
  t[1].tv_sec -= 3600;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

class ProfileChangeTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    plat::SetPathWatchAllowedForTesting(GetParam());
    plat::SetProfileCacheEnabled(true);  // empties the cache
  }
  void TearDown() override {
    plat::SetPathWatchAllowedForTesting(true);
    plat::SetProfileCacheEnabled(true);
  }
  std::string Key() { return GetPrivateProfileString("Main", "Key", "gone", "REDURE.INI"); }
  testsupport::TempSiteRoot site_;
};

struct ChangeCase {
  const char* what;
  const char* first;  // where the file lies at first (below the root), or ""
  std::function<void(const testsupport::TempSiteRoot&)> change;
  const char* want;
  bool needsWatch;  // a change that no look at the file's time and size can see
};

TEST_P(ProfileChangeTest, ChangeByAnotherProgramIsSeenByTheNextRead) {
  const std::string bbbb = "[Main]\nKey=bbbb\n";
  const ChangeCase cases[] = {
      {"rewritten in place with the same size and time", "C/WINNT/REDURE.INI",
       [](const testsupport::TempSiteRoot& s) {
         const std::string p = s.Host("C/WINNT/REDURE.INI");
         struct stat st {};
         stat(p.c_str(), &st);
         const int fd = open(p.c_str(), O_WRONLY);
         (void)!pwrite(fd, "bbbb", 4, 11);
         close(fd);
         const struct timespec t[2] = {st.st_mtim, st.st_mtim};
         utimensat(AT_FDCWD, p.c_str(), t, 0);
       },
       "bbbb", true},
      {"replaced by a rename, same size and time", "C/WINNT/REDURE.INI",
       [&bbbb](const testsupport::TempSiteRoot& s) {
         WriteAged(s.Host("C/WINNT/NEW.TMP"), bbbb);
         rename(s.Host("C/WINNT/NEW.TMP").c_str(), s.Host("C/WINNT/REDURE.INI").c_str());
       },
       "bbbb", false},
      {"removed", "C/WINNT/REDURE.INI",
       [](const testsupport::TempSiteRoot& s) { fs::remove(s.Host("C/WINNT/REDURE.INI")); },
       "gone", false},
      {"made where there was none", "",
       [&bbbb](const testsupport::TempSiteRoot& s) { WriteAged(s.Host("C/WINNT/REDURE.INI"), bbbb); },
       "bbbb", false},
      {"made with its exact spelling beside one in other letters", "C/WINNT/redure.ini",
       [&bbbb](const testsupport::TempSiteRoot& s) { WriteAged(s.Host("C/WINNT/REDURE.INI"), bbbb); },
       "bbbb", false},
      {"its folder made with its exact spelling", "C/winnt/REDURE.INI",
       [&bbbb](const testsupport::TempSiteRoot& s) { WriteAged(s.Host("C/WINNT/REDURE.INI"), bbbb); },
       "bbbb", false},
      {"its folder renamed and another made in its place", "C/WINNT/REDURE.INI",
       [&bbbb](const testsupport::TempSiteRoot& s) {
         rename(s.Host("C/WINNT").c_str(), s.Host("C/OLD").c_str());
         WriteAged(s.Host("C/WINNT/REDURE.INI"), bbbb);
       },
       "bbbb", false},
      {"its drive folder renamed and another made in its place", "C/WINNT/REDURE.INI",
       [&bbbb](const testsupport::TempSiteRoot& s) {
         rename(s.Host("C").c_str(), s.Host("OLDC").c_str());
         WriteAged(s.Host("C/WINNT/REDURE.INI"), bbbb);
       },
       "bbbb", false},
  };
  for (const ChangeCase& c : cases) {
    if (c.needsWatch && !GetParam()) continue;
    SCOPED_TRACE(c.what);
    fs::remove_all(site_.Host("C"));
    fs::remove_all(site_.Host("OLDC"));
    fs::create_directories(site_.Host("C/WINNT"));
    if (*c.first) {
      fs::remove_all(site_.Host("C/WINNT"));
      WriteAged(site_.Host(c.first), "[Main]\nKey=aaaa\n");
    }
    const std::string before = *c.first ? "aaaa" : "gone";
    ASSERT_EQ(Key(), before);
    const uint64_t loads = plat::ProfileLoadCount();
    ASSERT_EQ(Key(), before);
    if (*c.first) {
      EXPECT_EQ(plat::ProfileLoadCount(), loads) << "an unchanged file is served from the cache";
    }
    ASSERT_EQ(InOtherProcess([&] {
                c.change(site_);
                return 0;
              }),
              0);
    EXPECT_EQ(Key(), c.want);
    EXPECT_EQ(Key(), c.want);
  }
}

// A child of the recorder that reads settings too (a fork that goes on
// working) has a watch of its own: neither takes the other's news.
TEST_P(ProfileChangeTest, ChildAndParentEachSeeTheOthersWrites) {
  WriteAged(site_.Host("C/WINNT/REDURE.INI"), "[Main]\nKey=aaaa\n");
  ASSERT_EQ(Key(), "aaaa");
  const int child = InOtherProcess([this] {
    if (Key() != "aaaa") return 1;
    if (!WritePrivateProfileString("Main", "Key", "cccc", "REDURE.INI")) return 2;
    if (Key() != "cccc") return 3;
    return 0;
  });
  EXPECT_EQ(child, 0) << "1: first read, 2: write, 3: its own write unseen";
  EXPECT_EQ(Key(), "cccc");
  ASSERT_TRUE(WritePrivateProfileString("Main", "Key", "dddd", "REDURE.INI"));
  EXPECT_EQ(InOtherProcess([this] { return Key() == "dddd" ? 0 : 1; }), 0);
  EXPECT_EQ(Key(), "dddd");
}

INSTANTIATE_TEST_SUITE_P(Ways, ProfileChangeTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("KernelWatch") : std::string("FileTimes");
                         });

}  // namespace
