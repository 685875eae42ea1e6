// The modem packets: the wire bytes, the stop-and-wait sender with its
// retries, the receive machine with duplicates, bad packets and resends, and
// the packet trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "platform/fileio.h"
#include "platform/paths.h"
#include "remotelink/tests/modem_test_support.h"

namespace modemtest {
namespace {

// Filled by Handler, which runs on the comm thread during a call, while the test thread reads;
// both sides take the mutex, and Copy hands out a snapshot.
struct Delivered {
  std::mutex mu;
  std::vector<std::string> data;
  std::vector<std::string> Copy() {
    std::lock_guard lk(mu);
    return data;
  }
};
// Handler is a plain function with no context argument, so the running test points this at its own
// collector.
Delivered* gDelivered = nullptr;

// Takes the length from n, so a message may hold zero bytes or be empty and is still recorded.
// Codes other than 1 and 2 are ignored.
void Handler(int code, const char* bytes, uint32_t n) {
  if (code == 1 && gDelivered) {
    std::lock_guard lk(gDelivered->mu);
    gDelivered->data.emplace_back(bytes, n);
  }
  if (code == 2) SetDecoder(1);
}

TEST(ModemPacket, WireBytesOfRequestsAndAcks) {
  // The last byte is the sum of all bytes before it: 02+01+01+51+03 = 58 hex. The third byte is
  // the data length.
  EXPECT_EQ(Packet(1, "Q"), (Bytes{0x02, 0x01, 0x01, 0x51, 0x03, 0x58}));
  EXPECT_EQ(AckPacket(1), (Bytes{0x02, 0x01, 0x01, 0x06, 0x03, 0x0D}));
  EXPECT_EQ(AckPacket(63), (Bytes{0x02, 0x3F, 0x01, 0x06, 0x03, 0x4B}));
  std::string data;
  uint8_t seq = 0;
  bool last = false;
  // With false the packet ends in ETB instead of ETX: more of the message follows, so GoodMsg
  // reports last as false.
  EXPECT_TRUE(GoodMsg(Packet(7, "AB", false), &data, &seq, &last));
  EXPECT_EQ(data, "AB");
  EXPECT_EQ(seq, 7);
  EXPECT_FALSE(last);
  Bytes bad = Packet(7, "AB");
  // Only the checksum byte changes, so nothing else can be the reason for the refusal.
  bad.back() ^= 1;
  EXPECT_FALSE(GoodMsg(bad, &data, &seq, &last));
  // The accepted sequences run from 1 to 63; 0 and 64 lie just outside.
  EXPECT_TRUE(IsServerPacket(Packet(63, "x")));
  EXPECT_FALSE(IsServerPacket(Packet(0, "x")));
  EXPECT_FALSE(IsServerPacket(Packet(64, "x")));
}

// A call on the fake line, its comm thread running on one end of a pair.
class ModemCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDelivered = &delivered_;
    ASSERT_TRUE(plat::MakeDirectories(site_.Host("C/BANKOVIN_NT")));
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BANKOVIN_NT"));
    ModemTimings t;
    // The tests' own waits depend on these values: a silence of 400 ms outlasts both the 300 ms
    // ACK wait and the 150 ms stall limit.
    t.ackWaitMs = 300;
    t.outBufWaitMs = 1000;
    t.pollMs = 20;
    t.stallMs = 150;
    SetModemTimingsForTesting(t);
    line_.shared->devices = {{"fake modem", plat::tapi::LINEMEDIAMODE_DATAMODEM}};
    ASSERT_TRUE(InitTAPI(nullptr, nullptr, "Bank OVIN"));
    AnswerCall(Handler);
    std::shared_ptr<plat::CallDataPort> ours, theirs;
    ASSERT_TRUE(plat::CallDataPort::MakePair(&ours, &theirs));
    // The port has to be in place before the connected event, which makes the layer ask for it.
    line_.shared->nextPort = ours;
    viewer_ = std::make_unique<Viewer>(theirs);
    line_.Emit(5, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_OFFERING, 0,
               plat::tapi::LINECALLPRIVILEGE_OWNER);
    line_.Emit(5, plat::tapi::LINE_CALLSTATE, plat::tapi::LINECALLSTATE_CONNECTED);
    ASSERT_TRUE(testsupport::WaitUntil([] { return mytapi().bGotcommhandle; }, 3000));
    // Starts the counters from zero once the call is up, because the tests compare exact counts.
    GetModemStats(nullptr, true);
  }
  // The session ends first: until the comm thread has stopped, Handler may still use gDelivered
  // and the collector behind it.
  void TearDown() override {
    EndTAPISession();
    EXPECT_FALSE(ModemCommThreadRunning());
    SetModemTimingsForTesting({});
    ModemPacketCapture(0);
    gDelivered = nullptr;
  }
  _modemstats Stats() {
    _modemstats s;
    GetModemStats(&s, false);
    return s;
  }
  // Sends a message on a thread of its own while the test plays the viewer.
  std::thread SendAsync(std::string msg, std::atomic<int>* result) {
    // The thread owns its copy of the message, but result belongs to the caller, who must join
    // before it goes out of scope. It stays -1 until the send returns, then becomes 1 for success
    // or 0 for failure.
    return std::thread([msg = std::move(msg), result] {
      *result = SendOvinModemData(msg.data(), static_cast<uint32_t>(msg.size())) ? 1 : 0;
    });
  }

