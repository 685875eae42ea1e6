// Tests of the error and event log: line format, labels, duplicates, alerts,
// the trim, the fallback name, the run markers and writers in two processes.
#include "runtime/recovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/version.h"
#include "platform/clock.h"
#include "platform/filelock.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/alertmsgs_testing.h"
#include "runtime/debugview.h"
#include "runtime/statusmon.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"

namespace {

namespace fs = std::filesystem;

// Takes the fields as UTC, whatever time zone is set, and returns milliseconds since 1970.
// 07:04:09 adds 25,449 seconds, that is 25,449,000 ms, to midnight of the day; the LL factors keep
// the sum in 64 bits.
int64_t EpochMs(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  using namespace std::chrono;
  const sys_days days{year{y} / month{m} / day{d}};
  return duration_cast<milliseconds>(days.time_since_epoch()).count() +
         ((hh * 60LL + mm) * 60LL + ss) * 1000LL;
}

using testsupport::ScopedTz;

// Cuts at CR LF only. A text that ends in CR LF gives no empty last element, while a last piece
// without a line end is kept as an element of its own, which CheckWriterRuns relies on to drop a
// torn line.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < s.size()) {
    const size_t end = s.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Time stamp text

struct StampCase {
  const char* tz;
  int64_t epochMs;
  // 0 asks for local time in the zone of tz, 1 for UTC.
  int kind;
  const char* expected;
};

TEST(GetDateTimeStrTest, FormatsLocalAndUtcTimes) {
  // The EST5EDT rows cover both offsets: noon UTC in July is 08:00 with summer time, and 03:30 UTC
  // on January 1 is 22:30 the evening before, so day, month and year all have to follow the local
  // date.
  const StampCase cases[] = {
      {"UTC0", EpochMs(2005, 9, 1, 7, 4, 9), 0, "Thur Sept 1 07:04:09 2005"},
      {"UTC0", EpochMs(2005, 7, 14, 23, 59, 59), 0, "Thur July 14 23:59:59 2005"},
      {"UTC0", EpochMs(2005, 9, 11, 0, 0, 0), 0, "Sun Sept 11 00:00:00 2005"},
      {"EST5EDT", EpochMs(2005, 7, 4, 12, 0, 0), 0, "Mon July 4 08:00:00 2005"},
      {"EST5EDT", EpochMs(2005, 7, 4, 12, 0, 0), 1, "Mon July 4 12:00:00 2005"},
      {"EST5EDT", EpochMs(2005, 1, 1, 3, 30, 0), 0, "Fri Dec 31 22:30:00 2004"},
      {"EST5EDT", EpochMs(2005, 1, 1, 3, 30, 0), 1, "Sat Jan 1 03:30:00 2005"},
  };
  for (const StampCase& c : cases) {
    ScopedTz tz(c.tz);
    plat::SetTestClock(c.epochMs);
    std::string stamp;
    GetDateTimeStr(stamp, c.kind);
    EXPECT_EQ(stamp, c.expected) << c.tz << " kind " << c.kind;
    // 26 is the longest stamp these names allow, as in a four-letter day and month with a
    // two-digit date: 4+1+4+1+2+1+8+1+4.
    EXPECT_LE(stamp.size(), 26u);
  }
  // The test clock is shared by the whole process; left set, it would freeze the time for later
  // tests.
  plat::ClearTestClock();
}

TEST(GetDateTimeStrTest, UsesOwnDayAndMonthNames) {
  ScopedTz tz("UTC0");
  const char* months[] = {"Jan", "Feb", "Mar",  "Apr", "May", "Jun",
                          "July", "Aug", "Sept", "Oct", "Nov", "Dec"};
  for (unsigned m = 1; m <= 12; ++m) {
    plat::SetTestClock(EpochMs(2005, m, 15, 12, 0, 0));
    std::string stamp;
    GetDateTimeStr(stamp, 0);
    // Takes the word between the first blank and the day number. In "Thur Sept 15 ..." the blank
    // is at 4 and " 15 " at 9, which gives 4 characters from 5.
    EXPECT_EQ(stamp.substr(stamp.find(' ') + 1, stamp.find(" 15 ") - stamp.find(' ') - 1),
              months[m - 1]);
  }
  // 4 to 10 September 2005 run from Sunday to Saturday.
  const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thur", "Fri", "Sat"};
  for (unsigned d = 4; d <= 10; ++d) {
    plat::SetTestClock(EpochMs(2005, 9, d, 12, 0, 0));
    std::string stamp;
    GetDateTimeStr(stamp, 0);
    EXPECT_EQ(stamp, plat::Format("%s Sept %u 12:00:00 2005", days[d - 4], d));
  }
  plat::ClearTestClock();
}

TEST(GetDateTimeStrTest, UnknownKindLeavesTheText) {
  plat::SetTestClock(EpochMs(2005, 9, 1, 7, 4, 9));
  // The string starts with text of its own so that clearing it would be noticed as well as writing
  // to it.
  for (int kind : {2, -1, 100}) {
    std::string stamp = "as it was";
    GetDateTimeStr(stamp, kind);
    EXPECT_EQ(stamp, "as it was") << "kind " << kind;
  }
  plat::ClearTestClock();
}

// Only a dot in the last path part counts, with either kind of slash before it. A name without a
// dot gets the ending added, even where a folder above it has a dot, so the temporary file stays
// in the log's own folder.
TEST(SweepTempNameTest, CutsTheFileNameAtItsLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\IMG\\OVINERR.TXT", "C:\\IMG\\OVINERR.tmp"},
      {"C:\\IMG.D\\OVINLOG", "C:\\IMG.D\\OVINLOG.tmp"},
      {"/var/lib/ovin.d/OVINERR.TXT", "/var/lib/ovin.d/OVINERR.tmp"},
      {"/srv/a.b/log.old.txt", "/srv/a.b/log.old.tmp"},
      {"UPGRADE.LOG", "UPGRADE.tmp"},
      {"LOGFILE", "LOGFILE.tmp"},
  };
  for (const auto& [name, temp] : cases) EXPECT_EQ(SweepTempName(name), temp) << name;
}

