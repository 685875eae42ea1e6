// The TCP server of the link: the viewer's session byte for byte, several
// viewers at once, the zero-length reply, the port settings, and the stop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>
#include <thread>

#include "remotelink/linkserver_common.h"
#include "platform/fileio.h"
#include "remotelink/tests/linkserver_test_support.h"
#include "testsupport/wait.h"

namespace linkservertest {
namespace {

using TcpServerTest = LinkServerTest;

TEST_F(TcpServerTest, ScriptedViewerSession) {
  StartEngineWithCamera1();
  const uint16_t port = StartServers();
  TcpViewer v(port);
  ScriptedSession(v);
  // The connection's record was released when the viewer quit.
  EXPECT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 0; }));
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
}

TEST_F(TcpServerTest, NetworkSettingsAreReadAndChangedThroughTheBatchFiles) {
  auto& site = engine_.Site();
  ASSERT_EQ(site.WriteExecutable("C/BANKOVIN_NT/GetNetCfg.BAT",
                                 "printf 'DHCP enabled:   Yes\\r\\nIP Address: 10.0.0.5\\r\\n"
                                 "SubnetMask: 255.0.0.0\\r\\nDefault Gateway: 10.0.0.1\\r\\n' "
                                 "> NetCfg.TXT\n"),
            0);
  ASSERT_EQ(site.WriteExecutable("C/BANKOVIN_NT/SetNetCfg.BAT",
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > set.tmp\n"
                                 "mv set.tmp set-args.txt\n"),
            0);
  const uint16_t port = StartServers();
  TcpViewer v(port);
  EXPECT_EQ(v.Ask(Login()), kLoginReply);
  EXPECT_EQ(v.Ask("L,1"), "\x06,YES,10.0.0.5,255.0.0.0,10.0.0.1");
  EXPECT_EQ(v.Ask("L,2,NO,10.0.0.6,255.255.255.0,10.0.0.1;reboot"), linktest::Nak());
  EXPECT_EQ(v.Ask("L,2,NO,10.0.0.6,255.255.255.0,10.0.0.1"), linktest::Ack());
  ASSERT_TRUE(Eventually([&] { return plat::FileExists(site.Host("C/BANKOVIN_NT/set-args.txt")); }));
  EXPECT_EQ(site.ReadFile("C/BANKOVIN_NT/set-args.txt"),
            "Local Area Connection\nstatic\n10.0.0.6\n255.255.255.0\n10.0.0.1\n");
  EXPECT_EQ(v.Ask("Q"), linktest::Ack());
}

TEST_F(TcpServerTest, TwoViewersAtOnceEachGetTheirOwnReplies) {
  const uint16_t port = StartServers();
  TcpViewer a(port);
  TcpViewer b(port);
  std::thread ta([&] { ListingSession(a, 10); });
  std::thread tb([&] { ListingSession(b, 11); });
  ta.join();
  tb.join();
}

TEST_F(TcpServerTest, ACommandWithNoReplySendsNothing) {
  const uint16_t port = StartServers();
  TcpViewer v(port);
  // No command letter, as the first request: there is no earlier reply, so
  // nothing goes out; the first bytes the viewer sees are those of the quit.
  // (The quit is sent once the first request has been taken, as a viewer
  // sends a request only after the reply to the one before.)
  const uint64_t before = TCPIPRequestsServed();
  ASSERT_TRUE(v.Send("Z"));
  ASSERT_TRUE(Eventually([before] { return TCPIPRequestsServed() == before + 1; }));
  ASSERT_TRUE(v.Send("Q"));
  const Got g = v.Next();
  EXPECT_EQ(g.kind, Got::kReply);
  EXPECT_EQ(g.bytes, linktest::Ack());
  EXPECT_EQ(v.Next().kind, Got::kEnded);
}

TEST_F(TcpServerTest, AClientThatClosesAtOnceLeavesNoConnectionBehind) {
  const uint16_t port = StartServers();
  {
    TcpViewer quick(port);
    quick.Close();
  }
  // Clients are taken in order: once the second is served, the first has
  // been taken too.
  TcpViewer second(port);
  EXPECT_EQ(second.Ask(Login()), kLoginReply);
  second.Close();
  EXPECT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 0; }));
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
}

TEST_F(TcpServerTest, ViewersBeyondTheCapAreClosedAtOnceAndLoggedOnce) {
  link_.SetIni("TCPIP", "Max Connections", "3");
  const uint16_t port = StartServers();
  std::vector<std::unique_ptr<TcpViewer>> in;
  for (int i = 0; i < 3; ++i) {
    in.push_back(std::make_unique<TcpViewer>(port));
    EXPECT_EQ(in.back()->Ask(Login()), kLoginReply);
  }
  ASSERT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 3; }));
  for (int i = 0; i < 4; ++i) {
    TcpViewer extra(port);
    EXPECT_EQ(extra.Next().kind, Got::kEnded) << i;
  }
  EXPECT_EQ(TCPIPConnectionsRefused(), 4u);
  const std::string log = link_.Read("C/IMG/OVINERR.TXT");
  size_t lines = 0;
  for (size_t at = log.find("TCPIP Connection Refused"); at != std::string::npos;
       at = log.find("TCPIP Connection Refused", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  // One that leaves makes room for the next.
  in.back()->Close();
  in.pop_back();
  ASSERT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 2; }));
  TcpViewer next(port);
  EXPECT_EQ(next.Ask(Login()), kLoginReply);
}