  testsupport::TempSiteRoot site_;
  FakeLineInstall line_;
  Delivered delivered_;
  std::unique_ptr<Viewer> viewer_;
};

TEST_F(ModemCallTest, MessagesOfEveryLengthGoOutAsAcknowledgedPackets) {
  struct Case {
    // A packet carries at most 255 data bytes, so 511 splits into 255+255+1. The sequence runs on
    // across messages: 1+1+2+3 packets make the 7 counted at the end.
    size_t length;
    std::vector<size_t> packets;
  } cases[] = {{1, {1}}, {255, {255}}, {256, {255, 1}}, {511, {255, 255, 1}}};
  uint8_t seq = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string msg(c.length, '\0');
    // Since 7 is odd, 256 successive bytes take every value, the framing bytes 02 and 03 included;
    // the receiver must therefore go by the length byte, not search for an end mark.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7);
    std::atomic<int> ok{-1};
    std::thread t = SendAsync(msg, &ok);
    std::string got;
    for (size_t i = 0; i < c.packets.size(); ++i) {
      Bytes p = viewer_->NextPacket();
      ASSERT_EQ(p.size(), c.packets[i] + 5);
      const bool last = i + 1 == c.packets.size();
      // Rebuilding the packet from the received data checks sequence, length, end mark and
      // checksum in one comparison.
      EXPECT_EQ(p, Packet(seq, std::string(p.begin() + 3, p.end() - 2), last));
      got.append(p.begin() + 3, p.end() - 2);
      viewer_->Write(AckPacket(seq));
      ++seq;
    }
    t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(got, msg);
  }
  EXPECT_EQ(Stats().TxPacketGood, 7);
  EXPECT_TRUE(SendOvinModemData("", 0));  // nothing at all goes out
  EXPECT_TRUE(viewer_->NextPacket(100).empty());
}

TEST_F(ModemCallTest, AfterSequence63ComesSequence1) {
  for (int i = 1; i <= 64; ++i) {
    std::atomic<int> ok{-1};
    std::thread t = SendAsync("x", &ok);
    Bytes p = viewer_->NextPacket();
    ASSERT_EQ(p.size(), 6u);
    // The 64th packet wraps to 1 and skips 0, which the receive side treats differently.
    EXPECT_EQ(p[1], i == 64 ? 1 : i);
    viewer_->Write(AckPacket(p[1]));
    t.join();
    ASSERT_EQ(ok.load(), 1);
  }
}