TEST(SystemStatusStrTest, GivesFourUpperCaseHexDigits) {
  // The status word is a global that also ends each alert record, so a changed value would break
  // the ",0000" that other tests expect.
  const uint16_t saved = SystemStatus.load();
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0000, "0000"}, {0x0011, "0011"}, {0xABCD, "ABCD"}, {0xFFFF, "FFFF"}};
  for (const auto& [word, digits] : cases) {
    SystemStatus = word;
    EXPECT_EQ(SystemStatusStr(), digits);
  }
  SystemStatus = saved;
}

// ---------------------------------------------------------------------------
// The log

constexpr char kStamp[] = "Thur Sept 1 07:04:09 2005";
// The default log as seen from the site root; programs name the same file C:\IMG\OVINERR.TXT.
constexpr char kLogRel[] = "C/IMG/OVINERR.TXT";

// One call of the alert observer: where the record went (kAlertToList or kAlertToLink), its text
// and its code.
struct AlertSeen {
  int kind;
  std::string record;
  int code;
};

// Gives each test an empty log, a clock fixed at the moment kStamp spells out, and a list of the
// alerts raised. The UTC zone comes from tz_, which is already in place when SetUp runs; a
// different zone would change the stamps that Line expects.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_.Host("C/IMG"));
    // Set before InitRecovery, which already writes stamped lines.
    plat::SetTestClock(EpochMs(2005, 9, 1, 7, 4, 9));
    InitRecovery(nullptr);  // empties the memory of the last text
    fs::remove(site_.Host(kLogRel));
    // Installed after InitRecovery, so alerts from that start are not counted in the test's list.
    SetAlertObserverForTesting([this](int kind, const std::string& record, int code) {
      std::lock_guard<std::mutex> lk(alertMu_);
      alerts_.push_back({kind, record, code});
    });
  }
  void TearDown() override {
    // Taken out first because the observer holds a pointer to this fixture; the clock goes last
    // because CloseRecovery still logs a line.
    SetAlertObserverForTesting(nullptr);
    CloseRecovery(nullptr);
    plat::ClearTestClock();
  }

  static void SetIni(const char* section, const char* key, const char* value) {
    // A failed ASSERT in a helper leaves only the helper. The test goes on, marked as failed, with
    // the old setting.
    ASSERT_TRUE(WritePrivateProfileString(section, key, value, "REDURE.INI"));
  }
  std::string Log() const { return site_.ReadFile(kLogRel); }
  // True when the log still reads `content` on each look over 200 ms. A writer
  // that held back only for a while cannot make this fail, only one that does
  // not wait at all.
  bool LogStaysFor200Ms(const std::string& content) const {
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (Log() != content) return false;
    }
    return true;
  }
  std::vector<std::string> LogLines() const { return SplitLines(Log()); }
  // Returns a copy made under the lock, so a test can walk through it while the observer may still
  // add records.
  std::vector<AlertSeen> Alerts() {
    std::lock_guard<std::mutex> lk(alertMu_);
    return alerts_;
  }
  void ClearAlerts() {
    std::lock_guard<std::mutex> lk(alertMu_);
    alerts_.clear();
  }
  // Builds a line as the log should hold it. The label brings its own two leading blanks and the
  // colon with its blank, so nothing is added between the parts.
  static std::string Line(const char* label, const std::string& text) {
    return std::string(kStamp) + label + text + "\r\n";
  }

  // Letter-led filler lines of varying length, exactly `bytes` long.
  static std::string Filler(size_t bytes) {
    std::string out;
    // A filler line has at most 137 bytes (46 of fixed text, up to 89 letters, CR LF), so stopping
    // within 300 bytes of the goal cannot overshoot it. The lines start with a letter because a
    // trim keeps leading lines that do not, as a header.
    for (int i = 0; out.size() + 300 < bytes; ++i) {
      std::string l = plat::Format("Mon Jan 3 10:00:00 2005  Status: filler %05d ", i);
      l.append(static_cast<size_t>(i * 37 % 90), static_cast<char>('a' + i % 26));
      out += l + "\r\n";
    }
    // The last line takes up exactly what is left: one Z, rest - 3 letters and CR LF. This needs
    // `bytes` to be at least 3.
    const size_t rest = bytes - out.size();
    out += "Z" + std::string(rest - 3, 'y') + "\r\n";
    return out;
  }

  ScopedTz tz_{"UTC0"};
  testsupport::TempSiteRoot site_;
  // Guards alerts_, which the observer fills and the tests read and clear.
  std::mutex alertMu_;
  std::vector<AlertSeen> alerts_;
};

