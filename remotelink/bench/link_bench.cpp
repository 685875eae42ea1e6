// The remote link over loopback TCP: how many reads of a stored file the TCP
// server answers per second, next to the floor that the round trips alone
// set.
//
// BM_LinkRead: viewers logged in with the built-in SYSOP account, each on its
// own connection and thread, read an opened day's index (300 KB on the first
// image drive) with "R,1,256" and open it again with O when it is read to its
// end (one O per 1200 reads, inside the timing; only the R requests are
// counted as items). 1 and 16 viewers.
//
// BM_EchoFloor: the same shape over the same sockets (plat::TcpConnection,
// one server thread per connection, one receive taken as one request) with a
// server that answers every request with 256 fixed bytes and does nothing
// else. The ratio of the two is what the interpreter and the file read add
// to a round trip.
//
// BM_InterpreterRead: the interpreter alone, RxLinkCmd on a record of its
// own with the same requests and no socket in between.
//
// BM_LinkLogin: one A with the SYSOP password over an open connection (the
// password check is meant to be slow), from 1 and from 16 viewers at once.
//
// The server runs once for the whole program, in a temporary site root with
// [TCPIP] "Port" set to a port that was free when the run began.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "imagestore/ovinfile.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/banktcpip.h"
#include "testsupport/site_root.h"

namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr size_t kReadSize = 256;
constexpr size_t kFileSize = 300 * 1024;
constexpr const char* kSysopPassword = "bench-op-7";
constexpr const char* kLogin = "A,Default,SYSOP,bench-op-7";
constexpr const char* kOpen = "O,1,*:\\IMG\\T050304.DTF";
constexpr const char* kRead = "R,1,256";

// Bytes of every value, so that a reply with NUL, ACK or commas in it must
// come through unchanged.
std::string FileContent(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + 1) & 0xFF);
  return s;
}

// The size field of an open reply ("\x06,<number>,<size>"); -1 when the
// reply is not one.
long OpenedSize(std::string_view reply) {
  if (reply.size() < 2 || reply[0] != kLinkAck) return -1;
  const size_t comma = reply.rfind(',');
  if (comma == std::string_view::npos) return -1;
  return std::strtol(std::string(reply.substr(comma + 1)).c_str(), nullptr, 10);
}

// Receives exactly n bytes (a reply may in principle come in pieces).
bool RecvExactly(plat::TcpConnection& conn, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const plat::TcpIo io = conn.Recv(std::span<char>(buf + got, n - got), kWaitMs);
    if (io.result != plat::TcpResult::kOk || io.bytes == 0) return false;
    got += io.bytes;
  }
  return true;
}

// One remote viewer on its own connection.
class Viewer {
 public:
  bool Connect(uint16_t port) {
    return conn_.Connect("127.0.0.1", port, kWaitMs) == plat::TcpResult::kOk;
  }

  // A request with a short text reply, which one receive brings whole.
  std::string Ask(std::string_view request) {
    if (conn_.Send(request, kWaitMs).result != plat::TcpResult::kOk) return "";
    std::array<char, 512> buf{};
    const plat::TcpIo io = conn_.Recv(std::span<char>(buf), kWaitMs);
    if (io.result != plat::TcpResult::kOk) return "";
    return std::string(buf.data(), io.bytes);
  }

  bool Login() { return Ask(kLogin).rfind("\x06,2,", 0) == 0; }

  bool Open() {
    const long size = OpenedSize(Ask(kOpen));
    if (size <= 0) return false;
    size_ = static_cast<size_t>(size);
    position_ = 0;
    return true;
  }

  // The next piece of the open file, opened again at its end (a read at the
  // end would get a reply of no bytes, which the server never sends).
  bool ReadNext() {
    if (position_ >= size_ && !Open()) return false;
    const size_t expected = std::min(kReadSize, size_ - position_);
    if (conn_.Send(kRead, kWaitMs).result != plat::TcpResult::kOk) return false;
    if (!RecvExactly(conn_, buf_.data(), expected)) return false;
    position_ += expected;
    return true;
  }

  const char* LastPiece() const { return buf_.data(); }
  size_t Position() const { return position_; }
  size_t Size() const { return size_; }
  void Close() { conn_.Close(); }

 private:
  plat::TcpConnection conn_;
  size_t size_ = 0;
  size_t position_ = 0;
  std::array<char, kReadSize> buf_{};
};

