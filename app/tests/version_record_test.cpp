// The version record of the installed recorder: the built BankOVIN_NT, put
// into the program folder of a temporary site, carries the build's version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "imagestore/diskusage.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "testsupport/site_root.h"

TEST(VersionRecordOfTheRecorder, BankOvinNtIsRecordedAsItsVersion) {
  testsupport::TempSiteRoot site;
  ASSERT_TRUE(plat::MakeDirectories(site.Host("C/BANKOVIN_NT")));
  ASSERT_EQ(::symlink(OVIN_BANKOVIN_NT_PATH, site.Host("C/BANKOVIN_NT/BankOVIN_NT").c_str()), 0);
  site.WriteFile("C/WINNT/OvinFileList.INI",
                 "[General]\r\nNumber of Apps=1\r\n[Files]\r\nFile1=C:\\BANKOVIN_NT\\BankOVIN_NT.EXE\r\n");
  CaptureVersionInfo();
  EXPECT_EQ(GetPrivateProfileString("Version", "BankOVIN_NT.EXE", "", "REDURE.INI"), "11.06.04");
}
