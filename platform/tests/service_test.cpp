// The service manager. The systemd backend is only ever run against a fake
// systemctl script in the test's temporary site root, after checking that no
// real systemctl can be reached (empty PATH, host.ini pointing at the fake);
// start and stop also keep the dry-run file set except where the fake alone
// is reachable. No test here can start or stop a real service.
#include "platform/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

using plat::FakeServiceControl;
using plat::ServiceHandle;
using plat::SystemdServiceControl;
using Strings = std::vector<std::string>;

using testsupport::EnvGuard;

// The fake systemctl: records its arguments, joined by '|', in calls.log;
// `is-enabled -- UNIT` prints the word in "enabled-UNIT" (none: not found);
// `show -p ExecStart` prints the line in "exec-UNIT";
// `show -p Version` answers unless the file "no-manager" exists; `show` of a
// unit prints the file named by the unit (a unit without one is not found);
// start and stop end with the code in "exit-start" / "exit-stop", else 0.
// Written with shell builtins only, since PATH is empty while it runs.
std::string FakeSystemctl(const std::string& dir) {
  // The script finds its operands by position. In `show -p NAMES -- UNIT` the properties are $3
  // and the unit is $5; in `is-enabled -- UNIT` the unit is $3. A new option in the real command
  // lines shifts these and breaks the lookups as well as the expected logs. The folder stands in
  // single quotes so that the space in its name survives.
  return "#!/bin/sh\n"
    "dir='" + dir + "'\n"
    "line=''\n"
    "for a in \"$@\"; do line=\"$line$a|\"; done\n"
    "printf '%s\\n' \"$line\" >> \"$dir/calls.log\"\n"
    "case \"$1\" in\n"
    "  show)\n"
    "    if [ \"$3\" = ExecStart ]; then\n"
    "      [ -f \"$dir/exec-$5\" ] && { read -r l < \"$dir/exec-$5\"; printf '%s\\n' \"$l\"; }\n"
    "      exit 0\n"
    "    fi\n"
    "    if [ \"$3\" = Version ]; then\n"
    "      [ -f \"$dir/no-manager\" ] && exit 1\n"
    "      printf 'Version=252\\n'; exit 0\n"
    "    fi\n"
    "    if [ -f \"$dir/$5\" ]; then\n"
    "      while IFS= read -r l; do printf '%s\\n' \"$l\"; done < \"$dir/$5\"\n"
    "    else\n"
    "      printf 'ActiveState=inactive\\nSubState=dead\\nLoadState=not-found\\n'\n"
    "    fi\n"
    "    exit 0;;\n"
    "  is-enabled)\n"
    "    [ -f \"$dir/enabled-$3\" ] || exit 1\n"
    "    read -r w < \"$dir/enabled-$3\"; printf '%s\\n' \"$w\"\n"
    "    [ \"$w\" = enabled ] && exit 0; exit 1;;\n"
    "  enable|disable|try-reload-or-restart) exit 0;;\n"
    "  start|stop)\n"
    "    if [ -f \"$dir/exit-$1\" ]; then read code < \"$dir/exit-$1\"; exit \"$code\"; fi\n"
    "    exit 0;;\n"
    "esac\n"
    "exit 1\n";
}

// Runs SystemdServiceControl against the fake script. A test describes a unit with SetUnit, makes
// its calls on control_ and then compares Calls() with the commands it expects. Queries may run as
// soon as the fake is known to be the only systemctl; a start, stop or other change reaches the
// script only after AllowControl.
class SystemdTest : public ::testing::Test {
 protected:
  // The space in "fake bin" makes the tests also prove that the configured path is taken as one
  // word. PATH gets a folder that exists but holds only .keep, so a lookup by bare name finds
  // nothing.
  void SetUp() override {
    fake_ = root_.Host("fake bin/systemctl");
    ASSERT_EQ(root_.WriteExecutable("fake bin/systemctl", FakeSystemctl(root_.Host("fake bin"))), 0);
    root_.WriteFile("host.ini", "[Service]\nSystemctl=\"" + fake_ + "\"\n");
    root_.WriteFile("empty/.keep", "");
    setenv("PATH", root_.Host("empty").c_str(), 1);
  }

