// The watchdog task in process: the minute verdicts against a real pipe
// client on a fast clock, the hourly dirty-bit check with a scripted batch
// file, and the maintenance reboot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "maintenance/syssentinel/sentinel.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/test_time.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

// The length is passed because the text holds a NUL: built from the bare literal, the string would
// stop there and carry 2 bytes in place of 3.
const std::string kMsg1("1\n\0", 3);
const std::string kMsg2("2\n\0", 3);
const std::string kMsg3("3\n\0", 3);

class SentinelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The task's state outlives a fixture, so each test starts by clearing it; otherwise dirty
    // checks counted in one test could bring on a restart in the next.
    sentinel::ResetSentinelForTesting();
    site_.WriteFile("C/IMG/.keep", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    site_.WriteFile("C/WINNT/REDURE.INI", "[Global]\r\nSM Time=5\r\n");
  }
  void TearDown() override { plat::ClearTestClock(); }

  std::string Log() const { return site_.ReadFile("C/IMG/OVINERR.TXT"); }
  // Texts of the log lines after their time stamp and level label.
  std::vector<std::string> LogTexts() const {
    // Only the first ": " of a line is cut at, so "Status: SysSentinel Task: Normal End" gives
    // "SysSentinel Task: Normal End". A last line without CR LF is kept too: end becomes the log's
    // size, and pos then lies past it and ends the loop.
    std::vector<std::string> out;
    const std::string log = Log();
    size_t pos = 0;
    while (pos < log.size()) {
      size_t end = log.find("\r\n", pos);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(pos, end - pos);
      const size_t label = line.find(": ");
      out.push_back(label == std::string::npos ? line : line.substr(label + 2));
      pos = end + 2;
    }
    return out;
  }
  void Ini(const char* section, const char* key, const char* value) {
    WritePrivateProfileString(section, key, value, "REDURE.INI");
  }
  int IniInt(const char* section, const char* key) {
    // The default of -1 keeps a missing key apart from one that was written as 0.
    return GetPrivateProfileInt(section, key, -1, "REDURE.INI");
  }

  testsupport::TempSiteRoot site_;
  // Declared before scopedPower_, which takes its address: members are destroyed in reverse order,
  // so the fake outlives the scope that points to it.
  plat::FakePower power_;
  plat::ScopedPowerForTesting scopedPower_{&power_};
};

// The main loop on a thread, with every wait 1000 times shorter (a minute is
// 60 ms), and a recorder end of the pipe.
class SentinelLoopTest : public SentinelTest {
 protected:
  void SetUp() override {
    SentinelTest::SetUp();
    // Hours of 0 turn the dirty-bit check off, so only the pipe can cause a restart here. This
    // setting and the speed-up are both in place before the thread starts.
    Ini("Status Report", "Check Dirty Bit Hours", "0");
    setenv("OVIN_SENTINEL_SPEEDUP", "1000", 1);
    result_ = std::async(std::launch::async, [] { return sentinel::SysSentinelMain(); });
  }
  void TearDown() override {
    // After Finish has taken the result the future is no longer valid and nothing is left to stop.
    // A test that ended early leaves the loop running; it has to be stopped and waited for before
    // the clock, the fake power and the site go away under it.
    if (result_.valid() &&
        result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      sentinel::StopSentinelForTesting();
      result_.wait();
    }
    SentinelTest::TearDown();
  }
  void Connect(plat::PipeConnection& c) {
    // A failed ASSERT leaves only this helper, not the test that called it; the same holds for
    // Send.
    ASSERT_EQ(c.Connect("SysSentinelPipe", 10000), plat::PipeResult::kOk);
  }
  void Send(plat::PipeConnection& c, const std::string& m) {
    ASSERT_EQ(c.WriteMessage(m, 1000).result, plat::PipeResult::kOk);
  }
  int Finish() {
    // On a timeout of 20 s the future stays valid, so TearDown can still stop the task. A
    // successful get() uses the result up, so this can be called with success only once per test.
    if (result_.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return -1;
    return result_.get();
  }

  testsupport::EnvGuard speed_{"OVIN_SENTINEL_SPEEDUP"};
  std::future<int> result_;
};

// With SM Time=5 the bad minutes 1 to 5 each log a warning and the sixth restarts, which takes
// roughly 6 x 60 ms = 360 ms. The client stays connected throughout, so it is silence alone that
// counts. The log is compared whole: after a granted restart no "Normal End" line follows.
TEST_F(SentinelLoopTest, SilenceAfterTheLastGoodHeartbeatRestartsAfterSixBadMinutes) {
  plat::PipeConnection c;
  Connect(c);
  Send(c, kMsg1);
  ASSERT_TRUE(WaitUntil([&] { return !power_.Calls().empty(); }, 20000));
  // The restart was granted: in a dry run that ends the task, as the restart would.
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(power_.Calls(), std::vector<std::string>{"reboot SysSentinel"});
  const std::vector<std::string> expected = {
      "SysSentinel Task: Ver 2.05 Start",
      "SysSentinel Task: Warning 1 Status Not OK", "SysSentinel Task: Warning 2 Status Not OK",
      "SysSentinel Task: Warning 3 Status Not OK", "SysSentinel Task: Warning 4 Status Not OK",
      "SysSentinel Task: Warning 5 Status Not OK", "SysSentinel Task: Windows Restart"};
  EXPECT_EQ(LogTexts(), expected);
}

// The trouble message is sent first to show that it neither delays the end nor leaves a warning or
// a restart behind.
TEST_F(SentinelLoopTest, EndMessageEndsAtOnceWhateverCameBefore) {
  plat::PipeConnection c;
  Connect(c);
  Send(c, kMsg2);
  Send(c, kMsg3);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(power_.Calls().empty());
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"SysSentinel Task: Ver 2.05 Start",
                                                  "SysSentinel Task: Normal End"}));
}

