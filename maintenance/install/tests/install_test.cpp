// What the install script adds for the maintenance tasks, staged into a
// temporary folder (--stage: no account, nothing written outside it, nothing
// reloaded): the two units with the site's paths, accepted by systemd; the
// reference files; host.ini's keys added only where the site has none.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/spawn.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
constexpr char kSite[] = "/var/lib/ovin";

class MaintenanceInstallTest : public ::testing::Test {
 protected:
  std::string Staged(const std::string& path) const { return tmp_.Host("stage") + path; }
  int Install() {
    int code = -1;
    std::string out;
    const plat::RunResult r = plat::RunProgramAndCapture(
        "/bin/bash",
        {OVIN_SOURCE_DIR "/scripts/install.sh", "--stage", tmp_.Host("stage"), "--root", kSite,
         "--bin", OVIN_BIN_DIR, "--drives", "D"},
        120000, &code, &out);
    return r == plat::RunResult::kExited ? code : -1;
  }
  std::string Read(const std::string& path) const { return tmp_.ReadFile("stage" + path); }
  unsigned Mode(const std::string& path) const {
    struct stat st {};
    return ::lstat(Staged(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  testsupport::TempSiteRoot tmp_;
};

TEST_F(MaintenanceInstallTest, UnitsFilesAndHostKeysAreInstalled) {
  // The site names its own viewer; the other keys are added.
  tmp_.WriteFile(std::string("stage") + kSite + "/host.ini", "[Programs]\r\nHTML Viewer=firefox\r\n");
  ASSERT_EQ(Install(), 0);
  const std::string agent = Read("/etc/systemd/system/RebootServer.service");
  for (const char* line : {"Type=simple\n", "User=root\n", "Restart=no\n",
                           "Environment=\"OVIN_ROOT=/var/lib/ovin\"\n",
                           "ExecStart=\"/var/lib/ovin/C/BankOVIN_NT/RestartAgent\"\n"})
    EXPECT_NE(agent.find(line), std::string::npos) << line;
  EXPECT_EQ(agent.find("[Install]"), std::string::npos);  // on demand only
  const std::string watchdog = Read("/etc/systemd/system/SysSentinel.service");
  for (const char* line : {"User=ovin\n", "Restart=on-abnormal\n",
                           "WorkingDirectory=/var/lib/ovin/C/BankOVIN_NT\n",
                           "ExecStart=\"/var/lib/ovin/C/BankOVIN_NT/SysSentinel\"\n"})
    EXPECT_NE(watchdog.find(line), std::string::npos) << line;

  const std::string prog = std::string(kSite) + "/C/BankOVIN_NT/";
  EXPECT_EQ(Mode(prog + "ChkDirtyBit.BAT"), 0755u);
  EXPECT_EQ(Mode(prog + "UnitNoOP.HTM"), 0644u);
  EXPECT_EQ(Mode("/etc/ovin/upgrade-keys"), 0755u);
  EXPECT_EQ(Read(std::string(kSite) + "/host.ini"),
            "[Programs]\r\nHTML Viewer=firefox\r\n"
            "\r\n[SysSentinel]\r\nUnit=SysSentinel.service\r\n"
            "\r\n[Upgrade]\r\nTrusted Keys=/etc/ovin/upgrade-keys\r\n");
  EXPECT_EQ(Mode(std::string(kSite) + "/host.ini"), 0640u);

  // A second run keeps everything as it is.
  const std::string before = Read(std::string(kSite) + "/host.ini");
  tmp_.WriteFile(std::string("stage") + prog + "ChkDirtyBit.BAT", "site's own\n");
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(Read(std::string(kSite) + "/host.ini"), before);
  EXPECT_EQ(Read(prog + "ChkDirtyBit.BAT"), "site's own\n");
}

TEST_F(MaintenanceInstallTest, SystemdAcceptsTheUnits) {
  const std::string analyze = plat::FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: the units are not verified";
  ASSERT_EQ(Install(), 0);
  for (const char* name : {"RebootServer.service", "SysSentinel.service"}) {
    // The unit as written, its site paths pointed into the stage so that the
    // program it names exists.
    std::string unit = Read(std::string("/etc/systemd/system/") + name);
    const std::string staged = Staged(kSite);
    for (size_t at = unit.find(kSite); at != std::string::npos; at = unit.find(kSite, at + staged.size()))
      unit.replace(at, std::string(kSite).size(), staged);
    tmp_.WriteFile(std::string("verify/") + name, unit);
    int code = -1;
    std::string out;
    ASSERT_EQ(plat::RunProgramAndCapture(analyze, {"verify", tmp_.Host(std::string("verify/") + name)},
                                         120000, &code, &out),
              plat::RunResult::kExited);
    EXPECT_EQ(code, 0) << name << ": " << out;
  }
}

}  // namespace