TEST_F(RecoveryTest, WritesTheLabelOfEachLevel) {
  // Indexed by level. Both ends, 0 and 8, lie outside the known levels 1 to 7.
  const char* labels[] = {"  Unknown Error Level: ", "  Urgent Error: ", "  Program Flow Error: ",
                          "  Error: ",  "  Report Error: ", "  Alarm Error: ",
                          "  Illum Error: ", "  Status: ", "  Unknown Error Level: "};
  std::string expected;
  for (uint16_t level = 0; level <= 8; ++level) {
    // The level is part of the text because the same text twice in a row would be written once.
    const std::string text = plat::Format("label check %u", level);
    LogAppError(text, level);
    expected += Line(labels[level], text);
  }
  LogAppError("label check 65535", 65535);
  expected += Line("  Unknown Error Level: ", "label check 65535");
  EXPECT_EQ(Log(), expected);
}

TEST_F(RecoveryTest, RepeatedTextIsWrittenOnce) {
  struct Call {
    const char* text;
    uint16_t level;
  };
  struct Case {
    std::vector<Call> calls;
    std::vector<std::string> expected;
  };
  // A text is compared with the one just before it, not with older ones, so A, B, A gives three
  // lines. The level plays no part: the repeat at level 7 is dropped too. Upper and lower case
  // count as different.
  const Case cases[] = {
      {{{"Camera 3 video lost", 3}, {"Camera 3 video lost", 7}},
       {Line("  Error: ", "Camera 3 video lost")}},
      {{{"A", 3}, {"B", 3}, {"A", 3}},
       {Line("  Error: ", "A"), Line("  Error: ", "B"), Line("  Error: ", "A")}},
      {{{"case counts", 7}, {"Case counts", 7}},
       {Line("  Status: ", "case counts"), Line("  Status: ", "Case counts")}},
  };
  for (const Case& c : cases) {
    // Forgets the last text of the previous case; the log is removed afterwards because the start
    // writes lines of its own.
    InitRecovery(nullptr);
    fs::remove(site_.Host(kLogRel));
    for (const Call& call : c.calls) LogAppError(call.text, call.level);
    std::string expected;
    for (const std::string& l : c.expected) expected += l;
    EXPECT_EQ(Log(), expected) << c.calls.front().text;
  }
}

TEST_F(RecoveryTest, RepeatedAlertTextGivesOneLineAndTwoAlertRecords) {
  LogAppError("Video Failure Camera 5", 4);
  LogAppError("Video Failure Camera 5", 4);
  EXPECT_EQ(Log(), Line("  Report Error: ", "Video Failure Camera 5"));

  // Stamp, text and the four hex digits of the system status, which is 0 here.
  const std::string record = std::string(kStamp) + ", Video Failure Camera 5,0000";
  const std::vector<AlertSeen> alerts = Alerts();
  // Two calls, each handed to the list and to the link, make four records. Dropping repeats
  // applies to the log alone, so an alert that comes back is still sent.
  ASSERT_EQ(alerts.size(), 4u);
  int toList = 0, toLink = 0;
  for (const AlertSeen& a : alerts) {
    EXPECT_EQ(a.record, record);
    if (a.kind == kAlertToList) ++toList;
    if (a.kind == kAlertToLink) {
      ++toLink;
      EXPECT_EQ(a.code, 2);
    }
  }
  EXPECT_EQ(toList, 2);
  EXPECT_EQ(toLink, 2);
}

TEST_F(RecoveryTest, AlertCodeFollowsTheLevel) {
  const uint16_t saved = SystemStatus.load();
  SystemStatus = 0x1A;
  // Pairs of level and expected code. Code 0 means that no alert is raised at all, not that one
  // with code 0 is sent.
  const std::pair<uint16_t, int> cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 2},
                                            {5, 1}, {6, 3}, {7, 0}, {8, 0}};
  for (const auto& [level, code] : cases) {
    // The observer's list grows over the whole test; cleared here, it holds this level's records
    // alone.
    ClearAlerts();
    const std::string text = plat::Format("alert level %u", level);
    LogAppError(text, level);
    const std::vector<AlertSeen> alerts = Alerts();
    if (code == 0) {
      EXPECT_TRUE(alerts.empty()) << "level " << level;
      continue;
    }
    ASSERT_EQ(alerts.size(), 2u) << "level " << level;
    // The list gets the record before the link does, and the checks by index depend on that order.
    EXPECT_EQ(alerts[0].kind, kAlertToList);
    EXPECT_EQ(alerts[1].kind, kAlertToLink);
    EXPECT_EQ(alerts[1].code, code) << "level " << level;
    EXPECT_EQ(alerts[1].record, std::string(kStamp) + ", " + text + ",001A");
  }
  SystemStatus = saved;
}