// The unknown type "9" is logged as an error and does not end the task. The closed pipe is not
// reported as broken; the minutes after it simply count as bad until the restart.
TEST_F(SentinelLoopTest, APeerThatEndsIsSilenceAndTheNextRecorderIsServed) {
  {
    plat::PipeConnection c;
    Connect(c);
    Send(c, kMsg1);
    Send(c, std::string("9\n\0", 3));
  }  // the recorder dies: its end of the pipe closes
  ASSERT_TRUE(WaitUntil([&] { return !power_.Calls().empty(); }, 20000));
  EXPECT_NE(Log().find("Error: SysSentinel Task: Unknown msg type"), std::string::npos);
  EXPECT_NE(Log().find("Warning 5 Status Not OK"), std::string::npos);
  EXPECT_EQ(Log().find("Pipe Broken"), std::string::npos);
  EXPECT_EQ(Finish(), 0);
  EXPECT_EQ(power_.Calls().size(), 1u);
}

TEST_F(SentinelLoopTest, TheNextRecorderIsServedAfterOneThatEnded) {
  {
    plat::PipeConnection c;
    Connect(c);
    Send(c, kMsg1);
  }
  // The second client can connect only once the task has noticed the first one's end and listens
  // again. Its heartbeat has to arrive before the sixth bad minute, or a restart would be
  // recorded.
  plat::PipeConnection next;
  Connect(next);
  Send(next, kMsg1);
  Send(next, kMsg3);
  EXPECT_EQ(Finish(), 0);
  EXPECT_TRUE(power_.Calls().empty());
  EXPECT_NE(Log().find("SysSentinel Task: Normal End"), std::string::npos);
}

