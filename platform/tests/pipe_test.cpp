/*
 * Runs the message pipes through real Unix sockets: a server creates a name, a client connects to
 * it, and Accept hands the server its own end of that connection. The socket path depends on the
 * site root, so a test makes its TempSiteRoot before it touches a pipe and can reuse names without
 * meeting another test's sockets. Many tests then build a Pair and talk between its two ends on
 * one thread, which works because connecting and writing finish before the other side accepts or
 * reads. Threads appear only where a call must block and be woken, or where the server starts
 * late.
 */
#include "platform/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/site_root.h"

namespace {

using plat::PipeConnection;
using plat::PipeIo;
using plat::PipeResult;
using plat::PipeServer;

// Generous bounds: nothing here measures speed.
constexpr uint32_t kWaitMs = 10000;

// Unescaped, this has two backslashes, a dot and single backslashes around "pipe"; only the last
// part becomes the name of the socket file.
const char kLinkPipe[] = "\\\\.\\pipe\\OvinHVXPipe";

// Returns just the bytes that arrived, so an empty string may mean an empty message or a failed
// read. Pass io where the two must be told apart; after a cut message the string holds the part
// that fitted into size bytes.
std::string ReadText(PipeConnection& c, PipeIo* io = nullptr, size_t size = 1024) {
  std::vector<char> buf(size);
  const PipeIo r = c.ReadMessage(std::span<char>(buf), kWaitMs);
  if (io) *io = r;
  return std::string(buf.data(), r.bytes);
}

// A connected pair through a server of the given name.
struct Pair {
  // Declared first and so destroyed last, after both ends.
  PipeServer server;
  PipeConnection serverEnd;
  PipeConnection clientEnd;

