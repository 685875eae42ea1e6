#include "platform/tcp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::TcpConnection;
using plat::TcpIo;
using plat::TcpListener;
using plat::TcpOpenResult;
using plat::TcpResult;

// Generous bounds: nothing here measures speed.
constexpr uint32_t kWaitMs = 10000;
constexpr char kLoopback[] = "127.0.0.1";

std::string RecvText(TcpConnection& c, TcpIo* io = nullptr, size_t size = 1024) {
  std::vector<char> buf(size);
  const TcpIo r = c.Recv(std::span<char>(buf), kWaitMs);
  if (io) *io = r;
  return std::string(buf.data(), r.bytes);
}

// A listener on a free port with one accepted connection.
struct Pair {
  TcpListener listener;
  TcpConnection serverEnd;
  TcpConnection clientEnd;

  Pair() {
    EXPECT_EQ(listener.Open(0, 1), TcpOpenResult::kOk);
    EXPECT_NE(listener.Port(), 0);
    EXPECT_EQ(clientEnd.Connect(kLoopback, listener.Port(), kWaitMs), TcpResult::kOk);
    EXPECT_EQ(listener.Accept(serverEnd, kWaitMs), TcpResult::kOk);
  }
};

TEST(TcpTest, RequestAndReplyTravelBothWays) {
  Pair p;
  EXPECT_EQ(p.clientEnd.Send("A,Default,SYSOP,x").result, TcpResult::kOk);
  EXPECT_EQ(RecvText(p.serverEnd), "A,Default,SYSOP,x");
  const std::string reply("\x06,2,12", 6);
  const TcpIo sent = p.serverEnd.Send(reply);
  EXPECT_EQ(sent.result, TcpResult::kOk);
  EXPECT_EQ(sent.bytes, reply.size());
  EXPECT_EQ(RecvText(p.clientEnd), reply);
}

TEST(TcpTest, ARecvTakesAtMostItsBuffer) {
  Pair p;
  ASSERT_EQ(p.clientEnd.Send("0123456789").result, TcpResult::kOk);
  TcpIo io;
  EXPECT_EQ(RecvText(p.serverEnd, &io, 4), "0123");
  EXPECT_EQ(io.bytes, 4u);
  EXPECT_EQ(RecvText(p.serverEnd), "456789");
}

TEST(TcpTest, AnEmptySendPutsNothingOnTheWire) {
  Pair p;
  const TcpIo empty = p.serverEnd.Send(std::string_view());
  EXPECT_EQ(empty.result, TcpResult::kOk);
  EXPECT_EQ(empty.bytes, 0u);
  ASSERT_EQ(p.serverEnd.Send("X").result, TcpResult::kOk);
  // The first byte the client sees is the one sent after the empty send.
  TcpIo io;
  EXPECT_EQ(RecvText(p.clientEnd, &io, 1), "X");
}

TEST(TcpTest, ThePeersEndIsSeenAsClosed) {
  Pair p;
  ASSERT_TRUE(p.clientEnd.Close());
  TcpIo io;
  RecvText(p.serverEnd, &io);
  EXPECT_EQ(io.result, TcpResult::kClosed);
}

// The test programs ignore SIGPIPE; this puts the default action (end the
// process) back for the life of the object.
class DefaultSigpipe {
 public:
  DefaultSigpipe() : old_(std::signal(SIGPIPE, SIG_DFL)) {}
  ~DefaultSigpipe() { std::signal(SIGPIPE, old_); }

 private:
  void (*old_)(int);
};

TEST(TcpTest, SendingToAVanishedPeerReportsClosedWithoutASignal) {
  DefaultSigpipe sigpipe;
  Pair p;
  ASSERT_TRUE(p.clientEnd.Close());
  // The first sends may still be taken by the kernel; the peer's reset then
  // turns the next one into a failure, which must come back as kClosed and
  // never as SIGPIPE (that would end this test process).
  TcpResult last = TcpResult::kOk;
  for (int i = 0; i < 1000 && last == TcpResult::kOk; ++i) {
    last = p.serverEnd.Send("reply").result;
    if (last == TcpResult::kOk) std::this_thread::yield();
  }
  EXPECT_EQ(last, TcpResult::kClosed);
}

TEST(TcpTest, ShutdownFromAnotherThreadWakesABlockedRecv) {
  Pair p;
  TcpIo io;
  std::vector<char> buf(64);
  std::thread reader([&] { io = p.serverEnd.Recv(std::span<char>(buf), kWaitMs); });
  // Whether the reader is already blocked or not, it must end as closed.
  EXPECT_EQ(p.serverEnd.Shutdown(), TcpResult::kOk);
  reader.join();
  EXPECT_EQ(io.result, TcpResult::kClosed);
  // The client sees the end as well.
  TcpIo clientIo;
  RecvText(p.clientEnd, &clientIo);
  EXPECT_EQ(clientIo.result, TcpResult::kClosed);
  // A second shutdown does nothing and is no failure.
  EXPECT_EQ(p.serverEnd.Shutdown(), TcpResult::kOk);
}

