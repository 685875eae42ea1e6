// The multiplexer message protocol: command frames, addressing, frame
// classification, the transaction road, alarms and power-ups, and the
// start-up exchange driven through the host's timer by hand.
#include "testsupport/text_count.h"
#include "transaction/muxproto.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "transaction/bankproto.h"
#include "transaction/ovincomm.h"
#include "transaction/tests/trans_test_support.h"

namespace {

using transtest::TextRecord;
using Texts = std::vector<TextRecord>;
using Sent = std::vector<std::pair<int, std::string>>;

// A made-up handle that is handed through and compared, never used as a real window. The tests
// check that timers, the message box and the status count all receive it unchanged.
HWND const kWindow = reinterpret_cast<HWND>(0x5150);

// A report frame: SOH, type, channel digits, text, ETX.
std::string Frame(const std::string& type, const std::string& channel, const std::string& text) {
  // SOH stands in a literal of its own because a hex escape takes in every hex digit that follows
  // it: written in one piece, "\x01AM" would begin with the escape \x01A instead of SOH and "A".
  return "\x01" + type + channel + text + "\x03";
}

// The command frame as the multiplexer reads it.
std::string Command(const char* letters, const char* digits) {
  // The digits are passed ready padded, so a wrong width in the code under test shows up as a
  // difference instead of being repeated here.
  return std::string("\x01") + letters + digits + "\x03\r\n";
}

// ---------------------------------------------------------------------------
// The host's side: timers that tests fire by hand, beeps and boxes recorded.

struct FakeHost {
  // The arguments of one timer request, kept so that FireTimer can later call proc with the window
  // and id it was registered for.
  struct Timer {
    HWND window;
    uint32_t id;
    uint32_t ms;
    HostTimerProc proc;
  };
  std::vector<Timer> set;
  std::vector<std::pair<HWND, uint32_t>> killed;
  std::vector<std::pair<uint32_t, uint32_t>> beeps;
  struct Box {
    HWND owner;
    std::string text, caption;
    uint32_t style;
  };
  std::vector<Box> boxes;
  bool running = false;  // timer 1 set and not killed since
};

// The hooks are plain functions with no object to carry, so their record has to be a static. It
// outlives a single test, which is why SetUp assigns a fresh FakeHost.
FakeHost& Host() {
  static FakeHost host;
  return host;
}

// Nothing runs by itself: the request is only noted, and time passes when a test calls FireTimer.
// Returning true reports the timer as set.
bool FakeSetTimer(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) {
  Host().set.push_back({window, id, ms, proc});
  Host().running = true;
  return true;
}
// Clears running but leaves the entry in set, so a test can still fire a timer that has been
// killed and check that the late call is harmless.
void FakeKillTimer(HWND window, uint32_t id) {
  Host().killed.emplace_back(window, id);
  Host().running = false;
}
void FakeBeep(uint32_t hz, uint32_t ms) { Host().beeps.emplace_back(hz, ms); }
// Returns at once with 1, so a test that reaches the message box does not wait for a user.
int FakeBox(HWND owner, const char* text, const char* caption, uint32_t style) {
  Host().boxes.push_back({owner, text, caption, style});
  return 1;
}

// One firing of the host's timer, as its thread would run it.
void FireTimer() {
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
  // firing.
  ASSERT_FALSE(Host().set.empty());
  // Takes a copy of the latest timer, because proc may itself set a timer and the growing vector
  // would invalidate a reference. The running flag is deliberately not looked at, so firings after
  // a kill can be played too.
  const FakeHost::Timer t = Host().set.back();
  t.proc(t.window, t.id);
}

// The fields of an ImageAction that the tests care about, in a type with a defaulted comparison,
// so whole lists can be compared at once.
struct Picture {
  int port;
  int type;
  uint32_t branch, teller, sequence, account;
  int count;
  bool operator==(const Picture&) const = default;
};

// Copies the used entries under the list's lock, in slot order. Expectations that name several
// pictures therefore rely on free slots being filled from the front, starting from the list SetUp
// has cleared.
std::vector<Picture> Pictures() {
  std::vector<Picture> out;
  std::lock_guard<std::mutex> lock(csImageList);
  for (const ImageAction& e : ImageList)
    if (e.Used)
      out.push_back({e.iChannel, e.cType, e.lBranch, e.lTeller, e.lSequence, e.lAccount,
                     e.iCount});
  return out;
}

using transtest::ClearPictureRequests;

class MuxProtoTest : public ::testing::Test {
 protected:
  // Brings the process-wide state to a known point: both protocol resets come first, then the
  // settings the tests assume. Only port 0 is open and no slave is on; tests change this through
  // OpenSlave or the globals.
  void SetUp() override {
    ResetMuxProtoForTesting();
    ResetBankProtoStateForTesting();
    BankProtocol = 1;
    // These two values come back as the picture count of a request: 2 for a complete transaction,
    // while an incomplete one takes no picture until a test sets PNTrans to 1.
    PPTrans = 2;
    PNTrans = 0;
    MuxSlavesOn = 0;
    for (_comm_port_def& p : ComPort) {
      p.MuxValid = false;
      p.Usb = false;
    }
    ComPort[0].MuxValid = true;
    // Stands in for the serial port: frames are kept with their port number and reported as
    // written. A frame for a closed port never gets here, which is how the tests see that nothing
    // was sent.
    SetMuxPortWriterForTesting([this](int port, std::string_view frame) {
      std::lock_guard<std::mutex> lock(sentLock_);
      sent_.emplace_back(port, std::string(frame));
      return true;
    });
    // The first callback records status counts as (code, value) and also checks the window, so a
    // transaction processed with a window other than kWindow fails the test. The second records
    // the bits of each status flag call.
    SetMuxProtoObserverForTesting(
        {[this](HWND window, int code, int value) {
           EXPECT_EQ(window, kWindow);
           counted_.emplace_back(code, value);
         },
         [this](uint16_t bits) { flags_.push_back(bits); }});
    ClearPictureRequests();
    // A picture request needs an enabled camera for its unit. A unit beyond this array, such as
    // 35, has none and loses its picture.
    for (_video_port_def_& v : VideoPort) v.Enabled = true;
    ShutDownInProcess = false;
    Host() = FakeHost{};
    // The hooks are filled by position, so their order here must follow the order of the members
    // in HostHooks.
    SetHostHooks({FakeSetTimer, FakeKillTimer, FakeBeep, FakeBox});
  }

