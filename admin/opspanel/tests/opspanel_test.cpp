// The kiosk panel's behaviour with a fake clock and fake windows, the real
// window-class stand-in, a fake recorder program and a fake service manager.
#include "admin/opspanel/opspanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "common/mainini.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/window.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

using Strings = std::vector<std::string>;
using opspanel::Panel;

// Stands in for everything the panel asks of its surroundings. Questions are answered from fields
// a test sets beforehand, and message boxes and timers are only recorded, so nothing waits for a
// user or for real time.
class FakeHost : public opspanel::Host {
 public:
  void Message(const std::string& text, const std::string& caption, opspanel::Icon) override {
    // Kept as "caption|text", so a box without a caption starts with the bar; the icon is not
    // recorded.
    messages.push_back(caption + "|" + text);
  }
  bool AskYesNo(const std::string& text, const std::string&) override {
    messages.push_back("ask|" + text);
    return yes;
  }
  std::optional<std::string> AskAccessCode() override {
    // An empty queue plays a cancelled dialog. Codes are used up in order, one for each question,
    // unlike the new password and the upgrade file, which stay until a test changes them.
    if (codes.empty()) return std::nullopt;
    std::string c = codes.front();
    codes.pop_front();
    return c;
  }
  std::optional<opspanel::NewPassword> AskNewPassword() override { return newPassword; }
  std::optional<std::string> AskUpgradeFile() override { return upgradeFile; }
  // Stored as a point in time on the fake clock: armed for 5000 ms at 10 s, it runs out at 15000.
  // Arming again replaces the earlier time.
  void ArmStartTimer(uint32_t ms) override { armedAt = now + ms; }
  void StartInactivityTimer() override { ticking = true; }
  void StopInactivityTimer() override { ticking = false; }
  // Only added up; `now` does not move, so a test can check how long the panel would have waited
  // without waiting itself.
  void Sleep(uint32_t ms) override { slept += ms; }
  void ButtonsChanged() override {}
  void RestartNow() override { messages.push_back("restart"); }
  void LanSettings() override {}
  void VersionInfo() override {}

  Strings messages;
  std::deque<std::string> codes;
  std::optional<opspanel::NewPassword> newPassword;
  std::optional<std::string> upgradeFile;
  bool yes = true;
  uint64_t now = 0;              // ms
  int64_t armedAt = -1;          // when the start timer runs out; -1: not armed
  bool ticking = false;
  uint64_t slept = 0;
};

