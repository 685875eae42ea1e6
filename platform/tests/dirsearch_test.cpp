/*
 * Checks file name matching and folder listing by Windows wildcard rules on a host file system
 * that tells upper from lower case. The matching tests call WildcardMatch on plain strings, while
 * the listing tests build a temporary site tree and run FindFiles on it with Windows-style
 * patterns. Listings are reduced to names in the order returned, so one comparison covers sorting
 * as well as selection. FindFilesInRealFolder takes a host path instead and is tried with symbolic
 * links that lead elsewhere.
 */
#include "platform/dirsearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

TEST(WildcardMatchTest, WindowsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything.at.all", true},
      {"*.*", "README", true},  // no dot in the name
      {"*.*", "a.b", true},
      {"*.*", ".hidden", true},
      {"*.", "L050304", true},
      {"*.", "T050304.DTF", false},
      {"L*.", "L050304", true},
      {"L*.", "l050304", true},
      {"L*.", "E050304", false},
      {"L*.", "L050304.OLD", false},
      {"T*.DTF", "t050304.dtf", true},
      {"T*.DTF", "T050304.DTFX", false},
      {"T*.DTF", "T050304", false},
      {"A*.*", "AB", true},
      {"A*.*", "BA.x", false},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"??", "ab", true},
      {"??", "abc", false},
      {"?0810????.*", "W08101234.JPG", true},
      {"?0810????.*", "w08101234.jpg", true},
      {"?0810????.*", "W08101234", true},
      {"?0810????.*", "W0810123.JPG", false},
      {"?0810????.*", "W081012345.JPG", false},
      {"?0810????.*", "W0813ABCD.JPG", false},
      {"W0810????.*", "W0810AB.C.JPG", true},  // '?' takes a dot like any character
      {"A12*.JPG", "a1234567.jpg", true},
      {"Usr0003.CMP", "USR0003.cmp", true},
      {"Usr0003.CMP", "Usr0003.CMPX", false},
      {"*.txt", "a.txt.bak", false},
      {"*abc", "ababc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"**a", "a", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(plat::WildcardMatch(c.pattern, c.name), c.match);
  }
}

// The failing pattern is the costly one: a matcher that retries each star separately would try a
// huge number of splits before giving up. There is no time limit here, so such a matcher shows up
// as a hang.
TEST(WildcardMatchTest, ManyStarsStayCheap) {
  const std::string pattern(200, '*');
  const std::string name(5000, 'a');
  EXPECT_TRUE(plat::WildcardMatch(pattern + "a", name));
  EXPECT_FALSE(plat::WildcardMatch(pattern + "b", name));
}

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file holds its own name, which makes its size known. The pair x.dat and X.dat needs a
    // case-sensitive host file system.
    for (const char* n : {"b.txt", "A.TXT", "c.TXT", "Zed", "aa.txt", "x.dat", "X.dat"})
      site_.WriteFile(std::string("C/IMG/") + n, n);
    fs::create_directory(site_.Host("C/IMG/sub"));
  }
  static std::vector<std::string> Names(const std::vector<plat::FindData>& v) {
    std::vector<std::string> out;
    for (const plat::FindData& f : v) out.push_back(f.name);
    return out;
  }
  testsupport::TempSiteRoot site_;
};

TEST_F(FindFilesTest, ListsMatchesSortedWithoutRegardToCase) {
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    V names;
  };
  // Folder names match without regard to case too. X.dat and x.dat are equal in that order, so the
  // tie must fall the same way each time, capital first. A pattern that ends in a backslash has no
  // name part and finds nothing.
  const Case cases[] = {
      {"C:\\img\\*.*", {"A.TXT", "aa.txt", "b.txt", "c.TXT", "sub", "X.dat", "x.dat", "Zed"}},
      {"C:\\IMG\\*", {"A.TXT", "aa.txt", "b.txt", "c.TXT", "sub", "X.dat", "x.dat", "Zed"}},
      {"c:/img/*.TXT", {"A.TXT", "aa.txt", "b.txt", "c.TXT"}},
      {"C:\\IMG\\*.", {"sub", "Zed"}},
      {"C:\\IMG\\B.TXT", {"b.txt"}},
      {"C:\\IMG\\?.txt", {"A.TXT", "b.txt", "c.TXT"}},
      {"C:\\IMG\\nomatch*", {}},
      {"C:\\NoFolder\\*.*", {}},
      {"C:\\IMG\\", {}},
      {"C:\\*.", {"IMG", "WINNT"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Names(plat::FindFiles(c.pattern)), c.names);
  }
}