  // The writer and the observer hold this fixture's address, so they are removed here, before the
  // fixture is destroyed. The globals are put back as well, because later tests in the same
  // process share them.
  void TearDown() override {
    SetHostHooks({});
    SetMuxPortWriterForTesting({});
    SetMuxProtoObserverForTesting({});
    for (_video_port_def_& v : VideoPort) v.Enabled = false;
    for (_comm_port_def& p : ComPort) p.MuxValid = false;
    MuxSlavesOn = 0;
    ClearPictureRequests();
    ResetMuxProtoForTesting();
    ResetBankProtoStateForTesting();
  }

  // Swaps the record out, so each expectation sees just the frames sent since the previous call.
  Sent TakeSent() {
    std::lock_guard<std::mutex> lock(sentLock_);
    Sent out;
    out.swap(sent_);
    return out;
  }

  // Both settings are needed: MuxValid lets the port send, and MuxSlavesOn makes GetMuxCh split
  // numbers into port and channel. Without the second, number 20 would still go to port 0 as
  // channel 20.
  void OpenSlave(int port) {
    ComPort[port].MuxValid = true;
    MuxSlavesOn = 1;
  }

  transtest::TransSite site_;
  std::mutex sentLock_;
  Sent sent_;
  std::vector<std::pair<int, int>> counted_;  // UpdateStatus (code, value)
  std::vector<uint16_t> flags_;               // SetStatusFlag bits
};

// ---------------------------------------------------------------------------
// Command frames and addressing

TEST_F(MuxProtoTest, CommandFramesByteForByte) {
  OpenSlave(1);
  EXPECT_TRUE(byOvinTxComm("ME", 3, 0));
  // The letters always fill two places: a single "A" gets a blank in front, and "LED" below is cut
  // to "LE".
  EXPECT_TRUE(byOvinTxComm("A", 5, 0));
  EXPECT_TRUE(byOvinTxComm("HR", 0, 1));
  EXPECT_TRUE(byOvinTxComm("LED", 20, 0));
  const Sent sent = TakeSent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], (std::pair<int, std::string>{0, "\x01ME03\x03\r\n"}));
  // SOH, two letters, two digits, ETX, CR and LF make 8 bytes; a terminating zero must not be sent
  // along.
  EXPECT_EQ(sent[0].second.size(), 8u);
  EXPECT_EQ(sent[1], (std::pair<int, std::string>{0, "\x01 A05\x03\r\n"}));
  EXPECT_EQ(sent[2], (std::pair<int, std::string>{1, "\x01HR00\x03\r\n"}));
  EXPECT_EQ(sent[3], (std::pair<int, std::string>{0, "\x01LE20\x03\r\n"}));
}