TEST_F(TcpServerTest, AViewerThatNeverLogsInIsDisconnected) {
  linkserver::SetLoginTimeoutForTesting(300);
  const uint16_t port = StartServers();
  TcpViewer silent(port);
  TcpViewer talker(port);
  // Requests other than a login do not stop the clock.
  EXPECT_EQ(talker.Ask("s,1").substr(0, 1), std::string(1, '\x15'));
  TcpViewer member(port);
  EXPECT_EQ(member.Ask(Login()), kLoginReply);
  EXPECT_EQ(silent.Next().kind, Got::kEnded);
  EXPECT_EQ(talker.Next().kind, Got::kEnded);
  // A viewer that logged in stays, however long it is quiet.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(member.Ask("s,1").substr(0, 1), std::string(1, '\x06'));
  linkserver::SetLoginTimeoutForTesting(0);
}

TEST_F(TcpServerTest, AViewerThatNeverReadsItsRepliesIsDisconnectedAtTheLoginTimeOut) {
  // The clock before a login takes requests without one (M), so a client
  // can send them for ever and never read a reply: the recorder's send then
  // waits for it. That wait is held to the login time-out as well. The
  // time-out leaves the search for the stuck send room on a loaded machine,
  // which serves far fewer requests a second.
  linkserver::SetLoginTimeoutForTesting(12000);
  const uint16_t port = StartServers();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // A small window and small segments: the recorder's send queue to this
  // client is full after a few thousand replies.
  const int rcvbuf = 1024, mss = 200;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf), 0);
  ASSERT_EQ(setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  ASSERT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 1; }));

  // Requests until the recorder no longer takes them: its send is stuck.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  uint64_t served = TCPIPRequestsServed();
  auto lastMove = Clock::now();
  bool stuck = false;
  while (!stuck && Clock::now() - start < std::chrono::milliseconds(10000)) {
    (void)send(fd, "M,2", 3, MSG_NOSIGNAL);
    const uint64_t now = TCPIPRequestsServed();
    if (now != served) {
      served = now;
      lastMove = Clock::now();
    }
    stuck = served > 0 && Clock::now() - lastMove > std::chrono::milliseconds(300);
  }
  ASSERT_TRUE(stuck) << "the recorder took every request for 10 s (" << served << ")";
  // The connection still ends when the time-out is over.
  EXPECT_TRUE(testsupport::WaitUntil([] { return TCPIPConnectionThreads() == 0; }, 30000));
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
  close(fd);
  linkserver::SetLoginTimeoutForTesting(0);
}

TEST_F(TcpServerTest, ABurstOfViewersConnectsWithoutWaiting) {
  // With a queue of one, connects beyond it wait for a SYN retry; the
  // listener's queue is the system's.
  const uint16_t port = StartServers();
  std::vector<std::unique_ptr<TcpViewer>> burst;
  for (int i = 0; i < 20; ++i) burst.push_back(std::make_unique<TcpViewer>(port));
  for (auto& v : burst) EXPECT_EQ(v->Ask(Login()), kLoginReply);
}

TEST_F(TcpServerTest, ARequestOfExactly256BytesIsServed) {
  const uint16_t port = StartServers();
  TcpViewer v(port);
  // Runs of commas count as one: the login, padded to the full length.
  const std::string fields = std::string("Default,SYSOP,") + linktest::kSysopPassword;
  const std::string request = "A" + std::string(256 - 1 - fields.size(), ',') + fields;
  ASSERT_EQ(request.size(), 256u);
  EXPECT_EQ(v.Ask(request), kLoginReply);
}

TEST_F(TcpServerTest, AFailedAcceptStartsNoThreadAndTheServerGoesOn) {
  const uint16_t port = StartServers();
  const uint64_t failuresBefore = TCPIPAcceptFailures();
  // Room for exactly one more descriptor in this process: the viewer's
  // socket takes it, so the server's accept fails for want of one.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  TcpViewer v(port);
  const bool failed = Eventually([&] { return TCPIPAcceptFailures() > failuresBefore; });
  const int threads = TCPIPConnectionThreads();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(failed);
  EXPECT_EQ(threads, 0);
  // With descriptors free again, the server takes the viewer and serves it.
  // (The failure's log line may itself have found no descriptor: it is not
  // looked for here.)
  EXPECT_EQ(v.Ask(Login()), kLoginReply);
}