TEST_F(RecoveryTest, AlertRecordIsCutAt255Characters) {
  const std::string text(400, 'v');
  LogAppError(text, 5);
  const std::vector<AlertSeen> alerts = Alerts();
  ASSERT_EQ(alerts.size(), 2u);
  // The stamp has 25 characters and the separator 2, so 228 of the 400 letters fit into 255, and
  // the status digits at the end are lost.
  const std::string full = std::string(kStamp) + ", " + text + ",0000";
  EXPECT_EQ(alerts[0].record, full.substr(0, 255));
  // The log line keeps the whole text.
  EXPECT_EQ(Log(), Line("  Alarm Error: ", text));
}

TEST_F(RecoveryTest, TrimsOnlyAboveTheLimitToAboutThreeQuartersFromALineStart) {
  SetIni("OvinFile", "Status Log Size", "100");
  const std::string text = "size boundary";
  const std::string line = Line("  Status: ", text);
  // The size of the file once the new line is in it. 100999 / 1000 is 100, which is not above the
  // limit; 101000 / 1000 is 101, which is.
  for (size_t after : {100999u, 101000u}) {
    // Both rounds log the same text, so without a new start the second would be dropped as a
    // repeat and nothing would be trimmed.
    InitRecovery(nullptr);
    const std::string before = Filler(after - line.size());
    site_.WriteFile(kLogRel, before);
    LogAppError(text, 7);
    const std::string all = before + line;
    const std::string log = Log();
    if (after == 100999u) {
      EXPECT_EQ(log, all) << "a file of 100 KB by integer division is not trimmed";
      continue;
    }
    // Kept: everything after the first line end at or after 75,000 bytes
    // before the end of the file.
    const size_t cut = all.find('\n', all.size() - 75000) + 1;
    EXPECT_EQ(log, all.substr(cut));
    EXPECT_EQ(all[cut - 1], '\n');
    // Moving from the 75,000 byte mark to the next line start costs less than one filler line, so
    // the rest stays well above 74,000.
    EXPECT_GT(log.size(), 74000u);
    EXPECT_LE(log.size(), 75000u);
    // The temporary file of the trim must not stay behind.
    EXPECT_FALSE(fs::exists(site_.Host("C/IMG/OVINERR.tmp")));
  }
}

// The header is the run of lines at the top of the file whose first character is not a letter: a
// blank, a digit, a number sign or nothing at all. It ends at the first line that starts with a
// letter, here the filler.
TEST_F(RecoveryTest, HeaderLinesThatDoNotStartWithALetterSurviveTrims) {
  SetIni("OvinFile", "Status Log Size", "100");
  const std::string header =
      " Branch 0042 recorder log\r\n"
      "2005-09-01 installed\r\n"
      "#------------\r\n"
      "\r\n";
  const std::string line = Line("  Status: ", "after header");
  // Chosen so that header, filler and new line make 101,000 bytes, just enough to set off the
  // trim.
  const std::string body = Filler(101000 - header.size() - line.size());
  site_.WriteFile(kLogRel, header + body);
  // A stale temporary file from an interrupted trim does not stop the next one.
  site_.WriteFile("C/IMG/OVINERR.tmp", "stale");
  LogAppError("after header", 7);

  const std::string all = header + body + line;
  // The cut is measured from the end of the whole file, and the header is put in front of what is
  // left. The result may therefore be longer than 75,000 bytes by the header.
  const std::string tail = all.substr(all.find('\n', all.size() - 75000) + 1);
  EXPECT_EQ(Log(), header + tail);

  // A second, tighter trim keeps the header again.
  SweepFile("C:\\IMG\\OVINERR.TXT", 10);
  // A limit of 10 keeps about 7,500 bytes. Searching in tail gives the same place as searching in
  // the whole file, because the distance is counted from the end.
  const std::string tail2 = tail.substr(tail.find('\n', tail.size() - 7500) + 1);
  EXPECT_EQ(Log(), header + tail2);
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG/OVINERR.tmp")));
}

TEST_F(RecoveryTest, TrimWithoutALineEndAfterTheCutLeavesTheFile) {
  // The only line end lies in the first 7 bytes, far before the last 75,000. There is no line
  // start to cut at, and cutting anyway would leave a torn line or an empty log.
  const std::string content = "Alpha\r\n" + std::string(200000, 'q');
  site_.WriteFile("C/IMG/SWEEP.LOG", content);
  SweepFile("C:\\IMG\\SWEEP.LOG", 100);
  EXPECT_EQ(site_.ReadFile("C/IMG/SWEEP.LOG"), content);
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG/SWEEP.tmp")));

  // A missing file is not created.
  SweepFile("C:\\IMG\\NONE.LOG", 100);
  // A trim of a name that does not exist must not leave an empty log in its place.
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG/NONE.LOG")));
}