TEST_F(MuxProtoTest, PortThatIsNotOpenSendsNothing) {
  // Port 2 exists but is closed, while 4 and -1 lie outside the ports 0 to 3. All three are
  // refused before the writer is reached.
  EXPECT_FALSE(byOvinTxComm("RO", 1, 2));
  EXPECT_FALSE(byOvinTxComm("RO", 1, 4));
  EXPECT_FALSE(byOvinTxComm("RO", 1, -1));
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_TRUE(site_.LogHas("  Program Flow Error: Com Requested with no Channel Established"));
}

TEST_F(MuxProtoTest, NumbersToPortAndChannel) {
  struct Case {
    int slavesOn;
    int number;
    int port, channel;
  };
  // With slaves on, the port is (number - 1) / 16 and the channel (number - 1) % 16 + 1: number 20
  // gives 19 / 16 = 1 and 3 + 1 = 4. Division rounds toward zero, so 0 and -5 stay on port 0,
  // while -15 gives -1. Number 65 would be port 4 and is turned into -1.
  const Case cases[] = {
      {0, 0, 0, 0},   {0, 1, 0, 1},    {0, 20, 0, 20},  {0, 65, 0, 65},  {0, -3, 0, -3},
      {1, 0, 0, 0},   {1, 1, 0, 1},    {1, 16, 0, 16},  {1, 17, 1, 1},   {1, 20, 1, 4},
      {1, 32, 1, 16}, {1, 33, 2, 1},   {1, 48, 2, 16},  {1, 49, 3, 1},   {1, 64, 3, 16},
      {1, 65, -1, 1}, {1, -15, -1, 0}, {1, -5, 0, -5},
  };
  for (const Case& c : cases) {
    MuxSlavesOn = c.slavesOn;
    // The value 99 occurs in no expected result, so an output that is left unset is noticed.
    int channel = 99, port = 99;
    GetMuxCh(c.number, channel, port);
    EXPECT_EQ(port, c.port) << c.slavesOn << " " << c.number;
    // With port -1 the channel has no meaning, so it is not compared.
    if (c.port >= 0) {
      EXPECT_EQ(channel, c.channel) << c.slavesOn << " " << c.number;
    }
  }
  MuxSlavesOn = 1;
  int channel = 0, port = 0;
  // Subtracting 1 from the smallest int would overflow, which is undefined for signed numbers, so
  // this value must be caught before the arithmetic.
  GetMuxCh(INT32_MIN, channel, port);
  EXPECT_EQ(port, -1);
}

TEST_F(MuxProtoTest, SendMuxMsgAddressesThePortOfTheNumber) {
  // Without a slave every number goes to port 0 as it is.
  EXPECT_TRUE(SendMuxMsg("LE", 20));
  OpenSlave(1);
  EXPECT_TRUE(SendMuxMsg("LE", 20));
  // Relay 3 is the first relay of the first slave: it maps to number 17, which splits into port 1,
  // channel 1.
  EXPECT_TRUE(SendMuxMsg("RO", AlarmCh2MuxCh(3)));
  EXPECT_TRUE(SendMuxMsg("HR", 0));
  EXPECT_FALSE(SendMuxMsg("LE", 65));  // no such port
  EXPECT_FALSE(SendMuxMsg("LE", 40));  // port 2 is not open
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("LE", "20")},
                              {1, Command("LE", "04")},
                              {1, Command("RO", "01")},
                              {0, Command("HR", "00")}}));
}

TEST_F(MuxProtoTest, AlarmRelaysToChannels) {
  // Indexed by relay number. Each multiplexer has two relays; relays 3 and 4 become 17 and 18 once
  // port 1 is open, and 0 means there is no such relay.
  const int withoutSlave[] = {0, 1, 2, 0, 0, 0};
  const int withSlave[] = {0, 1, 2, 17, 18, 0};
  for (int relay = 0; relay <= 5; ++relay) EXPECT_EQ(AlarmCh2MuxCh(relay), withoutSlave[relay]);
  // Only the port is opened and MuxSlavesOn stays 0, so the mapping is shown to depend on the
  // port's own state.
  ComPort[1].MuxValid = true;
  for (int relay = 0; relay <= 5; ++relay) EXPECT_EQ(AlarmCh2MuxCh(relay), withSlave[relay]);
  EXPECT_EQ(AlarmCh2MuxCh(-1), 0);
}

TEST_F(MuxProtoTest, ResetAndVersionGoToTheirPortsDirectly) {
  OpenSlave(2);
  ResetMux();
  // The argument is a port here, not a channel number: 2 goes out on port 2, where SendMuxMsg
  // would have sent number 2 to port 0.
  RequestVersion(2);
  RequestVersion(1);  // not open
  RequestVersion(7);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("RS", "00")},
                              {2, Command("RS", "00")},
                              {2, Command("AM", "02")}}));
}