  // Connect comes before Accept on the same thread: the client waits in the backlog until the
  // server takes it. ASSERT macros cannot be used in a constructor, so a failed step here marks
  // the test as failed but lets its body go on.
  explicit Pair(const char* name = kLinkPipe, int instances = 1) {
    EXPECT_EQ(server.Create(name, instances), PipeResult::kOk);
    EXPECT_EQ(clientEnd.Connect(name, kWaitMs), PipeResult::kOk);
    EXPECT_EQ(server.Accept(serverEnd, kWaitMs), PipeResult::kOk);
  }
};

TEST(PipeTest, NamesMapToTheSocketFolder) {
  testsupport::TempSiteRoot root;
  const std::string folder = root.Host("run/pipe/");
  struct Case {
    const char* name;
    // An empty expected path means the name is refused. The prefix is matched in either case and
    // may be left out; what remains must be one plain name, so separators, another machine's name,
    // ".." and the ending ".lock" are turned down.
    std::string expected;
  } cases[] = {
      {"\\\\.\\pipe\\OvinHVXPipe", folder + "OvinHVXPipe"},
      {"\\\\.\\PIPE\\SysSentinelPipe", folder + "SysSentinelPipe"},
      {"OVIN_NoticeRelay", folder + "OVIN_NoticeRelay"},
      {"", ""},
      {"\\\\.\\pipe\\", ""},
      {"a/b", ""},
      {"\\\\.\\pipe\\a\\b", ""},
      {"\\\\server\\pipe\\x", ""},
      {"..", ""},
      {"Name.lock", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::PipeHostPath(c.name), c.expected) << c.name;
  }
  PipeServer bad;
  EXPECT_EQ(bad.Create("a/b", 1), PipeResult::kBadName);
  PipeConnection client;
  // A bad name is reported as such even with no time to wait, not as a missing server.
  EXPECT_EQ(client.Connect("", 0), PipeResult::kBadName);
}

TEST(PipeTest, ServerMakesAPrivateSocketFolder) {
  testsupport::TempSiteRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kLinkPipe, 2), PipeResult::kOk);
  struct stat st {};
  ASSERT_EQ(stat(root.Host("run/pipe").c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits as well, so the folder must have exactly read,
  // write and search for its owner and nothing else.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // lstat does not follow links, so a symbolic link to a socket would not pass, and after Close
  // even a dangling link would be noticed.
  ASSERT_EQ(lstat(plat::PipeHostPath(kLinkPipe).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  server.Close();
  EXPECT_NE(lstat(plat::PipeHostPath(kLinkPipe).c_str(), &st), 0) << "socket removed at close";
}

TEST(PipeTest, MessagesKeepTheirBoundariesBothWays) {
  testsupport::TempSiteRoot root;
  Pair p;
  // The empty message matters most: it has to arrive as kOk with zero bytes and not be mistaken
  // for the end of the connection, which is kClosed.
  const std::vector<std::string> requests = {"1,Alarm on camera 3", "", "x",
                                             std::string(256, 'R')};
  for (const std::string& m : requests) {
    const PipeIo w = p.clientEnd.WriteMessage(m, kWaitMs);
    ASSERT_EQ(w.result, PipeResult::kOk);
    EXPECT_EQ(w.bytes, m.size());
  }
  // Read only after all were written: they must not run together.
  for (const std::string& m : requests) {
    PipeIo io;
    EXPECT_EQ(ReadText(p.serverEnd, &io), m);
    EXPECT_EQ(io.result, PipeResult::kOk);
  }
  const std::vector<std::string> replies = {"ACK", "", std::string(300, 'r')};
  for (const std::string& m : replies) {
    ASSERT_EQ(p.serverEnd.WriteMessage(m, kWaitMs).result, PipeResult::kOk);
  }
  for (const std::string& m : replies) {
    PipeIo io;
    EXPECT_EQ(ReadText(p.clientEnd, &io), m);
    EXPECT_EQ(io.result, PipeResult::kOk);
  }
}

TEST(PipeTest, LongMessageIsCutAndReported) {
  testsupport::TempSiteRoot root;
  Pair p("SysSentinelPipe");
  std::string big(100, '\0');
  // The letters repeat only every 26 places, so the 40 bytes kept must be the front of the
  // message: they run from 'a' to 'n' (39 % 26 = 13).
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(p.clientEnd.WriteMessage(big, kWaitMs).result, PipeResult::kOk);
  ASSERT_EQ(p.clientEnd.WriteMessage("2\n", kWaitMs).result, PipeResult::kOk);

  PipeIo io;
  EXPECT_EQ(ReadText(p.serverEnd, &io, 40), big.substr(0, 40));
  EXPECT_EQ(io.result, PipeResult::kTruncated);
  // fullSize tells the reader how long the message was, 100 here, although only 40 bytes were
  // delivered.
  EXPECT_EQ(io.fullSize, big.size());
  // The rest of the long message is gone; the next message is whole.
  EXPECT_EQ(ReadText(p.serverEnd, &io, 40), "2\n");
  EXPECT_EQ(io.result, PipeResult::kOk);
}

TEST(PipeTest, TwoInstancesAreServedAtOnceAndAThirdWaits) {
  testsupport::TempSiteRoot root;
  PipeServer server;
  ASSERT_EQ(server.Create(kLinkPipe, 2), PipeResult::kOk);
  PipeConnection c1, c2, c3, s1, s2, s3;
  ASSERT_EQ(c1.Connect(kLinkPipe, kWaitMs), PipeResult::kOk);
  ASSERT_EQ(server.Accept(s1, kWaitMs), PipeResult::kOk);
  ASSERT_EQ(c2.Connect(kLinkPipe, kWaitMs), PipeResult::kOk);
  ASSERT_EQ(server.Accept(s2, kWaitMs), PipeResult::kOk);
  EXPECT_EQ(server.OpenConnections(), 2);

  // A third client gets into the backlog, but no instance is free for it.
  ASSERT_EQ(c3.Connect(kLinkPipe, kWaitMs), PipeResult::kOk);
  // The write succeeds before the server has accepted this client; the text stays queued on the
  // connection until s3 reads it below.
  ASSERT_EQ(c3.WriteMessage("third", kWaitMs).result, PipeResult::kOk);
  // kBusy leaves the client in the backlog, so the same Accept can be tried again later.
  EXPECT_EQ(server.Accept(s3, kWaitMs), PipeResult::kBusy);

  // Both open connections work, each with its own messages.
  ASSERT_EQ(c2.WriteMessage("from 2", kWaitMs).result, PipeResult::kOk);
  // Client 2 wrote first although client 1 was accepted first, so a mix-up between the instances
  // would show in the texts.
  ASSERT_EQ(c1.WriteMessage("from 1", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(s2), "from 2");
  EXPECT_EQ(ReadText(s1), "from 1");
  ASSERT_EQ(s1.WriteMessage("to 1", kWaitMs).result, PipeResult::kOk);
  ASSERT_EQ(s2.WriteMessage("to 2", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(c1), "to 1");
  EXPECT_EQ(ReadText(c2), "to 2");

  // Once one closes, the waiting client is served with what it wrote.
  s1.Close();
  // Closing the server's end is enough to give the instance back; the server object itself is not
  // told.
  EXPECT_EQ(server.OpenConnections(), 1);
  ASSERT_EQ(server.Accept(s3, kWaitMs), PipeResult::kOk);
  EXPECT_EQ(ReadText(s3), "third");
}

TEST(PipeTest, ServerClosedWhileConnectionsStayOpen) {
  testsupport::TempSiteRoot root;
  Pair p;
  // Closing the server ends the listening only. Connections already accepted do not depend on it.
  p.server.Close();
  ASSERT_EQ(p.clientEnd.WriteMessage("still here", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(p.serverEnd), "still here");
}

TEST(PipeTest, BlockedAcceptIsWoken) {
  enum class How { kCancel, kClose };
  for (How how : {How::kCancel, How::kClose}) {
    testsupport::TempSiteRoot root;
    PipeServer server;
    ASSERT_EQ(server.Create(kLinkPipe, 1), PipeResult::kOk);
    // Starts as kOk so that the check fails unless Accept really reports the cancel. The waiter
    // writes it and this thread reads it only after join, so no lock is needed.
    PipeResult result = PipeResult::kOk;
    std::thread waiter([&] {
      PipeConnection conn;
      result = server.Accept(conn, plat::kPipeWaitForever);
    });
    // Give the waiter a chance to block first; it must be woken either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (how == How::kCancel) {
      server.Cancel();
    } else {
      server.Close();
    }
    waiter.join();
    EXPECT_EQ(result, PipeResult::kCancelled);
    PipeConnection conn;
    // Cancelling is a lasting state and not a single wake-up, so a thread that comes to Accept too
    // late is turned away as well.
    EXPECT_EQ(server.Accept(conn, 0), PipeResult::kCancelled) << "stays cancelled";
  }
}

TEST(PipeTest, BlockedReaderIsWokenByShutdownFromAnotherThread) {
  testsupport::TempSiteRoot root;
  Pair p;
  PipeIo io;
  std::thread reader([&] {
    std::vector<uint8_t> buf(256);
    io = p.serverEnd.ReadMessage(std::span<uint8_t>(buf), plat::kPipeWaitForever);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the reader has not blocked yet, its read starts on an end already shut down and must give
  // the same result, so the sleep above does not decide the outcome.
  p.serverEnd.Shutdown();
  reader.join();
  EXPECT_EQ(io.result, PipeResult::kClosed);
  // The other end learns of the end as well.
  PipeIo peerIo;
  ReadText(p.clientEnd, &peerIo);
  EXPECT_EQ(peerIo.result, PipeResult::kClosed);
}

TEST(PipeTest, CloseFromAnotherThreadWaitsForTheBlockedReader) {
  testsupport::TempSiteRoot root;
  Pair p;
  PipeIo io;
  std::thread reader([&] {
    std::vector<uint8_t> buf(16);
    io = p.clientEnd.ReadMessage(std::span<uint8_t>(buf), plat::kPipeWaitForever);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Close gives up the descriptor as well as waking the reader. Were that done while the read
  // still used it, its number could be handed to another file.
  p.clientEnd.Close();
  reader.join();
  EXPECT_EQ(io.result, PipeResult::kClosed);
  EXPECT_FALSE(p.clientEnd.IsOpen());
}

TEST(PipeTest, ReadTimesOutWhenNothingComes) {
  testsupport::TempSiteRoot root;
  Pair p;
  std::vector<uint8_t> buf(8);
  EXPECT_EQ(p.serverEnd.ReadMessage(std::span<uint8_t>(buf), 50).result, PipeResult::kTimeout);
  // A timeout is no failure of the connection; the caller may read again.
  EXPECT_TRUE(p.serverEnd.IsOpen());
}

TEST(PipeTest, StaleSocketOfADeadServerIsRemoved) {
  testsupport::TempSiteRoot root;
  // A server that died leaves its socket file with nobody listening on it.
  {
    PipeServer first;
    // This short-lived server leaves the socket folder behind for the bind below. Its own socket
    // file must be gone by then, because bind fails on a path that exists.
    ASSERT_EQ(first.Create("OvinMonitorPipe", 2), PipeResult::kOk);
  }
  const std::string path = plat::PipeHostPath("OvinMonitorPipe");
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that the terminating zero copied below fits too.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Closing a bound socket does not remove its file, which gives the state a killed server leaves.
  close(fd);

  PipeConnection early;
  // The file exists but nobody listens, and the client sees that as no server at all.
  EXPECT_EQ(early.Connect("OvinMonitorPipe", 0), PipeResult::kNotFound);

  PipeServer server;
  ASSERT_EQ(server.Create("OvinMonitorPipe", 2), PipeResult::kOk);
  PipeConnection client, served;
  ASSERT_EQ(client.Connect("OvinMonitorPipe", kWaitMs), PipeResult::kOk);
  ASSERT_EQ(server.Accept(served, kWaitMs), PipeResult::kOk);
}

TEST(PipeTest, SomethingElseAtTheSocketPathIsLeftAlone) {
  testsupport::TempSiteRoot root;
  root.WriteFile("run/pipe/OvinMonitorPipe", "not a socket");
  PipeServer server;
  // Create may clear away a dead socket but not an ordinary file, so it fails and the contents
  // stay as they were.
  EXPECT_EQ(server.Create("OvinMonitorPipe", 1), PipeResult::kError);
  EXPECT_EQ(root.ReadFile("run/pipe/OvinMonitorPipe"), "not a socket");
}

TEST(PipeTest, SecondServerOfTheSameNameIsRefusedWhileTheFirstLives) {
  testsupport::TempSiteRoot root;
  PipeServer first;
  ASSERT_EQ(first.Create("SysSentinelPipe", 1), PipeResult::kOk);
  PipeServer second;
  // The long and the short spelling lead to the same socket path, so they compete for one name.
  EXPECT_EQ(second.Create("\\\\.\\pipe\\SysSentinelPipe", 1), PipeResult::kInUse);

  // The first is undisturbed.
  PipeConnection client, served;
  ASSERT_EQ(client.Connect("SysSentinelPipe", kWaitMs), PipeResult::kOk);
  ASSERT_EQ(first.Accept(served, kWaitMs), PipeResult::kOk);
  ASSERT_EQ(client.WriteMessage("1\n", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(served), "1\n");

  first.Close();
  // The refused object is not spoiled by its failure and can create the name once it is free.
  EXPECT_EQ(second.Create("SysSentinelPipe", 1), PipeResult::kOk);
}

TEST(PipeTest, ConnectTimesOutWithoutAServer) {
  testsupport::TempSiteRoot root;
  PipeConnection client;
  EXPECT_EQ(client.Connect("OVIN_NoticeRelay", 100), PipeResult::kNotFound);
  EXPECT_FALSE(client.IsOpen());
}

TEST(PipeTest, ConnectWaitsForAServerThatStartsLater) {
  testsupport::TempSiteRoot root;
  PipeServer server;
  std::thread starter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server.Create("OVIN_NoticeRelay", 1), PipeResult::kOk);
  });
  PipeConnection client;
  const PipeResult r = client.Connect("OVIN_NoticeRelay", kWaitMs);
  // Join before the ASSERT: a failed ASSERT returns from the test, and destroying a thread that
  // was not joined ends the program. After it the server is used by this thread alone.
  starter.join();
  ASSERT_EQ(r, PipeResult::kOk);
  PipeConnection served;
  ASSERT_EQ(server.Accept(served, kWaitMs), PipeResult::kOk);
  ASSERT_EQ(client.WriteMessage("4,status", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(served), "4,status");
}

// Puts the default action of SIGPIPE back for a test (the test program
// ignores it), so a write that raised it would end the program.
class DefaultSigpipe {
 public:
  // std::signal returns the handler it replaces. The destructor puts that back even when a failed
  // ASSERT leaves the test early.
  DefaultSigpipe() { old_ = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, old_); }

 private:
  void (*old_)(int);
};

TEST(PipeTest, WriteToAClosedPeerFailsWithoutSigpipe) {
  testsupport::TempSiteRoot root;
  // Declared before the pair, so the default action still holds while the pair is being closed.
  DefaultSigpipe sigpipe;
  Pair p;
  p.serverEnd.Close();
  EXPECT_EQ(p.clientEnd.WriteMessage("1,lost", kWaitMs).result, PipeResult::kClosed);
  PipeIo io;
  ReadText(p.clientEnd, &io);
  EXPECT_EQ(io.result, PipeResult::kClosed);
  // Calls on a closed end fail the same way.
  EXPECT_EQ(p.serverEnd.WriteMessage("x", kWaitMs).result, PipeResult::kClosed);
}

TEST(PipeTest, PeerCredentialsNameTheOtherProcess) {
  testsupport::TempSiteRoot root;
  Pair p;
  const auto peer = p.serverEnd.Peer();
  ASSERT_TRUE(peer.has_value());
  // Both ends live in this process, so the peer is the test program itself.
  EXPECT_EQ(peer->pid, getpid());
  EXPECT_EQ(peer->uid, geteuid());
  EXPECT_TRUE(p.clientEnd.Peer().has_value());
  p.clientEnd.Close();
  EXPECT_FALSE(p.clientEnd.Peer().has_value());
}

TEST(PipeTest, WorksBelowASiteRootWithALongPath) {
  testsupport::TempSiteRoot root;
  // The two folders add 122 characters, more than the 108 bytes a socket address holds on Linux.
  const std::string deep = root.Path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
  std::filesystem::create_directories(deep);
  const char* old = getenv("OVIN_ROOT");
  // Copied, since setenv may make the pointer from getenv invalid.
  const std::string saved = old ? old : "";
  setenv("OVIN_ROOT", deep.c_str(), 1);
  {
    // Proves that the path cannot go into sun_path directly, not even at equal length, where the
    // terminating zero would have no room. The inner block closes the pair while OVIN_ROOT still
    // names the deep folder.
    ASSERT_GE(plat::PipeHostPath(kLinkPipe).size(), sizeof(sockaddr_un::sun_path));
    Pair p;
    ASSERT_EQ(p.clientEnd.WriteMessage("deep", kWaitMs).result, PipeResult::kOk);
    EXPECT_EQ(ReadText(p.serverEnd), "deep");
  }
  setenv("OVIN_ROOT", saved.c_str(), 1);
}

TEST(PipeTest, MovedConnectionKeepsWorking) {
  testsupport::TempSiteRoot root;
  Pair p;
  PipeConnection moved = std::move(p.serverEnd);
  EXPECT_FALSE(p.serverEnd.IsOpen());
  ASSERT_EQ(p.clientEnd.WriteMessage("moved", kWaitMs).result, PipeResult::kOk);
  EXPECT_EQ(ReadText(moved), "moved");
  // The move carries the server's count along: still one connection, not two or none, and closing
  // the new owner releases it.
  EXPECT_EQ(p.server.OpenConnections(), 1);
  moved.Close();
  EXPECT_EQ(p.server.OpenConnections(), 0);
}

}  // namespace
