// One commit of many keys: one read and one rename of the file, every byte
// the edits do not change kept, all or nothing; and what a settings file is
// before it is edited.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/profile.h"
#include "platform/text.h"
#include "testsupport/site_root.h"

namespace {

// Comments, blank lines, odd spacing, CR LF, a duplicate key, a line with no
// "=", an unknown section, and no line break at the end.
constexpr char kFixture[] =
    "; site settings\r\n"
    "[Global]\r\n"
    "  Trevanta =  16  \r\n"
    "\r\n"
    "[OvinBank]\r\n"
    "Lobby Camera 1 On = YES\r\n"
    "Lobby Camera 1 On=NO\r\n"
    "a bare line\r\n"
    "; a comment inside\r\n"
    "Bank Name=\"First  Bank\"\r\n"
    "\r\n"
    "[Unknown Things]\r\n"
    "x=1\r\n"
    "[Schedule]\r\n"
    "Enabled=0";

class ProfileBatchTest : public ::testing::Test {
 protected:
  std::string Ini() const { return site_.Host("C/WINNT/REDURE.INI"); }
  testsupport::TempSiteRoot site_;
};

TEST_F(ProfileBatchTest, UntouchedBytesStayAndNewKeysGoWhereSingleWritesPutThem) {
  site_.WriteFile("C/WINNT/REDURE.INI", kFixture);
  const std::vector<plat::ProfileEdit> edits = {
      {"OvinBank", "lobby camera 1 on", "NO"},
      {"Schedule", "Enabled", "1"},
      {"Schedule", "SUN0", "1"},
      {"OvinBank", "Lobby Camera 2 On", "YES"},
      {"New Section", "Key", ""},
  };
  ASSERT_TRUE(WritePrivateProfileBatch("REDURE.INI", edits));
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"),
            "; site settings\r\n"
            "[Global]\r\n"
            "  Trevanta =  16  \r\n"
            "\r\n"
            "[OvinBank]\r\n"
            "Lobby Camera 1 On = NO\r\n"
            "Lobby Camera 1 On=NO\r\n"
            "a bare line\r\n"
            "; a comment inside\r\n"
            "Bank Name=\"First  Bank\"\r\n"
            "Lobby Camera 2 On=YES\r\n"
            "\r\n"
            "[Unknown Things]\r\n"
            "x=1\r\n"
            "[Schedule]\r\n"
            "Enabled=1\r\n"
            "SUN0=1\r\n"
            "[New Section]\r\n"
            "Key=\r\n");
  // The same edits one by one give the same file.
  site_.WriteFile("C/WINNT/ONEBYONE.INI", kFixture);
  for (const plat::ProfileEdit& e : edits)
    ASSERT_TRUE(WritePrivateProfileString(e.section, e.key.c_str(), e.value.c_str(), "ONEBYONE.INI"));
  EXPECT_EQ(site_.ReadFile("C/WINNT/ONEBYONE.INI"), site_.ReadFile("C/WINNT/REDURE.INI"));
}

TEST_F(ProfileBatchTest, ARefusedEditOrAFailedWriteWritesNothing) {
  site_.WriteFile("C/WINNT/REDURE.INI", kFixture);
  struct stat before {};
  ASSERT_EQ(stat(Ini().c_str(), &before), 0);
  const std::vector<plat::ProfileEdit> injected = {{"Schedule", "Enabled", "1"},
                                                   {"OvinBank", "Bank Name", "x\r\n[Global]\r\nTrevanta=0"}};
  EXPECT_FALSE(WritePrivateProfileBatch("REDURE.INI", injected));
  const std::vector<plat::ProfileEdit> badKey = {{"Schedule", "Enabled", "1"}, {"Sched\nule", "k", "v"}};
  EXPECT_FALSE(WritePrivateProfileBatch("REDURE.INI", badKey));
  struct stat after {};
  ASSERT_EQ(stat(Ini().c_str(), &after), 0);
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), kFixture);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A trailing line end is stripped, as a single write strips it.
  ASSERT_TRUE(WritePrivateProfileBatch("REDURE.INI", std::vector<plat::ProfileEdit>{{"Schedule", "Enabled", "1\r\n"}}));
  EXPECT_EQ(GetPrivateProfileString("Schedule", "Enabled", "", "REDURE.INI"), "1");
  // A folder in place of the file: refused, nothing made.
  std::filesystem::create_directories(site_.Host("C/WINNT/DIR.INI"));
  EXPECT_FALSE(WritePrivateProfileBatch("DIR.INI", std::vector<plat::ProfileEdit>{{"A", "b", "c"}}));
  // No edits: nothing touched, not even a missing file made.
  EXPECT_TRUE(WritePrivateProfileBatch("NONE.INI", {}));
  EXPECT_FALSE(std::filesystem::exists(site_.Host("C/WINNT/NONE.INI")));
}