// ---------------------------------------------------------------------------
// Classification

struct ClassifyCase {
  // One report and what must come of it. The kind is 1 for MR, 2 for VE, 4 for AM, 5 for AL, 6 for
  // AH, 7 for PU and 0 for the rest; the channel is read even when the kind is 0. Text is handed
  // back for AM alone.
  std::string frame;
  int port;
  uint8_t kind;
  int32_t channel;
  std::string text;
};

TEST_F(MuxProtoTest, ClassifiesReportFrames) {
  // The channel is read from at most two characters after the type and ends at the first that is
  // no digit: "123" gives 12, "1x" gives 1, "x5" gives 0. Types are case-sensitive, and AM text is
  // cut at 39 characters by default.
  const ClassifyCase cases[] = {
      {Frame("MR", "03", "B:12 T:5 S:77 ACCT #"), 0, 1, 3, ""},
      {Frame("VE", "05", ""), 0, 2, 5, ""},
      {Frame("VD", "01", ""), 0, 0, 1, ""},
      {Frame("HR", "01", ""), 0, 0, 1, ""},
      {Frame("ZZ", "07", "abc"), 2, 0, 7, ""},
      {Frame("mr", "03", "T:1 S:2"), 0, 0, 3, ""},
      {Frame("AM", "02", "V3.1"), 1, 4, 2, "V3.1"},
      {Frame("AM", "01", ""), 0, 4, 1, ""},
      {Frame("AM", "", ""), 0, 4, 0, ""},
      {Frame("AM", "02", std::string(50, 'x')), 0, 4, 2, std::string(39, 'x')},
      {Frame("AL", "02", ""), 1, 5, 2, ""},
      {Frame("AH", "03", ""), 0, 6, 3, ""},
      {Frame("PU", "00", ""), 3, 7, 0, ""},
      {"noise\x01PU01\x03", 0, 7, 1, ""},  // bytes before SOH are ignored
      {Frame("PU", "3", ""), 0, 7, 3, ""},
      {Frame("PU", "x5", ""), 0, 7, 0, ""},
      {Frame("PU", "1x", ""), 0, 7, 1, ""},
      {Frame("PU", "123", ""), 0, 7, 12, ""},
      {"\x01P\x03", 0, 0, 0, ""},
      {"\x01\x03", 0, 0, 0, ""},
      {"\x01PU01", 0, 7, 1, ""},  // no ETX: the frame's end is its end
  };
  for (const ClassifyCase& c : cases) {
    SCOPED_TRACE(c.frame);
    // The channel and the text start with values no case expects, so a result left over from the
    // case before cannot pass.
    MuxUnit[c.port].iChannel = -1;
    std::string text = "old";
    EXPECT_EQ(byOvinRxComm(c.frame, c.port, text), c.kind);
    EXPECT_EQ(MuxUnit[c.port].iChannel, c.channel);
    EXPECT_EQ(text, c.text);
  }
  // The alarm channels are kept per port and survive the later frames, so they can still be read
  // after the loop.
  EXPECT_EQ(MuxUnit[1].AlarmLowCh, 2);
  EXPECT_EQ(MuxUnit[0].AlarmHighCh, 3);
}

TEST_F(MuxProtoTest, TextCapacityOfAnAMReport) {
  std::string text;
  // The capacity counts a terminating zero: 3 leaves room for "V3", and 0 gives an empty text. The
  // kind is 4 either way.
  EXPECT_EQ(byOvinRxComm(Frame("AM", "02", "V3.1"), 0, text, 3), 4);
  EXPECT_EQ(text, "V3");
  EXPECT_EQ(byOvinRxComm(Frame("AM", "02", "V3.1"), 0, text, 0), 4);
  EXPECT_EQ(text, "");
}

TEST_F(MuxProtoTest, FrameWithoutSohIsLoggedAsUnknown) {
  std::string text;
  EXPECT_EQ(byOvinRxComm("xyz\x03", 0, text), 0);
  // The log line shows control characters as blanks.
  EXPECT_TRUE(site_.LogHas("  Program Flow Error: Unknown Mux Msg -xyz \r\n"));
  // An ETX before the SOH: unknown too; only the first 20 bytes are logged.
  EXPECT_EQ(byOvinRxComm("abcdefghijklmnopqrstuvwxyz\x03\x01PU00\x03", 0, text), 0);
  EXPECT_TRUE(site_.LogHas("Unknown Mux Msg -abcdefghijklmnopqrst\r\n"));
  EXPECT_EQ(byOvinRxComm("", 0, text), 0);
  EXPECT_TRUE(site_.LogHas("Unknown Mux Msg -\r\n"));
}