  // Only the fake can run: the command is the fake below the temporary root
  // and no other systemctl can be found.
  bool OnlyTheFakeIsReachable() const {
    // All three must hold: the fake lies below the root, the configured command is that one word,
    // and PATH offers no systemctl. The added slash makes the prefix test exact: with the root
    // /tmp/a, a file in /tmp/ab does not match.
    const Strings command = SystemdServiceControl::SystemctlCommand();
    return fake_.rfind(root_.Path() + "/", 0) == 0 && command == Strings{fake_} &&
           plat::FindProgram("systemctl").empty();
  }

  // Lets start and stop run the fake instead of writing the dry-run file.
  void AllowControl() {
    // A failed ASSERT returns from this function before unsetenv, so a dry-run setting stays in
    // force; the calling test itself goes on.
    ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
    unsetenv("OVIN_POWER_DRYRUN");
  }

  // The text must end with a line feed, since the script's read loop drops a last line without
  // one. The unit is the full name with its suffix, because the script looks for a file of exactly
  // that name.
  void SetUnit(const std::string& unit, const std::string& text) {
    root_.WriteFile("fake bin/" + unit, text);
  }
  // A StatusText line is written even when no status is given; it is then empty, as for a service
  // that reports none.
  static std::string Show(const char* active, const char* sub, const char* load,
                          const char* status = "") {
    return std::string("ActiveState=") + active + "\nSubState=" + sub + "\nLoadState=" + load +
           "\nStatusText=" + status + "\n";
  }
  // The calls the fake saw since the last look.
  Strings Calls() {
    // Looking also deletes the log, so tests call this without using the result to drop the
    // entries of their preparation. When nothing ran there is no log, and the list is empty.
    const std::string text = root_.ReadFile("fake bin/calls.log");
    unlink(root_.Host("fake bin/calls.log").c_str());
    Strings lines;
    size_t start = 0;
    while (start < text.size()) {
      const size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      // A last line without a line feed is kept and ends the loop. Without the npos case, npos + 1
      // would wrap to 0 and the loop would start over for ever.
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  // The guards cover the two variables that SetUp, AllowControl and the tests change for the whole
  // process.
  EnvGuard path_{"PATH"};
  EnvGuard dryRun_{"OVIN_POWER_DRYRUN"};
  testsupport::TempSiteRoot root_;
  std::string fake_;
  SystemdServiceControl control_;
};

// A log line as the script writes it, with a bar after every argument. The -- ends the options, so
// that systemctl cannot take a unit name for one.
const char kShowUnit[] =
    "show|-p|ActiveState,SubState,LoadState,StatusText|--|BankOVIN.service|";

TEST_F(SystemdTest, StatesAreMappedFromWhatSystemctlShows) {
  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  SetUnit("BankOVIN.service", Show("inactive", "dead", "loaded"));
  ServiceHandle h;
  ASSERT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  EXPECT_EQ(h.name, "BankOVIN");
  EXPECT_EQ(h.unit, "BankOVIN.service");
  // Open costs one show call, which is how it learns that the unit exists.
  EXPECT_EQ(Calls(), Strings{kShowUnit});

  // The status text refines only a running unit: "Paused" turns active/running into
  // SERVICE_PAUSED, but the same text beside deactivating or inactive changes nothing. A text left
  // over from before a stop therefore cannot hide the stop. A masked unit still exists and is
  // merely stopped, while not-found is an error, and so is an active state the mapping does not
  // know.
  struct Row {
    const char* active;
    const char* sub;
    const char* load;
    uint32_t error;
    uint32_t state;
    const char* status = "";
  } rows[] = {
      {"active", "running", "loaded", 0, plat::SERVICE_RUNNING},
      {"active", "running", "loaded", 0, plat::SERVICE_RUNNING, "Running"},
      {"active", "running", "loaded", 0, plat::SERVICE_PAUSED, "Paused"},
      {"active", "running", "loaded", 0, plat::SERVICE_PAUSE_PENDING, "Pause Pending"},
      {"active", "running", "loaded", 0, plat::SERVICE_CONTINUE_PENDING, "Continue Pending"},
      {"deactivating", "stop-sigterm", "loaded", 0, plat::SERVICE_STOP_PENDING, "Paused"},
      {"inactive", "dead", "loaded", 0, plat::SERVICE_STOPPED, "Paused"},
      {"active", "exited", "loaded", 0, plat::SERVICE_RUNNING},
      {"reloading", "reload", "loaded", 0, plat::SERVICE_RUNNING},
      {"activating", "start-pre", "loaded", 0, plat::SERVICE_START_PENDING},
      {"activating", "auto-restart", "loaded", 0, plat::SERVICE_START_PENDING},
      {"deactivating", "stop-sigterm", "loaded", 0, plat::SERVICE_STOP_PENDING},
      {"inactive", "dead", "loaded", 0, plat::SERVICE_STOPPED},
      {"failed", "failed", "loaded", 0, plat::SERVICE_STOPPED},
      {"inactive", "dead", "masked", 0, plat::SERVICE_STOPPED},
      {"maintenance", "x", "loaded", plat::ERROR_INVALID_DATA, 0},
      {"", "", "loaded", plat::ERROR_INVALID_DATA, 0},
      {"inactive", "dead", "not-found", plat::ERROR_SERVICE_DOES_NOT_EXIST, 0},
  };
  for (const Row& r : rows) {
    SetUnit("BankOVIN.service", Show(r.active, r.sub, r.load, r.status));
    // Set anew for each row, so that a state left by the row before cannot pass; the error rows
    // expect it to be 0.
    uint32_t state = 0;
    EXPECT_EQ(control_.QueryState(h, &state), r.error) << r.active << "/" << r.status;
    EXPECT_EQ(state, r.state) << r.active << "/" << r.status;
  }
  // Other lines, other orders and CR LF line ends are read alike.
  SetUnit("BankOVIN.service",
          "Id=BankOVIN.service\r\nLoadState=loaded\r\nSubState=running\r\nActiveState=active\r\n");
  uint32_t state = 0;
  EXPECT_EQ(control_.QueryState(h, &state), plat::ERROR_SUCCESS);
  EXPECT_EQ(state, plat::SERVICE_RUNNING);
  // One show for each row and one for the CR LF text: the state is asked for every time and never
  // kept in the handle.
  EXPECT_EQ(Calls(), Strings(std::size(rows) + 1, kShowUnit));
}

TEST_F(SystemdTest, StartTypesProgramPathAndReload) {
  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  SetUnit("snmpd.service", Show("active", "running", "loaded"));
  ServiceHandle h;
  ASSERT_EQ(control_.Open("snmpd", &h), plat::ERROR_SUCCESS);
  // Drops the show that Open ran, so the next look holds the is-enabled calls alone.
  Calls();
  // The script exits with 0 only for "enabled" and with 1 after printing any of the other words.
  // The type must therefore come from the printed word; a nonzero exit code alone is no failure
  // here.
  const struct {
    const char* word;
    uint32_t type;
  } words[] = {{"enabled", plat::SERVICE_AUTO_START},
               {"disabled", plat::SERVICE_DEMAND_START},
               {"masked", plat::SERVICE_DISABLED},
               {"static", plat::SERVICE_START_TYPE_OTHER},
               {"indirect", plat::SERVICE_START_TYPE_OTHER}};
  for (const auto& w : words) {
    root_.WriteFile("fake bin/enabled-snmpd.service", std::string(w.word) + "\n");
    // A start value outside the table, so that a call which reports success without setting the
    // type is caught.
    uint32_t type = 12345;
    EXPECT_EQ(control_.QueryStartType(h, &type), plat::ERROR_SUCCESS) << w.word;
    EXPECT_EQ(type, w.type) << w.word;
  }
  EXPECT_EQ(Calls(), Strings(std::size(words), "is-enabled|--|snmpd.service|"));
  // The word alone makes the service missing here; the unit's show text still says loaded.
  root_.WriteFile("fake bin/enabled-snmpd.service", "not-found\n");
  uint32_t type = 0;
  EXPECT_EQ(control_.QueryStartType(h, &type), plat::ERROR_SERVICE_DOES_NOT_EXIST);

  // Only the value of path= is wanted. The argv[] field repeats it with the arguments, which must
  // not get into the result. An ExecStart line without a value, checked below, gives an empty
  // path.
  root_.WriteFile("fake bin/exec-snmpd.service",
                  "ExecStart={ path=/usr/sbin/snmpd ; argv[]=/usr/sbin/snmpd -LOw -f ; "
                  "ignore_errors=no ; start_time=[n/a] ; pid=0 ; code=(null) }");
  std::string path;
  EXPECT_EQ(control_.QueryProgramPath(h, &path), plat::ERROR_SUCCESS);
  EXPECT_EQ(path, "/usr/sbin/snmpd");
  EXPECT_EQ(plat::ProgramPathOfExecStart("ExecStart="), "");
  // Clears the queries made so far, so that the empty log expected after the dry run speaks for
  // the changes alone.
  Calls();

  // Changes go to the dry-run file while it is set...
  const std::string dry = root_.Host("dry.log");
  setenv("OVIN_POWER_DRYRUN", dry.c_str(), 1);
  EXPECT_EQ(control_.SetStartType(h, plat::SERVICE_AUTO_START), plat::ERROR_SUCCESS);
  EXPECT_EQ(control_.SetStartType(h, plat::SERVICE_DEMAND_START), plat::ERROR_SUCCESS);
  // Disabling a service outright is refused before anything is written: four calls are made, but
  // the file below holds three lines.
  EXPECT_EQ(control_.SetStartType(h, plat::SERVICE_DISABLED), plat::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(control_.Reload(h), plat::ERROR_SUCCESS);
  EXPECT_EQ(root_.ReadFile("dry.log"),
            "service-enable snmpd.service\nservice-disable snmpd.service\n"
            "service-reload snmpd.service\n");
  EXPECT_EQ(Calls(), Strings{});
  // ... and to the fake only once nothing else can be reached.
  AllowControl();
  EXPECT_EQ(control_.SetStartType(h, plat::SERVICE_AUTO_START), plat::ERROR_SUCCESS);
  // Demand start becomes systemctl disable: that takes the unit out of the automatic start but
  // still lets it be started by hand, unlike a masked one.
  EXPECT_EQ(control_.SetStartType(h, plat::SERVICE_DEMAND_START), plat::ERROR_SUCCESS);
  EXPECT_EQ(control_.Reload(h), plat::ERROR_SUCCESS);
  EXPECT_EQ(Calls(), (Strings{"enable|--|snmpd.service|", "disable|--|snmpd.service|",
                              "try-reload-or-restart|--no-block|--|snmpd.service|"}));
  EXPECT_EQ(control_.QueryStartType(ServiceHandle{}, &type), plat::ERROR_INVALID_HANDLE);
  EXPECT_EQ(control_.Reload(ServiceHandle{}), plat::ERROR_INVALID_HANDLE);
}

TEST_F(SystemdTest, MissingServicesAndBadNamesAreNotOpened) {
  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  ServiceHandle h;
  // No unit file was set, so the script prints LoadState=not-found and still exits with 0. The
  // error has to come from that line and not from the exit code.
  EXPECT_EQ(control_.Open("RebootServer", &h), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(h.IsOpen());
  EXPECT_EQ(Calls(),
            Strings{"show|-p|ActiveState,SubState,LoadState,StatusText|--|RebootServer.service|"});

  // Each of these is refused before a command is built: a leading dash would look like an option,
  // a slash would leave the unit's name, and 80 characters are one more than the limit.
  for (const std::string& name :
       {std::string(), std::string("Bank OVIN"), std::string("-h"), std::string("--all"),
        std::string("../x"), std::string("a/b"), std::string("x;reboot"),
        std::string(".hidden"), std::string(80, 'a'), std::string("B\xC3\xA4nk")}) {
    EXPECT_EQ(control_.Open(name, &h), plat::ERROR_INVALID_NAME) << name;
  }
  EXPECT_EQ(Calls(), Strings{}) << "nothing ran for a bad name";
  // The longest name is taken.
  EXPECT_EQ(control_.Open(std::string(79, 'a'), &h), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  // Calls on a handle that was never opened run nothing.
  uint32_t state = 0;
  EXPECT_EQ(control_.QueryState(ServiceHandle{}, &state), plat::ERROR_INVALID_HANDLE);
  EXPECT_EQ(control_.Start(ServiceHandle{}), plat::ERROR_INVALID_HANDLE);
  EXPECT_EQ(control_.Stop(ServiceHandle{}, &state), plat::ERROR_INVALID_HANDLE);
  // The one entry is the show for the name of 79 characters; the three calls on empty handles
  // added none.
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(SystemdTest, TheManagerIsReachableOnlyWhenSystemctlWorks) {
  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  EXPECT_EQ(control_.OpenManager(), plat::ERROR_SUCCESS);
  EXPECT_EQ(Calls(), Strings{"show|-p|Version|"});
  root_.WriteFile("fake bin/no-manager", "");
  // Here systemctl ran but exited with 1, so no manager answered. That is kept apart from a
  // command that cannot be found at all, which the next step gives.
  EXPECT_EQ(control_.OpenManager(), plat::ERROR_DATABASE_DOES_NOT_EXIST);

  // control_ was built before SetUp wrote host.ini, and this change too takes effect at the next
  // call: the command is looked up for each call and not stored in the object.
  root_.WriteFile("host.ini", "[Service]\nSystemctl=\"" + root_.Host("fake bin/missing") + "\"\n");
  EXPECT_EQ(control_.OpenManager(), plat::ERROR_FILE_NOT_FOUND);
  ServiceHandle h;
  EXPECT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_FILE_NOT_FOUND);
}

TEST_F(SystemdTest, StartAndStopAskSystemdWithoutWaiting) {
  SetUnit("BankOVIN.service", Show("inactive", "dead", "loaded"));
  ServiceHandle h;
  ASSERT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  AllowControl();
  // Removes the show made by Open, so that the counts below belong to Stop and Start.
  Calls();

  uint32_t state = 0;
  EXPECT_EQ(control_.Stop(h, &state), plat::ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(control_.Start(h), plat::ERROR_SUCCESS);
  // Both calls look at the state first. Stop finds the unit inactive and sends nothing; Start
  // sends its command after the look. With --no-block systemctl returns once the job is queued, so
  // success does not mean that the service is up yet.
  EXPECT_EQ(Calls(), (Strings{kShowUnit, kShowUnit, "start|--no-block|--|BankOVIN.service|"}));

  SetUnit("BankOVIN.service", Show("active", "running", "loaded"));
  EXPECT_EQ(control_.Start(h), plat::ERROR_SERVICE_ALREADY_RUNNING);
  state = 0;
  EXPECT_EQ(control_.Stop(h, &state), plat::ERROR_SUCCESS);
  // The fake's text still says running and no show follows the stop in the log, so Stop gives this
  // state itself once systemctl has taken the request.
  EXPECT_EQ(state, plat::SERVICE_STOP_PENDING);
  EXPECT_EQ(Calls(), (Strings{kShowUnit, kShowUnit, "stop|--no-block|--|BankOVIN.service|"}));

  // A unit on its way up counts as already running, and a masked one as disabled. Both answers
  // come from the look at the state: the log holds two shows and no start.
  SetUnit("BankOVIN.service", Show("activating", "start", "loaded"));
  EXPECT_EQ(control_.Start(h), plat::ERROR_SERVICE_ALREADY_RUNNING);
  SetUnit("BankOVIN.service", Show("inactive", "dead", "masked"));
  EXPECT_EQ(control_.Start(h), plat::ERROR_SERVICE_DISABLED);
  EXPECT_EQ(Calls(), (Strings{kShowUnit, kShowUnit}));
}

TEST_F(SystemdTest, AFailedStartOrStopGivesTheMatchingError) {
  // A failed unit counts as stopped, so Start gets past its own check and the error comes from
  // systemctl's exit code.
  SetUnit("BankOVIN.service", Show("failed", "failed", "loaded"));
  ServiceHandle h;
  ASSERT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  AllowControl();
  // Codes 4, 5 and 6 have errors of their own; 1 stands for a failure without one and gives the
  // general service error.
  const struct {
    const char* code;
    uint32_t error;
  } rows[] = {
      {"4", plat::ERROR_ACCESS_DENIED},
      {"5", plat::ERROR_SERVICE_DOES_NOT_EXIST},
      {"6", plat::ERROR_SERVICE_DISABLED},
      {"1", plat::ERROR_SERVICE_SPECIFIC_ERROR},
  };
  for (const auto& r : rows) {
    root_.WriteFile("fake bin/exit-start", std::string(r.code) + "\n");
    EXPECT_EQ(control_.Start(h), r.error) << r.code;
  }
  SetUnit("BankOVIN.service", Show("active", "running", "loaded"));
  root_.WriteFile("fake bin/exit-stop", "4\n");
  uint32_t state = 0;
  EXPECT_EQ(control_.Stop(h, &state), plat::ERROR_ACCESS_DENIED);
  // A refused stop hands back no state, although the look before it saw the unit running.
  EXPECT_EQ(state, 0u);
}

TEST_F(SystemdTest, UnitsAndTheCommandComeFromHostIni) {
  // With nothing configured the command is the bare name, which would be searched on PATH, and the
  // unit is the service name with .service added. Only functions that build text are called in
  // this state; nothing is run until host.ini names the fake again.
  root_.WriteFile("host.ini", "");
  EXPECT_EQ(SystemdServiceControl::SystemctlCommand(), Strings{"systemctl"});
  EXPECT_EQ(SystemdServiceControl::UnitOf("BankOVIN"), "BankOVIN.service");
  EXPECT_EQ(SystemdServiceControl::UnitOf("Bank OVIN"), "");

  // Section and keys are found whatever their case: bankovin serves BankOVIN. A value without a
  // suffix gets .service, so ovin-recorder becomes ovin-recorder.service, while one that has it
  // stays as it is. A value with a space is no unit name and gives an empty text.
  root_.WriteFile("host.ini",
                  "[service]\n"
                  "systemctl=\"" + fake_ + "\"\n"
                  "bankovin=ovin-recorder\n"
                  "RebootServer=ovin-reboot.service\n"
                  "Broken=a b\n");
  EXPECT_EQ(SystemdServiceControl::SystemctlCommand(), Strings{fake_});
  EXPECT_EQ(SystemdServiceControl::UnitOf("BankOVIN"), "ovin-recorder.service");
  EXPECT_EQ(SystemdServiceControl::UnitOf("RebootServer"), "ovin-reboot.service");
  EXPECT_EQ(SystemdServiceControl::UnitOf("Broken"), "");

  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  SetUnit("ovin-recorder.service", Show("active", "running", "loaded"));
  ServiceHandle h;
  // The fake knows only ovin-recorder.service, so a success proves that the mapped unit was asked
  // for and not BankOVIN.service.
  ASSERT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  EXPECT_EQ(h.unit, "ovin-recorder.service");
  uint32_t state = 0;
  EXPECT_EQ(control_.QueryState(h, &state), plat::ERROR_SUCCESS);
  EXPECT_EQ(state, plat::SERVICE_RUNNING);
  // The service name itself is acceptable here; its mapped unit is not, and that alone stops the
  // open.
  EXPECT_EQ(control_.Open("Broken", &h), plat::ERROR_INVALID_NAME);
}

TEST_F(SystemdTest, DryRunWritesStartAndStopDownInsteadOfRunningThem) {
  ASSERT_TRUE(OnlyTheFakeIsReachable()) << "refusing to run anything";
  const std::string dryRun = root_.Host("dryrun.log");
  setenv("OVIN_POWER_DRYRUN", dryRun.c_str(), 1);
  SetUnit("BankOVIN.service", Show("inactive", "dead", "loaded"));
  ServiceHandle h;
  ASSERT_EQ(control_.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  EXPECT_EQ(control_.Start(h), plat::ERROR_SUCCESS);
  // The dry run started nothing, so the unit has to be set to running by hand; Stop would
  // otherwise find it inactive and refuse.
  SetUnit("BankOVIN.service", Show("active", "running", "loaded"));
  uint32_t state = 0;
  EXPECT_EQ(control_.Stop(h, &state), plat::ERROR_SUCCESS);
  EXPECT_EQ(root_.ReadFile("dryrun.log"),
            "service-start BankOVIN.service\n"
            "service-stop BankOVIN.service\n");
  // One show each from Open, Start and Stop. The dry run replaces only the change itself, so the
  // checks on the state still apply.
  EXPECT_EQ(Calls(), Strings(3, kShowUnit)) << "only the queries ran";
}

TEST(ServiceTest, NamesAreCheckedBeforeTheyReachTheManager) {
  // The last name is the five characters a\x2d, systemd's way of escaping a dash, so a backslash
  // has to pass.
  for (const char* good : {"BankOVIN", "RebootServer", "a", "x@y", "a.b-c_d:e", "a\\x2d"}) {
    EXPECT_TRUE(plat::IsAcceptableServiceName(good)) << good;
  }
  // A dash or a dot is refused only at the front; inside a name, as in a.b-c_d:e above, both are
  // allowed.
  for (const char* bad : {"", "-a", ".a", "a b", "a/b", "a\tb", "a\nb", "a*", "a$b"}) {
    EXPECT_FALSE(plat::IsAcceptableServiceName(bad)) << bad;
  }
  EXPECT_TRUE(plat::IsAcceptableServiceName(std::string(79, 'x')));
  EXPECT_FALSE(plat::IsAcceptableServiceName(std::string(80, 'x')));
}

TEST(ServiceTest, FakeRecordsCallsAndMovesBetweenStates) {
  FakeServiceControl fake;
  // SetState also makes the service known to the fake. RebootServer is never set, so opening it
  // fails.
  fake.SetState("BankOVIN", plat::SERVICE_RUNNING);
  ServiceHandle h;
  EXPECT_EQ(fake.OpenManager(), plat::ERROR_SUCCESS);
  EXPECT_EQ(fake.Open("RebootServer", &h), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(fake.Open("bankovin", &h), plat::ERROR_SUCCESS);  // names ignore case
  uint32_t state = 0;
  EXPECT_EQ(fake.QueryState(h, &state), plat::ERROR_SUCCESS);
  EXPECT_EQ(state, plat::SERVICE_RUNNING);
  EXPECT_EQ(fake.Start(h), plat::ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(fake.Stop(h, &state), plat::ERROR_SUCCESS);
  // The fake stops at once, where the systemd class reports SERVICE_STOP_PENDING. Code that has to
  // wait for a stop needs ScriptStates to see the steps between.
  EXPECT_EQ(state, plat::SERVICE_STOPPED);
  EXPECT_EQ(fake.Stop(h, &state), plat::ERROR_SERVICE_NOT_ACTIVE);
  // Chooses where the next start lands. A service that is still starting refuses a second start,
  // just as the systemd class does.
  fake.stateAfterStart = plat::SERVICE_START_PENDING;
  EXPECT_EQ(fake.Start(h), plat::ERROR_SUCCESS);
  EXPECT_EQ(fake.State("BANKOVIN"), plat::SERVICE_START_PENDING);
  EXPECT_EQ(fake.Start(h), plat::ERROR_SERVICE_ALREADY_RUNNING);
  // Refused calls are recorded as well: three starts are listed, of which one succeeded. Each
  // entry has the name as it was given to Open, not as SetState spelled it, and the test's own
  // SetState and State leave no trace.
  EXPECT_EQ(fake.Calls(),
            (Strings{"manager", "open RebootServer", "open bankovin", "query bankovin",
                     "start bankovin", "stop bankovin", "stop bankovin", "start bankovin",
                     "start bankovin"}));

  fake.ClearCalls();
  // The handle stays open while its service goes away, so later calls on it must report the
  // service as missing. State gives 0 for a name the fake does not know.
  fake.Remove("BankOVIN");
  EXPECT_EQ(fake.QueryState(h, &state), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(fake.State("BankOVIN"), 0u);
  EXPECT_EQ(fake.Calls(), Strings{"query bankovin"});
}

TEST(ServiceTest, FakeFollowsAScriptAndFailsOnRequest) {
  FakeServiceControl fake;
  fake.SetState("BankOVIN", plat::SERVICE_RUNNING);
  // Still running twice, then stopped, and stopped from then on.
  fake.ScriptStates("BankOVIN", {plat::SERVICE_STOP_PENDING, plat::SERVICE_STOP_PENDING,
                                 plat::SERVICE_STOPPED});
  ServiceHandle h;
  ASSERT_EQ(fake.Open("BankOVIN", &h), plat::ERROR_SUCCESS);
  std::vector<uint32_t> seen;
  // Every query takes one step of the script, so the number of looks decides what is seen. Open
  // takes none, or the first pending state would be missing from the list.
  for (int i = 0; i < 5; ++i) {
    uint32_t state = 0;
    ASSERT_EQ(fake.QueryState(h, &state), plat::ERROR_SUCCESS);
    seen.push_back(state);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{plat::SERVICE_STOP_PENDING, plat::SERVICE_STOP_PENDING,
                                         plat::SERVICE_STOPPED, plat::SERVICE_STOPPED,
                                         plat::SERVICE_STOPPED}));

  // Failures wait separately for each kind of call: the one for stop is still there after both
  // OpenManager calls.
  fake.FailNext(FakeServiceControl::Call::kManager, plat::ERROR_DATABASE_DOES_NOT_EXIST);
  fake.FailNext(FakeServiceControl::Call::kStop, plat::ERROR_DEPENDENT_SERVICES_RUNNING);
  EXPECT_EQ(fake.OpenManager(), plat::ERROR_DATABASE_DOES_NOT_EXIST);
  EXPECT_EQ(fake.OpenManager(), plat::ERROR_SUCCESS) << "a failure is used once";
  // The script left the service stopped. It must run again, so that the last check can tell a
  // refused stop from one that went through.
  fake.SetState("BankOVIN", plat::SERVICE_RUNNING);
  uint32_t state = 0;
  EXPECT_EQ(fake.Stop(h, &state), plat::ERROR_DEPENDENT_SERVICES_RUNNING);
  EXPECT_EQ(fake.State("BankOVIN"), plat::SERVICE_RUNNING) << "a refused stop changes nothing";
}

TEST(ServiceTest, AnInstalledImplementationIsUsedAndRemoved) {
  // Kept to compare addresses later: the same object must come back, not merely another of its
  // type.
  plat::ServiceControl* const installed = &plat::GetServiceControl();
  EXPECT_NE(dynamic_cast<SystemdServiceControl*>(installed), nullptr);
  // Made outside the block because the scope holds only a pointer to it, and because its calls are
  // read after the scope has ended.
  FakeServiceControl fake;
  fake.SetState("BankOVIN", plat::SERVICE_STOPPED);
  {
    plat::ScopedServiceControlForTesting scope(&fake);
    ServiceHandle h;
    ASSERT_EQ(plat::GetServiceControl().Open("BankOVIN", &h), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::GetServiceControl().Start(h), plat::ERROR_SUCCESS);
  }
  EXPECT_EQ(fake.Calls(), (Strings{"open BankOVIN", "start BankOVIN"}));
  // The end of the scope alone brought the former implementation back.
  EXPECT_EQ(&plat::GetServiceControl(), installed);
  plat::SetServiceControlForTesting(&fake);
  EXPECT_EQ(&plat::GetServiceControl(), &fake);
  // Null removes the fake and returns to the default. Without this the global pointer would
  // outlive the fake, which is destroyed when the test ends.
  plat::SetServiceControlForTesting(nullptr);
  EXPECT_EQ(&plat::GetServiceControl(), installed);
}

}  // namespace