TEST_F(SentinelLoopTest, HeartbeatsKeepThePcUpAndTwoAreBadMinutes) {
  // SetUp has already started the task, so this value has to reach it while it runs. With the 5
  // written earlier, "Warning 2" would be logged before the restart, which the last check rules
  // out.
  Ini("Global", "SM Time", "1");
  plat::PipeConnection c;
  Connect(c);
  // Good heartbeats every 20 ms (three a minute) for ten minutes.
  for (int i = 0; i < 30; ++i) {
    Send(c, kMsg1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(power_.Calls().empty());
  // Trouble reported: bad minutes, then the restart (SM Time 1: the second).
  for (int i = 0; i < 200 && power_.Calls().empty(); ++i) {
    Send(c, kMsg2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(power_.Calls().size(), 1u);
  EXPECT_EQ(Finish(), 0);
  EXPECT_NE(Log().find("Warning 1 Status Not OK"), std::string::npos);
  EXPECT_EQ(Log().find("Warning 2 Status Not OK"), std::string::npos);
}

// This uses the plain fixture because the loop fixture would start a task of its own. The main
// function can be called on the test's thread, since it returns 1 at once when the pipe name is
// taken. Only the start of the error line is compared, as the code after it may vary.
TEST_F(SentinelTest, ASecondTaskCannotTakeThePipe) {
  plat::PipeServer holder;
  ASSERT_EQ(holder.Create("SysSentinelPipe", 1), plat::PipeResult::kOk);
  EXPECT_EQ(sentinel::SysSentinelMain(), 1);
  const std::vector<std::string> texts = LogTexts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].rfind("SysSentinel Task: Unable to create pipe ERR: ", 0), 0u);
  EXPECT_EQ(texts[2], "SysSentinel Task: Abnormal End");
}

// CR and LF each end a line on their own, so "\r\n" yields an extra empty line after "a". The
// position is carried from call to call, and the function returns false once the text is used up.
TEST(SentinelTextLine, LinesEndAtCrOrLfAndTheLastNeedsNoEnd) {
  const std::string text = "a\r\nb\nNOT Dirty";
  std::vector<std::string> lines;
  size_t pos = 0;
  std::string line;
  while (sentinel::getTextLine(text, &pos, &line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b", "NOT Dirty"}));
}

// The dirty-bit check with a batch file that writes the status the test set
// for each drive ("status.C", "status.D"; none: no status file) and notes its
// calls.
class DirtyBitTest : public SentinelTest {
 protected:
  void SetUp() override {
    SentinelTest::SetUp();
    // The script's closing "exit 0" matters: without a status file the "&&" line fails, and its
    // result would otherwise become that of the batch, making a missing report look like a failed
    // run.
    site_.WriteFile("C/BankOVIN_NT/ChkDirtyBit.BAT",
                    "echo $1 >> calls.txt\n"
                    "[ -f status.$1 ] && cat status.$1 > DirtyBitStatus.TXT\n"
                    "exit 0\n");
  }
  void Status(char drive, const std::string& text) {
    site_.WriteFile(std::string("C/BankOVIN_NT/status.") + drive, text);
  }
  std::string Calls() {
    const std::string p = site_.Host("C/BankOVIN_NT/calls.txt");
    return fs::exists(p) ? site_.ReadFile("C/BankOVIN_NT/calls.txt") : std::string();
  }
  void HourlyPass(int hour) {
    // Ticks are milliseconds of uptime, so hour 3 is 10800000. Passes of rising hours lie a full
    // hour apart, which is just enough for each to be due.
    plat::SetTestTicks(static_cast<uint64_t>(hour) * 3600000);
    sentinel::CheckDirtyBit();
  }
};

TEST_F(DirtyBitTest, TheStatusFileDecides) {
  struct Case {
    const char* content;  // nullptr: the batch writes no file
    bool dirty;
  };
  // A drive counts as dirty unless some line says "NOT Dirty" in exactly that case; an empty or
  // missing report is therefore dirty as well.
  const Case cases[] = {{"Drive C NOT Dirty\r\n", false}, {"NOT Dirty", false},
                        {"x\r\n\r\nNOT Dirty\n", false},  {"not dirty\r\n", true},
                        {"", true},                       {"Dirty\r\n", true},
                        {nullptr, true}};
  for (const Case& c : cases) {
    // The previous case's report is removed first, or the case without a file would read that one.
    fs::remove(site_.Host("C/BankOVIN_NT/status.C"));
    if (c.content != nullptr) Status('C', c.content);
    ASSERT_TRUE(sentinel::GenDirtyBitStatusReport('C'));
    EXPECT_EQ(sentinel::IsDirtyBitSet(), c.dirty) << (c.content ? c.content : "(no file)");
    EXPECT_FALSE(fs::exists(site_.Host("C/BankOVIN_NT/DirtyBitStatus.TXT")));
  }
  // A status file left from an earlier check is not taken for this one's.
  site_.WriteFile("C/BankOVIN_NT/DirtyBitStatus.TXT", "NOT Dirty\r\n");
  // There is no status.D, so the batch writes nothing; a dirty result shows that the leftover "NOT
  // Dirty" was gone before the reading.
  ASSERT_TRUE(sentinel::GenDirtyBitStatusReport('D'));
  EXPECT_TRUE(sentinel::IsDirtyBitSet());
}

TEST_F(DirtyBitTest, TheHourGateOpensAtOneHourOfUptime) {
  plat::SetTestTicks(3599999);
  sentinel::CheckDirtyBit();
  EXPECT_EQ(Calls(), "");
  plat::SetTestTicks(3600000);
  sentinel::CheckDirtyBit();
  EXPECT_EQ(Calls(), "C\nD\n");
  // Not again within the hour.
  plat::SetTestTicks(3600000 + 3599999);
  sentinel::CheckDirtyBit();
  EXPECT_EQ(Calls(), "C\nD\n");
  Ini("Status Report", "Check Dirty Bit Hours", "0");
  // Hour 3 is well past due, so only the setting of 0 can explain that no call is made.
  HourlyPass(3);
  EXPECT_EQ(Calls(), "C\nD\n");
}

TEST_F(DirtyBitTest, ModeOneRestartsFromTheThirdDirtyCheckNamingD) {
  // No status files exist, so both drives are dirty on each pass. A pass still adds only one to
  // the count: counted per drive, it would reach 4 on the second pass and restart too early.
  HourlyPass(1);
  HourlyPass(2);
  EXPECT_TRUE(power_.Calls().empty());
  HourlyPass(3);
  EXPECT_EQ(power_.Calls().size(), 1u);
  EXPECT_NE(Log().find("Status: SysSentinel Task: Dirty Bit Set on D - Restart\r\n"), std::string::npos);
  EXPECT_NE(Log().find("Error: Unable open dirty bit status file EC "), std::string::npos);
  // A clean check in between starts the count again.
  sentinel::ResetSentinelForTesting();
  Status('C', "NOT Dirty\r\n");
  Status('D', "NOT Dirty\r\n");
  HourlyPass(1);
  fs::remove(site_.Host("C/BankOVIN_NT/status.D"));
  HourlyPass(2);
  HourlyPass(3);
  EXPECT_EQ(power_.Calls().size(), 1u);
  // The count is shared by the drives: D was dirty at hours 2 and 3, C is at hour 4, and that
  // makes three. The log names the drive found dirty on this last pass.
  Status('C', "Dirty");
  Status('D', "NOT Dirty");
  HourlyPass(4);
  EXPECT_EQ(power_.Calls().size(), 2u);
  EXPECT_NE(Log().find("Dirty Bit Set on C - Restart\r\n"), std::string::npos);
}

TEST_F(DirtyBitTest, ABatchThatCannotRunIsNoCheck) {
  fs::remove(site_.Host("C/BankOVIN_NT/ChkDirtyBit.BAT"));
  // Five passes are more than the three that would restart the PC, so a batch that fails to run is
  // shown not to count as a dirty check.
  for (int h = 1; h <= 5; ++h) HourlyPass(h);
  EXPECT_TRUE(power_.Calls().empty());
  EXPECT_NE(Log().find("Error: Unable to run ChkDirtyBit.BAT C EC 2\r\n"), std::string::npos);
}

TEST_F(DirtyBitTest, ModeTwoSchedulesOneMaintenanceRebootAtThePmTime) {
  testsupport::ScopedTz tz("UTC");
  Ini("Status Report", "Op Mode", "2");
  Ini("Status Report", "PM Hour", "1");
  Ini("Status Report", "PM Min", "30");
  // The mode and the PM time are taken over by this call, so it has to follow the writes above.
  sentinel::ReadStartSettings();
  plat::SetTestClock(testsupport::EpochMs(2026, 3, 5, 1, 40, 0));
  for (int h = 1; h <= 3; ++h) HourlyPass(h);
  EXPECT_TRUE(power_.Calls().empty());
  EXPECT_NE(Log().find("Dirty Bit Set on D - Restart Scheduled for 1:30\r\n"), std::string::npos);
  // The third dirty pass only leaves a request in the INI file; TimeForPM carries it out later and
  // sets it back to 0.
  EXPECT_EQ(IniInt("Status Report", "Run PM"), 1);

  plat::SetTestClock(testsupport::EpochMs(2026, 3, 5, 1, 29, 0));
  sentinel::TimeForPM();
  EXPECT_TRUE(power_.Calls().empty());
  plat::SetTestClock(testsupport::EpochMs(2026, 3, 5, 1, 30, 0));
  sentinel::TimeForPM();
  EXPECT_EQ(power_.Calls().size(), 1u);
  EXPECT_EQ(IniInt("Status Report", "Run PM"), 0);
  EXPECT_EQ(IniInt("Status Report", "Last PM Day"), 5);
  EXPECT_EQ(IniInt("Status Report", "Last PM Month"), 3);
  EXPECT_EQ(IniInt("Status Report", "Last PM Year"), 2026);
  EXPECT_NE(Log().find("Status: Scheduled PM - Restart\r\n"), std::string::npos);
  // The clock still stands at 1:30, so it is the cleared request and the stored date that hold off
  // a second reboot.
  sentinel::TimeForPM();
  EXPECT_EQ(power_.Calls().size(), 1u);
}

TEST_F(DirtyBitTest, ModeThreeRebootsOncePerDate) {
  testsupport::ScopedTz tz("UTC");
  Ini("Status Report", "Op Mode", "3");
  sentinel::ReadStartSettings();  // PM at 1:00
  for (int h = 1; h <= 3; ++h) HourlyPass(h);
  EXPECT_NE(Log().find("Dirty Bit Set on D - Auto Restart at 1:00\r\n"), std::string::npos);
  EXPECT_TRUE(power_.Calls().empty());
  // Each date gets four calls, at 1:00, 1:10, 1:59 and 2:00, and only one may reboot: eight calls
  // over two days give two reboots.
  for (int day = 5; day <= 6; ++day) {
    for (int minute : {0, 10, 59}) {
      plat::SetTestClock(testsupport::EpochMs(2026, 3, day, 1, minute, 0));
      sentinel::TimeForPM();
    }
    plat::SetTestClock(testsupport::EpochMs(2026, 3, day, 2, 0, 0));
    sentinel::TimeForPM();
  }
  EXPECT_EQ(power_.Calls().size(), 2u);
}

}  // namespace