TEST_F(MuxProtoTest, NoiseIsLoggedAFewTimesAMinuteAndThenCounted) {
  auto count = [&](const std::string& text) { return testsupport::CountOf(site_.Log(), text); };
  // The first 5 messages are logged and the other 995 only counted.
  for (int i = 0; i < 1000; ++i) MuxUnknownMsg(plat::Format("noise %d", i), 0);
  EXPECT_EQ(count("Unknown Mux Msg -noise"), 5u);
  // Another port has an allowance of its own.
  MuxUnknownMsg("other", 1);
  EXPECT_EQ(count("Unknown Mux Msg -other"), 1u);
  // A minute later the count of those left out comes first, in one line.
  plat::AdvanceTestClock(60000);
  MuxUnknownMsg("later", 0);
  EXPECT_TRUE(site_.LogHas("Unknown Mux Msg - 995 more on Port 0 not logged\r\n")) << site_.Log();
  EXPECT_EQ(count("Unknown Mux Msg -later"), 1u);
  // "later" has already used one of the new minute's 5 lines, so 4 of these 10 are logged and 6
  // are left for the flush to report.
  for (int i = 0; i < 10; ++i) MuxUnknownMsg("again", 0);
  FlushUnknownMuxMsgCounts();
  EXPECT_TRUE(site_.LogHas("Unknown Mux Msg - 6 more on Port 0 not logged\r\n")) << site_.Log();
}

// ---------------------------------------------------------------------------
// The transaction road

TEST_F(MuxProtoTest, TransactionIsFiledCountedPicturedAndAnswered) {
  const std::string frame = Frame("MR", "03", "B:12 T:5 S:77 ACCT #");
  ProcessMsg(kWindow, frame, 0);

  EXPECT_EQ(site_.Texts(), (Texts{{3, "B:12 T:5 S:77 ACCT #"}}));
  const _mux_status& mux = MuxUnit[0];
  EXPECT_EQ(mux.byMsgStatus, 0);
  EXPECT_EQ(mux.lBranch, 12u);
  EXPECT_EQ(mux.lTeller, 5u);
  EXPECT_EQ(mux.lSequence, 77u);
  EXPECT_EQ(mux.lAccount, 0u);
  EXPECT_EQ(counted_, (std::vector<std::pair<int, int>>{{6, 3}}));
  // Port 3, type 1, then branch, teller, sequence and account as parsed, with the count taken from
  // PPTrans. The account is 0 because "ACCT #" has no number after it.
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{3, 1, 12, 5, 77, 0, 2}}));
  const Sent sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, 0);
  EXPECT_EQ(sent[0].second, std::string("\x01\x4D\x45\x30\x33\x03\x0D\x0A", 8));

  // The same transaction again: filed, answered, but no picture and no count.
  ProcessMsg(kWindow, frame, 0);
  EXPECT_EQ(site_.Texts().size(), 2u);
  EXPECT_EQ(counted_.size(), 1u);
  EXPECT_EQ(Pictures().size(), 1u);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "03")}}));

  // The same teller and sequence on another channel is not a repeat there.
  ProcessMsg(kWindow, Frame("MR", "04", "B:12 T:5 S:77"), 0);
  EXPECT_EQ(Pictures().size(), 2u);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "04")}}));
}

TEST_F(MuxProtoTest, FirstTransactionOfZerosIsARepeat) {
  // After a reset the remembered teller and sequence equal 0, so this transaction looks like one
  // already seen. It is answered but neither counted nor pictured.
  ProcessMsg(kWindow, Frame("MR", "02", "B:1 T:0 S:0"), 0);
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
  EXPECT_EQ(counted_.size(), 0u);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "02")}}));
}

TEST_F(MuxProtoTest, ChannelIsBoundedByTheEquipment) {
  // Without the setting channel 9 is out of bounds and becomes 1; with it 9 is accepted, while 13
  // and 0 still become 1. The answer carries the corrected channel. The sequence differs each time
  // so that no frame is dropped as a repeat.
  ProcessMsg(kWindow, Frame("MR", "09", "T:1 S:1"), 0);
  site_.SetIni("Global", "Trevanta", "16");
  ProcessMsg(kWindow, Frame("MR", "09", "T:1 S:2"), 0);
  ProcessMsg(kWindow, Frame("MR", "13", "T:1 S:3"), 0);
  ProcessMsg(kWindow, Frame("MR", "00", "T:1 S:4"), 0);
  ProcessMsg(kWindow, Frame("MR", "xx", "T:1 S:5"), 0);  // no digits: channel 0
  // The text is filed under the unit the picture and the count use.
  EXPECT_EQ(site_.Texts(), (Texts{{1, "T:1 S:1"},
                                  {9, "T:1 S:2"},
                                  {1, "T:1 S:3"},
                                  {1, "T:1 S:4"},
                                  {1, "T:1 S:5"}}));
  std::vector<int> ports;
  for (const Picture& p : Pictures()) ports.push_back(p.port);
  EXPECT_EQ(ports, (std::vector<int>{1, 9, 1, 1, 1}));
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "01")},
                              {0, Command("ME", "09")},
                              {0, Command("ME", "01")},
                              {0, Command("ME", "01")},
                              {0, Command("ME", "01")}}));
}