TEST_F(TcpServerTest, APortInUseIsLoggedAndTheRecorderGoesOn) {
  plat::TcpListener other;
  ASSERT_EQ(other.Open(0, 1), plat::TcpOpenResult::kOk);
  link_.SetIni("TCPIP", "Port", std::to_string(other.Port()).c_str());
  InitTCPIP(nullptr);
  EXPECT_EQ(TCPIPListeningPort(kWaitMs), 0);
  EXPECT_NE(engine_.Log().find("  Error: TCPIP Bind Unsuccessful\r\n"), std::string::npos)
      << engine_.Log();
  // The pipe is not touched by it.
  InitPipe(nullptr);
  ASSERT_TRUE(PipeServerListening(kWaitMs));
  PipeViewer v;
  EXPECT_EQ(v.Ask(Login()), kLoginReply);
  CloseTCPIP();
}

TEST_F(TcpServerTest, TheServerListensOnTheConfiguredPortAndAgainAfterAStop) {
  uint16_t port = 0;
  {
    plat::TcpListener probe;
    ASSERT_EQ(probe.Open(0, 1), plat::TcpOpenResult::kOk);
    port = probe.Port();
  }
  link_.SetIni("TCPIP", "Port", std::to_string(port).c_str());
  InitTCPIP(nullptr);
  ASSERT_EQ(TCPIPListeningPort(kWaitMs), port);
  {
    TcpViewer v(port);
    EXPECT_EQ(v.Ask(Login()), kLoginReply);
    // The recorder ends the connection after the quit, so its end of it
    // lingers on the port.
    EXPECT_EQ(v.Ask("Q"), linktest::Ack());
    EXPECT_EQ(v.Next().kind, Got::kEnded);
  }
  CloseTCPIP();
  // A quick stop and start finds the port free again.
  InitTCPIP(nullptr);
  ASSERT_EQ(TCPIPListeningPort(kWaitMs), port);
  TcpViewer again(port);
  EXPECT_EQ(again.Ask(Login()), kLoginReply);
}

TEST_F(TcpServerTest, StopWithViewersConnectedEndsEveryConnection) {
  const uint16_t port = StartServers();
  TcpViewer loggedIn(port);
  ASSERT_EQ(loggedIn.Ask(Login()), kLoginReply);
  TcpViewer midFile(port);
  ASSERT_EQ(midFile.Ask(Login()), kLoginReply);
  ASSERT_EQ(midFile.Ask("O,1,*:\\IMG\\T050304.DTF"), "\x06,1,600");
  ASSERT_EQ(midFile.Ask("R,1,256").size(), 256u);
  PipeViewer pipe;
  ASSERT_EQ(pipe.Ask(Login()), kLoginReply);
  TcpViewer silent(port);  // connected, never sends
  ASSERT_TRUE(Eventually([] { return TCPIPConnectionThreads() == 3; }));

  // The engine's order: the pipe, then TCP. The host's shutdown flag is left
  // alone: the servers must not serve by themselves.
  ClosePipe();
  CloseTCPIP();

  // Every connection thread has ended and released its record.
  EXPECT_EQ(TCPIPConnectionThreads(), 0);
  EXPECT_EQ(PipeConnectionThreads(), 0);
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
  // No request is served any more: every viewer sees the end, nothing else.
  for (TcpViewer* v : {&loggedIn, &midFile, &silent}) {
    v->Send("R,1,256");
    const Got g = v->Next();
    EXPECT_EQ(g.kind, Got::kEnded) << Describe(g);
  }
  pipe.Send("M,0");
  EXPECT_EQ(pipe.Next().kind, Got::kEnded);
  // And nobody new gets in.
  plat::TcpConnection late;
  EXPECT_EQ(late.Connect("127.0.0.1", port, kWaitMs), plat::TcpResult::kRefused);
  plat::PipeConnection latePipe;
  EXPECT_EQ(latePipe.Connect(kOvinHvxPipeName, 0), plat::PipeResult::kNotFound);
}

TEST_F(TcpServerTest, StopWhileAViewerWaitsForALivePictureJoinsItsThread) {
  StartEngineWithCamera1();
  // The picture never comes (no frame is stepped); the wait is shortened so
  // that the stop does not last the viewer's full 8 s, and the record is
  // left to the request list at once.
  SetLiveWaitForTesting(1500);
  SetTermWaitForTesting(0);
  const uint16_t port = StartServers();
  TcpViewer v(port);
  ASSERT_EQ(v.Ask(Login()), kLoginReply);
  link_.calls.Clear();
  ASSERT_TRUE(v.Send("T,C,1"));
  ASSERT_TRUE(Eventually([this] { return link_.calls.Has("ReqPicture 1"); }));

  // The engine's stop: the flag first, then the servers.
  ShutDownInProcess = true;
  ClosePipe();
  CloseTCPIP();
  EXPECT_EQ(TCPIPConnectionThreads(), 0);
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
  // The answer the request got at the end of its wait never went out.
  const Got g = v.Next();
  EXPECT_EQ(g.kind, Got::kEnded) << Describe(g);
}

}  // namespace
}  // namespace linkservertest
