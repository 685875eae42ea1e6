#include "platform/diskspace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// The counts against the standard library's own reading of the same file
// system: the size exactly, the free space near (other programs write
// meanwhile).
TEST(DriveSpace, TheCountsOfTheFolderFileSystem) {
  testsupport::TempSiteRoot site;
  site.WriteFile("D/IMG/.keep", "");
  plat::DiskSpace d;
  ASSERT_TRUE(plat::DriveSpace(site.Host("D"), &d));
  std::error_code ec;
  const fs::space_info info = fs::space(site.Host("D"), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_GT(d.unitBytes, 0u);
  EXPECT_EQ(d.totalUnits * d.unitBytes, info.capacity);
  EXPECT_LE(d.availableUnits, d.totalUnits);
  EXPECT_NEAR(static_cast<double>(d.availableUnits * d.unitBytes), static_cast<double>(info.available),
              1024.0 * 1024 * 1024);
  EXPECT_TRUE(plat::DriveSpace(site.Host("D/IMG"), nullptr));

  errno = 0;
  plat::DiskSpace none{7, 7, 7};
  EXPECT_FALSE(plat::DriveSpace(site.Host("Y"), &none));  // no such folder
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(none.totalUnits, 7u) << "left as it was";
}

}  // namespace