TEST_F(MuxProtoTest, IncompleteTransactionTakesAPictureOnlyWithPrintEvents) {
  ProcessMsg(kWindow, Frame("MR", "02", "B:1 T:5"), 0);
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
  // The picture of an incomplete transaction takes its count from PNTrans and has zeros in the
  // number fields, even though the text names branch 1 and teller 5.
  PNTrans = 1;
  ProcessMsg(kWindow, Frame("MR", "02", "B:1 T:5"), 0);
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{2, 1, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(counted_.size(), 0u);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "02")}, {0, Command("ME", "02")}}));
}

TEST_F(MuxProtoTest, ReceiptLineIsFiledTwice) {
  ProcessMsg(kWindow, Frame("MR", "05", "L:05:CASH 20.00"), 0);
  // The text is filed as received and then once more without its "L:05:" prefix. The unit comes
  // from the frame's channel, not from the prefix: "L:06:" below still belongs to unit 5.
  EXPECT_EQ(site_.Texts(), (Texts{{5, "L:05:CASH 20.00"}, {5, "CASH 20.00"}}));
  EXPECT_EQ(MuxUnit[0].byMsgStatus, 15);
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
  PNTrans = 1;
  ProcessMsg(kWindow, Frame("MR", "05", "L:06:THANK YOU"), 0);
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{5, 1, 0, 0, 0, 0, 1}}));
  EXPECT_EQ(TakeSent().size(), 2u);
}

TEST_F(MuxProtoTest, TransactionDecodedByTheBankProtocol) {
  BankProtocol = 5;
  ProcessMsg(kWindow, Frame("MR", "01", "12345 678 90123 DEPOSIT"), 0);
  EXPECT_EQ(MuxUnit[0].byMsgStatus, 8);
  // The numbers carry no labels under this protocol; they are taken by position as branch, teller
  // and sequence.
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{1, 1, 12345, 678, 90123, 0, 2}}));
}

TEST_F(MuxProtoTest, FieldsATextLacksKeepTheirValues) {
  ProcessMsg(kWindow, Frame("MR", "01", "B:7 T:5 S:1 ACCT #"), 0);
  // The second text has no branch, so the 7 of the first is still in the port's record and goes
  // into the new picture. The changed sequence keeps it from being a repeat.
  ProcessMsg(kWindow, Frame("MR", "01", "T:5 S:2"), 0);
  const std::vector<Picture> pictures = Pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1], (Picture{1, 1, 7, 5, 2, 0, 2}));
}

TEST_F(MuxProtoTest, SlaveTransactionIsAnsweredOnItsOwnPortAndChannel) {
  OpenSlave(1);
  OpenSlave(2);
  ProcessMsg(kWindow, Frame("MR", "03", "B:1 T:2 S:3"), 1);
  ProcessMsg(kWindow, Frame("MR", "07", "B:1 T:2 S:3"), 2);
  // Units are numbered in tens by port: channel 3 on port 1 is 10 + 3 = 13 and channel 7 on port 2
  // is 27. The answer must undo this and use the channel the slave itself knows.
  EXPECT_EQ(site_.Texts(), (Texts{{13, "B:1 T:2 S:3"}, {27, "B:1 T:2 S:3"}}));
  EXPECT_EQ(counted_, (std::vector<std::pair<int, int>>{{6, 13}, {6, 27}}));
  EXPECT_EQ(Pictures(), (std::vector<Picture>{{13, 1, 1, 2, 3, 0, 2}, {27, 1, 1, 2, 3, 0, 2}}));
  EXPECT_EQ(TakeSent(), (Sent{{1, Command("ME", "03")}, {2, Command("ME", "07")}}));
  // The primary multiplexer still gets the unit, which is its channel.
  ProcessMsg(kWindow, Frame("MR", "08", "B:1 T:2 S:3"), 0);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("ME", "08")}}));
}