TEST_F(ModemCallTest, WithoutAckAPacketGoesFourTimesAndTheSendFails) {
  std::atomic<int> ok{-1};
  std::thread t = SendAsync("hello", &ok);
  // One send and three retries, all with the same sequence and bytes, so the receiver can
  // recognise a repeat.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(viewer_->NextPacket(), Packet(1, "hello")) << i;
  t.join();
  EXPECT_EQ(ok.load(), 0);
  EXPECT_TRUE(viewer_->NextPacket(400).empty());
  // Each try that runs out of time counts as bad, so a failed message adds four and a late success
  // only its earlier tries.
  EXPECT_EQ(Stats().TxPacketBad, 4);
  EXPECT_EQ(Stats().TxPacketGood, 0);
}

TEST_F(ModemCallTest, AnAckOnTheThirdTrySucceeds) {
  std::atomic<int> ok{-1};
  std::thread t = SendAsync("hello", &ok);
  viewer_->NextPacket();
  viewer_->NextPacket();
  EXPECT_EQ(viewer_->NextPacket(), Packet(1, "hello"));
  viewer_->Write(AckPacket(1));
  t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(Stats().TxPacketGood, 1);
  EXPECT_EQ(Stats().TxPacketBad, 2);
}

TEST_F(ModemCallTest, WhileAnAckIsAwaitedOnlyTheAckCountsButSequenceZeroIsData) {
  // (A first request, so that sequence 0 is no repeat of the start value.)
  viewer_->Write(Packet(3, "first"));
  ASSERT_EQ(viewer_->NextPacket(), AckPacket(3));
  std::atomic<int> ok{-1};
  std::thread t = SendAsync("reply", &ok);
  ASSERT_EQ(viewer_->NextPacket(), Packet(1, "reply"));
  viewer_->Write(Packet(5, "dropped"));  // sequence 1..63: tested as the ACK only
  viewer_->Write(AckPacket(2));          // the wrong sequence: ignored
  // The send is still waiting here, yet this packet is acknowledged and delivered. The right ACK
  // must follow within the 300 ms wait, or a retry would spoil the zero count of bad sends.
  viewer_->Write(Packet(0, "seq zero"));  // handled as data
  EXPECT_EQ(viewer_->NextPacket(), AckPacket(0));
  viewer_->Write(AckPacket(1));
  t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(delivered_.Copy(), (std::vector<std::string>{"first", "seq zero"}));
  EXPECT_EQ(Stats().RxPacketBad, 0);
  EXPECT_EQ(Stats().TxPacketBad, 0);
}

TEST_F(ModemCallTest, DuplicatesAreAcknowledgedAndTheTwentyFirstCopyIsDelivered) {
  const Bytes p = Packet(9, "N");
  // Copy 0 is delivered; the 20 repeats are only acknowledged, which stops a viewer whose ACK was
  // lost from resending. The next write is the 21st repeat and counts as a new message.
  for (int i = 0; i <= 20; ++i) {
    viewer_->Write(p);
    ASSERT_EQ(viewer_->NextPacket(), AckPacket(9)) << i;
  }
  EXPECT_EQ(delivered_.Copy().size(), 1u);
  viewer_->Write(p);
  EXPECT_EQ(viewer_->NextPacket(), AckPacket(9));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return delivered_.Copy().size() == 2; }, 2000));
  EXPECT_EQ(Stats().RxPacketGood, 2);
}

TEST_F(ModemCallTest, BadPacketsGetNoAckAndTheResendIsServed) {
  Bytes bad = Packet(1, "Q");
  bad.back() ^= 0x40;
  viewer_->Write(bad);
  EXPECT_TRUE(viewer_->NextPacket(200).empty());
  EXPECT_EQ(Stats().RxPacketBad, 1);
  // The refused packet did not use up its sequence, so this one is not taken for a duplicate.
  viewer_->Write(Packet(1, "Q"));
  EXPECT_EQ(viewer_->NextPacket(), AckPacket(1));

  // A length byte that promises more than comes: given up after a pause, so
  // the resend is read whole.
  Bytes cut = Packet(2, "truncated");
  // Leaves the three header bytes and "tru" while the length byte says 9, so eight bytes are
  // missing. Without the stall limit the start of the resend would be swallowed as those eight.
  cut.resize(6);
  viewer_->Write(cut);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  viewer_->Write(Packet(2, "truncated"));
  EXPECT_EQ(viewer_->NextPacket(), AckPacket(2));
  EXPECT_EQ(delivered_.Copy(), (std::vector<std::string>{"Q", "truncated"}));
}

