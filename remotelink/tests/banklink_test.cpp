// The link interpreter: the access matrix, the reply forms and the edge cases
// of single commands, the connection records.
#include <array>
#include <cstring>
#include <set>
#include <thread>

#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "common/linklimits.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/tests/link_test_support.h"
#include "runtime/userinfo.h"
#include "runtime/statusmon.h"
#include "runtime/debugview.h"
#include "runtime/diagtask.h"
#include "runtime/networkconfig.h"
#include "testsupport/env_guard.h"
#include "testsupport/fake_timers.h"
#include "testsupport/wait.h"

namespace linktest {
namespace {

// Builds a login request with a fixed first field. Nothing is escaped, so a comma inside either
// argument would shift the fields after it.
std::string Login(const char* user, const char* password) {
  return std::string("A,Default,") + user + "," + password;
}

// --- Access matrix ---

struct Row {
  const char* what;
  // Their replies are not checked. Where the level refuses the setup too, as at level 0, the
  // request itself is expected to be refused anyway.
  std::vector<std::string> pre;  // sent first, at the row's level
  std::string request;
  // With a name here the recorded call decides whether the request got through; with "" the reply
  // decides.
  std::string effect;            // a call only an allowed request makes; "" none
  // Indexed by position in kLevels, so the last entry belongs to level 4, not 3.
  std::array<bool, 4> allowed;   // at levels 0, 1, 2, 4
};

constexpr std::array<uint16_t, 4> kLevels = {0, 1, 2, 4};
// Indexed by the level itself, unlike Row::allowed. The empty entry at 3 fills the gap, as no
// level 3 is tested, and keeps FACTORY at index 4.
const char* const kUserOfLevel[] = {"", "Guest", "SYSOP", "", "FACTORY"};

// Batch files in the recorder's folder in place of the real ones: the Get
// file writes a settings file of two interfaces, the Set file records its
// arguments, one a line.
void WriteNetScripts(testsupport::TempSiteRoot& site) {
  // The eth1 block comes first as a decoy: NetworkSettingsThroughTheBatchFiles expects the values
  // of "Branch LAN", so an interpreter that took the first interface would answer 10.9.9.9. A
  // failed ASSERT here leaves only this helper, and the calling test runs on.
  ASSERT_EQ(site.WriteExecutable("C/BANKOVIN_NT/GetNetCfg.BAT",
                                 "printf 'Configuration for interface \"eth1\"\\r\\n"
                                 "  IP Address: 10.9.9.9\\r\\n"
                                 "Configuration for interface \"Branch LAN\"\\r\\n"
                                 "  DHCP enabled:   No\\r\\n  IP Address:   10.0.0.5\\r\\n"
                                 "  SubnetMask: 255.255.255.0\\r\\n"
                                 "  Default Gateway: 10.0.0.1' > NetCfg.TXT\n"),
            0);
  // The arguments go to set.tmp and are then renamed, so a test that waits for set-args.txt to
  // exist never reads it half written. Quoting "$@" keeps an interface name with a space on one
  // line.
  ASSERT_EQ(site.WriteExecutable("C/BANKOVIN_NT/SetNetCfg.BAT",
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > set.tmp\n"
                                 "mv set.tmp set-args.txt\n"),
            0);
}

// Prepares one site for the whole matrix: the files the requests name, a working camera, the
// network batch files and the accounts. The matrix changes this state as it runs, so later rows
// and levels see what earlier ones did.
class AccessMatrixTest : public LinkTest {
 protected:
  void TearDown() override {
    // Done while timers_ still exists and before the base class tears down, so the diagnostic does
    // not outlive the fixture.
    GenDebugInfo(nullptr, kDiagTraceFile, false, 0);
    LinkTest::TearDown();
  }
  testsupport::FakeHostTimers timers_;