TEST_F(MuxProtoTest, UnitWithoutACameraLosesItsPictureButIsAnswered) {
  OpenSlave(3);
  ProcessMsg(kWindow, Frame("MR", "05", "B:1 T:2 S:3"), 3);
  EXPECT_EQ(Pictures(), std::vector<Picture>{});
  // Unit 3 x 10 + 5 = 35 is still counted and answered; only the picture is lost, with the same
  // log line as for a full list.
  EXPECT_EQ(counted_, (std::vector<std::pair<int, int>>{{6, 35}}));
  EXPECT_TRUE(site_.LogHas("  Error: Picture Queue Full. Teller Transaction Lost."));
  EXPECT_EQ(TakeSent(), (Sent{{3, Command("ME", "05")}}));
}

TEST_F(MuxProtoTest, FullRequestListLosesThePictureButRemembersTheTransaction) {
  {
    // Marks every slot as taken. The braces release the lock before ProcessMsg runs, since that
    // files its requests in the same list.
    std::lock_guard<std::mutex> lock(csImageList);
    for (ImageAction& e : ImageList) e.Used = true;
  }
  ProcessMsg(kWindow, Frame("MR", "01", "T:2 S:3"), 0);
  EXPECT_TRUE(site_.LogHas("  Error: Picture Queue Full. Teller Transaction Lost."));
  ProcessMsg(kWindow, Frame("MR", "01", "T:2 S:3"), 0);
  EXPECT_EQ(counted_.size(), 1u);  // the second one is a repeat
  PNTrans = 1;
  ProcessMsg(kWindow, Frame("MR", "01", "T:2"), 0);
  EXPECT_TRUE(site_.LogHas("  Error: Picture Queue Full. PNT Lost."));
  EXPECT_EQ(TakeSent().size(), 3u);
}

// ---------------------------------------------------------------------------
// Alarms, power-ups, firmware versions

TEST_F(MuxProtoTest, AlarmReportsOfTheFirstTwoPortsReachTheAlarmInputs) {
  // The settings must be written before InitAlarms, which reads them. Input 4 is active high and
  // input 2 is not, so one test covers both report types.
  site_.SetIni("Alarms", "Ch 4 Enabled", "1");
  site_.SetIni("Alarms", "Ch 4 Active High", "1");  // takes "AL" reports
  site_.SetIni("Alarms", "Ch 4 Ports", "2");
  site_.SetIni("Alarms", "Ch 4 Duration", "15");
  site_.SetIni("Alarms", "Ch 2 Enabled", "1");
  site_.SetIni("Alarms", "Ch 2 Ports", "1");
  InitAlarms(kWindow);
  ASSERT_FALSE(GetAlarmConfig(4).Flags & ALF_RECORDING);

  // Ports 2 and 3 have no alarm inputs of their own, so their reports must leave both configured
  // inputs alone.
  ProcessMsg(kWindow, Frame("AH", "02", ""), 2);  // port 2: ignored
  ProcessMsg(kWindow, Frame("AH", "02", ""), 3);
  EXPECT_FALSE(GetAlarmConfig(4).Flags & ALF_RECORDING);
  EXPECT_FALSE(GetAlarmConfig(2).Flags & ALF_RECORDING);

  ProcessMsg(kWindow, Frame("AL", "02", ""), 1);  // input 2 + 2 x 1 = 4
  EXPECT_TRUE(GetAlarmConfig(4).Flags & ALF_RECORDING);
  ProcessMsg(kWindow, Frame("AH", "02", ""), 0);  // input 2, state 2
  EXPECT_TRUE(GetAlarmConfig(2).Flags & ALF_RECORDING);
  EXPECT_EQ(TakeSent(), Sent{});
  CloseAlarms();
}

TEST_F(MuxProtoTest, PowerUpAndFirmwareVersionAreLogged) {
  // Port 0 is logged without a number and the others with theirs. The line end in the expected
  // text proves that nothing follows "Mux".
  ProcessMsg(kWindow, Frame("PU", "00", ""), 0);
  EXPECT_TRUE(site_.LogHas("  Status: Power Up for Mux\r\n"));
  ProcessMsg(kWindow, Frame("PU", "00", ""), 2);
  EXPECT_TRUE(site_.LogHas("  Status: Power Up for Mux 2\r\n"));
  ProcessMsg(kWindow, Frame("AM", "02", "V3.1"), 1);
  EXPECT_TRUE(site_.LogHas("  Status: Mux 1 F/W V3.1\r\n"));
  // An AM report on channel 1 belongs to the start-up exchange, so its text is not logged as a
  // firmware version.
  ProcessMsg(kWindow, Frame("AM", "01", "V9.9"), 1);
  EXPECT_FALSE(site_.LogHas("V9.9"));
  EXPECT_EQ(TakeSent(), Sent{});
}

