#include "platform/rawfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

}  // namespace
