#include "platform/rawfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fileio.h"
#include "platform/nolinks.h"

#include "testsupport/site_root.h"

namespace {

// A path that passed the confining check can change before it is opened; the
// no-follow open must then refuse it, and must never hang on a FIFO.
TEST(RawFileTest, NoFollowOpenRefusesLinksFifosAndFoldersButReadsFiles) {
  testsupport::TempSiteRoot site;
  site.WriteFile("D/IMG/a.DTF", "abcdef");
  site.WriteFile("outside.txt", "secret");
  ASSERT_EQ(::symlink(site.Host("outside.txt").c_str(), site.Host("D/IMG/link.DTF").c_str()), 0);
  ASSERT_EQ(::mkfifo(site.Host("D/IMG/fifo.DTF").c_str(), 0600), 0);

  plat::RawFile file;
  ASSERT_TRUE(file.OpenReadNoFollow(site.Host("D/IMG/a.DTF")));
  char buf[8] = {};
  EXPECT_EQ(file.ReadAt(2, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");

  EXPECT_FALSE(file.OpenReadNoFollow(site.Host("D/IMG/link.DTF")));
  EXPECT_FALSE(file.OpenReadNoFollow(site.Host("D/IMG/fifo.DTF")));
  EXPECT_FALSE(file.OpenReadNoFollow(site.Host("D/IMG")));
  EXPECT_FALSE(file.IsOpen());
  // The plain open still follows a link, as the log and map readers expect.
  EXPECT_TRUE(file.OpenRead(site.Host("D/IMG/link.DTF")));
}

// A folder of the path that is a link is not followed either: the read and
// the upload of a checked path go nowhere else.
TEST(RawFileTest, NoLinkInAnyFolderOfACheckedPath) {
  testsupport::TempSiteRoot site;
  site.WriteFile("D/IMG/L050304/08/W1.PCX", "inside");
  site.WriteFile("outside/08/W1.PCX", "outside");
  ASSERT_EQ(::symlink(site.Host("outside/08").c_str(), site.Host("D/IMG/L050304/09").c_str()), 0);
  ASSERT_EQ(::symlink(site.Host("outside").c_str(), site.Host("D/IMG/OUT").c_str()), 0);

  plat::RawFile file;
  EXPECT_TRUE(file.OpenReadNoFollow(site.Host("D/IMG/L050304/08/W1.PCX")));
  EXPECT_FALSE(file.OpenReadNoFollow(site.Host("D/IMG/L050304/09/W1.PCX")));
  EXPECT_FALSE(file.OpenReadNoFollow(site.Host("D/IMG/OUT/08/W1.PCX")));
  const int fd = plat::OpenNoLinks(site.Host("D/IMG/OUT/08/W1.PCX"), O_RDONLY);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(errno, ELOOP);

  plat::AtomicFileWriter w;
  EXPECT_FALSE(w.OpenInRealFolder(site.Host("D/IMG/OUT/08/W1.PCX"), site.Host("D/IMG/OUT/08/W1.tmp")));
  EXPECT_EQ(site.ReadFile("outside/08/W1.PCX"), "outside");
  ASSERT_TRUE(w.OpenInRealFolder(site.Host("D/IMG/L050304/08/W1.PCX"),
                                 site.Host("D/IMG/L050304/08/W1.tmp")));
  ASSERT_TRUE(w.Write(std::string_view("replaced")));
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(site.ReadFile("D/IMG/L050304/08/W1.PCX"), "replaced");
  EXPECT_FALSE(plat::FileExists(site.Host("D/IMG/L050304/08/W1.tmp")));
  ASSERT_TRUE(w.OpenInRealFolder(site.Host("D/IMG/L050304/08/W1.PCX"),
                                 site.Host("D/IMG/L050304/08/W1.tmp")));
  w.Abandon();
  EXPECT_FALSE(plat::FileExists(site.Host("D/IMG/L050304/08/W1.tmp")));
  EXPECT_EQ(site.ReadFile("D/IMG/L050304/08/W1.PCX"), "replaced");
}

}  // namespace
