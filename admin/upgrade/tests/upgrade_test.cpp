// The upgrade installer: the real program run in a signed package on a
// temporary site, with a fake systemctl and the dry-run file, so no service
// is touched and nothing reboots; its pieces with a fake service manager.
#include "admin/upgrade/upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/appversion.h"
#include "platform/fileio.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "platform/upgradepkg.h"
#include "platform/window.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using Strings = std::vector<std::string>;

std::string Versioned(const std::string& body, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return body + VersionMarker(_VersionInfo{a, b, c, d}) + "tail";
}

// The fake systemctl: `show -p Version` answers; `show` of BankOVIN answers
// "active" the first three times (the open, the first query and the stop's
// own look) and "inactive"
// after; RebootServer is an inactive
// unit; every call is logged. Shell builtins only.
std::string FakeSystemctl(const std::string& dir) {
  // The script tells calls apart by position: in "show -p Version" the third argument is Version,
  // and otherwise the fifth is the unit name. The count of BankOVIN queries lives in the file
  // "asked" because every call is a new process. It outlasts one installer run, so a test that
  // runs the installer twice and expects a second stop has to delete it in between.
  return "#!/bin/sh\n"
         "dir='" + dir + "'\n"
         "printf '%s\\n' \"$*\" >> \"$dir/systemctl.log\"\n"
         "if [ \"$3\" = Version ]; then printf 'Version=252\\n'; exit 0; fi\n"
         "case \"$5\" in\n"
         "  BankOVIN.service)\n"
         "    n=0; [ -f \"$dir/asked\" ] && read -r n < \"$dir/asked\"\n"
         "    n=$((n+1)); printf '%s\\n' \"$n\" > \"$dir/asked\"\n"
         "    if [ \"$n\" -gt 3 ]; then printf 'ActiveState=inactive\\nLoadState=loaded\\n';\n"
         "    else printf 'ActiveState=active\\nLoadState=loaded\\n'; fi;;\n"
         "  RebootServer.service) printf 'ActiveState=inactive\\nLoadState=loaded\\n';;\n"
         "  *) printf 'ActiveState=inactive\\nLoadState=not-found\\n';;\n"
         "esac\n"
         "exit 0\n";
}

// Fixture for runs of the real installer binary. It lays out a temporary site with an installed
// recorder and tool, a trusted public key, and an unsigned package beside the drives. A test then
// alters the package if it wants to, signs it, runs the installer and looks at the files, the log,
// the dry-run file and the window messages left behind.
class UpgradeRunTest : public ::testing::Test {
 protected:
  // Can be called again within a test to rebuild the site. Each call makes a new key pair and
  // overwrites keys/unit.pem, so a package signed with an earlier key_ is no longer trusted and
  // has to be signed again.
  void SetUp() override {
    ASSERT_TRUE(plat::GenerateSigningKey(&key_, &pub_));
    root_.WriteFile("keys/unit.pem", pub_);
    root_.WriteExecutable("fake/systemctl", FakeSystemctl(root_.Host("fake")));
    // The installer is a separate process, so the fake systemctl and the trusted key folder reach
    // it through this file and not through objects of the test.
    root_.WriteFile("host.ini", "[Upgrade]\nTrusted Keys=" + root_.Host("keys") +
                                    "\n[Service]\nSystemctl=" + root_.Host("fake/systemctl") + "\n");
    // The installed major version has to agree with Only_Version=11 in the package, or RunUpgrade
    // stops before it asks anything.
    root_.WriteFile("C/WINNT/REDURE.INI", "[Global]\nHVX Version=OVIN HVX V11.06.4\n");
    setenv("OVIN_POWER_DRYRUN", root_.Host("dry.log").c_str(), 1);

    // What the unit has now.
    root_.WriteFile("C/BankOVIN_NT/BankOVIN_NT", Versioned("old recorder", 11, 6, 0, 4));
    // An unusual mode on purpose: 0750 differs from the 0644 fallback in CopyOver, so the
    // end-to-end test can tell that the old file's mode was carried over.
    chmod(root_.Host("C/BankOVIN_NT/BankOVIN_NT").c_str(), 0750);
    root_.WriteFile("C/BankOVIN_NT/Tool", Versioned("installed tool", 11, 6, 0, 4));

    // The package, on "removable media" outside the drives.
    Pkg("UPGRADE.CFG",
        "[General]\nOnly_Version=11\nVersion_Info=Upgrade to 11.07\n"
        "[Files]\nNumber=4\n"
        "SrcFile1=copyiv new\\BankOVIN_NT C:\\BankOVIN_NT\\BankOVIN_NT\n"
        "SrcFile2=copyiv old/Tool C:\\BankOVIN_NT\\Tool\n"
        "SrcFile3=copy data\\readme.txt C:\\BankOVIN_NT\\readme.txt\n"
        "SrcFile4=setup.BAT\nSrcParam4=one \"two words\"\n");
    Pkg("new/BankOVIN_NT", Versioned("new recorder", 11, 7, 0, 0));
    Pkg("old/Tool", Versioned("older tool", 11, 0, 0, 0));
    Pkg("data/readme.txt", "read me\n");
    // Writes one line per argument received, which shows that the quoted pair in SrcParam4 arrives
    // as a single argument.
    Pkg("setup.BAT", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         root_.Host("C/setup-ran.txt") + "'\n");
  }
  void Pkg(const std::string& rel, const std::string& content) {
    root_.WriteFile("media/pkg/" + rel, content);
  }
  // Call this after the last wanted change to the package: the manifest covers the files as they
  // are now, and a later edit makes the installer refuse them. The log the installer writes itself
  // is the exception.
  void Sign(const std::string& key) {
    ASSERT_EQ(plat::SignPackage(root_.Host("media/pkg"), key), "");
  }

