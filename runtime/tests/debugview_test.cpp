/*
 * Checks the trace view: which kinds of data reach the window text and the trace file, how lines
 * are formatted and cut, and where the files may lie. It also checks the capture files and the
 * tables between EBCDIC and ASCII. The switches, the window text and the registered host are
 * global, so the fixture resets them around each test. The clock is frozen, which lets whole lines
 * be compared, time stamp included. The table tests need no site and take the C library's iconv as
 * their measure.
 */
#include "runtime/debugview.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/recovery.h"
#include "testsupport/site_root.h"

namespace {

// A site with the program folder as the current folder, the clock frozen,
// every switch off and the window closed.
class DebugViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing a file creates the folder, which must exist before it can become the current one.
    site_.WriteFile("C/BANKOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
    plat::SetTestClock(1134000000000);  // a fixed moment
    // Taken after the clock is frozen, so it equals the stamp of each line traced in the test.
    GetDateTimeStr(stamp_, 0);
    Reset();
  }
  void TearDown() override {
    Reset();
    // Drops the hooks a test has registered, so the next test does not call them.
    RegisterDebugView({});
    plat::ClearTestClock();
  }
  // Turns all switches off and empties the window text. Files stay, so a test that reuses one must
  // remove it itself.
  static void Reset() {
    DebugLogEbl = false;
    DispMuxTraffic = false;
    DispNetTraffic = false;
    bCaptureData = false;
    CaptureNetTraffic = false;
    DebugViewWindowClosed();
  }
  std::string File(const char* name) const { return site_.ReadFile(std::string("C/BANKOVIN_NT/") + name); }
  // The window's text after its opening line.
  static std::string WindowLines() {
    const std::string t = DebugViewText();
    const std::string open = kTraceOpeningLine;
    // A text that does not begin with the opening line comes back whole; for a closed window that
    // is "".
    return t.rfind(open, 0) == 0 ? t.substr(open.size()) : t;
  }

  testsupport::TempSiteRoot site_;
  std::string stamp_;
};

TEST_F(DebugViewTest, GatingByKindSwitchesAndWindow) {
  struct Case {
    int kind;
    bool mux, toFile, window;
    bool expectLine;
  };
  // Every kind with every combination: kinds 0 and 1 need the multiplexer
  // switch, kind 2 the file switch, and nothing goes anywhere while neither
  // the window nor the file is on.
  std::vector<Case> cases;
  // Seven kinds with eight combinations each give 56 cases. The bits stand for mux, file and
  // window: 5 is mux and window without the file.
  for (int kind : {0, 1, 2, 3, 4, 5, 9})
    for (int bits = 0; bits < 8; ++bits) {
      const bool mux = bits & 1, toFile = bits & 2, window = bits & 4;
      bool expect = window || toFile;
      // Kind 0 with bits 6, file and window but no mux, gives no line at all. Kind 2 with bits 4,
      // the window alone, gives none either.
      if ((kind == 0 || kind == 1) && !mux) expect = false;
      if (kind == 2 && !toFile) expect = false;
      cases.push_back({kind, mux, toFile, window, expect});
    }
  for (const Case& c : cases) {
    Reset();
    // The trace file grows from call to call, so the lines of the case before would count for this
    // one.
    plat::RemoveFile(site_.Host("C/BANKOVIN_NT/IO.TXT"));
    DispMuxTraffic = c.mux;
    DebugLogEbl = c.toFile;
    if (c.window) DebugViewWindowOpened();
    DebugView(c.kind, "abc", 7, true);
    const std::string shown = WindowLines();
    const std::string filed = File("IO.TXT");
    const std::string where = "kind " + std::to_string(c.kind) + " mux " + std::to_string(c.mux) +
                              " file " + std::to_string(c.toFile) + " window " +
                              std::to_string(c.window);
    EXPECT_EQ(!shown.empty(), c.expectLine && c.window) << where;
    EXPECT_EQ(!filed.empty(), c.expectLine && c.toFile) << where;
    if (c.expectLine && c.window && c.toFile) {
      // With both targets on, window and file must get the same bytes.
      EXPECT_EQ(shown, filed) << where;
    }
  }
}