TEST_F(ModemCallTest, AStrayAckWhileNothingIsAwaitedIsNoRequest) {
  viewer_->Write(AckPacket(1));
  // Answering an ACK with an ACK could set both ends acknowledging each other without end.
  EXPECT_TRUE(viewer_->NextPacket(200).empty());
  EXPECT_TRUE(delivered_.Copy().empty());
  EXPECT_EQ(Stats().RxPacketGood, 0);
}

TEST_F(ModemCallTest, TheTraceShowsEveryLabelAndNoPassword) {
  ModemPacketCapture(1);
  viewer_->Write(Packet(1, "A,1,sysop,op-secret1"));
  EXPECT_EQ(viewer_->NextPacket(), AckPacket(1));
  std::atomic<int> ok{-1};
  // Chosen for the trace's notation: control and high bytes and the brace appear as x/ and two hex
  // digits, while z and the space appear as themselves.
  std::thread t = SendAsync(std::string("\x06\xE9{z ", 5), &ok);
  viewer_->NextPacket();
  viewer_->Write(AckPacket(1));
  t.join();
  ASSERT_EQ(ok.load(), 1);
  EXPECT_TRUE(ModemPacketCapture(-1));
  ModemPacketCapture(0);
  const std::string trace = plat::ReadWholeFile(plat::ToHostPath("IO_Data.TXT")).value_or("");
  EXPECT_EQ(trace.find("op-secret1"), std::string::npos) << trace;
  // The raw trace hides everything after "A,", whereas the decoded message line keeps the user and
  // hides only the password. Hex 14 is the 20 bytes of the login.
  EXPECT_NE(trace.find(":RXx/02x/01x/14A,*"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":GMA,1,sysop,*"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":TXx/02x/01x/01x/06x/03x/0D\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":TXx/02x/01x/05x/06x/E9x/7Bz x/03"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":Look for Ack\r\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(":Ack\r\n"), std::string::npos) << trace;
}

TEST(ModemReceiver, AnySplitOfTheStreamDeliversTheSame) {
  Bytes stream;
  for (const Bytes& p : {Packet(1, "A,1,u,p"), Packet(1, "A,1,u,p"), Packet(2, "R,3"),
                         Packet(3, std::string(255, 'r'), false), Packet(4, "")}) {
    stream.insert(stream.end(), p.begin(), p.end());
    stream.push_back(0x55);  // noise between packets is dropped
  }
  // Cuts are ascending offsets into the stream. Each run starts a fresh receiver, or sequence
  // numbers left from the previous run could make its first packet look like a repeat.
  const auto feed = [&](const std::vector<size_t>& cuts) {
    Delivered d;
    gDelivered = &d;
    BeginModemReceiverForTesting();
    AnswerCall(Handler);
    size_t from = 0;
    for (size_t cut : cuts) {
      locProcessBytes(stream.data() + from, cut - from);
      from = cut;
    }
    locProcessBytes(stream.data() + from, stream.size() - from);
    EndModemReceiverForTesting();
    // The collector is local to this call, so the pointer must not outlive it.
    gDelivered = nullptr;
    return d.Copy();
  };
  const std::vector<std::string> whole = feed({});
  // Five packets give four messages: the repeated login is dropped, the ETB packet is delivered by
  // itself, and the empty one still counts.
  ASSERT_EQ(whole, (std::vector<std::string>{"A,1,u,p", "R,3", std::string(255, 'r'), ""}));
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < stream.size(); ++i) {
    everyByte.push_back(i);
    EXPECT_EQ(feed({i}), whole) << "cut at " << i;
  }
  EXPECT_EQ(feed(everyByte), whole);
  // A fixed seed makes a failing round repeatable; a cut falls after about one byte in 16, so
  // pieces often straddle packet borders.
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < stream.size(); ++i)
      if (rng() % 16 == 0) cuts.push_back(i);
    EXPECT_EQ(feed(cuts), whole) << round;
  }
}

}  // namespace
}  // namespace modemtest