  // Runs the real installer in the package folder, with owners of both
  // window classes recording what they get.
  int RunInstaller(const Strings& args) {
    messages_.clear();
    // Both owners live in this process and have to exist for the whole run, since the installer
    // looks for the window classes before it sends to them. They go away when this method returns.
    plat::WindowClassOwner hvx, panel;
    EXPECT_EQ(hvx.Register("OVIN_HVX"), plat::WindowResult::kOk);
    EXPECT_EQ(panel.Register("OVIN_OpsPanel"), plat::WindowResult::kOk);
    auto record = [this](const char* who) {
      return [this, who](const plat::WindowMessage& m) -> int64_t {
        // The handlers run on the two dispatch threads, so messages_ is shared between them and
        // the test thread and is touched under mu_ here and in Messages().
        std::lock_guard lock(mu_);
        messages_.push_back(std::string(who) + " " + std::to_string(m.message) + " " +
                            std::to_string(m.wParam));
        return 0;
      };
    };
    hvx.StartDispatchThread(record("OVIN_HVX"));
    panel.StartDispatchThread(record("OVIN_OpsPanel"));
    int code = -1;
    // The package folder is the working directory because the installer takes its start folder
    // from there and has no argument for it. The limit of 120000 is two minutes.
    EXPECT_EQ(plat::RunProgramAndWait(OVIN_UPGRADE_PATH, args, 120000, &code,
                                      root_.Host("media/pkg")),
              plat::RunResult::kExited);
    return code;
  }
  Strings Messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::string Log() { return root_.ReadFile("media/pkg/UPGRADE_LOG.TXT"); }
  std::string Dry() { return root_.ReadFile("dry.log"); }

  testsupport::EnvGuard dry_{"OVIN_POWER_DRYRUN"};
  testsupport::TempSiteRoot root_;
  std::string key_, pub_;
  std::mutex mu_;
  Strings messages_;
};