TEST_F(DebugViewTest, LineFormatsPrefixesAndValue) {
  DispMuxTraffic = true;
  DebugViewWindowOpened();
  // The value 3 shows as ":3>" where it is asked for and as ":" where not. Kind 5 has no stamp or
  // prefix and shows no value even when asked; a kind without a name of its own shows as "From
  // Unk".
  const struct {
    int kind;
    bool showValue;
    std::string expected;
  } cases[] = {
      {0, true, stamp_ + " From Mux:3> abc\r\n"},
      {1, false, stamp_ + " To Mux: abc\r\n"},
      {3, false, stamp_ + " Net Data: abc\r\n"},
      {4, true, stamp_ + " Net Transaction:3> abc\r\n"},
      {5, true, "abc\r\n"},
      {-1, false, stamp_ + " From Unk: abc\r\n"},
  };
  for (const auto& c : cases) {
    // Closing and opening again empties the window, so each case sees its own line only.
    DebugViewWindowClosed();
    DebugViewWindowOpened();
    // The literal is split because "\x01b" would be read as the single byte 0x1B. The bytes 0x01,
    // 0x7F, CR and LF are dropped, which leaves "abc".
    DebugView(c.kind, "a\x01" "b\x7F\r\nc", 3, c.showValue);
    EXPECT_EQ(WindowLines(), c.expected) << c.kind;
  }
  // A long text shows its first 79 bytes of 32 and above but 127.
  DebugViewWindowClosed();
  DebugViewWindowOpened();
  std::string text(100, 'x');
  // Two of the 100 bytes are not shown, which leaves 98. The cut to 79 counts the bytes that are
  // kept, so the result is 79 'x' and not fewer.
  text[0] = '\t';
  text[50] = '\x7F';
  DebugView(5, text);
  EXPECT_EQ(WindowLines(), std::string(79, 'x') + "\r\n");
  // Bytes above 127 are kept.
  DebugViewWindowClosed();
  DebugViewWindowOpened();
  DebugView(5, "\xC1\xFF");
  EXPECT_EQ(WindowLines(), "\xC1\xFF\r\n");
}