// The expected result is that of a limit of 100: at 101,000 bytes the log is cut to the last
// 75,000. Taken as they stand, 0 or -5 would put every log above its limit.
TEST_F(RecoveryTest, NonPositiveLogSizeCountsAsTheDefault) {
  const std::string line = Line("  Status: ", "default size");
  for (const char* value : {"0", "-5"}) {
    SetIni("OvinFile", "Status Log Size", value);
    // The text is the same for both values, so the memory of the last text has to be emptied
    // between them.
    InitRecovery(nullptr);
    const std::string before = Filler(101000 - line.size());
    site_.WriteFile(kLogRel, before);
    LogAppError("default size", 7);
    const std::string all = before + line;
    EXPECT_EQ(Log(), all.substr(all.find('\n', all.size() - 75000) + 1)) << value;
  }
}

TEST_F(RecoveryTest, UnwritableLogPathFallsBackToTheNameWithX) {
  SetIni("OvinFile", "Log Error File", "C:\\IMG\\OVINERR.TXT");
  // Opening a folder for writing fails whatever rights the test runs with, which a read-only file
  // would not ensure.
  fs::create_directories(site_.Host("C/IMG/OVINERR.TXT"));  // a folder where the log should be
  LogAppError("first fallback line", 3);
  LogAppError("second fallback line", 7);
  // The second line joins the first in the same fallback file, so the fallback adds to the file
  // and does not start it afresh.
  EXPECT_EQ(site_.ReadFile("C/IMG/OVINERR.TXTx"),
            Line("  Error: ", "first fallback line") + Line("  Status: ", "second fallback line"));
  EXPECT_TRUE(fs::is_empty(site_.Host("C/IMG/OVINERR.TXT")));
}

TEST_F(RecoveryTest, AMissingLogFolderIsMade) {
  fs::remove_all(site_.Host("C/IMG"));
  LogAppError("into a new folder", 7);
  // There is no new start after this change: the next LogAppError already uses the new path, and
  // makes both missing folders.
  SetIni("OvinFile", "Log Error File", "C:\\NOFOLDER\\DEEPER\\OVINERR.TXT");
  LogAppError("deeper", 7);
  EXPECT_EQ(site_.ReadFile(kLogRel), Line("  Status: ", "into a new folder"));
  EXPECT_EQ(site_.ReadFile("C/NOFOLDER/DEEPER/OVINERR.TXT"), Line("  Status: ", "deeper"));
}

TEST_F(RecoveryTest, WithNoWritableLogTheLineGoesToStandardError) {
  SetIni("OvinFile", "Log Error File", "C:\\IMG\\OVINERR.TXT");
  // With folders at both the log's name and the name with x, neither can be opened, and standard
  // error is the last place left.
  fs::create_directories(site_.Host("C/IMG/OVINERR.TXT"));
  fs::create_directories(site_.Host("C/IMG/OVINERR.TXTx"));
  ::testing::internal::CaptureStderr();
  LogAppError("nowhere else", 3);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), Line("  Error: ", "nowhere else"));
}

TEST_F(RecoveryTest, ALogPathOutsideTheSiteIsRefusedForTheDefault) {
  const std::string outside = site_.Host("outside.log");  // a Linux path, as an upload could give
  site_.WriteFile("outside.log", "not the recorder's\n");
  SetIni("OvinFile", "Log Error File", outside.c_str());
  LogAppError("one", 7);
  LogAppError("two", 7);
  EXPECT_EQ(site_.ReadFile("outside.log"), "not the recorder's\n");
  // No lock file may appear beside the refused path either; the refusal has to come before
  // anything is done there.
  EXPECT_FALSE(fs::exists(outside + ".lock"));
  // The refusal goes into the default log ahead of the first line, and once: the second call finds
  // the same setting and does not repeat it.
  EXPECT_EQ(Log(), Line("  Program Flow Error: ", "Setting Refused: [OvinFile] Log Error File " + outside) +
                       Line("  Status: ", "one") + Line("  Status: ", "two"));
}

TEST_F(RecoveryTest, LongLogPathIsUsedWhole) {
  const std::string folder = "C:\\IMG\\branch_recorder_event_logs_for_the_main_hall";
  const std::string path = folder + "\\OVINERR.TXT";
  // Makes sure the path is long enough for the test to mean anything, should the names above be
  // changed.
  ASSERT_GT(path.size(), 51u);
  fs::create_directories(site_.Host("C/IMG/branch_recorder_event_logs_for_the_main_hall"));
  SetIni("OvinFile", "Log Error File", path.c_str());
  LogAppError("long path", 7);
  EXPECT_EQ(site_.ReadFile("C/IMG/branch_recorder_event_logs_for_the_main_hall/OVINERR.TXT"),
            Line("  Status: ", "long path"));
}

TEST_F(RecoveryTest, TrimOfALogInADottedFolderKeepsItsTemporaryFileThere) {
  SetIni("OvinFile", "Log Error File", "C:\\IMG.D\\OVINLOG");
  SetIni("OvinFile", "Status Log Size", "100");
  // A name cut at the first dot of the whole path would point here, outside
  // the log's folder; a folder in the way makes such a trim fail.
  fs::create_directories(site_.Host("C/IMG.tmp"));
  const std::string line = Line("  Status: ", "dotted folder");
  const std::string before = Filler(101000 - line.size());
  site_.WriteFile("C/IMG.D/OVINLOG", before);
  LogAppError("dotted folder", 7);
  const std::string all = before + line;
  EXPECT_EQ(site_.ReadFile("C/IMG.D/OVINLOG"),
            all.substr(all.find('\n', all.size() - 75000) + 1));
  EXPECT_TRUE(fs::is_empty(site_.Host("C/IMG.tmp")));
  EXPECT_FALSE(fs::exists(site_.Host("C/IMG.D/OVINLOG.tmp")));
}