TEST_F(UpgradeRunTest, ASignedPackageIsInstalledEndToEnd) {
  Sign(key_);
  struct stat before {};
  // Taken before the run so that the inode can be compared: a rename over the old file brings a
  // new inode, while writing into it would keep the old one and could leave it half written.
  ASSERT_EQ(stat(root_.Host("C/BankOVIN_NT/BankOVIN_NT").c_str(), &before), 0);
  EXPECT_EQ(RunInstaller({"/q"}), 0) << Log();

  // 273 is WM_COMMAND with the recorder's exit command 210, and 2 is WM_DESTROY. The order is
  // fixed by StopVideoApplication, which sends to the recorder first and then to the panel.
  EXPECT_EQ(Messages(), (Strings{"OVIN_HVX 273 210", "OVIN_OpsPanel 2 0"}));
  EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/BankOVIN_NT"), Versioned("new recorder", 11, 7, 0, 0));
  struct stat after {};
  ASSERT_EQ(stat(root_.Host("C/BankOVIN_NT/BankOVIN_NT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "renamed over, not written into";
  EXPECT_EQ(after.st_mode & 07777, 0750u) << "the replaced file's mode is kept";
  // The refused copy is not a failure: EmbeddedCmd returns kDone after a No, so the exit code
  // above stays 0 and the log has no "could not run" line.
  EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/Tool"), Versioned("installed tool", 11, 6, 0, 4))
      << "an older copyiv source is refused in quiet mode";
  EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/readme.txt"), "read me\n");
  EXPECT_EQ(root_.ReadFile("C/setup-ran.txt"), "one\ntwo words\n");
  // The temporary name is gone once the writer has committed, so a leftover would mean that the
  // copy was not finished.
  EXPECT_FALSE(plat::FileExists(root_.Host("C/BankOVIN_NT/BankOVIN_NT.upgrade-tmp")));

  const std::string log = Log();
  for (const char* line :
       {" OVIN HVX Upgrade Installer V2.01\r\n", " Upgrade to 11.07\r\n",
        " copyiv new\\BankOVIN_NT C:\\BankOVIN_NT\\BankOVIN_NT\r\n",
        " Replaced C:\\BankOVIN_NT\\BankOVIN_NT V11.06.00.04 with new\\BankOVIN_NT "
        "V11.07.00.00\r\n",
        " Failed to replace C:\\BankOVIN_NT\\Tool V11.06.00.04 with old/Tool V11.00.00.00\r\n",
        " Replaced C:\\BankOVIN_NT\\readme.txt Version Unknown with data\\readme.txt\r\n",
        " setup.BAT one \"two words\"\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_TRUE(log.ends_with(" Upgrade Program Done\r\n")) << log;
  EXPECT_EQ(log.find("could not run"), std::string::npos);
  // With neither R nor T the restart goes through the RebootServer service, so two service
  // requests are recorded and no direct reboot.
  EXPECT_EQ(Dry(), "service-stop BankOVIN.service\nservice-start RebootServer.service\n")
      << root_.ReadFile("fake/systemctl.log");
  EXPECT_TRUE(plat::FileExists(root_.Host("media/pkg/UPGRADE.CFG"))) << "no E";
  // The checked copy is gone.
  EXPECT_TRUE(std::filesystem::is_empty(root_.Host("run/upgrade")));
}

TEST_F(UpgradeRunTest, TheRebootSwitches) {
  Sign(key_);
  // T replaces the start of RebootServer by a reboot request to the power layer, which the dry run
  // records under the reason "Upgrade".
  EXPECT_EQ(RunInstaller({"/qt"}), 0) << Log();
  EXPECT_EQ(Dry(), "service-stop BankOVIN.service\nreboot Upgrade\n");
  // Requests are appended to the dry-run file, so the first run's lines would still be there in
  // the second comparison.
  unlink(root_.Host("dry.log").c_str());
  // Without a fresh count the fourth and later queries answer "inactive", the installer would find
  // nothing to stop, and the expected service-stop line would be missing.
  unlink(root_.Host("fake/asked").c_str());
  // Quiet mode presets Yes for the restart question, so R is what holds the restart back here.
  EXPECT_EQ(RunInstaller({"/qr"}), 0) << Log();
  EXPECT_EQ(Dry(), "service-stop BankOVIN.service\n") << "neither reboot";
}

// A package folder that an earlier run left its log in: the installer leaves
// its log out of the check, so the packaging tool refuses to sign the log
// into the manifest (every unit would refuse the package, "file missing");
// without it the package signs and installs.
TEST_F(UpgradeRunTest, ThePackagingToolRefusesAFolderHoldingTheInstallersLog) {
  Sign(key_);
  ASSERT_EQ(RunInstaller({"/qr"}), 0) << Log();
  ASSERT_TRUE(plat::FileExists(root_.Host("media/pkg/UPGRADE_LOG.TXT")));
  root_.WriteFile("signing/key.pem", key_);
  // Kept to show that the refusal comes before anything is written: after the failed pack the
  // signature file still has the same content.
  const std::string signature = root_.ReadFile("media/pkg/UPGRADE.SIG");
  auto pack = [this] {
    int code = -1;
    EXPECT_EQ(plat::RunProgramAndWait(OVIN_UPGRADEPACK_PATH,
                                      {root_.Host("media/pkg"), root_.Host("signing/key.pem")},
                                      60000, &code),
              plat::RunResult::kExited);
    return code;
  };
  EXPECT_EQ(pack(), 1);
  EXPECT_EQ(root_.ReadFile("media/pkg/UPGRADE.SIG"), signature);

  // Removing the log makes the folder signable again and also means that the search for "Refused"
  // below sees the last run's lines alone.
  unlink(root_.Host("media/pkg/UPGRADE_LOG.TXT").c_str());
  unlink(root_.Host("fake/asked").c_str());
  EXPECT_EQ(pack(), 0);
  EXPECT_EQ(RunInstaller({"/qr"}), 0) << Log();
  EXPECT_EQ(Log().find("Refused"), std::string::npos) << Log();
}

// --help in the package's folder answers on the terminal and does nothing:
// no question, no stop, no restart, no log.
TEST_F(UpgradeRunTest, HelpWritesTheUsageAndDoesNothing) {
  Sign(key_);
  int code = -1;
  std::string out;
  ASSERT_EQ(plat::RunProgramAndCapture(OVIN_UPGRADE_PATH, {"--help"}, 60000, &code, &out, 64 * 1024,
                                       root_.Host("media/pkg")),
            plat::RunResult::kExited);
  EXPECT_EQ(code, 0);
  // rfind with position 0 can match at the start only, so this checks that the output begins with
  // the usage text and has no other line before it.
  EXPECT_EQ(out.rfind("Usage: Upgrade ", 0), 0u) << out;
  EXPECT_FALSE(plat::FileExists(root_.Host("dry.log")));
  EXPECT_FALSE(plat::FileExists(root_.Host("media/pkg/UPGRADE_LOG.TXT")));
  EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/BankOVIN_NT"), Versioned("old recorder", 11, 6, 0, 4));
}

TEST_F(UpgradeRunTest, AnAlteredOrUnsignedPackageChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  };
  // Read once before the loop; SetUp writes the same recorder content again for each case, so one
  // copy serves for all comparisons.
  const std::string installed = root_.ReadFile("C/BankOVIN_NT/BankOVIN_NT");
  std::string foreign, foreignPub;
  // A valid key pair whose public half is never put into the key folder, so its signature is well
  // formed but not trusted.
  ASSERT_TRUE(plat::GenerateSigningKey(&foreign, &foreignPub));
  // Each case spoils a correctly signed package in one way and names the reason expected in the
  // log. The first changes one letter, "recorder" to "recordeR", so the length stays equal and
  // only the content gives it away.
  const std::vector<Case> cases = {
      {"a byte changed after signing",
       [&] { Pkg("new/BankOVIN_NT", Versioned("new recordeR", 11, 7, 0, 0)); },
       "file changed: new/BankOVIN_NT"},
      {"a file added", [&] { Pkg("extra.BAT", "echo\n"); }, "file not listed: extra.BAT"},
      {"a file missing", [&] { unlink(root_.Host("media/pkg/data/readme.txt").c_str()); },
       "file missing: data/readme.txt"},
      {"no signature", [&] { unlink(root_.Host("media/pkg/UPGRADE.SIG").c_str()); },
       "no UPGRADE.SIG"},
      {"a foreign signature", [&] { Sign(foreign); }, "not signed by a trusted key"},
      {"a link in the package",
       [&] { symlink("/etc/passwd", root_.Host("media/pkg/data/pw").c_str()); },
       "a link in the package: data/pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, its added file, its link and its log, before SetUp
    // writes the package again. SetUp overwrites files but does not delete extra ones.
    std::filesystem::remove_all(root_.Host("media/pkg"));
    SetUp();
    Sign(key_);
    c.spoil();
    unlink(root_.Host("fake/systemctl.log").c_str());
    // E is given to show that a refusal returns before the parameter file would be deleted, so
    // UPGRADE.CFG has to be there afterwards.
    EXPECT_EQ(RunInstaller({"/qe"}), 1);
    EXPECT_EQ(Messages(), Strings{});
    EXPECT_EQ(root_.ReadFile("fake/systemctl.log"), "") << "no service call";
    EXPECT_EQ(Dry(), "");
    EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/BankOVIN_NT"), installed);
    EXPECT_FALSE(plat::FileExists(root_.Host("C/setup-ran.txt")));
    EXPECT_TRUE(plat::FileExists(root_.Host("media/pkg/UPGRADE.CFG")));
    EXPECT_NE(Log().find(std::string(" Error - Upgrade Package Refused: ") + c.reason + "\r\n"),
              std::string::npos)
        << Log();
    EXPECT_TRUE(std::filesystem::is_empty(root_.Host("run/upgrade")));
  }
}

TEST_F(UpgradeRunTest, AFailedCopyLeavesItsDestinationAndIsSummedUp) {
  // Three copies that fail at different points. The first passes the path checks but its
  // destination is a folder, which a file cannot be renamed over. The second has a destination
  // without a drive, which SiteFile turns down. The third has a source with "..", which
  // PackageFile turns down.
  Pkg("UPGRADE.CFG",
      "[Files]\nNumber=3\n"
      "SrcFile1=copy data\\readme.txt C:\\BankOVIN_NT\\adir\n"
      "SrcFile2=copy data\\readme.txt ..\\..\\outside.txt\n"
      "SrcFile3=copy ..\\..\\keys\\unit.pem C:\\BankOVIN_NT\\stolen.pem\n");
  root_.WriteFile("C/BankOVIN_NT/adir/keep", "kept");
  Sign(key_);
  // The exit code 2 means that the run went to its end with at least one failed command, as
  // opposed to 1 for a refused package.
  EXPECT_EQ(RunInstaller({"/qe"}), 2);
  EXPECT_EQ(root_.ReadFile("C/BankOVIN_NT/adir/keep"), "kept");
  EXPECT_FALSE(plat::FileExists(root_.Host("C/BankOVIN_NT/stolen.pem")));
  const std::string log = Log();
  EXPECT_NE(log.find(" Failed to copy data\\readme.txt to C:\\BankOVIN_NT\\adir\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Failed to copy data\\readme.txt to ..\\..\\outside.txt\r\n"),
            std::string::npos);
  EXPECT_NE(log.find(" - One or more updates could not run\r\n"), std::string::npos);
  // Failed commands do not hold back the E switch, unlike a refusal.
  EXPECT_FALSE(plat::FileExists(root_.Host("media/pkg/UPGRADE.CFG"))) << "E";
}

TEST_F(UpgradeRunTest, AnInstallerKilledMidCopyLeavesTheOldProgramWhole) {
  // A large new program, so the copy takes a while; the old one is a script
  // that answers when run.
  const std::string oldProgram = "#!/bin/sh\necho old\n";
  // The padding of 48 << 20, or 50331648, bytes is one long shell comment after "exit 0", so the
  // file is slow to copy yet still runs as a script and answers at once.
  const std::string newProgram = "#!/bin/sh\necho new\nexit 0\n" + std::string(48 << 20, '#') + "\n";
  root_.WriteExecutable("C/BankOVIN_NT/Runner", oldProgram);
  Pkg("UPGRADE.CFG", "[Files]\nNumber=1\nSrcFile1=copy bin/Runner C:\\BankOVIN_NT\\Runner\n");
  Pkg("bin/Runner", newProgram);
  Sign(key_);
  // Kill moments around the copy (the check of the package comes first).
  for (uint32_t killAfterMs = 300; killAfterMs <= 1000; killAfterMs += 70) {
    SCOPED_TRACE(killAfterMs);
    // S and R keep the service and the restart out of it, so the time goes into the check and the
    // copy. StartProgram does not wait, which leaves the test free to kill the process.
    const pid_t pid = plat::StartProgram(OVIN_UPGRADE_PATH, {"/qsr"}, root_.Host("media/pkg"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
    // Killed at once; a kill that finds it inside a write or an fsync of the
    // large copy takes effect when that returns, which on a loaded machine
    // can be later than the stop's own short wait.
    plat::StopProgram(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil([pid] { return !plat::IsProgramRunning(pid); }, 60000))
        << "the killed installer never ended";
    // Whichever moment it died at, the program is one of the two, whole.
    const std::string now = root_.ReadFile("C/BankOVIN_NT/Runner");
    // Comparing the whole content catches a mixed or cut file that might still run; executing it
    // below also shows that the file kept its execute permission.
    EXPECT_TRUE(now == oldProgram || now == newProgram) << now.size();
    int code = -1;
    std::string out;
    ASSERT_EQ(plat::RunProgramAndCapture(root_.Host("C/BankOVIN_NT/Runner"), {}, 30000, &code, &out),
              plat::RunResult::kExited);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(out == "old\n" || out == "new\n") << out;
    // Reports, without failing, that this round hit the middle of a copy. A leftover temporary
    // file is allowed here because a killed process cannot clean up; the destination is what has
    // to be whole.
    if (plat::FileExists(root_.Host("C/BankOVIN_NT/Runner.upgrade-tmp"))) {
      std::fprintf(stderr, "killed after %u ms with the copy half done\n", killAfterMs);
    }
    // Put the old one back for the next round.
    root_.WriteExecutable("C/BankOVIN_NT/Runner", oldProgram);
  }
}

// ---------------------------------------------------------------------------
// The pieces, in the test process with a fake service manager.

class ScriptedPrompter : public upgrade::Prompter {
 public:
  // Records the question as "caption|text" and answers Yes unless answers holds something. The
  // front entry is not removed, so one scripted answer applies to every question of a run.
  int Ask(const std::string& text, const std::string& caption, upgrade::Buttons,
          upgrade::Icon) override {
    asked.push_back(caption + "|" + text);
    return answers.empty() ? upgrade::IDYES : answers.front();
  }
  Strings asked;
  std::vector<int> answers;
};

TEST(UpgradeSwitches, Table) {
  struct Row {
    Strings args;
    bool any, q, e, s, r, t;
  } rows[] = {
      {{"/qe"}, true, true, true, false, false, false},
      {{"/quiet"}, true, true, true, false, false, true},
      {{"/S", "/R"}, true, false, false, true, true, false},
      {{}, false, false, false, false, false, false},
      {{"plain"}, false, false, false, false, false, false},
  };
  for (const Row& row : rows) {
    upgrade::Switches sw;
    EXPECT_EQ(upgrade::GetArg1(row.args, &sw), row.any);
    EXPECT_EQ(sw.quiet, row.q);
    EXPECT_EQ(sw.deleteCfg, row.e);
    EXPECT_EQ(sw.noStop, row.s);
    EXPECT_EQ(sw.noReboot, row.r);
    EXPECT_EQ(sw.directReboot, row.t);
  }
}

// Fixture that calls RunUpgrade and its steps inside the test process. Service calls go to fake_,
// questions to prompter_, and waits are noted in sleeps_ instead of being slept, so a stop that
// would take half a minute is tested at once.
class UpgradePiecesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OVIN_POWER_DRYRUN", root_.Host("dry.log").c_str(), 1);
    root_.WriteFile("pkg/.keep", "");
    fake_.SetState("BankOVIN", plat::SERVICE_RUNNING);
    fake_.SetState("RebootServer", plat::SERVICE_STOPPED);
  }
  int Run(const Strings& args) {
    return upgrade::RunUpgrade(args, root_.Host("pkg"), prompter_, [this](uint32_t ms) {
      sleeps_.push_back(ms);
    });
  }
  testsupport::EnvGuard dry_{"OVIN_POWER_DRYRUN"};
  testsupport::TempSiteRoot root_;
  plat::FakeServiceControl fake_;
  // Declared after fake_, so it is destroyed first and the fake is still alive for as long as it
  // is installed.
  plat::ScopedServiceControlForTesting useFake_{&fake_};
  ScriptedPrompter prompter_;
  std::vector<uint32_t> sleeps_;
};

TEST_F(UpgradePiecesTest, NoParameterFileAsksAndInstallsNothing) {
  // Without UPGRADE.CFG the questions are still asked and the recorder is still stopped; only the
  // package check and the commands are left out.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(prompter_.asked,
            (Strings{"OVIN HVX Upgrade Installer V2.01|Program to upgrade the OVIN HVX\nDo you "
                     "wish to proceed?",
                     "|Need to restart Windows for changes to take place. Reboot Now?"}));
  // Shows that the Yes to the second question started the restart service.
  EXPECT_EQ(fake_.State("RebootServer"), plat::SERVICE_RUNNING);
  // Quiet: nothing is logged.
  fake_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  fake_.SetState("RebootServer", plat::SERVICE_STOPPED);
  EXPECT_EQ(Run({"/q"}), 0);
  EXPECT_FALSE(plat::FileExists(root_.Host("pkg/UPGRADE_LOG.TXT")));
}

TEST_F(UpgradePiecesTest, TheStopStepWaitsSixtyLooks) {
  upgrade::Run run;
  run.sleep = [this](uint32_t ms) { sleeps_.push_back(ms); };
  std::string error;
  // Stop pending for 59 looks, stopped at the 60th: done.
  fake_.stateAfterStop = plat::SERVICE_STOP_PENDING;
  // The first entry answers the query made before the stop request and is not one of the 60 looks.
  // Then come 59 pending looks and the stopped state at the 60th, 61 entries in all.
  std::vector<uint32_t> states(60, plat::SERVICE_STOP_PENDING);
  states.front() = plat::SERVICE_RUNNING;
  states.push_back(plat::SERVICE_STOPPED);
  fake_.ScriptStates("BankOVIN", states);
  EXPECT_TRUE(upgrade::Stop_OVIN_HVX_Service(run, &error)) << error;
  // The sleep follows an unsuccessful look, so success at the 60th look leaves 59 sleeps, and the
  // failing case below has 60.
  EXPECT_EQ(sleeps_.size(), 59u);
  // Still stopping at the 60th look: failed.
  fake_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  std::vector<uint32_t> never(61, plat::SERVICE_STOP_PENDING);
  never.front() = plat::SERVICE_RUNNING;
  fake_.ScriptStates("BankOVIN", never);
  sleeps_.clear();
  EXPECT_FALSE(upgrade::Stop_OVIN_HVX_Service(run, &error));
  EXPECT_EQ(error, "Service did not stop");
  EXPECT_EQ(sleeps_.size(), 60u);

  // A stopped service needs no stop; with S nothing is asked at all.
  fake_.SetState("BankOVIN", plat::SERVICE_STOPPED);
  fake_.ClearCalls();
  EXPECT_TRUE(upgrade::Stop_OVIN_HVX_Service(run, &error));
  // The list ends with the query: a service found stopped gets no stop request.
  EXPECT_EQ(fake_.Calls(), (Strings{"manager", "open BankOVIN", "query BankOVIN"}));
  run.sw.noStop = true;
  fake_.ClearCalls();
  EXPECT_TRUE(upgrade::Stop_OVIN_HVX_Service(run, &error));
  EXPECT_EQ(fake_.Calls(), Strings{});
  run.sw.noStop = false;
  fake_.Remove("BankOVIN");
  // 1060 is the Windows code for a service that does not exist; it reaches the text unchanged from
  // Open.
  EXPECT_FALSE(upgrade::Stop_OVIN_HVX_Service(run, &error));
  EXPECT_EQ(error, "Error 1060 In OpenService");
}

TEST_F(UpgradePiecesTest, AFailedStopSkipsTheCommandsButAsksForTheReboot) {
  root_.WriteFile("pkg/UPGRADE.CFG", "[Files]\nNumber=1\nSrcFile1=copy a C:\\a\n");
  std::string key, pub;
  ASSERT_TRUE(plat::GenerateSigningKey(&key, &pub));
  root_.WriteFile("keys/k.pem", pub);
  root_.WriteFile("host.ini", "[Upgrade]\nTrusted Keys=" + root_.Host("keys") + "\n");
  root_.WriteFile("pkg/a", "A");
  ASSERT_EQ(plat::SignPackage(root_.Host("pkg"), key), "");
  // The error is placed on the stop request itself, so the package has already passed its check
  // and the first question is answered when it strikes.
  fake_.FailNext(plat::FakeServiceControl::Call::kStop, plat::ERROR_ACCESS_DENIED);
  // The exit code is 0 even so, because only RunUpdateFiles sets anyFailure and it was not run.
  EXPECT_EQ(Run({"/r"}), 0);
  EXPECT_EQ(prompter_.asked.size(), 3u);
  EXPECT_EQ(prompter_.asked[1], "Error|Error 5 In ControlService");
  EXPECT_EQ(prompter_.asked[2],
            "|Need to restart Windows for changes to take place. Reboot Now?");
  EXPECT_FALSE(plat::FileExists(root_.Host("C/a")));
  EXPECT_EQ(fake_.State("RebootServer"), plat::SERVICE_STOPPED) << "R";
}

TEST(AppVersion, MarkersAndOrder) {
  testsupport::TempSiteRoot root;
  // A tag without its numbers first: the whole marker counts.
  root.WriteFile("C/X/Prog", Versioned(std::string("\0OVIN_FILEVERSION=x", 19), 2, 3, 100, 0));
  root.WriteFile("C/X/Plain", "no marker here");
  _VersionInfo v;
  uint32_t err = 0;
  // The file on disk is called Prog: a Windows name ending in .EXE has to lead to the Linux file
  // without that ending.
  ASSERT_TRUE(GetAppVersion("C:\\X\\Prog.EXE", &v, &err));
  EXPECT_EQ(v.MajorVersion, 2);
  EXPECT_EQ(v.MinorVersion, 3);
  EXPECT_EQ(v.BuildNumber, 100);
  EXPECT_FALSE(GetAppVersion("C:\\X\\Plain", &v, &err));
  // A file that exists without a marker gives kErrorNoVersion, while a missing one gives 2, the
  // Windows code for file not found. EmbeddedCmd tells these two apart.
  EXPECT_EQ(err, kErrorNoVersion);
  EXPECT_FALSE(GetAppVersion("C:\\X\\None", &v, &err));
  EXPECT_EQ(err, 2u);
  // This test program carries the build's marker, found whole, never the
  // reader's own text.
  ASSERT_TRUE(GetAppVersion("/proc/self/exe", &v, &err));
  EXPECT_EQ(v.MajorVersion, 11);
  EXPECT_EQ(v.RevisionNumber, 4);
  // 7 against 6 in the second place decides, although the later numbers are smaller. Equal
  // versions do not count as newer, so copyiv asks for them too.
  EXPECT_TRUE(IsVersionNewer({11, 7, 0, 0}, {11, 6, 9, 9}));
  EXPECT_FALSE(IsVersionNewer({11, 6, 0, 4}, {11, 6, 0, 4}));
  EXPECT_TRUE(IsVersionNewer({1, 0, 0, 1}, {1, 0, 0, 0}));
}

}  // namespace