TEST_F(FindFilesTest, ReportsKindSizeAndTime) {
  const std::string file = site_.Host("C/IMG/b.txt");
  // The first entry is the access time and the second the modification time; they differ so that a
  // mix-up shows. 1234567890 s and 250000000 ns give 1234567890250 ms.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const auto found = plat::FindFiles("C:\\IMG\\*.*");
  // Without these flags the loop would pass on an empty listing.
  bool sawFile = false, sawDir = false;
  for (const plat::FindData& f : found) {
    EXPECT_NE(f.name, ".");
    EXPECT_NE(f.name, "..");
    if (f.name == "b.txt") {
      sawFile = true;
      EXPECT_FALSE(f.isDirectory);
      EXPECT_EQ(f.size, 5u);
      EXPECT_EQ(f.mtimeEpochMs, 1234567890250LL);
    }
    if (f.name == "sub") {
      sawDir = true;
      EXPECT_TRUE(f.isDirectory);
      EXPECT_EQ(f.size, 0u);
    }
  }
  EXPECT_TRUE(sawFile);
  EXPECT_TRUE(sawDir);
}

TEST_F(FindFilesTest, RelativePatternsSearchTheCurrentFolder) {
  ASSERT_TRUE(plat::SetCurrentDirectory("C:\\IMG\\sub"));
  site_.WriteFile("C/IMG/sub/Usr0003.CMP", "p");
  // A drive letter without a backslash means the current folder of that drive, here C:\IMG\sub.
  EXPECT_EQ(Names(plat::FindFiles("C:*.cmp")), std::vector<std::string>{"Usr0003.CMP"});
  EXPECT_EQ(Names(plat::FindFiles("usr*.*")), std::vector<std::string>{"Usr0003.CMP"});
  EXPECT_EQ(Names(plat::FindFiles("..\\?.TXT")), (std::vector<std::string>{"A.TXT", "b.txt", "c.TXT"}));
  // The current folder is on C, so its files must not turn up under D.
  EXPECT_TRUE(plat::FindFiles("D:*.*").empty());
}

TEST(FindFilesInRealFolderTest, ACheckedFolderIsListedOnlyWhereItIs) {
  testsupport::TempSiteRoot site;
  auto Names = [](const std::vector<plat::FindData>& v) {
    std::vector<std::string> out;
    for (const plat::FindData& f : v) out.push_back(f.name);
    return out;
  };
  site.WriteFile("D/IMG/L050304/08/W1.PCX", "inside");
  site.WriteFile("D/IMG/L050304/08/W2.JPG", "inside");
  site.WriteFile("outside/08/SECRET.PCX", "outside");
  // One link is the last part of a path and the other lies in the middle of one. Both lead to a
  // folder holding SECRET.PCX, so an empty result shows that the link was not followed, not that
  // nothing was there.
  std::filesystem::create_directory_symlink(site.Host("outside/08"), site.Host("D/IMG/L050304/09"));
  std::filesystem::create_directory_symlink(site.Host("outside"), site.Host("D/IMG/OUT"));
  EXPECT_EQ(Names(plat::FindFilesInRealFolder(site.Host("D/IMG/L050304/08"), "*.PCX")),
            (std::vector<std::string>{"W1.PCX"}));
  EXPECT_TRUE(plat::FindFilesInRealFolder(site.Host("D/IMG/L050304/09"), "*.*").empty());
  EXPECT_TRUE(plat::FindFilesInRealFolder(site.Host("D/IMG/OUT/08"), "*.*").empty());
  EXPECT_TRUE(plat::FindFilesInRealFolder(site.Host("D/IMG/L050304/08"), "").empty());
}

}  // namespace
