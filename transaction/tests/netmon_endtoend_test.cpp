// The network monitor end to end on the running engine: the capture program
// PacketTap replays a capture file the test writes (or captures live in a
// private network namespace) into the monitor pipe, and the frames become
// transaction texts and pictures.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "drivers/packettap/pcapfile.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/fileio.h"
#include "platform/profile.h"
#include "runtime/debugview.h"
#include "testsupport/engine_harness.h"
#include "testsupport/test_time.h"
#include "testsupport/wait.h"
#include "transaction/bankproto.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"
#include "transaction/tests/net_frames.h"
#include "transaction/tests/trans_test_support.h"

namespace {

using enginetest::EngineHarness;
using nettest::Ip;
using nettest::Mac;
using nettest::TcpFrame;
using testsupport::WaitUntil;

// Drives the running engine with network frames and checks what they leave behind: the event
// counts of the devices, the text records in kTextFile and the queued picture requests. A test
// calls Devices(), adds settings of its own, turns the network monitor on and then starts the
// engine, in that order. One test hands PacketTap a capture file, the other sends TCP data over
// loopback. The frames pass through another process, so the tests wait for the counts, up to a
// deadline, before they compare texts and pictures.
const int64_t kMonday1015 = testsupport::EpochMs(2004, 5, 3, 10, 15, 30, 70);
// The name follows from kMonday1015: 050304 is month, day and year, 1015 the hour and minute. With
// another clock value the texts land elsewhere and Texts() returns an empty list.
constexpr const char* kTextFile = "D/IMG/T050304/T1015.IDT";
constexpr char FS = '\x1C';

constexpr Mac kTeller = {0x00, 0x0A, 0, 0, 0, 1};
constexpr Mac kNcr = {0x00, 0x0A, 0, 0, 0, 2};
constexpr Mac kLinkConv = {0x00, 0x0A, 0, 0, 0, 3};
constexpr Mac kBold = {0x00, 0x0A, 0, 0, 0, 4};
constexpr Mac kData = {0x00, 0x0A, 0, 0, 0, 5};
constexpr Mac kNobody = {0x00, 0x0A, 0, 0, 0, 9};
constexpr Ip kIp = {192, 168, 7, 7};

using Request = transtest::PictureRequest;

// The transaction pictures requested.
std::vector<Request> Requests() { return transtest::PictureRequests(true); }

using transtest::Ebcdic;

class NetMonEndToEndTest : public ::testing::Test {
 protected:
  // The clock is fixed before the engine starts, so the names of folders and files are known
  // beforehand. Protocol 8 reads teller printer data by the layout file that Devices() writes.
  void SetUp() override {
    plat::SetTestClock(kMonday1015);
    ResetBankProtoStateForTesting();
    ResetNetTransForTesting();
    BankProtocol = 8;
  }
  // The engine stops first, so that it no longer runs while the globals go back to their defaults.
  // The last two calls belong together: a null key deletes the whole TCPIP section, and the reload
  // then drops this test's devices from the table.
  void TearDown() override {
    h_.Stop();
    BankProtocol = 1;
    ShutDownInProcess = false;
    plat::ClearTestClock();
    WritePrivateProfileString("TCPIP", nullptr, nullptr, "REDURE.INI");
    LoadNetDevices();
  }