TEST_F(DebugViewTest, FullTextKeepsWholeLinesNewestLast) {
  DebugViewWindowOpened();
  EXPECT_EQ(DebugViewText(), kTraceOpeningLine);
  // The lengths vary with i % 60, so the text runs full at different places within a line. After
  // each line it must still fit its limit and end in CR LF.
  for (int i = 0; i < 200; ++i) {
    DebugView(3, "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 60), '.'));
    const std::string t = DebugViewText();
    ASSERT_LT(t.size(), kTraceTextSize);
    ASSERT_GE(t.size(), 2u);
    ASSERT_EQ(t.substr(t.size() - 2), "\r\n");
  }
  const std::string t = DebugViewText();
  // Starts at a line's start and ends with the newest line.
  EXPECT_EQ(t.rfind(stamp_ + " Net Data: line ", 0), 0u) << t.substr(0, 60);
  // 199 % 60 is 19, so the newest line ends in 19 dots.
  EXPECT_NE(t.find("line 199" + std::string(199 % 60, '.') + "\r\n"), std::string::npos);
  EXPECT_EQ(t.find("line 0\r\n"), std::string::npos);
  // Making room must not throw away more than is needed: at least half the limit stays filled.
  EXPECT_GT(t.size(), kTraceTextSize / 2);

  // Closing drops the text; tracing into the window stops until it opens.
  DebugViewWindowClosed();
  DebugView(3, "after");
  EXPECT_EQ(DebugViewText(), "");
  EXPECT_FALSE(DebugViewWindowExists());
  DebugViewWindowOpened();
  EXPECT_EQ(DebugViewText(), kTraceOpeningLine);
}

TEST_F(DebugViewTest, NetworkDataAsContinuationLines) {
  DebugViewWindowOpened();
  const std::string printable(200, 'p');
  // Takes a string_view, so data with NUL bytes inside keeps its full length.
  auto trace = [](std::string_view data, bool ebcdic, int transaction = 0) {
    DebugNetView(transaction, "10.0.0.5", reinterpret_cast<const uint8_t*>(data.data()),
                 data.size(), ebcdic);
  };
  trace(printable, false);
  EXPECT_EQ(WindowLines(), "");  // only while the switch is on

  DispNetTraffic = true;
  trace(printable, false);
  // Cut every 79 characters, so none is lost: 79, 79 and 42.
  EXPECT_EQ(WindowLines(), stamp_ + " Net Data: 10.0.0.5\r\n" + std::string(79, 'p') + "\r\n" +
                               std::string(79, 'p') + "\r\n" + std::string(42, 'p') + "\r\n");

  DebugViewWindowClosed();
  DebugViewWindowOpened();
  // CR LF ends one piece, a lone CR or LF too; empty pieces are skipped; NULs
  // and other control bytes inside are dropped and the length is honoured.
  const std::string data("ab\r\ncd\r\r\nef\0g\x01h\nij", 17);
  // The 15 bytes end at 'h'. The LF and the letter behind it lie past the given length and must
  // not show. In "cd" CR CR LF the first CR ends the piece, and the empty piece before CR LF gives
  // no line.
  trace(data.substr(0, 15), false, 1);
  EXPECT_EQ(WindowLines(),
            stamp_ + " Net Transaction: 10.0.0.5\r\nab\r\ncd\r\nefgh\r\n");

  DebugViewWindowClosed();
  DebugViewWindowOpened();
  // The bytes must be converted before they are split: 0x25 and 0x15 are line ends only in EBCDIC.
  trace("\xC1\xC2\x25\xF1\x15\xF2", true);  // "AB" LF "1" CR "2"
  EXPECT_EQ(WindowLines(), stamp_ + " Net Data: 10.0.0.5\r\nAB\r\n1\r\n2\r\n");
}

TEST_F(DebugViewTest, TraceFileNameIsConfinedToTheCurrentFolder) {
  DebugViewWindowOpened();
  DebugLog(true);
  EXPECT_TRUE(DebugLogEbl.load());
  // The name is read again for each line: the loop below changes it in the ini file and makes no
  // other call in between.
  ASSERT_TRUE(WritePrivateProfileString("Debug", "IO_DATA", "TRACE.LOG", "REDURE.INI"));
  DebugView(2, "first");
  EXPECT_EQ(File("TRACE.LOG"), stamp_ + " To Debug: first\r\n");
  struct stat st {};
  ASSERT_EQ(stat(site_.Host("C/BANKOVIN_NT/TRACE.LOG").c_str(), &st), 0);
  // The file may be read and written by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const char* name : {"..\\WINNT\\OUT.TXT", "C:\\WINNT\\OUT.TXT", "/tmp/out.txt"}) {
    DebugViewWindowClosed();
    DebugViewWindowOpened();
    ASSERT_TRUE(WritePrivateProfileString("Debug", "IO_DATA", name, "REDURE.INI"));
    DebugView(2, "second");
    // The window still gets the traced line; the refused file name adds a second line with the
    // name as it was written in the ini file.
    EXPECT_EQ(WindowLines(), stamp_ + " To Debug: second\r\n" + stamp_ +
                                 " - Error On Opening Debug File " + name + "\r\n")
        << name;
  }
  EXPECT_FALSE(plat::FileExists(site_.Host("C/WINNT/OUT.TXT")));
  DebugLog(false);
  EXPECT_FALSE(DebugLogEbl.load());
}