TEST_F(ProfileBatchTest, AReaderSeesAllOfABatchOrNone) {
  site_.WriteFile("C/WINNT/REDURE.INI", kFixture);
  std::vector<plat::ProfileEdit> edits;
  for (int c = 1; c <= 32; ++c)
    for (const char* item : {"On", "IP", "Motion", "Rate", "Level", "Cal", "Detect", "Amount"})
      edits.push_back({"OvinBank", plat::Format("Cam %d %s", c, item), "1"});
  edits.push_back({"OvinBank", "Last", "1"});
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = site_.ReadFile("C/WINNT/REDURE.INI");
      const bool first = text.find("Cam 1 On=1") != std::string::npos;
      const bool last = text.find("Last=1") != std::string::npos;
      if (first != last) ++torn;
      ++reads;
    }
  });
  ino_t before = 0, after = 0;
  struct stat st {};
  ASSERT_EQ(stat(Ini().c_str(), &st), 0);
  before = st.st_ino;
  ASSERT_TRUE(WritePrivateProfileBatch("REDURE.INI", edits));
  ASSERT_EQ(stat(Ini().c_str(), &st), 0);
  after = st.st_ino;
  while (reads < 20) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_NE(before, after);  // one rename of a new file, not a rewrite in place
  EXPECT_EQ(GetPrivateProfileString("OvinBank", "Cam 32 Amount", "", "REDURE.INI"), "1");
  // No temporary file is left.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(site_.Host("C/WINNT")))
    if (e.path().filename().string().rfind("REDURE.INI", 0) == 0) ++files;
  EXPECT_EQ(files, 2);  // the file and its lock file
}

TEST_F(ProfileBatchTest, StateOfASettingsFile) {
  using plat::ProfileFileState;
  EXPECT_EQ(plat::QueryProfileFile("REDURE.INI"), ProfileFileState::kMissing);
  site_.WriteFile("C/WINNT/REDURE.INI", kFixture);
  EXPECT_EQ(plat::QueryProfileFile("REDURE.INI"), ProfileFileState::kSettings);
  site_.WriteFile("C/WINNT/NUL.INI", std::string("[A]\nb=\0c\n", 9));
  EXPECT_EQ(plat::QueryProfileFile("NUL.INI"), ProfileFileState::kHasNul);
  std::filesystem::create_directories(site_.Host("C/WINNT/DIR.INI"));
  EXPECT_EQ(plat::QueryProfileFile("DIR.INI"), ProfileFileState::kNotRegular);
  // A file this process may not read. Tests run as root, who reads any
  // file: the check then runs in a child that has become nobody.
  ASSERT_EQ(chmod(Ini().c_str(), 0), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(plat::QueryProfileFile("REDURE.INI"), ProfileFileState::kNoPermission);
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      _exit(static_cast<int>(plat::QueryProfileFile("REDURE.INI")));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ProfileFileState::kNoPermission));
  }
  EXPECT_STREQ(plat::ProfileFileStateText(ProfileFileState::kNotRegular), "not a regular file");
}

}  // namespace