  void HostIni(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(WritePrivateProfileString(section, key, value.c_str(), h_.Site().Host("host.ini")));
  }
  void Device(int n, const std::string& key, const std::string& value) {
    h_.Ini("TCPIP", "Device " + std::to_string(n) + " " + key, value);
  }
  static std::string MacText(const Mac& m) {
    char b[32];
    snprintf(b, sizeof b, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
  }
  // The devices of the branch, each on the port of a camera.
  void Devices() {
    h_.Ini("Transaction", "TCPIP Events", "1");
    h_.Ini("Lan Monitoring", "Local Capture", "1");
    // Device numbers in the settings count from 1, the event counters from 0, so device 4 is
    // GetTcpipMonDevEvents(3). The port is also the unit that texts and pictures carry: device 4's
    // appear under unit 6.
    const struct {
      int n, type, port;
      Mac mac;
    } devices[] = {{1, 1, 3, kTeller}, {2, 4, 4, kNcr}, {3, 2, 5, kLinkConv},
                   {4, 3, 6, kBold},   {5, 5, 7, kData}};
    for (const auto& d : devices) {
      Device(d.n, "Type", std::to_string(d.type));
      Device(d.n, "MAC Address", MacText(d.mac));
      Device(d.n, "Port", std::to_string(d.port));
      Device(d.n, "Cfg Unit", "2");
      h_.AddCamera(d.n, d.port);
    }
    // A negative location is no offset but the value itself: -8 gives teller 8 for every record.
    // Text location 55 skips the first payload byte, which is why the data record begins with a
    // spare "x".
    Device(5, "Teller Loc", "-8");
    Device(5, "Text Loc", "55");
    // The port is two hex bytes, 00 and 87. Locations count from the start of the frame, with the
    // payload at 54: in "..0542DEPOSIT" the teller 05 is at 56, the sequence 42 at 58 and the text
    // at 60.
    h_.Site().WriteFile("C/BANKOVIN_NT/BasicTeller.CFG",
                        "[TCPIP]\r\nTCPIP Dest Port=0,87\r\nText Loc=60\r\nTeller Loc=56\r\n"
                        "Teller Len=2\r\nSeq Loc=58\r\nSeq Len=2\r\nBranch=12\r\n");
    // The ATM devices have Cfg Unit 2, so their pictures carry teller 55 and branch 7 from these
    // settings; the message itself supplies the sequence number.
    h_.Ini("ATM Config", "Unit 2 Teller", "55");
    h_.Ini("ATM Config", "Unit 2 Branch", "7");
    HostIni("Net Monitor", "Capture Program", plat::ProgramDirectory() + "/PacketTap");
  }

  // Position is counted in separators: the sequence number follows the fifth FS and the receipt
  // the sixth, so the empty fields must stay.
  static std::string Ncr(const std::string& seq, const std::string& receipt) {
    return std::string("xx4") + FS + "f2" + FS + FS + FS + FS + seq + FS + receipt + FS;
  }
  // This frame has no IP or TCP header. The two MACs fill bytes 0 to 11 and four more bytes lead
  // to 16; their count is given explicitly because the first is a zero, which would end the
  // literal. Sequence and receipt are EBCDIC, while the separators are the plain 0x1C byte.
  static std::string LinkConvFrame(const std::string& seq, const std::string& receipt) {
    std::string f(kLinkConv.begin(), kLinkConv.end());
    f += std::string(nettest::kSrcMac.begin(), nettest::kSrcMac.end());
    f += std::string("\x00\x30\xAA\xAA", 4);  // length, then the converter's data at 16
    std::string lc(12, '\x40');
    lc[1] = '\x02';
    lc[2] = '\x28';
    lc[11] = '\xF4';
    return f + lc + FS + FS + FS + FS + FS + Ebcdic(seq) + FS + Ebcdic(receipt);
  }

  std::vector<transtest::TextRecord> Texts() const {
    if (!h_.Exists(kTextFile)) return {};
    return transtest::ParseTextRecords(h_.Read(kTextFile));
  }
  bool HasText(int unit, const std::string& text) const {
    const auto t = Texts();
    return std::find(t.begin(), t.end(), std::make_pair(unit, text)) != t.end();
  }
  int AllEvents() const {
    int n = 0;
    for (int d = 0; d < kMonDevices; ++d) n += GetTcpipMonDevEvents(d);
    return n;
  }

  EngineHarness h_;
};

TEST_F(NetMonEndToEndTest, ReplayedFramesBecomeTransactionsAndPictures) {
  Devices();
  const std::string ncr = TcpFrame(kNcr, kIp, 4000, 911, Ncr("1234", "CASH 20.00\nTHANK YOU"), 7000);
  // Nine frames give six events: the wrong port, the unknown MAC and the repeated segment don't
  // count. The tagged frame goes on where the first NCR payload ended, at 7000 + 36 = 7036; with
  // 7000 again it would look like another repeat.
  const std::vector<std::string> frames = {
      TcpFrame(kTeller, kIp, 3000, 0x87, "..0542DEPOSIT"),
      TcpFrame(kTeller, kIp, 3000, 0x88, "..0643FILTERED"),  // not the printer's port
      TcpFrame(kNobody, kIp, 3000, 0x87, "..0744NOBODY"),    // no device
      ncr,
      ncr,  // a retransmission of the same segment
      LinkConvFrame("0077", "LC LINE"),
      TcpFrame(kBold, kIp, 4000, 80, std::string("ab4f1") + FS + FS + FS + FS + FS + "0042" + FS +
                                         "BOLD LINE" + FS),
      TcpFrame(kData, kIp, 4001, 80, "xDATA RECORD"),
      nettest::Tagged(
          TcpFrame(kNcr, kIp, 4000, 911, Ncr("1235", "TAGGED"), 7000 + static_cast<uint32_t>(
                                                                          Ncr("1234", "CASH 20.00\nTHANK YOU").size()))),
  };
  const std::string replay = h_.Site().Host("replay.pcap");
  ASSERT_TRUE(packettap::WritePcapFile(replay, frames));
  HostIni("Net Monitor", "Replay File", replay);
  h_.UseNetMonitor();
  ASSERT_TRUE(h_.Start()) << h_.error;

  // The capture program replays the file and ends.
  ASSERT_TRUE(WaitUntil([&] { return AllEvents() == 6; }, 20000))
      << GetTcpipMonDevEvents(0) << GetTcpipMonDevEvents(1) << GetTcpipMonDevEvents(2)
      << GetTcpipMonDevEvents(3) << GetTcpipMonDevEvents(4) << h_.Log();
  EXPECT_TRUE(WaitUntil([] { return NetCapProcessId() == 0; }, 10000));
  EXPECT_EQ(GetTcpipMonDevEvents(0), 1);  // the teller printer
  EXPECT_EQ(GetTcpipMonDevEvents(1), 2);  // NCR 911: once, and the tagged copy
  // Each request is unit, branch, teller and sequence, in the order of the frames. The data record
  // brings no sequence number and gets the running one, here 1.
  EXPECT_EQ(Requests(), (std::vector<Request>{{3, 12, 5, 42},
                                              {4, 7, 55, 1234},
                                              {5, 7, 55, 77},
                                              {6, 7, 55, 42},
                                              {7, 0, 8, 1},
                                              {4, 7, 55, 1235}}));
  EXPECT_TRUE(HasText(3, "DEPOSIT"));
  EXPECT_TRUE(HasText(4, "CASH 20.00"));
  EXPECT_TRUE(HasText(4, "THANK YOU"));
  EXPECT_TRUE(HasText(4, "TAGGED"));
  EXPECT_TRUE(HasText(5, "LC LINE"));
  EXPECT_TRUE(HasText(6, "BOLD LINE"));
  EXPECT_TRUE(HasText(7, "DATA RECORD"));
  for (const auto& [unit, text] : Texts()) {
    EXPECT_EQ(text.find("FILTERED"), std::string::npos);
    EXPECT_EQ(text.find("NOBODY"), std::string::npos);
  }
  // The teller's picture is taken at the port's next frame and indexed.
  ASSERT_TRUE(h_.StepPort(3));
  // Taking the teller's picture removes its request, so six become five. The others stay queued
  // because only port 3 was stepped.
  EXPECT_TRUE(WaitUntil([] { return Requests().size() == 5; }, 5000));
  EXPECT_EQ(h_.Read("D/IMG/T050304.DTF").size(), 42u + 30u) << h_.Log();
}

// Brings the loopback interface of this thread's network namespace up.
bool LoopbackUp() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  close(s);
  return ok;
}

TEST_F(NetMonEndToEndTest, LiveCaptureInAPrivateNetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "live capture needs root (a network namespace of its own)";
  Devices();
  // Loopback frames carry all-zero MACs: a device known by its address.
  h_.Ini("TCPIP", "Device 6 Type", "5");
  h_.Ini("TCPIP", "Device 6 Address", "127.0.0.1");
  h_.Ini("TCPIP", "Device 6 Port", "8");
  h_.Ini("TCPIP", "Device 6 Teller Loc", "-3");
  h_.Ini("TCPIP", "Device 6 Text Loc", "55");
  // Two hex bytes, high one first: 0x1F90 is 8080, the port the server below listens on.
  h_.Ini("TCPIP", "Device 6 TCPIP Port", "1F,90");
  h_.AddCamera(6, 8);
  h_.Ini("Lan Monitoring", "Local Capture", "0");  // started below, in the namespace
  HostIni("Net Monitor", "Replay File", "");
  h_.UseNetMonitor();
  ASSERT_TRUE(h_.Start()) << h_.error;

  // A thread of its own enters a new network namespace; what it starts and
  // the sockets it opens live there, the machine's interfaces untouched.
  std::string skip;
  // unshare() moves only the calling thread, and a process started by that thread inherits the
  // namespace. PacketTap, the server and the clients must therefore all be started here. The
  // reason to skip is carried out in a string, since GTEST_SKIP would leave only the lambda; it is
  // read after the join.
  std::thread t([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skip = "no network namespace can be made here";
      return;
    }
    if (!LoopbackUp()) {
      skip = "the namespace's loopback cannot be brought up";
      return;
    }
    // The monitor reads the payload at byte 54: no TCP options on data
    // segments (this namespace's setting only).
    {
      // Timestamps would add 12 bytes to the TCP header and move the payload from 54 to 66. The
      // inner block closes the stream, so the setting is written before the first connection is
      // made.
      std::ofstream timestamps("/proc/sys/net/ipv4/tcp_timestamps");
      timestamps << "0";
    }
    HostIni("Net Monitor", "Capture Program", plat::ProgramDirectory() + "/PacketTap");
    h_.Ini("Lan Monitoring", "Active Adapter Name", "lo");
    ASSERT_TRUE(StartNetCapProcess(nullptr));
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(server, 1), 0);
    // Send until the monitor has seen the record (the capture needs a moment
    // to start, longer on a loaded machine).
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round sends the same record over a new connection, and several may be captured before
    // the count is looked at. The checks after the join therefore ask for at least one event, not
    // exactly one.
    while (GetTcpipMonDevEvents(5) == 0 && std::chrono::steady_clock::now() < giveUp) {
      const int c = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The connection is already complete when connect() returns, so one thread can play both
        // sides without blocking here.
        const int peer = accept(server, nullptr, nullptr);
        const char rec[] = "xLIVE RECORD";
        (void)!write(c, rec, sizeof rec - 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        close(peer);
      }
      close(c);
    }
    close(server);
  });
  t.join();
  if (!skip.empty()) GTEST_SKIP() << skip;
  EXPECT_GE(GetTcpipMonDevEvents(5), 1) << h_.Log();
  bool seen = false;
  for (const auto& [unit, text] : Texts())
    if (unit == 8 && text.find("LIVE RECORD") != std::string::npos) seen = true;
  EXPECT_TRUE(seen) << h_.Log();
  EXPECT_FALSE(Requests().empty());
}

}  // namespace
