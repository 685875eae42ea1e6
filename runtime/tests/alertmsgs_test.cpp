// Tests of the alert list and of the alert link, against the test peer
// "NoticeRelay" (notice_relay_peer.cpp).
#include "runtime/alertmsgs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "runtime/tests/relay_peer.h"
#include "runtime/statusmon.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

namespace fs = std::filesystem;
using testsupport::WaitUntil;

constexpr char kCwd[] = "C/BankOVIN_NT";
constexpr char kList[] = "C/BankOVIN_NT/AlertList.txt";
constexpr char kLog[] = "C/IMG/OVINERR.TXT";

// A failed ASSERT leaves only this helper, not the calling test; the test is still marked as
// failed and runs on.
void SetIni(const char* section, const char* key, const char* value) {
  ASSERT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
}

// Gives each test its own site folder, with the list, the log and the peer program below it. The
// link and the status tables are global to the process, so TearDown has to put them back for the
// next test.
class AlertTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder must exist before it can become the current one, and C/IMG before the first log
    // line is written.
    fs::create_directories(site_.Host(kCwd));
    fs::create_directories(site_.Host("C/IMG"));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
  }
  void TearDown() override {
    // The link is closed while its peer still runs; the peers are ended last.
    SendAlert(3, "", 0, 0, nullptr);
    UpdateStatus(nullptr, 1, 0);
    EndPeers();
  }

  // Both entries are needed: the switch without an address logs an error and starts nothing.
  static void EnableLan() {
    SetIni("Alarms", "System Report to LAN", "1");
    SetIni("Alarms", "Report LAN Addr", "10.1.2.3");
  }
  void InstallPeer(const std::string& settings) { peer_.Install(settings); }
  void EndPeers() { peer_.End(); }
  std::vector<pid_t> PeerStarts() const { return peer_.Starts(); }
  std::vector<std::string> PeerMessages() const { return peer_.Messages(); }
  std::string List() const { return site_.ReadFile(kList); }
  std::string Log() const { return site_.ReadFile(kLog); }

  // Declared before peer_, which is built from it and so is also destroyed first.
  testsupport::TempSiteRoot site_;
  relaytest::RelayPeer peer_{site_, kCwd};
};

// The image of one list record: at most 131 bytes of text, filled up with NULs to the fixed size.
// "one" gives 3 bytes of text and NULs after it; a text of 200 bytes is cut to 131 and still ends
// in a NUL.
std::string Record(const std::string& text) {
  std::string r(kAlertRecordSize, '\0');
  r.replace(0, std::min<size_t>(text.size(), 131), text.substr(0, 131));
  return r;
}

TEST_F(AlertTest, ListRecordsAreCutAndTheListStopsAtItsLimit) {
  // Before UpdateStatus has set up the tables a post must leave no file behind.
  PostAlertLog("before the tables");
  EXPECT_FALSE(fs::exists(site_.Host(kList)));
  UpdateStatus(nullptr, 0, 0);
  const std::string longText(200, 'x');
  PostAlertLog(longText);
  EXPECT_EQ(List(), Record(longText));
  EXPECT_EQ(List()[130], 'x');
  EXPECT_EQ(List()[131], '\0');
  // 50 KB: appended while the list is below 50,000 bytes.
  for (int i = 2; i <= 378; ++i) PostAlertLog("record " + std::to_string(i));
  // A record takes 132 bytes, and 378 of them make 49,896. That is below 50,000, so record 379
  // still goes in whole and brings the file to 50,028; record 380 then finds the limit passed and
  // is dropped.
  EXPECT_EQ(fs::file_size(site_.Host(kList)), 49896u);
  PostAlertLog("record 379");
  EXPECT_EQ(fs::file_size(site_.Host(kList)), 50028u);
  PostAlertLog("record 380");
  EXPECT_EQ(fs::file_size(site_.Host(kList)), 50028u);
  // Reading gives the texts without their NUL filling, oldest first.
  const std::vector<std::string> texts = ReadAlertList();
  ASSERT_EQ(texts.size(), 379u);
  EXPECT_EQ(texts[0], std::string(131, 'x'));
  EXPECT_EQ(texts[378], "record 379");
}