TEST_F(RecoveryTest, AWorkerThatOverrunsItsStopTimeIsLogged) {
  // Declared ahead of the worker, so it is destroyed after it; the worker's loop reads it until it
  // turns true.
  std::atomic<bool> release{false};
  plat::Worker slow;
  ASSERT_TRUE(slow.Start("SlowScan", [&](plat::Worker&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }));
  // Lets the worker go after 100 ms, well past the 10 ms that Stop is given, so Stop has to give
  // up first and the worker still ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
  });
  EXPECT_FALSE(slow.Stop(std::chrono::milliseconds(10)));
  releaser.join();
  // The test writes nothing itself; the line comes from the overrun stop and names the worker as
  // given to Start.
  EXPECT_NE(Log().find("  Program Flow Error: Thread SlowScan Did Not End Within Its Stop Time\r\n"),
            std::string::npos)
      << Log();
  // A worker that ends in time says nothing.
  plat::Worker quick;
  ASSERT_TRUE(quick.Start("QuickScan", [](plat::Worker&) {}));
  EXPECT_TRUE(quick.Stop(std::chrono::milliseconds(2000)));
  EXPECT_EQ(Log().find("QuickScan"), std::string::npos);
}

TEST_F(RecoveryTest, ControlCharactersCannotForgeLines) {
  const std::string forged = "user X\r\nThur Sept 1 07:04:09 2005  Status: Login OK\x07\x7f";
  // This text is what the first one looks like once CR, LF, 07 and 7F have each become one blank.
  LogAppError(forged, 3);
  // The same text with blanks in place of the control characters is another text.
  LogAppError("user X  Thur Sept 1 07:04:09 2005  Status: Login OK  ", 3);
  const std::string blanked = "user X  Thur Sept 1 07:04:09 2005  Status: Login OK  ";
  // Two equal lines show that repeats are judged on the text as passed in, before the blanks go
  // in. They also show that the CR LF inside the text did not start a second line.
  EXPECT_EQ(Log(), Line("  Error: ", blanked) + Line("  Error: ", blanked));
}

// The start sets Power Up to 1 and CloseRecovery sets it back to 0, so a 1 found at the start
// means the last run ended without closing. Report Power Up adds a report line, and with it an
// alert, only in that case.
TEST_F(RecoveryTest, StartLogsPowerRestoredAfterAnUncleanEndOnly) {
  const std::string startup = std::string(kHvxVersionText) + " Program Startup";
  // Spells the text out once, so that a change of the version constant is noticed here and does
  // not just move along with the expectation.
  EXPECT_EQ(startup, "OVIN HVX V11.06.4 Program Startup");
  struct Case {
    const char* powerUp;
    const char* reportPowerUp;
    std::vector<std::string> lines;
    size_t alerts;
  };
  const Case cases[] = {
      {"0", "0", {Line("  Status: ", startup)}, 0},
      {"0", "1", {Line("  Status: ", startup)}, 0},
      {"1", "0", {Line("  Status: ", startup), Line("  Status: ", "Power Restored")}, 0},
      {"1", "1",
       {Line("  Status: ", startup), Line("  Report Error: ", "Reporting Power Restored"),
        Line("  Status: ", "Power Restored")},
       2},
  };
  for (const Case& c : cases) {
    SetIni("Global", "Power Up", c.powerUp);
    SetIni("Global", "Report Power Up", c.reportPowerUp);
    // Removed before the start, not after it as elsewhere, because the lines of the start are what
    // is compared.
    fs::remove(site_.Host(kLogRel));
    ClearAlerts();
    InitRecovery(nullptr);
    std::string expected;
    for (const std::string& l : c.lines) expected += l;
    EXPECT_EQ(Log(), expected) << c.powerUp << c.reportPowerUp;
    // The alert record is handed on; the alert outputs drop it while the
    // alert link is not open yet.
    EXPECT_EQ(Alerts().size(), c.alerts) << c.powerUp << c.reportPowerUp;
    // Whatever the value was before, the run now counts as open until it is closed.
    EXPECT_EQ(GetPrivateProfileInt("Global", "Power Up", -1, "REDURE.INI"), 1);
  }
}