TEST_F(DebugViewTest, CaptureLogOnlyWhileOnAndWholeLinesFromManyThreads) {
  SaveData("off");
  EXPECT_FALSE(plat::FileExists(site_.Host("C/BANKOVIN_NT/CAPTURE.DAT")));
  bCaptureData = true;
  std::vector<std::thread> threads;
  // Four threads write 200 lines each at the same time. The frozen clock gives them all the same
  // stamp, so a line broken by another thread shows at once.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) SaveData("thread " + std::to_string(t) + " frame " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const std::string log = File("CAPTURE.DAT");
  std::set<std::string> lines;
  size_t pos = 0;
  while (pos < log.size()) {
    const size_t end = log.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = log.substr(pos, end - pos);
    // Text that got in between would leave a line that does not begin with the stamp.
    ASSERT_EQ(line.rfind(stamp_ + ":thread ", 0), 0u) << line;
    lines.insert(line);
    pos = end + 2;
  }
  // The set drops repeated lines, so 800 means that each of the 4 x 200 texts arrived.
  EXPECT_EQ(lines.size(), 800u);
  struct stat st {};
  ASSERT_EQ(stat(site_.Host("C/BANKOVIN_NT/CAPTURE.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugViewTest, NetCaptureHeaderLines) {
  // 4294967295 is 2^32 - 1, which read as a signed 32-bit number is -1.
  plat::SetTestTicks(4294967295u);  // printed as the signed 32-bit tick count
  NetDataHeader(true);
  NetDataHeader(false);
  EXPECT_EQ(File("NETCAP.TXT"),
            "Start Capture -1 " + stamp_ + "\r\nEnd Capture -1 " + stamp_ + "\r\n");
}

TEST_F(DebugViewTest, HostWindowHooks) {
  EXPECT_FALSE(InitDebugView(nullptr, true));  // no window host, as in the service
  // Static, so that the lambdas can count without a capture. They are set to 0 separately because
  // the test may run more than once in a process.
  static int opened = 0, changed = 0;
  opened = changed = 0;
  DebugViewHost host;
  host.openWindow = [](HWND, bool) {
    ++opened;
    // A host has to report its window as open itself; until then nothing is traced into it.
    DebugViewWindowOpened();
    return true;
  };
  host.textChanged = [] { ++changed; };
  RegisterDebugView(host);
  EXPECT_TRUE(InitDebugView(nullptr, true));
  EXPECT_EQ(opened, 1);
  // Taken after the window is open, so only the change made by the traced line is counted.
  const int before = changed;
  const uint64_t count = DebugViewChanges();
  DebugView(3, "x");
  EXPECT_EQ(changed, before + 1);
  EXPECT_GT(DebugViewChanges(), count);
}

// Code page 037 as the C library converts it, 0 where the character is not
// 7-bit ASCII; -1 where it has no character at all.
int Iconv037ToAscii(uint8_t b) {
  iconv_t cd = iconv_open("UCS-4LE", "IBM037");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in = static_cast<char>(b);
  uint32_t out = 0;
  char* ip = &in;
  char* op = reinterpret_cast<char*>(&out);
  size_t il = 1, ol = 4;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return -1;
  return out < 128 ? static_cast<int>(out) : 0;
}

// The other direction: 'A' gives 0xC1. The result is held in an unsigned char, so bytes from 0x80
// up stay positive and cannot be taken for the error values -1 and -2.
int IconvAsciiTo037(uint8_t a) {
  iconv_t cd = iconv_open("IBM037", "ASCII");
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in = static_cast<char>(a);
  unsigned char out = 0;
  char* ip = &in;
  char* op = reinterpret_cast<char*>(&out);
  size_t il = 1, ol = 1;
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  return r == static_cast<size_t>(-1) ? -1 : out;
}

TEST(EbcdicTables, EqualCodePage037ButForTheExceptions) {
  // The places where the table departs from the code page. A character that is not 7-bit ASCII
  // needs no entry, since Iconv037ToAscii already gives 0 for it.
  const std::map<int, int> e2aExceptions = {
      {0x15, 0x0D}, {0x22, 0x1C}, {0x35, 0x1E}, {0x5F, '^'}, {0x6A, '|'}, {0x1C, 0},
      {0x1D, 0},    {0x1E, 0},    {0x1F, 0},    {0xB0, 0},   {0xBA, 0},   {0xBB, 0},
  };
  for (int b = 0; b < 256; ++b) {
    const auto it = e2aExceptions.find(b);
    const int expected = it != e2aExceptions.end() ? it->second : Iconv037ToAscii(static_cast<uint8_t>(b));
    // Stops at the first byte without a usable answer, as when iconv lacks the code page, instead
    // of reporting 256 wrong entries.
    ASSERT_GE(expected, 0) << b;
    EXPECT_EQ(Ebcdic2Ascii[static_cast<size_t>(b)], expected) << std::hex << b;
  }
  // The exceptions really differ from the code page.
  for (const auto& [b, v] : e2aExceptions) EXPECT_NE(Iconv037ToAscii(static_cast<uint8_t>(b)), v) << b;

  // '|' goes to 0x6A although the code page has it at 0x4F. Both bytes read back as '|', so a text
  // with 0x4F comes back from a round trip with 0x6A.
  const std::map<int, int> a2eExceptions = {
      {0x1C, 0x22}, {'|', 0x6A}, {0x7F, 0x10}, {0x14, 0}, {0x1D, 0}, {0x1E, 0},
      {0x1F, 0},    {'[', 0},    {']', 0},     {'^', 0},  {'_', 0},
  };
  for (int a = 0; a < 128; ++a) {
    const auto it = a2eExceptions.find(a);
    const int expected = it != a2eExceptions.end() ? it->second : IconvAsciiTo037(static_cast<uint8_t>(a));
    EXPECT_EQ(Ascii2Ebcdic[static_cast<size_t>(a)], expected) << std::hex << a;
  }
  for (const auto& [a, v] : a2eExceptions) EXPECT_NE(IconvAsciiTo037(static_cast<uint8_t>(a)), v) << a;
  // Characters above 127 have no EBCDIC counterpart in the table and become 0.
  EXPECT_EQ(Ascii2Ebcdic[128], 0);

  EXPECT_EQ(Ascii2Ebcdic[';'], 0x5E);
  EXPECT_EQ(Ascii2Ebcdic[')'], 0x5D);
  EXPECT_EQ(EBCDIC_2_ASCII(0x5E), ';');
  EXPECT_EQ(EBCDIC_2_ASCII(0x4F), '|');
  EXPECT_EQ(EBCDIC_2_ASCII(0x6A), '|');
}

TEST(EbcdicTables, StringConversionAndNumbers) {
  std::string s("AB|;\x80\xC1" "c\0Z", 9);
  // Converts in place. Bytes 0x80 and 0xC1 become 0 in the middle of the text, yet the 'c' after
  // them is still converted: the end is judged by the byte read, not by the one written.
  AsciiStr2EbcdicStr(s.data(), 8);
  EXPECT_EQ(s, std::string("\xC1\xC2\x6A\x5E\x00\x00\x83\0Z", 9));  // stops at the NUL
  std::string t = "12";
  // Only the first byte is converted; the length limits the work before the NUL does.
  AsciiStr2EbcdicStr(t.data(), 1);
  EXPECT_EQ(t, "\xF1" "2");

  const struct {
    std::string text;
    int value;
  } cases[] = {
      {"\xF0\xF0\xF4\xF2\xC1", 42}, {"\x40\xF4\xF2", 0},   {"\xF1\xF2", 12},
      {"\xF9\x60\xF1", 9},          {"12", 0},              {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(etoi(c.text), c.value) << c.text;
    EXPECT_EQ(etol(c.text), c.value);
  }
  // 4294967297 wraps to 1; 81 digits at most are read, without overflow.
  EXPECT_EQ(etoi("\xF4\xF2\xF9\xF4\xF9\xF6\xF7\xF2\xF9\xF7"), 1);
  const std::string nines(100, '\xF9');
  // 81 zeros and then a one: a result of 1 would mean that the digit past the limit had been read.
  const std::string ones = std::string(81, '\xF0') + "\xF1";
  EXPECT_EQ(etoi(ones), 0);  // the 82nd digit is not read
  (void)etoi(nines);
}

}  // namespace
