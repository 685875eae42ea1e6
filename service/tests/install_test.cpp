// The install script, always staged into a temporary folder (--stage): no
// account is made, nothing outside the folder is written and no service is
// installed on this machine. Every file lands with its mode and content, the
// site's service name names the unit, settings are kept, a second run
// changes nothing, and systemd accepts the unit it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>

#include "platform/spawn.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;
constexpr char kSite[] = "/var/lib/ovin";

class InstallTest : public ::testing::Test {
 protected:
  std::string Stage() const { return tmp_.Host("stage"); }
  std::string Staged(const std::string& path) const { return Stage() + path; }

  // Runs the script staged; its exit code.
  int Install() {
    const std::string stage = Stage();
    EXPECT_FALSE(stage.empty());
    int code = -1;
    std::string out;
    const plat::RunResult r =
        plat::RunProgramAndCapture("/bin/bash",
                                   {OVIN_SOURCE_DIR "/scripts/install.sh", "--stage", stage,
                                    "--root", kSite, "--bin", OVIN_BIN_DIR, "--drives", "D E"},
                                   120000, &code, &out);
    return r == plat::RunResult::kExited ? code : -1;
  }
  unsigned Mode(const std::string& path) const {
    struct stat st {};
    return ::lstat(Staged(path).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::string Read(const std::string& path) const { return tmp_.ReadFile("stage" + path); }
  // Every file and folder of the stage with its mode, size, time and inode.
  std::map<std::string, std::tuple<unsigned, long, long, long>> Snapshot() const {
    std::map<std::string, std::tuple<unsigned, long, long, long>> all;
    for (const auto& e : fs::recursive_directory_iterator(Stage())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      all[e.path()] = {st.st_mode, static_cast<long>(st.st_size),
                       static_cast<long>(st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1000000000L),
                       static_cast<long>(st.st_ino)};
    }
    return all;
  }

  testsupport::TempSiteRoot tmp_;
};

TEST_F(InstallTest, AStagedInstallWritesEveryFileWithItsModeAndASecondRunChangesNothing) {
  // A site with settings of its own: its service name, and settings kept.
  const std::string ini = "[OvinBank]\r\nService Name = \"Branch7\"\r\n";
  tmp_.WriteFile(std::string("stage") + kSite + "/C/WINNT/REDURE.INI", ini);
  ASSERT_EQ(Install(), 0);

  const std::string prog = std::string(kSite) + "/C/BankOVIN_NT";
  for (const char* program : {"BankOVIN_NT", "OVIN_Service"}) {
    EXPECT_EQ(Mode(prog + "/" + program), 0755u) << program;
    EXPECT_EQ(fs::file_size(Staged(prog + "/" + program)),
              fs::file_size(std::string(OVIN_BIN_DIR) + "/" + program));
  }
  EXPECT_EQ(Mode(prog + "/libs617.so"), 0644u);
  EXPECT_EQ(Mode(prog + "/ImageNotAvail.JPG"), 0644u);
  EXPECT_EQ(Mode(prog + "/BLANK.FRM"), 0644u);
  EXPECT_EQ(Mode(prog), 03775u);
  // The network settings' batch files beside the recorder and in the kiosk
  // panel's folder, which the panel writes its dump into.
  for (const char* dir : {"/C/BankOVIN_NT/", "/C/OpsPanel/"})
    for (const char* script : {"GetNetCfg.BAT", "SetNetCfg.BAT"})
      EXPECT_EQ(Mode(std::string(kSite) + dir + script), 0755u) << dir << script;
  EXPECT_EQ(Mode(std::string(kSite) + "/C/OpsPanel"), 03775u);
  for (const char* dir : {"/C/WINNT", "/C/IMG", "/D", "/E", "/run"})
    EXPECT_EQ(Mode(std::string(kSite) + dir), 02770u) << dir;
  EXPECT_EQ(Mode(kSite), 0750u);
  EXPECT_EQ(Read(std::string(kSite) + "/C/WINNT/REDURE.INI"), ini);

  const std::string unit = Read("/etc/systemd/system/Branch7.service");
  EXPECT_EQ(Mode("/etc/systemd/system/Branch7.service"), 0644u);
  for (const char* line :
       {"Type=notify\n", "NotifyAccess=main\n", "User=ovin\n", "Group=ovin\n",
        "SupplementaryGroups=dialout\n", "KillMode=mixed\n", "TimeoutStopSec=30\n", "Restart=no\n",
        "UMask=0007\n", "NoNewPrivileges=yes\n", "ProtectSystem=full\n", "ProtectHome=yes\n",
        "PrivateTmp=yes\n", "Environment=\"OVIN_ROOT=/var/lib/ovin\"\n",
        "WorkingDirectory=/var/lib/ovin/C/BankOVIN_NT\n",
        "ExecStart=\"/var/lib/ovin/C/BankOVIN_NT/OVIN_Service\"\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(Staged("/etc/systemd/system/BankOVIN.service")));

  const std::string udev = Read("/etc/udev/rules.d/60-ovin.rules");
  EXPECT_NE(udev.find("SUBSYSTEM==\"hidraw\", ATTRS{product}==\"QZ Multiplexer HID*\", "
                      "GROUP=\"ovin\", MODE=\"0660\""),
            std::string::npos)
      << udev;
  EXPECT_NE(udev.find("ATTRS{name}==\"PC Speaker\", GROUP=\"ovin\", MODE=\"0660\""),
            std::string::npos);
  const std::string polkit = Read("/etc/polkit-1/rules.d/60-ovin.rules");
  for (const char* part :
       {"subject.user != \"ovin\"", "org.freedesktop.login1.reboot\"",
        "org.freedesktop.login1.power-off\"", "org.freedesktop.timedate1.set-time\"",
        "org.freedesktop.timedate1.set-timezone\"", "\"Branch7.service\"",
        "\"RebootServer.service\"", "\"SysSentinel.service\"",
        "verb == \"start\" || verb == \"stop\""})
    EXPECT_NE(polkit.find(part), std::string::npos) << part;
  EXPECT_EQ(Mode("/etc/polkit-1/rules.d/60-ovin.rules"), 0644u);

  const auto before = Snapshot();
  ASSERT_EQ(Install(), 0);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(InstallTest, AServiceNameThatCannotNameAUnitIsRefused) {
  tmp_.WriteFile(std::string("stage") + kSite + "/C/WINNT/REDURE.INI",
                 "[OvinBank]\r\nService Name=a;b\r\n");
  EXPECT_NE(Install(), 0);
  EXPECT_FALSE(fs::exists(Staged("/etc/systemd/system")) &&
               !fs::is_empty(Staged("/etc/systemd/system")));
}

TEST_F(InstallTest, AFolderReplacedByALinkIsNotFollowed) {
  tmp_.WriteFile("elsewhere/.keep", "");
  ::chmod(tmp_.Host("elsewhere").c_str(), 0700);
  fs::create_directories(Staged(std::string(kSite)));
  fs::create_directory_symlink(tmp_.Host("elsewhere"), Staged(std::string(kSite) + "/run"));
  EXPECT_NE(Install(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(tmp_.Host("elsewhere").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(InstallTest, SystemdAcceptsTheUnit) {
  const std::string analyze = plat::FindProgram("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: the unit is not verified";
  ASSERT_EQ(Install(), 0);
  // The unit as written, with the site's paths pointed into the stage so
  // that the program it names exists.
  std::string unit = Read("/etc/systemd/system/BankOVIN.service");
  for (size_t at = unit.find(kSite); at != std::string::npos;
       at = unit.find(kSite, at + Stage().size() + 1))
    unit.replace(at, std::string(kSite).size(), Stage() + kSite);
  tmp_.WriteFile("verify/BankOVIN.service", unit);
  int code = -1;
  std::string out;
  ASSERT_EQ(plat::RunProgramAndCapture(analyze, {"verify", tmp_.Host("verify/BankOVIN.service")},
                                       120000, &code, &out),
            plat::RunResult::kExited);
  EXPECT_EQ(code, 0) << out;
}

}  // namespace
