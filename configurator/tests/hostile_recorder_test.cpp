// The configurator's link session against a recorder that does not answer
// as the link does: replies that announce more than a settings file, sizes
// and file numbers that are no numbers, a reply trickled a byte at a time.
// The session must give up with a clear error, at once, holding nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/linklimits.h"
#include "configurator/linksession.h"
#include "platform/tcp.h"

namespace {

using Clock = std::chrono::steady_clock;

// A recorder on the loopback that logs every login in and answers the other
// requests with `answer` (which may send what it likes, or end the
// connection by returning false). It serves one connection.
class FakeRecorder {
 public:
  using Answer = std::function<bool(const std::string& request, plat::TcpConnection& conn)>;

  explicit FakeRecorder(Answer answer) : answer_(std::move(answer)) {
    EXPECT_EQ(listener_.Open(0, 4), plat::TcpOpenResult::kOk);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRecorder() {
    listener_.Cancel();
    stop_ = true;
    conn_.Shutdown();
    thread_.join();
  }
  uint16_t Port() const { return listener_.Port(); }
  // The requests that began with the letter.
  int Count(char letter) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const std::string& r : seen_) n += !r.empty() && r[0] == letter;
    return n;
  }

 private:
  void Serve() {
    if (listener_.Accept(conn_, 10000) != plat::TcpResult::kOk) return;
    char buf[512];
    while (!stop_) {
      const plat::TcpIo in = conn_.Recv(std::span<char>(buf, sizeof buf), 10000);
      if (in.result != plat::TcpResult::kOk) break;
      const std::string request(buf, in.bytes);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(request);
      }
      if (request[0] == 'A') {
        (void)conn_.Send(std::string_view("\x06,2,12,1,Branch,5"));
        continue;
      }
      if (!answer_(request, conn_)) break;
    }
    conn_.Close();
  }

  Answer answer_;
  plat::TcpListener listener_;
  plat::TcpConnection conn_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> seen_;
};

bool Connect(cfg::LinkClient& client, uint16_t port) {
  if (!client.Connect("127.0.0.1", port, nullptr)) return false;
  std::string password = "pw";
  return client.Login("SYSOP", password) == cfg::LinkClient::LoginResult::kOperator;
}

TEST(HostileRecorderTest, AnOpenReplyThatIsNoSettingsFileFetchesNothing) {
  struct Case {
    const char* reply;  // the answer to O, after the 0x06
    const char* why;    // in the error
  } cases[] = {
      {",1,4000000000", "more than a settings file can be"},
      {",1,1048577", "more than a settings file can be"},
      {",1,abc", "makes no sense"},
      {",1,-5", "makes no sense"},
      {",1,12x", "makes no sense"},
      {",1,99999999999", "makes no sense"},
      {",abc,10", "makes no sense"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    // Whatever is asked for is given, up to a bound that a good session
    // never reaches.
    std::atomic<int> reads{0};
    FakeRecorder recorder([&](const std::string& request, plat::TcpConnection& conn) {
      if (request[0] == 'O') return conn.Send(std::string("\x06") + k.reply).result == plat::TcpResult::kOk;
      if (request[0] == 'R')
        return ++reads <= 20 && conn.Send(std::string(256, 'x')).result == plat::TcpResult::kOk;
      return conn.Send(std::string_view("0")).result == plat::TcpResult::kOk;
    });
    cfg::LinkClient client;
    ASSERT_TRUE(Connect(client, recorder.Port()));
    std::string bytes;
    EXPECT_NE(client.Fetch("C:\\WINNT\\REDURE.INI", bytes), cfg::LinkClient::FetchResult::kOk);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(recorder.Count('R'), 0);
    EXPECT_NE(client.LastError().find(k.why), std::string::npos) << client.LastError();
    EXPECT_FALSE(client.Connected());
  }
}

TEST(HostileRecorderTest, AReplyTrickledAByteAtATimeEndsAtTheReplyTimeOut) {
  FakeRecorder recorder([](const std::string& request, plat::TcpConnection& conn) {
    if (request[0] == 'O') return conn.Send(std::string_view("\x06,1,300")).result == plat::TcpResult::kOk;
    if (request[0] != 'R') return conn.Send(std::string_view("0")).result == plat::TcpResult::kOk;
    for (int i = 0; i < 256; ++i) {
      if (conn.Send(std::string_view("y")).result != plat::TcpResult::kOk) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  });
  cfg::LinkClient client;
  client.SetReplyTimeout(400);
  ASSERT_TRUE(Connect(client, recorder.Port()));
  std::string bytes;
  const auto start = Clock::now();
  EXPECT_EQ(client.Fetch("C:\\WINNT\\REDURE.INI", bytes), cfg::LinkClient::FetchResult::kLinkDown);
  // One reply time-out and a little; a byte every 100 ms would take 26 s.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(client.LastError(), "the recorder did not answer");
}

TEST(HostileRecorderTest, AnUploadReplyWithoutAFileNumberSendsNoData) {
  // A 249-character "number" leaves no room in a request for any data: the
  // old session sent empty writes for ever.
  for (const std::string number : {std::string(249, '7'), std::string("x1"), std::string("-")}) {
    SCOPED_TRACE(number.size());
    std::atomic<int> writes{0};
    FakeRecorder recorder([&](const std::string& request, plat::TcpConnection& conn) {
      if (request[0] == 'o') return conn.Send("\x06," + number).result == plat::TcpResult::kOk;
      // Every write taken, up to a bound a good upload of 10 bytes never reaches.
      if (request[0] == 'W' && ++writes > 50) return false;
      return conn.Send("\x06," + number).result == plat::TcpResult::kOk;
    });
    cfg::LinkClient client;
    ASSERT_TRUE(Connect(client, recorder.Port()));
    EXPECT_FALSE(client.Upload("C:\\WINNT\\TRANDATA.INI", "[A]\r\nb=c\r\n"));
    EXPECT_EQ(recorder.Count('W'), 0);
    EXPECT_EQ(recorder.Count('C'), 0);  // a C would put the empty upload in place
    EXPECT_FALSE(client.Connected());
  }
}

}  // namespace