// Each test gets its own site folder with a start word, a recorder script and a stopped service,
// and builds its Panel on host_. Timers run only when a test drives them.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.WriteFile("C/WINNT/REDURE.INI", "[Global]\nAuto Start Word=Branch7\n");
    root_.WriteExecutable("C/BankOVIN_NT/BankOVIN_NT",
                          "#!/bin/sh\nprintf '%s|%s\\n' \"$PWD\" \"$*\" >> '" +
                              root_.Host("C/launches.txt") + "'\n");
    fake_.SetState("BankOVIN", plat::SERVICE_STOPPED);
  }
  // The tests write the settings before they build the Panel that is to use them.
  void Ini(const std::string& text) { root_.WriteFile("C/WINNT/OVINOPSPANEL.INI", text); }
  std::string IniText() { return root_.ReadFile("C/WINNT/OVINOPSPANEL.INI"); }
  // Runs the start timer on the fake clock up to `untilMs`; the times (in
  // seconds) at which the panel re-armed it after a launch.
  std::vector<int> RunClock(Panel& p, uint64_t untilMs, uint64_t classAppearsMs) {
    std::vector<int> launches;
    // The class owner is local, so it can register the recorder's window class once and lives only
    // as long as this run of the clock.
    plat::WindowClassOwner recorder;
    // Jumps from one expiry to the next instead of counting milliseconds. It ends when the panel
    // leaves the timer unarmed or the next expiry lies beyond untilMs.
    while (host_.armedAt >= 0 && static_cast<uint64_t>(host_.armedAt) <= untilMs) {
      host_.now = static_cast<uint64_t>(host_.armedAt);
      // Cleared before the call, so a value of 0 or more afterwards can only mean that the panel
      // armed the timer again.
      host_.armedAt = -1;
      if (host_.now >= classAppearsMs && !recorder.IsRegistered()) {
        EXPECT_EQ(recorder.Register("OVIN_HVX"), plat::WindowResult::kOk);
      }
      p.OnStartTimer();
      // Times are kept in whole seconds, and a check that does not arm the timer again is left out
      // of the list.
      if (host_.armedAt >= 0) launches.push_back(static_cast<int>(host_.now / 1000));
    }
    return launches;
  }
  Strings Launches(size_t n) {
    // The started programs run on their own and write the log when they get to it, hence the wait.
    // After 10 s the lines found so far are returned, and the caller's comparison fails if some
    // are missing.
    testsupport::WaitUntil(
        [&] {
          const std::string t = root_.ReadFile("C/launches.txt");
          return static_cast<size_t>(std::count(t.begin(), t.end(), '\n')) >= n;
        },
        10000);
    Strings lines;
    const std::string t = root_.ReadFile("C/launches.txt");
    size_t start = 0;
    while (start < t.size()) {
      const size_t end = t.find('\n', start);
      lines.push_back(t.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  testsupport::TempSiteRoot root_;
  plat::FakeServiceControl fake_;
  // Declared after fake_, whose address it holds, so it is also destroyed first.
  plat::ScopedServiceControlForTesting useFake_{&fake_};
  FakeHost host_;
};

TEST_F(PanelTest, TheRecorderIsStartedUntilItsWindowExists) {
  Panel p(host_);
  p.Start();
  // There is no settings file in this test, so the first start comes after the default delay of 5
  // s.
  ASSERT_EQ(host_.armedAt, 5000);
  // The recorder's window appears 12 s after the first launch (at 5 s).
  EXPECT_EQ(RunClock(p, 60000, 17000), (std::vector<int>{5, 10, 15}));
  // The class is due at 17 s, but the clock stops only at 5, 10, 15 and 20 s. It is registered at
  // the 20 s stop, where the panel finds it and does not arm the timer again.
  EXPECT_EQ(host_.armedAt, -1) << "no check after the window exists";
  const std::string folder = root_.Host("C/BankOVIN_NT");
  EXPECT_EQ(Launches(3), Strings(3, folder + "|Branch7")) << "the recorder's own start word";
  EXPECT_EQ(host_.messages, Strings{});
}

TEST_F(PanelTest, NoAutomaticStartWithoutDelayOrAsAService) {
  for (const char* ini : {"[General]\nStart Delay=0\n", "[General]\nXPE Limit=0\n"}) {
    Ini(ini);
    // host_ is shared by both passes, so a time left by the first must not drive the second panel.
    host_.armedAt = -1;
    Panel p(host_);
    p.Start();
    // The class would appear at 1000 s, far beyond the 60 s run, so a missing launch cannot be put
    // down to an existing window.
    RunClock(p, 60000, 1000000);
    EXPECT_FALSE(plat::FileExists(root_.Host("C/launches.txt"))) << ini;
  }
}

TEST_F(PanelTest, AMissingProgramStopsAutomaticStarts) {
  Ini("[Files]\nHVX Application Filename=\\Missing.EXE\n");
  Panel p(host_);
  p.Start();
  // The list is empty because the failed launch does not arm the timer again, so the single
  // message below comes from the first expiry.
  EXPECT_EQ(RunClock(p, 60000, 1000000), std::vector<int>{});
  // The caption is the default application path with the file name from the settings joined on.
  // Error 2 is the system's number for a missing file.
  EXPECT_EQ(host_.messages, Strings{"\\BankOVIN_NT\\Missing.EXE|Error 2 - In CreateProcess"});
  EXPECT_FALSE(p.AutoStartAllowed());
  // A start by hand still tries, each time.
  EXPECT_FALSE(p.LaunchHVXApp(1));
  EXPECT_FALSE(p.LaunchHVXApp(1));
  // One box from the automatic start and one from each of the two starts by hand.
  EXPECT_EQ(host_.messages.size(), 3u);
}

TEST_F(PanelTest, ProgramsOutsideTheSiteAreNotStarted) {
  // The settings file lies where the remote link can write: a Linux path in
  // it starts nothing.
  Ini("[Files]\nApplication Path=/bin\nHVX Application Filename=/sh\n");
  Panel p(host_);
  p.Start();
  EXPECT_FALSE(p.LaunchHVXApp(1));
  // The path and the file name join to /bin/sh, a program that does exist: error 13, permission
  // denied, shows that it was refused and not just missing.
  EXPECT_EQ(host_.messages, Strings{"/bin/sh|Error 13 - In CreateProcess"});
  EXPECT_TRUE(p.AutoStartAllowed()) << "only a missing program ends the automatic starts";
  EXPECT_EQ(opspanel::StartSiteProgram("/usr/bin/touch", {root_.Host("C/x")}), -1);
  // Here the program lies inside the site but the working folder does not; that alone is enough
  // for a refusal. The next line makes the same call without the folder and succeeds.
  EXPECT_EQ(opspanel::StartSiteProgram("C:\\BankOVIN_NT\\BankOVIN_NT", {"GUI"}, "/tmp"), -1);
  EXPECT_GT(opspanel::StartSiteProgram("C:\\BankOVIN_NT\\BankOVIN_NT", {"GUI"}), 0);
  EXPECT_EQ(Launches(1).size(), 1u);
}

TEST_F(PanelTest, TheServiceHelpers) {
  Panel p(host_);
  fake_.stateAfterStart = plat::SERVICE_START_PENDING;
  // 19 pending answers and then a running one put success exactly at the 20th query, the last one
  // the helper makes.
  std::vector<uint32_t> states(19, plat::SERVICE_START_PENDING);
  states.push_back(plat::SERVICE_RUNNING);
  fake_.ScriptStates("BankOVIN", states);
  EXPECT_TRUE(p.Start_OVIN_HVX_Service()) << "running at the 20th query";
  // 20 waits of 500 ms make 10 s. This is checked before the second start, as the sum is not
  // reset.
  EXPECT_EQ(host_.slept, 20u * 500u);

  fake_.SetState("BankOVIN", plat::SERVICE_STOPPED);
  // One more pending answer moves the running one to the 21st place, which the helper no longer
  // reaches.
  states.insert(states.begin(), plat::SERVICE_START_PENDING);
  fake_.ScriptStates("BankOVIN", states);
  EXPECT_FALSE(p.Start_OVIN_HVX_Service()) << "running only at the 21st";
  // The only message so far, so the successful start before it showed no box.
  EXPECT_EQ(host_.messages, Strings{"BankOVIN|Unable to start service"});

  host_.messages.clear();
  fake_.SetState("BankOVIN", plat::SERVICE_STOPPED);
  EXPECT_FALSE(p.Stop_OVIN_HVX_Service());
  // The number is 0 because no call has failed here: the helper finds the service already stopped
  // and says so itself.
  EXPECT_EQ(host_.messages, Strings{"Error|Error 0 - The service has not been started."});

  host_.messages.clear();
  fake_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  EXPECT_TRUE(p.Stop_OVIN_HVX_Service());
  // With the service removed, opening it fails with 1060, the Windows number for a service that
  // does not exist, and the helper reports it as not running.
  fake_.Remove("BankOVIN");
  EXPECT_FALSE(p.Is_OVIN_HVX_Runing());
  EXPECT_EQ(host_.messages, Strings{"BankOVIN|Error 1060 - In OpenService"});
}

// Every call to the service manager that fails shows its own error box and
// ends the helper with false.
TEST_F(PanelTest, AFailedServiceCallShowsItsErrorBox) {
  using Call = plat::FakeServiceControl::Call;
  enum class Helper { kIsRunning, kStart, kStop };
  // One failing call: the helper to run, the call that breaks, the service's state beforehand and
  // the box expected as "caption|text".
  struct Case {
    Helper helper;
    Call fail;
    uint32_t state;
    const char* message;
  };
  // Starts begin from a stopped service and stops from a running one; otherwise the helper could
  // end before it reached the failing call. A manager failure has the caption "Error", the later
  // ones the service's name.
  const Case cases[] = {
      {Helper::kIsRunning, Call::kManager, plat::SERVICE_RUNNING, "Error|Error 5 - In OpenScManager"},
      {Helper::kIsRunning, Call::kOpen, plat::SERVICE_RUNNING, "BankOVIN|Error 5 - In OpenService"},
      {Helper::kIsRunning, Call::kQuery, plat::SERVICE_RUNNING,
       "BankOVIN|Error 5 - In Query Service Status"},
      {Helper::kStart, Call::kManager, plat::SERVICE_STOPPED, "Error|Error 5 - In OpenScManager"},
      {Helper::kStart, Call::kOpen, plat::SERVICE_STOPPED, "BankOVIN|Error 5 - In OpenService"},
      {Helper::kStart, Call::kStart, plat::SERVICE_STOPPED, "BankOVIN|Error 5 - In Start Service"},
      {Helper::kStart, Call::kQuery, plat::SERVICE_STOPPED,
       "BankOVIN|Error 5 - In Query Service Status"},
      {Helper::kStop, Call::kManager, plat::SERVICE_RUNNING, "Error|Error 5 - In OpenScManager"},
      {Helper::kStop, Call::kOpen, plat::SERVICE_RUNNING, "BankOVIN|Error 5 - In OpenService"},
      {Helper::kStop, Call::kQuery, plat::SERVICE_RUNNING,
       "BankOVIN|Error 5 - In Query Service Status"},
  };
  Panel p(host_);
  // A stop that takes a while, so the helper asks for the state.
  fake_.stateAfterStop = plat::SERVICE_STOP_PENDING;
  for (const Case& c : cases) {
    host_.messages.clear();
    fake_.SetState("BankOVIN", c.state);
    // 5 is the Windows number for access denied. The state is set anew and the messages are
    // cleared in each round, so no case depends on the one before it.
    fake_.FailNext(c.fail, 5);
    // Starts as true, so a false result can only come from the helper.
    bool result = true;
    switch (c.helper) {
      case Helper::kIsRunning: result = p.Is_OVIN_HVX_Runing(); break;
      case Helper::kStart: result = p.Start_OVIN_HVX_Service(); break;
      case Helper::kStop: result = p.Stop_OVIN_HVX_Service(); break;
    }
    EXPECT_FALSE(result) << c.message;
    EXPECT_EQ(host_.messages, Strings{c.message});
  }
}

TEST_F(PanelTest, AccessCodesAreKeptAsHashes) {
  Panel p(host_);
  p.OpenButtons();
  host_.codes = {"kota"};
  // Press returns true only when the panel is to close, so both a wrong code and the maintenance
  // code give false; the mode itself has to be asked for separately.
  EXPECT_FALSE(p.Press(102));
  EXPECT_FALSE(p.Maintenance()) << "the case counts";
  host_.codes = {"KOTA"};
  EXPECT_FALSE(p.Press(102));
  EXPECT_TRUE(p.Maintenance());
  EXPECT_EQ(p.ButtonOf(102).text, "Exit Maintenance");
  EXPECT_TRUE(p.ButtonOf(103).visible);
  EXPECT_FALSE(p.ButtonOf(104).visible) << "the recorder runs as an application";
  EXPECT_FALSE(p.ButtonOf(109).visible) << "not a QZ unit";
  const std::string hashed = GetPrivateProfileString("General", "Access", "", "OVINOPSPANEL.INI");
  // Once the code has been used, the settings hold a value that starts with "$", and the next
  // check searches the whole file for the plain text.
  EXPECT_EQ(hashed.rfind("$", 0), 0u) << hashed;
  EXPECT_EQ(IniText().find("KOTA"), std::string::npos) << "the plain code is gone";
  // No code is queued for this press: leaving maintenance mode does not ask for one.
  p.Press(102);
  EXPECT_FALSE(p.Maintenance());

  // Change: 26 characters refused, 25 stored as a hash only.
  const std::string c26(26, 'Q'), c25 = "Branch-Seven-Code-1234567";
  ASSERT_EQ(c25.size(), 25u);
  host_.newPassword = opspanel::NewPassword{"KOTA", c26, c26};
  host_.messages.clear();
  p.Press(110);
  EXPECT_EQ(host_.messages, (Strings{"|Maximum password length is 25 characters",
                                     "New Password|Password NOT Updated"}));
  // The old code is right and the new one has a permitted length, so only the extra "x" in the
  // confirmation is left to be refused.
  host_.newPassword = opspanel::NewPassword{"KOTA", c25, c25 + "x"};
  host_.messages.clear();
  p.Press(110);
  EXPECT_EQ(host_.messages, (Strings{"|New Password does not match Confirm Password",
                                     "New Password|Password NOT Updated"}));
  host_.newPassword = opspanel::NewPassword{"KOTA", c25, c25};
  host_.messages.clear();
  p.Press(110);
  EXPECT_EQ(host_.messages, Strings{"New Password|Password Updated"});
  EXPECT_EQ(IniText().find(c25), std::string::npos);
  // The old code is tried first and must fail; the second press then takes the new one from the
  // queue.
  host_.codes = {"KOTA", c25};
  p.Press(102);
  EXPECT_FALSE(p.Maintenance());
  p.Press(102);
  EXPECT_TRUE(p.Maintenance());
}

TEST_F(PanelTest, TheEndCodeClosesThePanel) {
  Panel p(host_);
  p.OpenButtons();
  host_.codes = {"HALTZED"};
  // True tells the caller to close the panel, and the mode does not change on the way.
  EXPECT_TRUE(p.Press(102));
  EXPECT_FALSE(p.Maintenance());
  // With one word for both codes, a single press has to do both: it turns maintenance mode on and
  // also reports the end.
  Ini("[General]\nAccess=SAME\nEnd Access=SAME\n");
  Panel q(host_);
  q.OpenButtons();
  host_.codes = {"SAME"};
  EXPECT_TRUE(q.Press(102));
  EXPECT_TRUE(q.Maintenance()) << "maintenance first, then the end";
}

TEST_F(PanelTest, MaintenanceEndsAfterTheInactivityTime) {
  // With XPE Limit=0 the recorder runs as a service, so button 104 is shown, here with its start
  // text as the service is stopped.
  Ini("[General]\nInactivity Time=60\nXPE Limit=0\n");
  Panel p(host_);
  p.OpenButtons();
  host_.codes = {"KOTA"};
  p.Press(102);
  ASSERT_TRUE(p.Maintenance());
  EXPECT_TRUE(host_.ticking);
  EXPECT_EQ(p.ButtonOf(104).text, "Start OVIN HVX");
  EXPECT_TRUE(p.ButtonOf(103).enabled);
  for (int i = 0; i < 30; ++i) p.OnInactivityTick();
  // Had the press not reset the count, 30 + 59 ticks would have passed the limit of 60 inside the
  // next loop. As it is, the count stands at 59 after the loop and the tick that follows ends the
  // mode.
  p.Press(110);  // any press starts the count again (this one is cancelled)
  for (int i = 0; i < 59; ++i) p.OnInactivityTick();
  EXPECT_TRUE(p.Maintenance());
  p.OnInactivityTick();
  EXPECT_FALSE(p.Maintenance()) << "60 s after the last press";
  EXPECT_FALSE(host_.ticking);
  EXPECT_FALSE(p.ButtonOf(105).visible);

  // A running service: the application button is disabled, 104 stops it.
  fake_.SetState("BankOVIN", plat::SERVICE_RUNNING);
  // The inactivity time has closed maintenance mode, so the code is needed again; the buttons then
  // show the service's new state.
  host_.codes = {"KOTA"};
  p.Press(102);
  EXPECT_EQ(p.ButtonOf(104).text, "Stop OVIN HVX");
  EXPECT_FALSE(p.ButtonOf(103).enabled);
  p.Press(104);
  EXPECT_EQ(fake_.State("BankOVIN"), plat::SERVICE_STOPPED);
  // Stopping the service also ends maintenance mode, without another press of 102.
  EXPECT_FALSE(p.Maintenance());
}

TEST_F(PanelTest, AnUnsignedUpgradeIsNotStarted) {
  root_.WriteFile("media/AutoUpdate.BAT", "touch ran\n");
  // The key folder is set inside the test's own site, so no keys of the machine play a part.
  root_.WriteFile("host.ini", "[Upgrade]\nTrusted Keys=" + root_.Host("keys") + "\n");
  Panel p(host_);
  host_.upgradeFile = root_.Host("media/AutoUpdate.BAT");
  p.Press(105);
  // The folder holds only the batch file. The refusal names the missing checksum list, and it is
  // the only message.
  EXPECT_EQ(host_.messages, Strings{"Error|Upgrade Package Refused: no UPGRADE.SHA256"});
  // No chosen file means the dialog was cancelled, which gives a plain notice instead of an error.
  host_.upgradeFile.reset();
  host_.messages.clear();
  p.Press(105);
  EXPECT_EQ(host_.messages, Strings{"|No files updated"});
}

}  // namespace