// The floor: answers each receive with 256 fixed bytes, one thread per
// connection, as the link server is built.
class EchoServer {
 public:
  bool Start() {
    if (listener_.Open(0, 16) != plat::TcpOpenResult::kOk) return false;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }
  void Stop() {
    listener_.Cancel();
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) (void)c->Shutdown();
    }
    for (auto& t : workers_) t.join();
    workers_.clear();
    conns_.clear();
    listener_.Close();
  }
  uint16_t Port() const { return listener_.Port(); }

 private:
  void AcceptLoop() {
    for (;;) {
      auto conn = std::make_unique<plat::TcpConnection>();
      const plat::TcpResult r = listener_.Accept(*conn, 1000);
      if (r == plat::TcpResult::kCancelled) return;
      if (r != plat::TcpResult::kOk) continue;
      plat::TcpConnection* c = conn.get();
      std::lock_guard lock(mu_);
      conns_.push_back(std::move(conn));
      workers_.emplace_back([c] { Serve(*c); });
    }
  }
  static void Serve(plat::TcpConnection& c) {
    std::array<char, kLinkInBufSize> in{};
    const std::string reply(kReadSize, 'x');
    for (;;) {
      const plat::TcpIo io = c.Recv(std::span<char>(in.data(), kLinkMaxRequest));
      if (io.result != plat::TcpResult::kOk || io.bytes == 0) break;
      if (c.Send(reply).result != plat::TcpResult::kOk) break;
    }
    c.Close();
  }

  plat::TcpListener listener_;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::unique_ptr<plat::TcpConnection>> conns_;
  std::vector<std::thread> workers_;
};

// The site, the link server and the echo server, for the whole program.
struct BenchSite {
  testsupport::TempSiteRoot root;
  uint16_t linkPort = 0;
  EchoServer echo;
  std::string content;
  bool ok = false;

  BenchSite() {
    setenv("OVIN_POWER_DRYRUN", root.Host("power-dryrun.log").c_str(), 1);
    setenv("TZ", "UTC0", 1);
    testsupport::MakeImageDrives(root);
    plat::MakeDirectories(root.Host("C/BANKOVIN_NT"));
    plat::SetCurrentDirectory("C:\\BANKOVIN_NT");

    // A port that is free now; the server binds it with SO_REUSEADDR.
    uint16_t freePort = 0;
    {
      plat::TcpListener probe;
      if (probe.Open(0, 1) != plat::TcpOpenResult::kOk) return;
      freePort = probe.Port();
    }
    root.WriteFile("C/WINNT/REDURE.INI",
                   plat::Format("[TCPIP]\nPort=%u\n[OvinFile]\nDrives=3\n"
                                "Activity Log Storage=100000\n"
                                "[OvinBank]\nBank Name=Bench Branch\n"
                                "[Accounts]\nSYSOP Password=%s\n",
                                static_cast<unsigned>(freePort), kSysopPassword));
    LoadOvinFileSettings();

    content = FileContent(kFileSize);
    // The day's index goes on the image drive of its day (the 3rd).
    std::string drive;
    DaysDriveLtr(3, &drive);
    if (drive.size() != 2) return;
    root.WriteFile(drive.substr(0, 1) + "/IMG/T050304.DTF", content);

    InitTCPIP(nullptr);
    linkPort = TCPIPListeningPort(kWaitMs);
    if (linkPort == 0 || linkPort != freePort) {
      std::fprintf(stderr, "link server listens on %u, not on %u\n",
                   static_cast<unsigned>(linkPort), static_cast<unsigned>(freePort));
      return;
    }
    if (!echo.Start()) {
      std::fprintf(stderr, "echo server did not start\n");
      return;
    }
    ok = true;
  }

  ~BenchSite() {
    CloseTCPIP();
    echo.Stop();
  }
};

BenchSite* g_site = nullptr;

// Connections kept from one run of a benchmark to the next, one per thread:
// logged in with a file open (readers), logged in (login viewers), or bare
// (echo clients).
std::vector<std::unique_ptr<Viewer>> g_readers;
std::vector<std::unique_ptr<Viewer>> g_loginViewers;
std::vector<std::unique_ptr<Viewer>> g_echoClients;
bool g_readersFailed = false;
bool g_loginFailed = false;
bool g_echoFailed = false;

// The first reader reads the whole file once and compares it, so that the
// figures are those of correct replies.
bool CheckWholeFile(Viewer& v) {
  if (!v.Open()) return false;
  std::string all;
  while (v.Position() < v.Size()) {
    const size_t before = v.Position();
    if (!v.ReadNext()) return false;
    all.append(v.LastPiece(), v.Position() - before);
  }
  return all == g_site->content && v.Open();
}

void SetUpReaders(const benchmark::State& state) {
  while (!g_readersFailed && g_readers.size() < static_cast<size_t>(state.threads())) {
    auto v = std::make_unique<Viewer>();
    const bool first = g_readers.empty();
    if (!v->Connect(g_site->linkPort) || !v->Login() || !v->Open() ||
        (first && !CheckWholeFile(*v))) {
      std::fprintf(stderr, "reader %zu could not be set up\n", g_readers.size() + 1);
      g_readersFailed = true;
      return;
    }
    g_readers.push_back(std::move(v));
  }
}