TEST_F(AlertTest, ClearingTheList) {
  UpdateStatus(nullptr, 0, 0);
  PostAlertLog("one");
  ClearAlertLog();
  EXPECT_FALSE(fs::exists(site_.Host(kList)));
  ClearAlertLog();  // missing: nothing logged
  EXPECT_EQ(Log().find("Alert File Deletion"), std::string::npos);
  // A list that cannot be deleted: one level-3 line.
  fs::create_directories(site_.Host(std::string(kList) + "/sub"));
  // A folder now stands in the list's place, and deleting it as a file fails with EISDIR, which is
  // 21 on Linux.
  ClearAlertLog();
  EXPECT_NE(Log().find("  Error: Error - 21 On Alert File Deletion"), std::string::npos);
}

TEST_F(AlertTest, ListNameStaysBelowItsFolder) {
  UpdateStatus(nullptr, 0, 0);
  const std::string outside = site_.Host("outside.txt");
  site_.WriteFile("outside.txt", "");
  // The list name is now a link to a file outside the folder. Its size staying 0 shows that the
  // post did not follow the link.
  fs::create_symlink(outside, site_.Host(kList));
  PostAlertLog("through a link");
  EXPECT_EQ(fs::file_size(outside), 0u);
  // A step up, a name from the drive's root and an absolute Linux path. file_size throws when the
  // file is gone, so this catches a deletion by ClearAlertLog as well as a write.
  for (const char* name : {"..\\..\\outside.txt", "\\outside.txt", "/tmp/outside.txt"}) {
    SetIni("OvinFile", "Alert Filename", name);
    PostAlertLog("escape");
    ClearAlertLog();
    EXPECT_EQ(fs::file_size(outside), 0u) << name;
  }
  // A drive-absolute name is the file on that drive.
  SetIni("OvinFile", "Alert Filename", "C:\\IMG\\Alerts.dat");
  PostAlertLog("on drive C");
  EXPECT_EQ(site_.ReadFile("C/IMG/Alerts.dat"), Record("on drive C"));
}

// One log call has to reach both the list and the peer. Level 5 goes out with code 1, level 4 with
// code 2 and level 6 with code 3; level 7 reaches neither.
TEST_F(AlertTest, LogLinesOfAlertLevelsGoToListAndLink) {
  InstallPeer("mode=serve\n");
  EnableLan();
  InitRecovery(nullptr);
  UpdateStatus(nullptr, 0, 0);
  SendAlert(1, "", 0, 0, nullptr);
  ASSERT_EQ(PeerStarts().size(), 1u);
  LogAppError("Alarm Input 3\ttriggered", 5);
  LogAppError("Disk trouble", 4);
  LogAppError("Low light on camera 2", 6);
  LogAppError("Only a status line", 7);
  // Waits for at least three messages, so that a fourth one, sent by mistake, would fail the exact
  // count below.
  ASSERT_TRUE(WaitUntil([&] { return PeerMessages().size() >= 3; }, 10000));
  const std::vector<std::string> got = PeerMessages();
  const std::vector<std::string> list = ReadAlertList();
  ASSERT_EQ(list.size(), 3u);
  ASSERT_EQ(got.size(), 3u);
  const char* codes[] = {"1,", "2,", "3,"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i], codes[i] + list[i]) << i;
  }
  // Control characters of a log text become blanks in its record.
  EXPECT_NE(list[0].find(", Alarm Input 3 triggered,0000"), std::string::npos) << list[0];
  CloseRecovery(nullptr);
}

TEST_F(AlertTest, NothingStartsWithoutAReportingSwitch) {
  // The peer is there on purpose: if a start were tried it would succeed and show up in
  // PeerStarts.
  InstallPeer("mode=serve\n");
  UpdateStatus(nullptr, 0, 0);
  SendAlert(1, "", 0, 0, nullptr);
  LogAppError("Reported", 4);
  EXPECT_TRUE(PeerStarts().empty());
  // The list does not depend on the reporting switches.
  EXPECT_EQ(ReadAlertList().size(), 1u);

  // LAN on without an address: one level-3 line, nothing started.
  SetIni("Alarms", "System Report to LAN", "1");
  SendAlert(1, "", 0, 0, nullptr);
  EXPECT_NE(Log().find("  Error: Alarm messages to net are enable, but there is no net address"),
            std::string::npos);
  // LAN is switched off again, so the next line in the log can only come from the phone switch.
  SetIni("Alarms", "System Report to LAN", "0");
  SetIni("Alarms", "System Report to Phone", "1");
  SendAlert(1, "", 0, 0, nullptr);
  EXPECT_NE(Log().find("  Error: Alarm messages to phone are enable, but there is no phone number"),
            std::string::npos);
  EXPECT_TRUE(PeerStarts().empty());
}