  void SetUp() override {
    link_.Write("D/IMG/T050304.DTF", "index of the third of May");
    link_.Write("D/IMG/X.ACC", "acc file");
    link_.Write("D/IMG/L050304/W08103007.PCX", "picture");
    link_.Write("C/WINNT/TRANDATA.INI", "[Receipt]\r\n");
    // Reports status 1 for whatever camera is asked about. Without it cameras count as bad, and
    // the live picture row would be refused at all four levels.
    link_.seams.GetCamStatus = [](uint16_t* status, int) {
      *status = 1;
      return true;
    };
    // Comes after the seam assignment, as in the other tests here that replace one.
    link_.ApplySeams();
    WriteNetScripts(root_);
    // The account file, made by a first login.
    LinkConn first;
    // Compares just the acknowledgement, the comma and the level; the rest of the login reply
    // depends on settings.
    ASSERT_EQ(first.Send(Login("FACTORY", kFactoryPassword)).bytes.substr(0, 3), "\x06,4");
  }
};

// Sends each row at each level on a fresh connection, then checks the verdict against the table.
// To add a command, add a row, and raise the letter count below if its first letter is new.
TEST_F(AccessMatrixTest, EveryCommandAtEveryLevel) {
  const std::vector<Row> rows = {
      {"A login", {}, Login("FACTORY", kFactoryPassword), "UpdateStatus 8", {1, 1, 1, 1}},
      {"B reset multiplexers", {}, "B", "ResetMux", {0, 0, 1, 1}},
      {"C close", {}, "C", "", {0, 1, 1, 1}},
      {"D restart", {}, "D,2", "RestartPC 2", {0, 0, 1, 1}},
      {"F find", {}, "F,0,D:\\IMG\\*.DTF", "", {0, 1, 1, 1}},
      {"G 1 status file", {}, "G,1", "UpdateStatus 10", {0, 1, 1, 1}},
      {"G 3 debug switch", {}, "G,3,1,30", "GenDebugInfo 1 1 30", {0, 1, 1, 1}},
      {"G 6 clear alerts", {}, "G,6", "ClearAlertLog", {0, 1, 1, 1}},
      {"I availability", {}, "I,0,*:\\IMG\\L050304", "", {0, 1, 1, 1}},
      {"L 1 read network", {}, "L,1", "BuildNetCfgFile", {0, 1, 1, 1}},
      {"L 2 set network", {}, "L,2,NO,10.0.0.6,255.255.255.0,10.0.0.1", "SetNetCfgStr", {0, 0, 1, 1}},
      {"M 1 set clock", {}, "M,1,1100000000", "SetClock 1100000000", {0, 0, 1, 1}},
      {"M 2 read date text", {}, "M,2", "", {1, 1, 1, 1}},
      {"M 3 set date text", {}, "M,3,1;2;3;2004;10;15;30", "SetDateTimeParamStr", {0, 0, 1, 1}},
      {"M 4 set zone", {}, "M,4,0;0;0", "SetTimeZoneParamStr", {0, 0, 1, 1}},
      {"M 0 read time", {}, "M,0", "", {1, 1, 1, 1}},
      {"N next", {"F,0,D:\\IMG\\*.*"}, "N", "", {0, 1, 1, 1}},
      {"O open", {}, "O,1,*:\\IMG\\T050304.DTF", "", {0, 1, 1, 1}},
      {"O main INI", {}, "O,1,C:\\WINNT\\REDURE.INI", "", {0, 0, 1, 1}},
      {"P N add", {}, "P,N,Default,newbie,pw1,1", "AddUser", {0, 0, 1, 1}},
      {"P D delete", {}, "P,D,Default,victim,x", "DeleteUser", {0, 0, 1, 1}},
      {"P U own password", {}, "P,U,Default,Guest,newpw", "UpdateUser", {0, 1, 1, 1}},
      {"P U another's password", {}, "P,U,Default,SYSOP,newpw", "UpdateUser", {0, 0, 1, 1}},
      {"Q quit", {}, "Q", "", {1, 1, 1, 1}},
      {"R read", {"O,1,*:\\IMG\\T050304.DTF"}, "R,1,5", "", {0, 1, 1, 1}},
      {"S open .ACC", {}, "S,D:\\IMG\\X", "", {0, 1, 1, 1}},
      {"T live picture", {}, "T,C,1", "ReqPicture 1", {0, 1, 1, 1}},
      {"V video adjust", {}, "V,1,1,50,0", "RemoteVideoCmd 1 1 50 0", {0, 0, 1, 1}},
      {"W write", {"o,1,C:\\WINNT\\TRANDATA.INI"}, "W,1,3,abc", "", {0, 0, 1, 1}},
      {"f listing", {}, "f,0,*:\\IMG\\*.DTF", "", {0, 1, 1, 1}},
      {"o upload", {}, "o,1,C:\\WINNT\\TRANDATA.INI", "", {0, 0, 1, 1}},
      {"s 1 status word", {}, "s,1", "", {0, 1, 1, 1}},
      {"s 2 clear status", {}, "s,2", "ClearStatusFlag 1F", {0, 1, 1, 1}},
  };
  // Both waits are zero because the matrix opens a connection for each of 33 rows at four levels,
  // 132 in all.
  SetLiveWaitForTesting(0);
  SetTermWaitForTesting(0);
  std::set<char> letters;
  for (const Row& row : rows) {
    letters.insert(row.request[0]);
    for (size_t li = 0; li < kLevels.size(); ++li) {
      const uint16_t level = kLevels[li];
      SCOPED_TRACE(plat::Format("%s at level %d", row.what, level));
      // The delete succeeds at level 2, so the account must be made again before level 4 tries. At
      // level 1 it is still there from level 0, and the result of this call is ignored.
      if (row.request.rfind("P,D,", 0) == 0) {
        AddUser("Default", "victim", "pw", "1");
      }
      LinkConn conn;
      // Sets level and user directly, without a login, so the A row can be tried at each level as
      // well.
      conn.SetLevel(level, kUserOfLevel[level]);
      for (const std::string& pre : row.pre) conn.Send(pre);
      // Cleared after the setup requests, so a call that one of them made cannot pass for the
      // effect of the request under test.
      link_.calls.Clear();
      const Reply r = conn.Send(row.request);
      // The recorded call counts even when the reply is a NAK. Adding "newbie" at level 2 creates
      // the account, so at level 4 the same request meets an existing one, yet it passed the
      // access check. For rows without an effect a plain "0", as C gives with nothing open, counts
      // as allowed.
      const bool allowed = row.effect.empty() ? (!r.bytes.empty() && r.bytes != Nak())
                                              : link_.calls.Has(row.effect);
      EXPECT_EQ(allowed, row.allowed[li])
          << "reply " << plat::Format("%02X", r.bytes.empty() ? 0 : static_cast<uint8_t>(r.bytes[0]));
      if (!row.allowed[li]) {
        // A refusal must be exactly the NAK; an empty or repeated reply would not do.
        EXPECT_EQ(r.bytes, Nak());
        if (!row.effect.empty()) {
          EXPECT_FALSE(link_.calls.Has(row.effect));
        }
      }
    }
  }
  // Case counts: F and f, O and o, S and s are separate commands. This catches a row dropped by
  // mistake.
  EXPECT_EQ(letters.size(), 21u);
  // Nothing reached the machine's power or clock but the fakes: the restart
  // requests allowed (D,2 at the two upper levels) and the clock settings.
  EXPECT_EQ(link_.power.Calls(), (std::vector<std::string>{"reboot RestartPC", "reboot RestartPC"}));
  // Two entries for M,1 and two for M,3, from levels 2 and 4 in row order. 1100000000 is
  // 2004-11-09 11:33:20 UTC. In "1;2;3;2004;10;15;30" the 2 and 3 are month and day. The leading 1
  // has no influence on the date: 2004-02-03 was a Tuesday, while M,2 gives 1 for a Monday.
  EXPECT_EQ(link_.clock.Calls(),
            (std::vector<std::string>{"set-time 2004-11-09 11:33:20", "set-time 2004-11-09 11:33:20",
                                      "set-time 2004-02-03 10:15:30", "set-time 2004-02-03 10:15:30"}));
}

// --- Replies of single commands ---

class CommandTest : public LinkTest {};

TEST_F(CommandTest, LoginReplyAndItsSettings) {
  // The comma in the name is deliberate: the reply carries it unescaped, so a reader cannot split
  // the reply at each comma and count fields.
  link_.SetIni("OvinBank", "Bank Name", "First Savings, Main St");
  link_.SetIni("OvinBank", "Last Remote View Lobby Camera", "3");
  LinkConn c;
  const Reply r = c.Send(Login("SYSOP", kSysopPassword));
  // The 2 is the level, the 3 the lobby camera set above, and the bank name follows as it stands
  // in the settings.
  EXPECT_EQ(r.bytes, "\x06,2,12,3,First Savings, Main St,5");
  EXPECT_TRUE(r.goOn);
  EXPECT_EQ(c.Rec()->AtchUserID, "SYSOP");
  EXPECT_EQ(c.Rec()->wUserLevel, 2);
}

TEST_F(CommandTest, LoginDefaultsAndRefusals) {
  {
    LinkConn c;
    // With neither setting present the camera falls back to 1 and the name to "Unknown".
    EXPECT_EQ(c.Send(Login("Guest", kGuestPassword)).bytes, "\x06,1,12,1,Unknown,5");
  }
  {
    LinkConn c;
    link_.calls.Clear();
    const Reply r = c.Send(Login("Guest", "wrong"));
    EXPECT_EQ(r.bytes, Nak());
    // A failed login ends the connection, so a caller gets one try per connection. It reports
    // status 9, where a good login reports 8.
    EXPECT_FALSE(r.goOn);
    EXPECT_TRUE(link_.calls.Has("UpdateStatus 9"));
    EXPECT_EQ(c.Rec()->wUserLevel, 0);
  }
  {
    LinkConn c;
    link_.calls.Clear();
    const Reply r = c.Send("A,Default,Guest");  // no password field
    EXPECT_EQ(r.bytes, Nak());
    EXPECT_FALSE(r.goOn);
    EXPECT_TRUE(link_.calls.Has("UpdateStatus 9"));
    // The missing field is noticed before the accounts are consulted, while the failure is still
    // reported as status 9.
    EXPECT_FALSE(link_.calls.Has("CanAttach"));
  }
  {
    // Runs of commas are one separator: the empty password is never sent.
    LinkConn c;
    EXPECT_FALSE(c.Send("A,Default,Guest,,").goOn);
  }
}

TEST_F(CommandTest, RemoteServiceLoginKeepsThirteenCharacters) {
  LinkConn c;
  // The part after the star selects the service login, checked with its own password; the name
  // before it is free text. "averyveryverylongname" is cut to its first 13 characters,
  // "averyveryvery".
  const Reply r = c.Send(std::string("A,Default,averyveryverylongname*OVINDNS,") + kDnsPassword);
  EXPECT_EQ(r.bytes.substr(0, 3), "\x06,1");
  EXPECT_EQ(c.Rec()->AtchUserID, "averyveryvery");
  // Such a login cannot change the password of the account of that name.
  EXPECT_EQ(c.Send("P,U,Default,averyveryvery,x").bytes, Nak());
}

TEST_F(CommandTest, UnknownLetterSendsThePreviousReplyAgain) {
  link_.Write("D/IMG/T050304.DTF", "12345");
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(c.Send("Z").bytes, "");  // nothing yet: zero bytes
  EXPECT_EQ(c.Send("e,1").bytes, "");
  // The last number is the file's size, here five bytes.
  const Reply open = c.Send("O,1,*:\\IMG\\T050304.DTF");
  EXPECT_EQ(open.bytes, "\x06,1,5");
  // Covers unused upper and lower case letters, a digit, a byte above 0x7F, which is negative
  // where char is signed, and a request that starts with a separator. The stored reply must
  // survive all of them, so each pass expects the same open reply.
  for (const char* other : {"Z", "E", "H", "x", "9", "\x80", ","}) {
    SCOPED_TRACE(other);
    const Reply r = c.Send(other);
    EXPECT_EQ(r.bytes, open.bytes);
    EXPECT_TRUE(r.goOn);
  }
}

TEST_F(CommandTest, ViewerLevelBasics) {
  LinkConn c;
  c.SetLevel(1, "Guest");
  EXPECT_EQ(c.Send("B").bytes, Nak());
  // Level 1 may read, as the matrix shows; this is refused because no file is open.
  EXPECT_EQ(c.Send("R,1,10").bytes, Nak());
  // Closing with nothing open is not an error.
  EXPECT_EQ(c.Send("C").bytes, "0");
  EXPECT_EQ(c.Send("W,1,3,abc").bytes, Nak());
}

TEST_F(CommandTest, ReadCounts) {
  std::string content;
  // The pattern repeats every 26 bytes and 256 is not a multiple of 26, so a block read from a
  // wrong multiple of 256 would not match.
  for (int i = 0; i < 600; ++i) content += static_cast<char>('A' + i % 26);
  link_.Write("D/IMG/T050304.DTF", content);
  LinkConn c;
  c.SetLevel(1);
  // The 7 in the request is not echoed: the first open on a connection answers 1.
  ASSERT_EQ(c.Send("O,7,*:\\IMG\\T050304.DTF").bytes, "\x06,1,600");
  // A negative count gives zero bytes and leaves the position at 0, as the next read shows.
  EXPECT_EQ(c.Send("R,1,-5").bytes, "");
  // 1000 is cut to 256, the most one read returns.
  EXPECT_EQ(c.Send("R,1,1000").bytes, content.substr(0, 256));
  // The 9 matches no open, yet the read goes on from byte 256: the file number of R has no effect.
  EXPECT_EQ(c.Send("R,9,10").bytes, content.substr(256, 10));
  EXPECT_EQ(c.Send("R,1,256").bytes, content.substr(266, 256));
  // Only 600 - 522 = 78 bytes are left, so the reply is short rather than refused.
  EXPECT_EQ(c.Send("R,1,256").bytes, content.substr(522));
  EXPECT_EQ(c.Send("R,1,256").bytes, "");  // the end: zero bytes
  EXPECT_EQ(c.Send("R,1").bytes, Nak());   // count missing
  // The extra field of C is ignored. The file is closed, so the read after it gets a NAK instead
  // of the empty end-of-file reply.
  EXPECT_EQ(c.Send("C,5").bytes, "0");
  EXPECT_EQ(c.Send("R,1,10").bytes, Nak());
}

TEST_F(CommandTest, WriteCountsAndReplies) {
  link_.Write("C/WINNT/TRANDATA.INI", "old");
  LinkConn c;
  c.SetLevel(2, "SYSOP");
  const Reply o = c.Send("o,1,C:\\WINNT\\TRANDATA.INI");
  ASSERT_EQ(o.bytes, "\x06,1");
  // The count is cut at 256 and at the bytes that came; the data start right
  // after the comma that ends the count, commas and NULs included.
  std::string data(300, 'x');
  // "W,1,300," takes 8 bytes and the data 240, so the request stays within 256 while its count
  // promises more than it brings.
  EXPECT_EQ(c.Send("W,1,300," + data.substr(0, 240)).bytes, o.bytes);  // 240 bytes came
  // The explicit length 12 keeps the NUL in the string. The second of the two commas is already
  // data, although in other requests a run of commas is one separator.
  EXPECT_EQ(c.Send(std::string("W,1,6,,a\0b,c", 12)).bytes, o.bytes);
  // Only "ab" is taken; bytes beyond the count are dropped.
  EXPECT_EQ(c.Send("W,1,2,abcdef").bytes, o.bytes);
  EXPECT_EQ(c.Send("W,1,-3,abc").bytes, o.bytes);  // nothing written
  EXPECT_EQ(c.Send("W,1,3").bytes, Nak());         // no data field
  EXPECT_EQ(c.Send("C").bytes, "0");
  // 240 + 6 + 2 = 248 bytes in the order sent, and nothing of "old": an upload replaces the file
  // instead of adding to it.
  EXPECT_EQ(link_.Read("C/WINNT/TRANDATA.INI"),
            std::string(240, 'x') + std::string(",a\0b,c", 6) + "ab");
}

TEST_F(CommandTest, AnUploadLargerThanASettingsFileIsThrownAway) {
  link_.Write("C/WINNT/TRANDATA.INI", "[Receipt]\r\nLine 1=kept\r\n");
  // Writes the given total in pieces of at most 200 bytes, so that header and data fit a request
  // of 256. It returns the first reply that is not "\x06,1", or else the last one, so it suits
  // just the first upload of a connection. For 1048576 bytes it sends 5242 full pieces and one of
  // 176.
  const auto writeAll = [](LinkConn& c, size_t total) {
    const std::string chunk(200, 'z');
    std::string last;
    for (size_t done = 0; done < total;) {
      const size_t n = std::min<size_t>(chunk.size(), total - done);
      last = c.Send("W,1," + std::to_string(n) + "," + chunk.substr(0, n)).bytes;
      if (last != "\x06,1") return last;
      done += n;
    }
    return last;
  };
  {
    // The largest a settings file may be is taken whole.
    LinkConn c;
    c.SetLevel(2, "SYSOP");
    ASSERT_EQ(c.Send("o,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,1");
    EXPECT_EQ(writeAll(c, kMaxLinkSettingsFileBytes), "\x06,1");
    EXPECT_EQ(c.Send("C").bytes, "0");
    EXPECT_EQ(link_.Read("C/WINNT/TRANDATA.INI").size(), kMaxLinkSettingsFileBytes);
  }
  // The upload above replaced the file, so the known content is put back for the refusal case.
  link_.Write("C/WINNT/TRANDATA.INI", "[Receipt]\r\nLine 1=kept\r\n");
  LinkConn c;
  c.SetLevel(2, "SYSOP");
  ASSERT_EQ(c.Send("o,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,1");
  EXPECT_EQ(writeAll(c, kMaxLinkSettingsFileBytes), "\x06,1");
  // One byte more: refused, and every W after it.
  EXPECT_EQ(c.Send("W,1,1,x").bytes, Nak());
  // The refusal sticks: even a byte that would fit by itself is not taken once the limit was
  // passed.
  EXPECT_EQ(c.Send("W,1,1,x").bytes, Nak());
  // The NAK on close tells the sender that the upload was dropped.
  EXPECT_EQ(c.Send("C").bytes, Nak());
  // The file is as it was, and nothing of the upload is left beside it.
  // (Compared without printing: a failure would show a megabyte.)
  EXPECT_TRUE(link_.Read("C/WINNT/TRANDATA.INI") == "[Receipt]\r\nLine 1=kept\r\n");
  // An upload is gathered under the target's name plus the connection's four-digit user number, so
  // two connections writing the same file do not share it.
  EXPECT_FALSE(link_.Exists("C/WINNT/TRANDATA.INI.upload-" + plat::Format("%04d", c.Rec()->userNbr)));
  EXPECT_NE(link_.Read("C/IMG/OVINERR.TXT")
                .find("Upload Refused: C:\\WINNT\\TRANDATA.INI Larger Than 1048576 Bytes"),
            std::string::npos);
  // The connection goes on.
  EXPECT_EQ(c.Send("o,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,2");
  // The reply now carries 2, the second upload of this connection, while the request still says 1;
  // as with R, the number sent does not matter.
  EXPECT_EQ(c.Send("W,1,3,new").bytes, "\x06,2");
  EXPECT_EQ(c.Send("C").bytes, "0");
  EXPECT_TRUE(link_.Read("C/WINNT/TRANDATA.INI") == "new");
}

TEST_F(CommandTest, RequestsAreAtMost256Bytes) {
  link_.Write("C/WINNT/TRANDATA.INI", "");
  LinkConn c;
  c.SetLevel(2, "SYSOP");
  ASSERT_EQ(c.Send("o,1,C:\\WINNT\\TRANDATA.INI").bytes, "\x06,1");
  // A carrier that declares more than 256 bytes: only 256 count.
  std::string req = "W,1,256," + std::string(300, 'y');
  // The 256 bytes copied are the 8 of the header and 248 of data. The NUL goes to index 256, so
  // the buffer must hold at least 257 bytes.
  std::memcpy(c.Rec()->pInBuf, req.data(), 256);
  c.Rec()->pInBuf[256] = '\0';
  c.Rec()->InBufLen = 400;
  // Calls the interpreter directly, because the test needs an InBufLen of 400 that disagrees with
  // what was put in the buffer.
  EXPECT_TRUE(RxLinkCmd(c.Rec(), nullptr));
  EXPECT_EQ(c.Send("C").bytes, "0");
  // 248 = 256 - 8: neither the declared length nor the count of 256 lets bytes past the request
  // limit in.
  EXPECT_EQ(link_.Read("C/WINNT/TRANDATA.INI"), std::string(248, 'y'));
}

TEST_F(CommandTest, RestartOnlyForOperatorsAndKnownReasons) {
  std::vector<int> restarts;
  // Records the reason in place of the restart, which is why the power fake must have seen nothing
  // at the end.
  link_.seams.RestartPC = [&](HWND, int reason) { restarts.push_back(reason); };
  link_.ApplySeams();
  struct Case {
    uint16_t level;
    const char* request;
    std::string reply;
    bool goOn;
  } cases[] = {
      {1, "D,2", Nak(), false},  // answered NAK, and the connection still ends
      {0, "D,1", Nak(), false},
      {2, "D", Nak(), true},     // reason missing: the connection goes on
      {2, "D,0", Nak(), false},
      {2, "D,7", Nak(), false},
      {2, "D,-1", Nak(), false},
      {2, "D,2", Ack(), false},
      {4, "D,1", Ack(), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    // A new connection for each case, since most of these requests end theirs.
    LinkConn c;
    c.SetLevel(k.level);
    const Reply r = c.Send(k.request);
    EXPECT_EQ(r.bytes, k.reply);
    EXPECT_EQ(r.goOn, k.goOn);
  }
  // The two accepted cases in table order: reason 2 at level 2, then reason 1 at level 4.
  EXPECT_EQ(restarts, (std::vector<int>{2, 1}));
  EXPECT_TRUE(link_.power.Calls().empty());
}

// Each value is chosen so that cutting it to 32 bits would give a valid one: -4294967294 would
// become 2 and 4294967300 would become 4. The reply alone would not prove the point, so the call
// the small number would have made is checked as well.
TEST_F(CommandTest, NumbersBeyond32BitsStayOutOfRange) {
  // A number too large for 32 bits reads as the nearest limit: it must never
  // come round to a small number that a command takes (4294967297 is 2^32+1).
  std::vector<int> restarts;
  link_.seams.RestartPC = [&](HWND, int reason) { restarts.push_back(reason); };
  link_.seams.GetCamStatus = [](uint16_t* status, int) {
    *status = 1;
    return true;
  };
  link_.ApplySeams();
  std::string content(600, 'r');
  link_.Write("D/IMG/T050304.DTF", content);
  struct Case {
    const char* request;
    std::string reply;
    const char* mustNotCall;
  } cases[] = {
      {"D,4294967297", Nak(), "RestartPC 1"},
      {"D,-4294967294", Nak(), "RestartPC 2"},
      {"G,4294967297", Nak(), "UpdateStatus 10"},
      {"G,4294967300,1,5", Nak(), "GenDebugInfo 2 1 5"},
      {"s,4294967297", Nak(), ""},
      {"T,C,4294967297", Nak(), "ReqPicture 1"},
      {"V,4294967297,1,50,0", Nak(), "RemoteVideoCmd 1 1 50 0"},
      {"M,4294967297,1100000000", "\x06,1083579330", "SetClock 1100000000"},
  };
  // The M case is answered with the time rather than a NAK, because M treats an unknown number
  // like M,0. Its proof is that the clock was not set.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    LinkConn c;
    c.SetLevel(2, "SYSOP");
    link_.calls.Clear();
    EXPECT_EQ(c.Send(k.request).bytes, k.reply);
    // The s case has no call to look for, so its NAK is the whole check.
    if (*k.mustNotCall) {
      EXPECT_FALSE(link_.calls.Has(k.mustNotCall));
    }
  }
  EXPECT_TRUE(restarts.empty());
  EXPECT_TRUE(link_.clock.Calls().empty());
  // Counts: beyond the top is the most R gives, beyond the bottom none.
  LinkConn c;
  c.SetLevel(1);
  ASSERT_EQ(c.Send("O,1,*:\\IMG\\T050304.DTF").bytes, "\x06,1,600");
  EXPECT_EQ(c.Send("R,1,4294967297").bytes.size(), 256u);
  // Twenty digits exceed 64 bits too, so the limit must hold while the digits are read, not just
  // in a later cast.
  EXPECT_EQ(c.Send("R,1,99999999999999999999").bytes.size(), 256u);
  // Cut to 32 bits this would be 1 and return a byte.
  EXPECT_EQ(c.Send("R,1,-4294967295").bytes, "");
  // 2^32 cut to 32 bits would be 0 and return nothing. Two reads of 256 came before, so 600 - 512
  // = 88 bytes remain.
  EXPECT_EQ(c.Send("R,1,4294967296").bytes.size(), 88u);
}

TEST_F(CommandTest, TimeCommands) {
  const std::string now = "\x06,1083579330";  // 2004-05-03 10:15:30 UTC
  LinkConn c;
  EXPECT_EQ(c.Send("M,0").bytes, now);
  EXPECT_EQ(c.Send("M,9").bytes, now);
  // Text that is no number still gets the time; a NAK comes only when the field is missing, as in
  // the next request.
  EXPECT_EQ(c.Send("M,abc").bytes, now);
  EXPECT_EQ(c.Send("M").bytes, Nak());
  {
    // New York is four hours behind UTC in May, so 10:15:30 becomes 06:15:30, with the zone name
    // EDT at the end. The inner block ends the zone change before the clock is set below.
    testsupport::ScopedTz tz("America/New_York");
    EXPECT_EQ(c.Send("M,2").bytes, "\x06,1;5;3;2004;06;15;30;2;EDT");
  }
  c.SetLevel(2);
  EXPECT_EQ(c.Send("M,1,0").bytes, Nak());
  EXPECT_EQ(c.Send("M,1").bytes, Nak());
  EXPECT_EQ(c.Send("M,1,-5").bytes, Nak());
  EXPECT_EQ(c.Send("M,3,1;2;3").bytes, Nak());  // fields missing
  EXPECT_EQ(c.Send("M,1,1100000000").bytes, Ack());
  EXPECT_EQ(c.Send("M,3,5;1;2;2004;10;15;30").bytes, Ack());
  // From here the fake clock refuses. The command then answers NAK, but the attempt is still
  // recorded, which gives the third entry below.
  link_.clock.result = false;
  EXPECT_EQ(c.Send("M,1,1100000000").bytes, Nak());
  EXPECT_EQ(link_.clock.Calls(),
            (std::vector<std::string>{"set-time 2004-11-09 11:33:20", "set-time 2004-01-02 10:15:30",
                                      "set-time 2004-11-09 11:33:20"}));
}

TEST_F(CommandTest, NetworkSettingsThroughTheBatchFiles) {
  WriteNetScripts(root_);
  // These values are not tied to the fixture, so the last line of the test sets them again for the
  // tests that follow.
  SetNetCfgRetriesForTesting(2, 10);
  LinkConn c;
  c.SetLevel(1);
  // The values come from the second interface block of the script; its "DHCP enabled: No" becomes
  // the NO in front.
  EXPECT_EQ(c.Send("L,1").bytes, "\x06,NO,10.0.0.5,255.255.255.0,10.0.0.1");
  EXPECT_EQ(c.Send("L,2,NO,10.0.0.6,255.0.0.0,10.0.0.1").bytes, Nak());  // level
  EXPECT_EQ(c.Send("L,3").bytes, Nak());
  EXPECT_EQ(c.Send("L").bytes, Nak());
  c.SetLevel(2);
  EXPECT_EQ(c.Send("L,2").bytes, Nak());
  EXPECT_EQ(c.Send("L,2,NO,10.0.0.6,255.0.0.0").bytes, Nak());
  // The doubled comma is one separator, so mask and gateway keep their places; the request before
  // it fails because its gateway is missing.
  EXPECT_EQ(c.Send("L,2,NO,10.0.0.6,,255.0.0.0,10.0.0.1").bytes, Ack());
  const std::string args = "C/BANKOVIN_NT/set-args.txt";
  // The acknowledgement does not mean that the batch file has finished, so the test waits for its
  // output.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return link_.Exists(args); }, 5000));
  // NO is passed on as "static", and the interface name is the one found in the settings file, not
  // one from the request.
  EXPECT_EQ(link_.Read(args), "Branch LAN\nstatic\n10.0.0.6\n255.0.0.0\n10.0.0.1\n");
  SetNetCfgRetriesForTesting(10, 500);
}

TEST_F(CommandTest, DiagnosticsAndStatus) {
  testsupport::FakeHostTimers timers;
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(c.Send("G,1").bytes, Ack());
  // Switches a diagnostic on for a limited time: the flag goes to 1 and timer 1101 starts. Asking
  // for the state it is already in gets a NAK.
  EXPECT_EQ(c.Send("G,2,1,60").bytes, Ack());
  EXPECT_EQ(TAPIDebug.load(), 1);
  EXPECT_TRUE(timers.Running(1101));
  EXPECT_EQ(c.Send("G,2,1,60").bytes, Nak());  // already on
  EXPECT_EQ(c.Send("G,4,0,5").bytes, Nak());   // already off
  EXPECT_EQ(c.Send("G,4,1,2").bytes, Ack());
  EXPECT_TRUE(bCaptureData.load());
  // The last field of G,4,1,2 is 2, so the second tick of timer 1103 ends the capture without
  // another request.
  timers.Tick(1103);
  timers.Tick(1103);
  EXPECT_FALSE(bCaptureData.load());
  EXPECT_EQ(c.Send("G,2,0,0").bytes, Ack());
  EXPECT_EQ(TAPIDebug.load(), 0);
  // Switching off by hand must stop the timer as well, or it would go on ticking for a diagnostic
  // that is off.
  EXPECT_FALSE(timers.Running(1101));
  EXPECT_EQ(c.Send("G,3,1").bytes, Nak());
  EXPECT_EQ(c.Send("G,6").bytes, Ack());
  EXPECT_EQ(c.Send("G,7").bytes, Nak());
  EXPECT_EQ(c.Send("G").bytes, Nak());
  EXPECT_EQ(c.Send("s,1").bytes, "\x06," + SystemStatusStr());
  EXPECT_EQ(c.Send("s,2").bytes, Ack());
  EXPECT_EQ(c.Send("s,3").bytes, Nak());
}

TEST_F(CommandTest, SeamsAnswerNakUntilBuilt) {
  link_.Write("D/IMG/T050304.DTF", "x");
  LinkConn c;
  // The highest level, so the refusal cannot come from the access check.
  c.SetLevel(4);
  // No camera status table: every camera counts as bad.
  EXPECT_EQ(c.Send("T,C,1").bytes, Nak());
  EXPECT_FALSE(link_.calls.Has("ReqPicture 1"));
}

TEST_F(CommandTest, AccountChanges) {
  {
    // A login first, so that the account file exists before accounts are changed through
    // connections whose level is simply set.
    LinkConn first;
    ASSERT_EQ(first.Send(Login("SYSOP", kSysopPassword)).bytes.substr(0, 3), "\x06,2");
  }
  LinkConn factory;
  factory.SetLevel(4, "FACTORY");
  // The factory login adds accounts up to its own level, as an operator does.
  EXPECT_EQ(factory.Send("P,N,Default,fieldtech,pw,4").bytes, Ack());
  EXPECT_EQ(factory.Send("P,D,Default,fieldtech,x").bytes, Ack());
  LinkConn op;
  op.SetLevel(2, "SYSOP");
  EXPECT_EQ(op.Send("P,N,Default,tech,techpw,1").bytes, Ack());
  EXPECT_EQ(op.Send("P,N,Default,tech,other,1").bytes, Nak());   // exists
  EXPECT_EQ(op.Send("P,N,Default,boss,pw,4").bytes, Nak());      // above its own level
  // The largest 16-bit level; it must compare as above 2 and not slip through as a negative
  // number.
  EXPECT_EQ(op.Send("P,N,Default,big,pw,65535").bytes, Nak());
  EXPECT_EQ(op.Send("P,N,Default,tech2,pw").bytes, Ack());       // level 1 by default
  EXPECT_EQ(op.Send("P,X,Default,tech2,pw").bytes, Nak());
  EXPECT_EQ(op.Send("P,n,Default,tech3,pw").bytes, Nak());       // case counts
  EXPECT_EQ(op.Send("P,N,Default,tech3").bytes, Nak());          // no password
  EXPECT_EQ(op.Send("P,D,Default,FACTORY,x").bytes, Nak());      // above its level
  EXPECT_EQ(op.Send("P,U,Default,FACTORY,x").bytes, Nak());
  // The open SYSOP connection keeps its rights after this change and deletes an account further
  // down: the level is held in the connection and is not read again from the accounts.
  EXPECT_EQ(factory.Send("P,U,Default,SYSOP,newop").bytes, Ack());
  std::string user = "tech";
  // CanAttach returns the account's level, or 0 when the login is refused, so these checks show
  // both which password holds and at what level.
  EXPECT_EQ(CanAttach("Default", user, "techpw"), 1);
  LinkConn viewer;
  viewer.SetLevel(1, "tech");
  // A viewer may change a password only where the name equals its own login name; the next request
  // is the allowed case.
  EXPECT_EQ(viewer.Send("P,U,Default,Guest,mine").bytes, Nak());
  EXPECT_EQ(viewer.Send("P,U,Default,tech,newtech").bytes, Ack());
  user = "tech";
  EXPECT_EQ(CanAttach("Default", user, "newtech"), 1);
  user = "SYSOP";
  EXPECT_EQ(CanAttach("Default", user, "newop"), 2);
  EXPECT_EQ(op.Send("P,D,Default,tech,x").bytes, Ack());
  user = "tech";
  EXPECT_EQ(CanAttach("Default", user, "newtech"), 0);
}

TEST_F(CommandTest, QuitLogsTheLogoutAndEnds) {
  LinkConn c;
  ASSERT_EQ(c.Send(Login("Guest", kGuestPassword)).bytes.substr(0, 3), "\x06,1");
  link_.calls.Clear();
  const Reply r = c.Send("Q");
  EXPECT_EQ(r.bytes, Ack());
  EXPECT_FALSE(r.goOn);
  EXPECT_TRUE(link_.calls.Has("LogActivity User Logout"));
  // Level and name are cleared at once, although the record itself lives on until the connection
  // is ended.
  EXPECT_EQ(c.Rec()->wUserLevel, 0);
  EXPECT_EQ(c.Rec()->AtchUserID, "");
  LinkConn anonymous;
  link_.calls.Clear();
  EXPECT_EQ(anonymous.Send("Q").bytes, Ack());
  // With nobody logged in there is no logout to record, yet the request is acknowledged.
  EXPECT_FALSE(link_.calls.Has("LogActivity User Logout"));
}

TEST_F(CommandTest, RefusedWhileTheEngineStops) {
  LinkConn c;
  c.SetLevel(2);
  // M,0 is allowed at any level, so the NAK can only come from this flag. It is global and is put
  // back before the checks.
  ShutDownInProcess = true;
  const Reply r = c.Send("M,0");
  ShutDownInProcess = false;
  EXPECT_EQ(r.bytes, Nak());
  EXPECT_FALSE(r.goOn);
}

TEST_F(CommandTest, LivePictureRefusals) {
  // Cameras other than 2 report status 1, even numbers that do not exist. The refusals of 33 and 0
  // below therefore come from the range check and not from the status.
  link_.seams.GetCamStatus = [](uint16_t* status, int camera) {
    *status = camera == 2 ? 0 : 1;
    return true;
  };
  link_.ApplySeams();
  LinkConn c;
  c.SetLevel(1);
  EXPECT_EQ(c.Send("T,C").bytes, Nak());
  EXPECT_EQ(c.Send("T,C,2").bytes, Nak());   // camera bad
  EXPECT_EQ(c.Send("T,C,33").bytes, Nak());  // no such camera
  EXPECT_EQ(c.Send("T,C,0").bytes, Nak());
  // Camera 1 is good, so the flag alone causes this refusal, and it does so before a picture is
  // requested.
  FileCleanUpActive = true;
  link_.calls.Clear();
  EXPECT_EQ(c.Send("T,C,1").bytes, Nak());
  EXPECT_FALSE(link_.calls.Has("ReqPicture 1"));
  FileCleanUpActive = false;
  // The picture list refuses (no engine runs): the record is not left pending.
  EXPECT_EQ(c.Send("T,C,1").bytes, Nak());
  EXPECT_TRUE(link_.calls.Has("ReqPicture 1"));
  // The signal must be set again after the refused request, or whoever waits on this record's
  // picture would wait for one that never comes.
  EXPECT_TRUE(c.Rec()->ReqImg->eSigRdy.IsSet());
}

TEST_F(CommandTest, TraceMasksPasswords) {
  EXPECT_EQ(LinkRequestForTrace("A,Default,SYSOP,KOTA"), "A,Default,SYSOP,*");
  // Fields are counted by runs of commas, as the interpreter does; otherwise the empty fields
  // would move the mask to the wrong place and show the password. The commas themselves are kept.
  EXPECT_EQ(LinkRequestForTrace("A,,Default,,SYSOP,,KOTA,,extra"), "A,,Default,,SYSOP,,*,,extra");
  EXPECT_EQ(LinkRequestForTrace("P,U,Default,Guest,newpw,1"), "P,U,Default,Guest,*,1");
  EXPECT_EQ(LinkRequestForTrace("A,Default,SYSOP"), "A,Default,SYSOP");
  EXPECT_EQ(LinkRequestForTrace("O,1,*:\\IMG\\T050304.DTF"), "O,1,*:\\IMG\\T050304.DTF");
  // The length 13 takes in the NUL and the text behind it. Both belong to the password field, so
  // they disappear under the star too.
  EXPECT_EQ(LinkRequestForTrace(std::string("A,d,u,pw\0tail", 13)), "A,d,u,*");
}

// --- Connection records ---

class ConnectionTest : public LinkTest {};

TEST_F(ConnectionTest, RecordsCountAndNameTheirPictureFile) {
  // The count is shared by the whole process, so the test compares with its value at the start
  // rather than with zero.
  const int32_t before = NbrOfAttachedUsers.load();
  // The next record takes the number after this one; 42 then gives the four digits in the
  // picture's file name.
  UserNbr = 41;
  auto* c = RxLinkInit();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->userNbr, 42);
  EXPECT_EQ(c->ReqImg->LocalFilename, "C:Usr0042.CMP");
  // A new record has no picture pending, which the set signal stands for.
  EXPECT_TRUE(c->ReqImg->eSigRdy.IsSet());
  EXPECT_EQ(c->wUserLevel, 0);
  EXPECT_EQ(c->OutBufLen, 0u);
  EXPECT_EQ(c->hSearch, nullptr);
  EXPECT_EQ(NbrOfAttachedUsers.load(), before + 1);
  // "C:Usr0042.CMP" has no backslash after the drive, so it is relative to the current folder,
  // here BANKOVIN_NT. Ending the connection must delete the file there.
  link_.Write("C/BANKOVIN_NT/Usr0042.CMP", "picture");
  RxLinkTerm(c);
  EXPECT_EQ(NbrOfAttachedUsers.load(), before);
  EXPECT_FALSE(link_.Exists("C/BANKOVIN_NT/Usr0042.CMP"));
  // Ending a null record must be harmless.
  RxLinkTerm(nullptr);
}

TEST_F(ConnectionTest, UserNumbersWrapAndSkipThoseInUse) {
  UserNbr = 9998;
  // Members of one declaration are built from left to right, so a gets 9999 and b wraps to 1; 0 is
  // not given out.
  LinkConn a, b;  // 9999 and 1
  EXPECT_EQ(a.Rec()->userNbr, 9999);
  EXPECT_EQ(b.Rec()->userNbr, 1);
  UserNbr = 9998;
  // The search starts at 9999 again, finds that and 1 in use, and settles on 2.
  LinkConn d;
  EXPECT_EQ(d.Rec()->userNbr, 2);
  // Frees 9999 while b and d keep theirs, so the next search from 9998 finds it at once.
  a.Term();
  UserNbr = 9998;
  LinkConn e;
  EXPECT_EQ(e.Rec()->userNbr, 9999);
}

// Eight threads open and close 100 connections each. The set holds the numbers known to be in use,
// so a failed insert means two live connections share one.
TEST_F(ConnectionTest, ManyConnectionsAtOnce) {
  const int32_t before = NbrOfAttachedUsers.load();
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<int32_t> numbers;
  std::atomic<int> clashes{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        _ConnInfo* c = RxLinkInit();
        if (!c) continue;
        {
          std::lock_guard<std::mutex> lock(mu);
          if (!numbers.insert(c->userNbr).second) ++clashes;
        }
        {
          std::lock_guard<std::mutex> lock(mu);
          // Removed before RxLinkTerm: once the record has ended, another thread may rightly get
          // the same number, and a late removal would report a false clash.
          numbers.erase(c->userNbr);
        }
        RxLinkTerm(c);
      }
    });
  for (auto& t : threads) t.join();
  // Read after all threads are joined, so neither the clashes nor the attached count can still
  // change.
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(NbrOfAttachedUsers.load(), before);
}

TEST_F(ConnectionTest, LoginsFromSeveralThreadsAllSucceed) {
  {
    // Made before the threads start, so that they test logging in and not the creation of the
    // file.
    LinkConn first;  // the account file
    ASSERT_EQ(first.Send(Login("Guest", kGuestPassword)).bytes.substr(0, 3), "\x06,1");
  }
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      LinkConn c;
      const Reply r = c.Send(t % 2 ? Login("SYSOP", kSysopPassword) : Login("Guest", kGuestPassword));
      // The whole reply is compared, so a thread that got the level of the other account fails.
      // Odd threads log in as SYSOP, even ones as Guest, and the main thread checks the total.
      if (r.bytes == (t % 2 ? "\x06,2,12,1,Unknown,5" : "\x06,1,12,1,Unknown,5")) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

}  // namespace
}  // namespace linktest