// ---------------------------------------------------------------------------
// The start-up exchange

TEST_F(MuxProtoTest, StartupRequestRepeatedThenReportedAsNotResponding) {
  // The first request goes out at once, and a single 2000 ms timer drives the rest: requests at 0,
  // 2 and 4 s, failure at 6 s. The timer is set once and repeats until it is killed.
  RequestCopyright(kWindow);
  ASSERT_EQ(Host().set.size(), 1u);
  EXPECT_EQ(Host().set[0].window, kWindow);
  EXPECT_EQ(Host().set[0].id, 1u);
  EXPECT_EQ(Host().set[0].ms, 2000u);
  EXPECT_EQ(MuxStartupState(), MuxStartup::kWaiting);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}}));  // at 0 s

  FireTimer();  // 2 s
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}}));
  FireTimer();  // 4 s
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}}));
  EXPECT_EQ(flags_, std::vector<uint16_t>{});
  EXPECT_TRUE(Host().boxes.empty());

  FireTimer();  // 6 s: tries are used up
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_EQ(MuxStartupState(), MuxStartup::kFailed);
  EXPECT_EQ(MuxStartupTries(), 0);
  EXPECT_FALSE(Host().running);
  EXPECT_EQ(Host().killed, (std::vector<std::pair<HWND, uint32_t>>{{kWindow, 1}}));
  EXPECT_EQ(flags_, std::vector<uint16_t>{0x02});
  EXPECT_TRUE(site_.LogHas("  Error: Ovin Mux Not Responding to initilization\r\n"));
  EXPECT_EQ(Host().beeps,
            (std::vector<std::pair<uint32_t, uint32_t>>{{500, 750}, {1000, 750}, {500, 750}}));
  ASSERT_EQ(Host().boxes.size(), 1u);
  EXPECT_EQ(Host().boxes[0].owner, kWindow);
  EXPECT_EQ(Host().boxes[0].text, "OVIN MUX Not Responding");
  EXPECT_EQ(Host().boxes[0].caption, "Message");
  EXPECT_EQ(Host().boxes[0].style, kMbIconStop);

  // A late firing does nothing more.
  FireTimer();
  EXPECT_EQ(TakeSent(), Sent{});
  EXPECT_EQ(flags_.size(), 1u);
  EXPECT_EQ(Host().boxes.size(), 1u);
}

TEST_F(MuxProtoTest, AnswerOfThePrimaryEndsTheStartupExchange) {
  RequestCopyright(kWindow);
  FireTimer();  // 2 s
  // An AM report for channel 1 on port 0 is what ends the wait, whatever its text says.
  ProcessMsg(kWindow, Frame("AM", "01", "(C) 2004"), 0);
  EXPECT_EQ(MuxStartupState(), MuxStartup::kAnswered);
  EXPECT_FALSE(Host().running);
  FireTimer();  // a firing already under way when the timer was killed
  FireTimer();
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}, {0, Command("AM", "01")}}));
  EXPECT_EQ(flags_, std::vector<uint16_t>{});
  EXPECT_TRUE(Host().boxes.empty());
  EXPECT_FALSE(site_.LogHas("Not Responding"));
}

TEST_F(MuxProtoTest, AnswerOfASlaveDoesNotEndTheStartupExchange) {
  OpenSlave(1);
  RequestCopyright(kWindow);
  // "AM" 17 goes once to the first slave's channel 1.
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}, {1, Command("AM", "01")}}));
  // Apart from its text this is the frame that ended the exchange in the test above; only the port
  // differs, so the port must be checked. The timer then repeats the request to the primary alone.
  ProcessMsg(kWindow, Frame("AM", "01", ""), 1);
  EXPECT_EQ(MuxStartupState(), MuxStartup::kWaiting);
  FireTimer();
  FireTimer();
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}, {0, Command("AM", "01")}}));
  FireTimer();
  EXPECT_EQ(MuxStartupState(), MuxStartup::kFailed);
  EXPECT_EQ(flags_, std::vector<uint16_t>{0x02});
}

TEST_F(MuxProtoTest, StartupRequestWithoutAHostTimerIsSentOnce) {
  // With no hooks there is no timer to repeat the request or to declare failure, so the state
  // stays at waiting and no flag is raised.
  SetHostHooks({});
  RequestCopyright(nullptr);
  EXPECT_EQ(TakeSent(), (Sent{{0, Command("AM", "01")}}));
  EXPECT_EQ(MuxStartupState(), MuxStartup::kWaiting);
  EXPECT_EQ(flags_, std::vector<uint16_t>{});
}

}  // namespace