TEST_F(RecoveryTest, StartSaysWhatIsWrongWithTheSettingsFile) {
  const std::string ini = "C/WINNT/REDURE.INI";
  struct Case {
    const char* what;
    // Brings the settings file into the state under test, after the old file or folder has been
    // removed.
    std::function<void()> make;
    const char* line;  // nullptr: nothing is said
  } cases[] = {
      {"missing", [&] { fs::remove(site_.Host(ini)); }, "Settings File Missing: C:\\WINNT\\REDURE.INI"},
      {"empty", [&] { site_.WriteFile(ini, ""); }, "Settings File Empty: C:\\WINNT\\REDURE.INI"},
      {"binary", [&] { site_.WriteFile(ini, std::string("\x7F" "ELF\0\0\x01[x]", 10)); },
       "Settings File Not A Text File: C:\\WINNT\\REDURE.INI"},
      {"a folder", [&] { fs::create_directories(site_.Host(ini)); },
       "Settings File Not A File: C:\\WINNT\\REDURE.INI"},
      {"CR-only lines", [&] { site_.WriteFile(ini, "[Global]\rPower Up=0\r"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to come before the file is replaced: CloseRecovery writes Power Up into it and would
    // spoil the state that make sets up.
    CloseRecovery(nullptr);  // marks a clean end in the settings file
    // remove_all and not remove, since a case may have left a folder at this path.
    fs::remove_all(site_.Host(ini));
    // CloseRecovery has just logged its own line, so the log is emptied after it.
    fs::remove(site_.Host(kLogRel));
    c.make();
    InitRecovery(nullptr);
    if (c.line)
      EXPECT_NE(Log().find(std::string("  Program Flow Error: ") + c.line + "\r\n"), std::string::npos)
          << Log();
    else
      EXPECT_EQ(Log().find("Settings File"), std::string::npos) << Log();
  }
  fs::remove_all(site_.Host(ini));
}

TEST_F(RecoveryTest, CloseMarksACleanEnd) {
  CloseRecovery(nullptr);
  // Read as text, so that the stored value has to be exactly 0; the empty default would show a
  // missing key.
  EXPECT_EQ(GetPrivateProfileString("Global", "Power Up", "", "REDURE.INI"), "0");
  EXPECT_EQ(Log(), Line("  Status: ", "Program Terminated"));

  // The next start finds a clean end and logs only its start-up line.
  fs::remove(site_.Host(kLogRel));
  InitRecovery(nullptr);
  // A second line here would be the Power Restored text, which belongs to an unclean end.
  EXPECT_EQ(LogLines().size(), 1u);
}

TEST_F(RecoveryTest, StartClearsCaptureLoggingAndTheLastText) {
  LogAppError("same text", 7);
  bCaptureData = true;
  InitRecovery(nullptr);
  EXPECT_FALSE(bCaptureData.load());
  LogAppError("same text", 7);
  const std::vector<std::string> lines = LogLines();
  // Between the two equal lines stands at least the start-up line. The exact count is left open
  // because this start follows one that was not closed, which adds the Power Restored line.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), std::string(kStamp) + "  Status: same text");
  EXPECT_EQ(lines.back(), lines.front());
}

TEST_F(RecoveryTest, LoggingWorksBeforeStartAndAfterClose) {
  CloseRecovery(nullptr);
  LogAppError("after close", 3);
  // The last line is looked at because CloseRecovery puts its own line in front. Closing marks the
  // end of the run but does not shut the log.
  EXPECT_EQ(LogLines().back(), std::string(kStamp) + "  Error: after close");
}

// Every writer of the log, in any program, appends and trims only while it
// holds the lock file beside the log, so a trim in one program cannot drop a
// line that another program appends meanwhile.
TEST_F(RecoveryTest, WritersWaitForTheLockFileBesideTheLog) {
  SetIni("OvinFile", "Status Log Size", "100");
  // With its line the log reaches 101,000 bytes, so a single LogAppError call has to append and
  // then trim, and both steps have to wait for the lock.
  const std::string line = Line("  Status: ", "waits for the lock");
  const std::string before = Filler(101000 - line.size());
  site_.WriteFile(kLogRel, before);

  plat::FileLock otherWriter;
  // The lock is the log's host path with .lock added. The writers must agree on this name, or they
  // would not keep each other out.
  ASSERT_EQ(otherWriter.Lock(site_.Host("C/IMG/OVINERR.TXT.lock"), 1000),
            plat::FileLock::Result::kLocked);
  std::atomic<bool> returned{false};
  std::thread logger([&] {
    LogAppError("waits for the lock", 7);
    returned = true;
  });
  // While the other writer holds the lock, nothing may be appended or trimmed.
  const bool untouched = LogStaysFor200Ms(before);
  // Read before Unlock; afterwards the logger may finish at any moment and the value would prove
  // nothing.
  const bool waited = !returned.load();
  otherWriter.Unlock();
  logger.join();
  EXPECT_TRUE(untouched) << "the log changed while another writer held its lock";
  EXPECT_TRUE(waited);
  // Once the lock is free, the held back line is written and the trim follows within the same
  // call.
  const std::string all = before + line;
  EXPECT_EQ(Log(), all.substr(all.find('\n', all.size() - 75000) + 1));

  // SweepFile takes the same lock.
  const std::string big = Filler(120000);
  // 120,000 bytes are above the limit of 100 without a new line, so SweepFile has work to do as
  // soon as it gets the lock.
  site_.WriteFile(kLogRel, big);
  ASSERT_EQ(otherWriter.Lock(site_.Host("C/IMG/OVINERR.TXT.lock"), 1000),
            plat::FileLock::Result::kLocked);
  std::thread sweeper([] { SweepFile("C:\\IMG\\OVINERR.TXT", 100); });
  const bool unswept = LogStaysFor200Ms(big);
  otherWriter.Unlock();
  sweeper.join();
  EXPECT_TRUE(unswept) << "the log was trimmed while another writer held its lock";
  EXPECT_EQ(Log(), big.substr(big.find('\n', big.size() - 75000) + 1));
}

// Checks one view of a log written by the writers below: every whole line
// has the line format, and each writer's lines form an unbroken run, since a
// trim only ever takes lines from the front. Returns the first fault found.
// A torn last line (an append seen half done) is ignored.
std::string CheckWriterRuns(const std::string& log, bool wantEnds, int lastNumber) {
  const std::string prefix = std::string(kStamp) + "  Status: ";
  std::map<std::pair<int, int>, std::vector<int>> seen;
  std::vector<std::string> lines = SplitLines(log);
  if (!log.empty() && log.compare(log.size() - 2, 2, "\r\n") != 0) {
    if (wantEnds) return "the log ends in a torn line";
    // An append seen half done leaves its piece as the last element, which SplitLines keeps; taken
    // out, it is not reported as a broken line.
    lines.pop_back();
  }
  for (const std::string& l : lines) {
    int p = -1, t = -1, n = -1;
    // sscanf alone would accept a line with more text after the numbers. Building the line again
    // from p, t and n and comparing it whole also finds leftovers of another line or lost zeros.
    if (l.compare(0, prefix.size(), prefix) != 0 ||
        std::sscanf(l.c_str() + prefix.size(), "P%d T%d L%d", &p, &t, &n) != 3 ||
        l != prefix + plat::Format("P%d T%02d L%05d", p, t, n))
      return "broken line: " + l;
    seen[{p, t}].push_back(n);
  }
  for (const auto& [writer, numbers] : seen) {
    const std::string who = plat::Format("writer P%d T%02d", writer.first, writer.second);
    for (size_t i = 1; i < numbers.size(); ++i)
      if (numbers[i] != numbers[i - 1] + 1)
        return plat::Format("%s lost line %d", who.c_str(), numbers[i - 1] + 1);
    if (wantEnds && numbers.back() != lastNumber) return who + " lost its last line";
  }
  // An empty map passes the loop above without a fault, so an emptied log has to be caught here.
  if (wantEnds && seen.empty()) return "no lines left";
  return std::string();
}

// Several threads here and in a forked second process write distinct lines
// into a log small enough to be trimmed again and again, while a reader
// checks the log over and over. No line may be torn, mixed with another or
// lost, except at the front of the log through a trim.
TEST_F(RecoveryTest, WritersInTwoProcessesLoseNoLinesAcrossTrims) {
  // A log line here has 50 bytes. The trim comes at 5,000 bytes and leaves about 3,000, so roughly
  // every 40 lines set one off, and the 8,000 lines of both processes lead to some 200 trims.
  SetIni("OvinFile", "Status Log Size", "4");
  constexpr int kThreads = 4;
  constexpr int kLines = 1000;
  // Process, thread and line number make each text different, so none is dropped as a repeat. The
  // lambda returns when its four threads have ended.
  auto writeLines = [](int process) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([process, t] {
        for (int n = 0; n < kLines; ++n)
          LogAppError(plat::Format("P%d T%02d L%05d", process, t, n), 7);
      });
    for (std::thread& th : threads) th.join();
  };

  // Fork before any thread of this test runs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or the rest of the test program. A normal
  // return would clean up the temporary site under the parent and run the remaining tests twice.
  if (child == 0) {
    writeLines(1);
    _exit(0);
  }

  std::atomic<bool> writing{true};
  // Written by the reader thread alone; the test looks at it, and at views, after the join, so
  // neither needs a lock.
  std::string fault;
  int views = 0;
  std::thread reader([&] {
    // Stops at the first fault, so a later clean view cannot overwrite it.
    while (writing.load() && fault.empty()) {
      // wantEnds is false because the writers are still at work: an append may be seen half done,
      // and no writer has to be at its last line yet.
      fault = CheckWriterRuns(Log(), false, kLines - 1);
      ++views;
    }
  });
  writeLines(0);

  int status = 0;
  pid_t done = 0;
  // With WNOHANG waitpid answers 0 while the child still runs, so this waits at most 1,200 times
  // 100 ms, two minutes, and a hung child cannot hang the test.
  for (int i = 0; i < 1200 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The reader is joined before any check that can leave the test, because destroying a running
  // std::thread ends the whole program.
  writing = false;
  reader.join();
  if (done == 0) {
    kill(child, SIGKILL);
    // Collects the killed child, so that it does not stay behind as a zombie.
    waitpid(child, &status, 0);
    FAIL() << "the second writer did not finish";
  }
  // A child that crashed may have written fewer lines; its own exit code 0 is needed before the
  // log is judged.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(fault, "") << "after " << views << " views of the log";
  const std::string log = Log();
  // At 5,000 bytes the size in thousands would be 5, above the limit of 4, so a trimmed log always
  // ends up below that.
  EXPECT_LT(log.size(), 5000u) << "the log was trimmed";
  // Both processes are done by now, so the strict form applies: no torn end, and 999 as the last
  // number of each writer still in the log.
  EXPECT_EQ(CheckWriterRuns(log, true, kLines - 1), "");
}

}  // namespace