void SetUpLoginViewers(const benchmark::State& state) {
  while (!g_loginFailed && g_loginViewers.size() < static_cast<size_t>(state.threads())) {
    auto v = std::make_unique<Viewer>();
    if (!v->Connect(g_site->linkPort) || !v->Login()) {
      std::fprintf(stderr, "login viewer %zu could not be set up\n", g_loginViewers.size() + 1);
      g_loginFailed = true;
      return;
    }
    g_loginViewers.push_back(std::move(v));
  }
}

void SetUpEchoClients(const benchmark::State& state) {
  while (!g_echoFailed && g_echoClients.size() < static_cast<size_t>(state.threads())) {
    auto v = std::make_unique<Viewer>();
    // A round trip makes sure the server took the connection before the
    // next one comes.
    if (!v->Connect(g_site->echo.Port()) || v->Ask(kRead).size() != kReadSize) {
      std::fprintf(stderr, "echo client %zu could not be set up\n", g_echoClients.size() + 1);
      g_echoFailed = true;
      return;
    }
    g_echoClients.push_back(std::move(v));
  }
}

void BM_LinkRead(benchmark::State& state) {
  if (g_readersFailed) {
    state.SkipWithError("set-up failed");
    return;
  }
  Viewer& v = *g_readers[static_cast<size_t>(state.thread_index())];
  for (auto _ : state) {
    if (!v.ReadNext()) {
      state.SkipWithError("R failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kReadSize));
}
BENCHMARK(BM_LinkRead)
    ->Setup(SetUpReaders)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(16);

void BM_EchoFloor(benchmark::State& state) {
  if (g_echoFailed) {
    state.SkipWithError("set-up failed");
    return;
  }
  Viewer& v = *g_echoClients[static_cast<size_t>(state.thread_index())];
  for (auto _ : state) {
    // The same request bytes as a read, the same reply size.
    if (v.Ask(kRead).size() != kReadSize) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kReadSize));
}
BENCHMARK(BM_EchoFloor)
    ->Setup(SetUpEchoClients)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(16);

// The interpreter without a carrier: a record of its own, the requests put
// in its buffer as a carrier puts them.
struct DirectConn {
  _ConnInfo* rec = RxLinkInit();
  std::array<char, kLinkInBufSize> in{};
  std::array<char, kLinkOutBufSize> out{};
  DirectConn() {
    if (rec) {
      rec->pInBuf = in.data();
      rec->pOutBuf = out.data();
    }
  }
  ~DirectConn() { RxLinkTerm(rec); }
  std::string_view Send(std::string_view request) {
    const size_t n = std::min<size_t>(request.size(), kLinkMaxRequest);
    std::memcpy(in.data(), request.data(), n);
    in[n] = '\0';
    rec->InBufLen = static_cast<uint32_t>(n);
    RxLinkCmd(rec, nullptr);
    return std::string_view(out.data(), std::min<size_t>(rec->OutBufLen, out.size()));
  }
};

void BM_InterpreterRead(benchmark::State& state) {
  DirectConn c;
  if (!c.rec || c.Send(kLogin).rfind("\x06,2,", 0) != 0) {
    state.SkipWithError("login failed");
    return;
  }
  long size = OpenedSize(c.Send(kOpen));
  size_t position = 0;
  for (auto _ : state) {
    if (position >= static_cast<size_t>(size)) {
      size = OpenedSize(c.Send(kOpen));
      position = 0;
    }
    const std::string_view piece = c.Send(kRead);
    if (size <= 0 || piece.empty()) {
      state.SkipWithError("R failed");
      break;
    }
    position += piece.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InterpreterRead)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(16);

void BM_LinkLogin(benchmark::State& state) {
  if (g_loginFailed) {
    state.SkipWithError("set-up failed");
    return;
  }
  Viewer& v = *g_loginViewers[static_cast<size_t>(state.thread_index())];
  for (auto _ : state) {
    if (!v.Login()) {
      state.SkipWithError("login refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkLogin)
    ->Setup(SetUpLoginViewers)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Threads(1)
    ->Threads(16);

void CloseViewers(std::vector<std::unique_ptr<Viewer>>& viewers) {
  for (auto& v : viewers) v->Close();
  viewers.clear();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int rc = 0;
  {
    BenchSite site;
    g_site = &site;
    if (site.ok) {
      benchmark::RunSpecifiedBenchmarks();
    } else {
      rc = 1;
    }
    CloseViewers(g_readers);
    CloseViewers(g_loginViewers);
    CloseViewers(g_echoClients);
    g_site = nullptr;
  }
  benchmark::Shutdown();
  return rc;
}