TEST(TcpTest, DataQueuedBeforeAShutdownIsNotHandedOut) {
  Pair p;
  ASSERT_EQ(p.clientEnd.Send("late request").result, TcpResult::kOk);
  // On loopback the bytes are queued at the server by now; once the server
  // has shut its end down, they must not come out as a request.
  EXPECT_EQ(p.serverEnd.Shutdown(), TcpResult::kOk);
  TcpIo io;
  EXPECT_EQ(RecvText(p.serverEnd, &io), "");
  EXPECT_EQ(io.result, TcpResult::kClosed);
  EXPECT_EQ(p.serverEnd.Send("x").result, TcpResult::kClosed);
}

TEST(TcpTest, CloseWaitsForABlockedRecvAndLeavesTheConnectionClosed) {
  Pair p;
  TcpIo io;
  std::vector<char> buf(64);
  std::thread reader([&] { io = p.serverEnd.Recv(std::span<char>(buf), kWaitMs); });
  EXPECT_TRUE(p.serverEnd.Close());
  reader.join();
  EXPECT_EQ(io.result, TcpResult::kClosed);
  EXPECT_FALSE(p.serverEnd.IsOpen());
  EXPECT_EQ(p.serverEnd.Send("x").result, TcpResult::kClosed);
  EXPECT_TRUE(p.serverEnd.Close());
}

TEST(TcpTest, CancelWakesABlockedAcceptAndEveryLaterOne) {
  TcpListener listener;
  ASSERT_EQ(listener.Open(0, 1), TcpOpenResult::kOk);
  TcpResult result = TcpResult::kOk;
  std::thread acceptor([&] {
    TcpConnection c;
    result = listener.Accept(c, kWaitMs);
  });
  listener.Cancel();
  acceptor.join();
  EXPECT_EQ(result, TcpResult::kCancelled);
  TcpConnection c;
  EXPECT_EQ(listener.Accept(c, kWaitMs), TcpResult::kCancelled);
}

TEST(TcpTest, AcceptTimesOutWithNoClient) {
  TcpListener listener;
  ASSERT_EQ(listener.Open(0, 1), TcpOpenResult::kOk);
  TcpConnection c;
  EXPECT_EQ(listener.Accept(c, 0), TcpResult::kTimeout);
  EXPECT_FALSE(c.IsOpen());
}

TEST(TcpTest, ASecondListenerOnTheSamePortIsRefused) {
  TcpListener first;
  ASSERT_EQ(first.Open(0, 1), TcpOpenResult::kOk);
  TcpListener second;
  EXPECT_EQ(second.Open(first.Port(), 1), TcpOpenResult::kBindFailed);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_NE(second.SysError(), 0);
}

TEST(TcpTest, ThePortIsFreeAgainWhileAnOldConnectionLingers) {
  uint16_t port = 0;
  {
    Pair p;
    port = p.listener.Port();
    ASSERT_EQ(p.clientEnd.Send("Q").result, TcpResult::kOk);
    EXPECT_EQ(RecvText(p.serverEnd), "Q");
    // The server closes first, so its side of the old connection is left in
    // TIME_WAIT on the listening port.
    ASSERT_TRUE(p.serverEnd.Close());
    TcpIo io;
    RecvText(p.clientEnd, &io);
    EXPECT_EQ(io.result, TcpResult::kClosed);
    p.clientEnd.Close();
    p.listener.Close();
  }
  TcpListener again;
  EXPECT_EQ(again.Open(port, 1), TcpOpenResult::kOk);
  EXPECT_EQ(again.Port(), port);
}

TEST(TcpTest, ConnectToAPortNobodyListensOnIsRefused) {
  uint16_t port = 0;
  {
    TcpListener listener;
    ASSERT_EQ(listener.Open(0, 1), TcpOpenResult::kOk);
    port = listener.Port();
  }
  TcpConnection c;
  EXPECT_EQ(c.Connect(kLoopback, port, kWaitMs), TcpResult::kRefused);
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.Connect("not an address", port, kWaitMs), TcpResult::kError);
}

TEST(TcpTest, KeepaliveCanBeSetOnlyOnAnOpenConnection) {
  Pair p;
  EXPECT_TRUE(p.serverEnd.SetKeepAlive(60, 10, 5));
  p.serverEnd.Close();
  EXPECT_FALSE(p.serverEnd.SetKeepAlive(60, 10, 5));
}

TEST(TcpTest, ALargeSendArrivesWhole) {
  Pair p;
  // More than the socket buffers hold, so the sender must wait and resume.
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string got;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    while (got.size() < big.size()) {
      const TcpIo io = p.clientEnd.Recv(std::span<char>(buf), kWaitMs);
      if (io.result != TcpResult::kOk) break;
      got.append(buf.data(), io.bytes);
    }
  });
  const TcpIo sent = p.serverEnd.Send(big, kWaitMs);
  reader.join();
  EXPECT_EQ(sent.result, TcpResult::kOk);
  EXPECT_EQ(sent.bytes, big.size());
  EXPECT_TRUE(got == big);
}

}  // namespace
