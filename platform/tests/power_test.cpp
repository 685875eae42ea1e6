// The restart and clock requests. Every test here either keeps the dry-run
// file set (so nothing runs) or points host.ini at harmless fake scripts in
// its temporary site root and checks that before it lets anything run: no
// test may ever reach the machine's real restart or clock commands.
#include "platform/power.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

using Strings = std::vector<std::string>;

using testsupport::EnvGuard;

// Checks nothing, so tests can also build impossible dates with it, such as month 13.
plat::SystemTime Time(int y, int mo, int d, int h, int mi, int s) {
  plat::SystemTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// A fake command: appends its arguments, joined by '|', as one line to the
// log file beside it, and ends with the given exit code.
std::string WriteFakeCommand(const testsupport::TempSiteRoot& root, int exitCode) {
  // The space is deliberate: a command path that is not kept together as one word would name a
  // program that does not exist.
  const std::string relative = "fake bin/cmd";
  // The full log path is written into the script, so it does not matter which working directory
  // the command is started in.
  const std::string log = root.Host("fake bin/calls.log");
  // Each argument is followed by '|', which shows where it ends: "set-time|2026-01-02 03:04:05|"
  // proves that date and time came as one argument.
  EXPECT_EQ(root.WriteExecutable(relative, "#!/bin/sh\n"
                                           "line=''\n"
                                           "for a in \"$@\"; do line=\"$line$a|\"; done\n"
                                           "printf '%s\\n' \"$line\" >> '" + log + "'\n"
                                           "exit " + std::to_string(exitCode) + "\n"),
            0);
  return root.Host(relative);
}

// The quotes keep the path with its space as the first word; the words behind it become separate
// arguments. The time or zone is not written here, as the backend adds it as the last argument.
void WriteHostIni(const testsupport::TempSiteRoot& root, const std::string& command) {
  root.WriteFile("host.ini", "[Power]\n"
                             "Reboot Command=\"" + command + "\" reboot --now\n"
                             "PowerOff Command=\"" + command + "\" poweroff\n"
                             "[Clock]\n"
                             "Set Time Command=\"" + command + "\" set-time\n"
                             "Set Zone Command=\"" + command + "\" set-timezone\n");
}

// True only when every command the backends would run is the fake below the
// temporary root, and the real commands cannot be found at all.
bool OnlyTheFakeIsReachable(const testsupport::TempSiteRoot& root, const std::string& fake) {
  // Tests that the path starts with the root. The added slash keeps a sibling folder whose name
  // merely begins like the root from matching.
  if (fake.rfind(root.Path() + "/", 0) != 0) return false;
  // The time and zone are samples; only the first word of each command, the program, is compared.
  const std::vector<Strings> commands = {
      plat::CommandPower::RebootCommand(), plat::CommandPower::PowerOffCommand(),
      plat::CommandClockControl::SetTimeCommand(Time(2026, 1, 2, 3, 4, 5)),
      plat::CommandClockControl::SetZoneCommand("Europe/Berlin")};
  for (const Strings& words : commands) {
    if (words.empty() || words.front() != fake) return false;
  }
  // Holds only once PATH has been pointed at a folder without these programs, so callers must do
  // that first. Then even a fall back to the default commands would find nothing to run.
  return plat::FindProgram("systemctl").empty() && plat::FindProgram("timedatectl").empty();
}

TEST(PowerTest, DryRunRecordsEveryRequestAndRunsNothing) {
  testsupport::TempSiteRoot root;
  EnvGuard dryRun("OVIN_POWER_DRYRUN");
  const std::string fake = WriteFakeCommand(root, 0);
  // A working fake is configured although nothing should run, so that a dry run that did start a
  // command would leave calls.log behind.
  WriteHostIni(root, fake);
  const std::string file = root.Host("dryrun.log");
  setenv("OVIN_POWER_DRYRUN", file.c_str(), 1);

  EXPECT_TRUE(plat::GetPower().Reboot("System Reboot - No Activity"));
  EXPECT_TRUE(plat::GetPower().PowerOff("Shut Down"));
  EXPECT_TRUE(plat::GetClockControl().SetLocalTime(Time(2026, 1, 2, 3, 4, 5)));
  EXPECT_TRUE(plat::GetClockControl().SetTimeZone("Europe/Berlin"));
  EXPECT_TRUE(plat::GetPower().Reboot("two\r\nlines"));
  EXPECT_TRUE(plat::GetPower().Reboot(""));

  // One line for each request, in order. The carriage return and the line feed each become a
  // space, so a reason cannot spread over two records, and an empty reason leaves no space after
  // "reboot".
  EXPECT_EQ(root.ReadFile("dryrun.log"),
            "reboot System Reboot - No Activity\n"
            "poweroff Shut Down\n"
            "set-time 2026-01-02 03:04:05\n"
            "set-zone Europe/Berlin\n"
            "reboot two  lines\n"
            "reboot\n");
  EXPECT_EQ(access(root.Host("fake bin/calls.log").c_str(), F_OK), -1) << "a command ran";
}

TEST(PowerTest, ImpossibleRequestsAreRefusedBeforeAnything) {
  testsupport::TempSiteRoot root;
  EnvGuard dryRun("OVIN_POWER_DRYRUN");
  setenv("OVIN_POWER_DRYRUN", root.Host("dryrun.log").c_str(), 1);

  // Covers each field just outside its range: 2026 is no leap year, April has 30 days, and hour
  // 24, minute 60 and second 60 are all refused.
  const plat::SystemTime badTimes[] = {
      Time(2026, 0, 1, 0, 0, 0),   Time(2026, 13, 1, 0, 0, 0), Time(2026, 2, 29, 0, 0, 0),
      Time(2026, 4, 31, 0, 0, 0),  Time(2026, 1, 0, 0, 0, 0),  Time(2026, 1, 1, 24, 0, 0),
      Time(2026, 1, 1, 0, 60, 0),  Time(2026, 1, 1, 0, 0, 60), Time(0, 0, 0, 0, 0, 0),
  };
  for (const plat::SystemTime& t : badTimes) {
    EXPECT_FALSE(plat::GetClockControl().SetLocalTime(t))
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
        << t.second;
  }
  // A zone that begins with a dash would be read by the command as an option, and control
  // characters have no place in a zone name.
  for (const char* zone : {"", "-h", "--help", "Europe/Berlin\nreboot", "a\tb"}) {
    EXPECT_FALSE(plat::GetClockControl().SetTimeZone(zone)) << zone;
  }
  // The file was not even created, so the refusal comes before the dry-run record as well.
  EXPECT_EQ(access(root.Host("dryrun.log").c_str(), F_OK), -1);

  // The edges of the calendar are accepted.
  EXPECT_TRUE(plat::GetClockControl().SetLocalTime(Time(2024, 2, 29, 23, 59, 59)));
  // 2024 is a leap year, so February 29 passes, here with the last second of the day.
  EXPECT_EQ(root.ReadFile("dryrun.log"), "set-time 2024-02-29 23:59:59\n");
}

TEST(PowerTest, SystemTimeIsSetAsLocalTime) {
  testsupport::TempSiteRoot root;
  EnvGuard dryRun("OVIN_POWER_DRYRUN");
  EnvGuard tz("TZ");
  setenv("OVIN_POWER_DRYRUN", root.Host("dryrun.log").c_str(), 1);
  setenv("TZ", "XST-2", 1);  // two hours east of UTC, no daylight saving
  // Makes the C library take up the new TZ at once.
  tzset();
  EXPECT_TRUE(plat::GetClockControl().SetSystemTime(Time(2026, 12, 31, 23, 30, 15)));
  // The time given is UTC: 23:30:15 plus two hours is 01:30:15, which also carries the day, month
  // and year over.
  EXPECT_EQ(root.ReadFile("dryrun.log"), "set-time 2027-01-01 01:30:15\n");
}

TEST(PowerTest, CommandsComeFromHostIniWithTheDefaultsOtherwise) {
  testsupport::TempSiteRoot root;
  // The fresh root has no host.ini, so these are the defaults. The functions only build the list
  // of words and start nothing.
  EXPECT_EQ(plat::CommandPower::RebootCommand(), (Strings{"systemctl", "reboot"}));
  EXPECT_EQ(plat::CommandPower::PowerOffCommand(), (Strings{"systemctl", "poweroff"}));
  EXPECT_EQ(plat::CommandClockControl::SetTimeCommand(Time(2026, 1, 2, 3, 4, 5)),
            (Strings{"timedatectl", "set-time", "2026-01-02 03:04:05"}));
  EXPECT_EQ(plat::CommandClockControl::SetZoneCommand("America/New_York"),
            (Strings{"timedatectl", "set-timezone", "America/New_York"}));

  root.WriteFile("host.ini", "[power]\nreboot command=/opt/site/restart \"now please\"\n");
  // Section and key are found whatever their case, and the quoted part stays one word. The file is
  // also noticed after earlier calls in the same process had already answered with the default.
  EXPECT_EQ(plat::CommandPower::RebootCommand(), (Strings{"/opt/site/restart", "now please"}));
  // Defaults apply key by key: a section that sets only the reboot command leaves the other one
  // alone.
  EXPECT_EQ(plat::CommandPower::PowerOffCommand(), (Strings{"systemctl", "poweroff"}));
}

TEST(PowerTest, CommandBackendRunsTheCommandsOfHostIni) {
  testsupport::TempSiteRoot root;
  EnvGuard dryRun("OVIN_POWER_DRYRUN");
  EnvGuard path("PATH");
  const std::string fake = WriteFakeCommand(root, 0);
  WriteHostIni(root, fake);
  // Writing this file creates the folder that PATH will name, with no program in it.
  root.WriteFile("empty/.keep", "");
  setenv("PATH", root.Host("empty").c_str(), 1);
  // Must stay ahead of unsetenv and of the calls below: a failed ASSERT leaves the test before any
  // command can start.
  ASSERT_TRUE(OnlyTheFakeIsReachable(root, fake)) << "refusing to run anything";
  unsetenv("OVIN_POWER_DRYRUN");

  plat::CommandPower power;
  plat::CommandClockControl clock;
  EXPECT_TRUE(power.Reboot("System Reboot - No Activity"));
  EXPECT_TRUE(power.PowerOff("Shut Down"));
  EXPECT_TRUE(clock.SetLocalTime(Time(2026, 1, 2, 3, 4, 5)));
  EXPECT_TRUE(clock.SetTimeZone("Europe/Berlin"));
  // The reasons given to Reboot and PowerOff do not reach the command; it gets just the words from
  // host.ini, while time and zone are added at the end.
  EXPECT_EQ(root.ReadFile("fake bin/calls.log"),
            "reboot|--now|\n"
            "poweroff|\n"
            "set-time|2026-01-02 03:04:05|\n"
            "set-timezone|Europe/Berlin|\n");
}

TEST(PowerTest, FailingOrMissingCommandIsReported) {
  // A command that runs and exits with 1 and one that cannot be started must both come back as
  // false.
  for (const bool missing : {false, true}) {
    testsupport::TempSiteRoot root;
    EnvGuard dryRun("OVIN_POWER_DRYRUN");
    EnvGuard path("PATH");
    std::string fake = WriteFakeCommand(root, 1);
    // The missing program still lies below the root, so the check on reachable commands passes; it
    // compares paths and does not need the file to exist.
    if (missing) fake = root.Host("fake bin/not-there");
    WriteHostIni(root, fake);
    root.WriteFile("empty/.keep", "");
    setenv("PATH", root.Host("empty").c_str(), 1);
    ASSERT_TRUE(OnlyTheFakeIsReachable(root, fake)) << "refusing to run anything";
    unsetenv("OVIN_POWER_DRYRUN");

    plat::CommandPower power;
    plat::CommandClockControl clock;
    EXPECT_FALSE(power.Reboot("test")) << missing;
    EXPECT_FALSE(clock.SetTimeZone("Europe/Berlin")) << missing;
  }
}

TEST(PowerTest, FakesInstalledForTestsAreUsedAndRemoved) {
  // The addresses are kept to show at the end that the very same default objects are back in use.
  plat::Power* const defaultPower = &plat::GetPower();
  plat::ClockControl* const defaultClock = &plat::GetClockControl();
  plat::FakePower fakePower;
  plat::FakeClockControl fakeClock;
  {
    // These guards install the fakes for the inner block only; leaving it brings the defaults
    // back.
    plat::ScopedPowerForTesting p(&fakePower);
    plat::ScopedClockControlForTesting c(&fakeClock);
    // Sets what the fake answers. The request is recorded all the same, as the list of calls below
    // shows.
    fakePower.result = false;
    EXPECT_FALSE(plat::GetPower().Reboot("Clean Memory Reboot"));
    EXPECT_TRUE(plat::GetClockControl().SetTimeZone("UTC"));
    EXPECT_TRUE(plat::GetClockControl().SetLocalTime(Time(2005, 3, 5, 7, 8, 9)));
  }
  EXPECT_EQ(fakePower.Calls(), Strings{"reboot Clean Memory Reboot"});
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(fakeClock.Calls(), (Strings{"set-zone UTC", "set-time 2005-03-05 07:08:09"}));
  EXPECT_EQ(&plat::GetPower(), defaultPower);
  EXPECT_EQ(&plat::GetClockControl(), defaultClock);

  plat::SetPowerForTesting(&fakePower);
  EXPECT_EQ(&plat::GetPower(), &fakePower);
  // Has to happen before fakePower goes out of scope, or GetPower would go on returning a
  // reference to a destroyed object.
  plat::SetPowerForTesting(nullptr);
  EXPECT_EQ(&plat::GetPower(), defaultPower);
}

}  // namespace
