// The local pipe server of the link: the viewer's session byte for byte, two
// viewers at once, a third one turned away, the zero-length reply, and the
// stop.
#include <thread>

#include "remotelink/tests/linkserver_test_support.h"

namespace linkservertest {
namespace {

using PipeServerTest = LinkServerTest;

TEST_F(PipeServerTest, ScriptedViewerSession) {
  StartEngineWithCamera1();
  StartServers();
  PipeViewer v;
  ScriptedSession(v);
  EXPECT_TRUE(Eventually([] { return PipeConnectionThreads() == 0; }));
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
}

TEST_F(PipeServerTest, TwoViewersAtOnceEachGetTheirOwnReplies) {
  StartServers();
  PipeViewer a;
  PipeViewer b;
  std::thread ta([&] { ListingSession(a, 10); });
  std::thread tb([&] { ListingSession(b, 11); });
  ta.join();
  tb.join();
}

TEST_F(PipeServerTest, AThirdViewerIsTurnedAwayAndTheNextOneServedOnceAPlaceIsFree) {
  StartServers();
  PipeViewer first;
  PipeViewer second;
  ASSERT_EQ(first.Ask(Login()), kLoginReply);
  ASSERT_EQ(second.Ask(Login()), kLoginReply);

  // Both instances are in use: the third viewer's connection ends without a
  // reply to its request.
  PipeViewer third;
  third.Send(Login());
  const Got refused = third.Next();
  EXPECT_EQ(refused.kind, Got::kEnded) << Describe(refused);
  EXPECT_EQ(PipeConnectionThreads(), 2);

  // The two go on.
  EXPECT_EQ(first.Ask("C"), "0");
  EXPECT_EQ(second.Ask("C"), "0");

  // One leaves; the server is still there and serves the next viewer.
  EXPECT_EQ(first.Ask("Q"), linktest::Ack());
  EXPECT_EQ(first.Next().kind, Got::kEnded);
  ASSERT_TRUE(Eventually([] { return PipeConnectionThreads() == 1; }));
  PipeViewer fourth;
  EXPECT_EQ(fourth.Ask(Login()), kLoginReply);
  EXPECT_EQ(second.Ask("C"), "0");
  EXPECT_EQ(PipeConnectionThreads(), 2);
}

TEST_F(PipeServerTest, ACommandWithNoReplySendsAnEmptyMessage) {
  StartServers();
  PipeViewer v;
  // No command letter, as the first request: there is no earlier reply, so
  // the reply is a message of no bytes; the connection goes on.
  EXPECT_EQ(v.Ask("Z"), "");
  EXPECT_EQ(v.Ask(Login()), kLoginReply);
  // Now the previous reply is sent again.
  EXPECT_EQ(v.Ask("Z"), kLoginReply);
}

TEST_F(PipeServerTest, AnEmptyRequestEndsTheConnection) {
  StartServers();
  PipeViewer v;
  ASSERT_EQ(v.Ask(Login()), kLoginReply);
  ASSERT_TRUE(v.Send(""));
  EXPECT_EQ(v.Next().kind, Got::kEnded);
  EXPECT_TRUE(Eventually([] { return PipeConnectionThreads() == 0; }));
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
}

TEST_F(PipeServerTest, AMessageLongerThanARequestIsCutTo256Bytes) {
  StartServers();
  PipeViewer v;
  // The login fills the first 256 bytes exactly (runs of commas count as
  // one); what follows would make the password wrong if it were taken.
  const std::string fields = std::string("Default,SYSOP,") + linktest::kSysopPassword;
  const std::string request =
      "A" + std::string(256 - 1 - fields.size(), ',') + fields + std::string(44, 'x');
  ASSERT_EQ(request.size(), 300u);
  EXPECT_EQ(v.Ask(request), kLoginReply);
  EXPECT_EQ(v.Ask("C"), "0");
}

TEST_F(PipeServerTest, APipeNameHeldElsewhereIsLoggedAndTcpGoesOn) {
  plat::PipeServer other;
  ASSERT_EQ(other.Create(kOvinHvxPipeName, 1), plat::PipeResult::kOk);
  InitPipe(nullptr);
  EXPECT_FALSE(PipeServerListening(kWaitMs));
  EXPECT_NE(engine_.Log().find("  Error: Create Pipe Error "), std::string::npos) << engine_.Log();
  ClosePipe();
  InitTCPIP(nullptr);
  const uint16_t port = TCPIPListeningPort(kWaitMs);
  ASSERT_NE(port, 0);
  TcpViewer v(port);
  EXPECT_EQ(v.Ask(Login()), kLoginReply);
}

TEST_F(PipeServerTest, StopWithViewersConnectedEndsEveryConnection) {
  StartServers();
  PipeViewer a;
  PipeViewer b;
  ASSERT_EQ(a.Ask(Login()), kLoginReply);
  ASSERT_EQ(b.Ask(Login()), kLoginReply);
  ASSERT_EQ(b.Ask("O,1,*:\\IMG\\T050304.DTF"), "\x06,1,600");

  ClosePipe();
  EXPECT_EQ(PipeConnectionThreads(), 0);
  EXPECT_EQ(NbrOfAttachedUsers.load(), usersBefore_);
  for (PipeViewer* v : {&a, &b}) {
    v->Send("R,1,256");
    const Got g = v->Next();
    EXPECT_EQ(g.kind, Got::kEnded) << Describe(g);
  }
  plat::PipeConnection late;
  EXPECT_EQ(late.Connect(kOvinHvxPipeName, 0), plat::PipeResult::kNotFound);

  // The next engine start serves the pipe again.
  InitPipe(nullptr);
  ASSERT_TRUE(PipeServerListening(kWaitMs));
  PipeViewer next;
  EXPECT_EQ(next.Ask(Login()), kLoginReply);
}

}  // namespace
}  // namespace linkservertest