TEST_F(AlertTest, LateAndMissingPeers) {
  EnableLan();
  InstallPeer("delay=300\n");
  SendAlert(1, "", 0, 0, nullptr);
  // Sent right after the open call, yet it must arrive: the open has to bear with a peer whose
  // pipe comes late.
  SendAlert(2, "after a late start", 2, 0, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return PeerMessages().size() == 1; }, 10000));
  EXPECT_EQ(PeerMessages()[0], "2,after a late start");
  EXPECT_EQ(Log().find("Unable to open Alert Pipe"), std::string::npos);
  // The first peer is closed and ended, or the next open could find it still running and never
  // start the one with the new settings.
  SendAlert(3, "", 0, 0, nullptr);
  EndPeers();

  // A peer that never serves the pipe, then no program at all.
  InstallPeer("mode=never\n");
  SendAlert(1, "", 0, 0, nullptr);
  EXPECT_NE(Log().find("  Urgent Error: Unable to open Alert Pipe"), std::string::npos);
  // With no link open the alert is dropped; the call only has to return.
  SendAlert(2, "goes nowhere", 2, 0, nullptr);
  EndPeers();
  peer_.Remove();
  SendAlert(1, "", 0, 0, nullptr);
  EXPECT_NE(Log().find("  Urgent Error: Unable to start Notice Relay Task"), std::string::npos);
}

TEST_F(AlertTest, APeerThatStopsReadingOrQuitsHoldsNothingUp) {
  EnableLan();
  InstallPeer("mode=stall\n");
  SendAlert(1, "", 0, 0, nullptr);
  std::atomic<bool> done{false};
  // The sends run in their own thread so that the test can time them. They carry 10,000 texts of
  // 100 bytes, about 1 MB, to a peer that reads none of it.
  std::thread sender([&] {
    for (int i = 0; i < 10000; ++i) SendAlert(2, std::string(100, 'a'), 2, 0, nullptr);
    done = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, 60000));
  sender.join();
  SendAlert(3, "", 0, 0, nullptr);
  EndPeers();

  InstallPeer("mode=quit\nafter=1\n");
  SendAlert(1, "", 0, 0, nullptr);
  SendAlert(2, "first", 1, 0, nullptr);
  // The pipe's name goes away when the peer has quit, so the sends that follow surely meet a dead
  // link. A SIGPIPE from one of them would end the whole test program.
  ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site_.Host("run/pipe/OVIN_NoticeRelay")); }, 10000));
  for (int i = 0; i < 100; ++i) SendAlert(2, "after the peer quit", 1, 0, nullptr);
  EXPECT_EQ(PeerMessages(), std::vector<std::string>{"1,first"});
}

TEST_F(AlertTest, ASecondRunUsesTheRunningPeer) {
  EnableLan();
  InstallPeer("mode=serve\n");
  SendAlert(1, "", 0, 0, nullptr);
  SendAlert(2, "run one", 2, 0, nullptr);
  SendAlert(3, "", 0, 0, nullptr);
  // Sent between close and open, so it is dropped and not kept for the next run.
  SendAlert(2, "while closed", 2, 0, nullptr);
  SendAlert(1, "", 0, 0, nullptr);
  SendAlert(2, "run two", 2, 0, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return PeerMessages().size() == 2; }, 10000));
  EXPECT_EQ(PeerMessages(), (std::vector<std::string>{"2,run one", "2,run two"}));
  // Closing the link leaves the peer running, and the second open connects to it instead of
  // starting another.
  EXPECT_EQ(PeerStarts().size(), 1u);
}

TEST_F(AlertTest, PowerRestoredAfterAKillReachesListAndLink) {
  EnableLan();
  SetIni("Global", "Report Power Up", "1");
  InstallPeer("mode=serve\n");
  // The child plays a recorder that dies: it opens the recovery state and is killed before it can
  // close it. The ini entries were written before the fork, so both processes see the same
  // settings.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InitRecovery(nullptr);
    kill(getpid(), SIGKILL);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Makes sure that the child died by the signal; a normal exit would not be the case under test.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The next start, in the order of the engine start.
  InitRecovery(nullptr);
  UpdateStatus(nullptr, 0, 0);
  SendAlert(1, "", 0, 0, nullptr);
  const std::vector<std::string> list = ReadAlertList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0].find(", Reporting Power Restored,"), std::string::npos) << list[0];
  ASSERT_TRUE(WaitUntil([&] { return PeerMessages().size() == 1; }, 10000));
  // The peer gets the very text of the list record, with code 2 in front.
  EXPECT_EQ(PeerMessages()[0], "2," + list[0]);
  CloseRecovery(nullptr);
}

}  // namespace
