#include "remotelink/banktcpip.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/tcp.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/linkserver_common.h"
#include "runtime/recovery.h"

namespace {

constexpr int kDefaultPort = 5001;
// The system's usual queue of connections not yet taken: a burst of viewers
// connecting at once never waits for a SYN retry.
constexpr int kListenBacklog = plat::kTcpSystemBacklog;
// Viewers served at once, [TCPIP] "Max Connections"; a connection beyond
// them is closed at once.
constexpr int kDefaultMaxConnections = 32;
// A refused connection is logged at most this often.
constexpr uint64_t kRefusalLogIntervalMs = 60000;
constexpr uint16_t kErrorLevel = 3;
constexpr uint16_t kFlowErrorLevel = 2;

// The stop waits this long for the server thread, which always wakes at once.
constexpr auto kServerGrace = std::chrono::milliseconds(250);
// And this long for each connection thread; a thread inside a command that
// waits (a live picture, up to 8 s) still ends and is joined after it.
constexpr auto kConnectionGrace = std::chrono::milliseconds(2000);
// Pause after a failed accept, so that a lasting failure (no descriptors
// left) does not spin.
constexpr uint32_t kAcceptBackoffMs = 100;
// The server looks for ended connection threads at least this often.
constexpr uint32_t kReapIntervalMs = 1000;
// Keepalive: first probe after a minute without traffic, then every 10 s;
// a viewer that answers none of 5 probes is gone.
constexpr int kKeepAliveIdleS = 60;
constexpr int kKeepAliveIntervalS = 10;
constexpr int kKeepAliveProbes = 5;
// Worker::Start does not tell why a thread could not be made; the only cause
// left with default thread attributes is a lack of resources.
constexpr unsigned long kThreadCreateError = EAGAIN;

// One client: its socket and its connection thread.
struct TcpClient {
  plat::TcpConnection sock;
  plat::Worker worker;
  std::atomic<bool> finished{false};
};

// The threads come last, so that they are stopped before what they use is
// gone should the process end without CloseTCPIP.
struct TcpipState {
  HWND hostWnd = nullptr;
  std::atomic<int32_t> keepTCPIPactive{0};
  plat::TcpListener listener;
  // Set once the server listens or has given up.
  plat::Event ready{true, false};
  std::atomic<uint16_t> port{0};
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> acceptFailures{0};
  std::atomic<uint64_t> refused{0};
  // When a refusal was last logged, and those refused since (server thread).
  uint64_t lastRefusalLog = 0;
  bool refusalLogged = false;
  uint64_t refusedUnlogged = 0;
  // The connection threads.
  linkserver::ConnectionThreads<TcpClient> clients;
  plat::Worker hServerTCPIP;
};

TcpipState& S() {
  static TcpipState s;
  return s;
}

void Log(const char* text) { LogAppError(text, kErrorLevel, S().hostWnd); }

// The connection thread of one client.
void processClientMsg(TcpClient& client, plat::Worker& self) {
  TcpipState& s = S();
  plat::TcpConnection& sock = client.sock;
  const std::string peer = sock.PeerAddress();
  const bool served = linkserver::ServeLinkConnection(
      s.hostWnd, self, peer,
      [&sock](std::span<char> into, uint32_t timeoutMs) -> size_t {
        const plat::TcpIo in =
            sock.Recv(into, timeoutMs == linkserver::kWaitForever ? plat::kTcpWaitForever : timeoutMs);
        return in.result == plat::TcpResult::kOk ? in.bytes : 0;
      },
      [&s, &sock](std::string_view reply, uint32_t timeoutMs) {
        s.requests.fetch_add(1);
        const plat::TcpIo out =
            sock.Send(reply, timeoutMs == linkserver::kWaitForever ? plat::kTcpWaitForever : timeoutMs);
        return out.result == plat::TcpResult::kOk && out.bytes >= reply.size();
      },
      [&sock] {
        if (sock.Shutdown() == plat::TcpResult::kError) Log("TCPIP Shutdown Unsuccessful");
        if (!sock.Close()) Log("TCPIP closesocket in processClientMsg Unsuccessful");
      });
  if (!served) {
    Log("Unable to Initilize Link Connection Memory");
    sock.Close();
  }
  client.finished = true;
}

// The server thread: listens and starts a connection thread per client.
void ServerTCPIP(HWND window, plat::Worker& self) {
  TcpipState& s = S();
  s.hostWnd = window;
  const int configured = GetPrivateProfileInt("TCPIP", "Port", kDefaultPort, kIni);
  // The port is taken as a 16-bit number, as the sockets library takes it.
  const auto port = static_cast<uint16_t>(configured);
  switch (s.listener.Open(port, kListenBacklog)) {
    case plat::TcpOpenResult::kOk:
      break;
    case plat::TcpOpenResult::kSocketFailed:
      Log("TCPIP Socket Unsuccessful");
      s.ready.Set();
      return;
    case plat::TcpOpenResult::kBindFailed:
      Log("TCPIP Bind Unsuccessful");
      s.ready.Set();
      return;
    case plat::TcpOpenResult::kListenFailed:
      Log("TCPIP Listen Unsuccessful");
      s.listener.Close();
      s.ready.Set();
      return;
  }
  s.port = s.listener.Port();
  s.keepTCPIPactive = 1;
  const int configuredMax =
      GetPrivateProfileInt("TCPIP", "Max Connections", kDefaultMaxConnections, kIni);
  const int maxConnections = configuredMax > 0 ? configuredMax : kDefaultMaxConnections;
  s.refusalLogged = false;
  s.refusedUnlogged = 0;
  s.ready.Set();

  while (s.keepTCPIPactive.load() != 0 && self.Running()) {
    s.clients.Reap(kConnectionGrace);
    auto client = std::make_unique<TcpClient>();
    const plat::TcpResult r = s.listener.Accept(client->sock, kReapIntervalMs);
    if (r == plat::TcpResult::kCancelled) break;
    if (r == plat::TcpResult::kTimeout) continue;
    if (r != plat::TcpResult::kOk) {
      s.acceptFailures.fetch_add(1);
      Log("TCPIP Unable to accept connection");
      self.WaitFor(kAcceptBackoffMs);
      continue;
    }
    if (s.clients.Serving() >= maxConnections) {
      // Full: the newcomer is closed at once, and said so now and then.
      s.refused.fetch_add(1);
      ++s.refusedUnlogged;
      const uint64_t now = plat::GetTickCount64();
      if (!s.refusalLogged || now - s.lastRefusalLog >= kRefusalLogIntervalMs) {
        LogAppError(plat::Format("TCPIP Connection Refused: %d Connections Open (%llu refused)",
                                 maxConnections,
                                 static_cast<unsigned long long>(s.refusedUnlogged)),
                    kErrorLevel, s.hostWnd);
        s.refusalLogged = true;
        s.lastRefusalLog = now;
        s.refusedUnlogged = 0;
      }
      (void)client->sock.Close();
      continue;
    }
    // A failure here only leaves a broken viewer unnoticed.
    (void)client->sock.SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS, kKeepAliveProbes);
    TcpClient& c = *client;
    c.worker.AddWaker([&c] { (void)c.sock.Shutdown(); });
    if (!c.worker.Start("processClientMsg",
                        [&c](plat::Worker& w) { processClientMsg(c, w); })) {
      Log("TCPIP Unable to create thread");
      if (!c.sock.Close()) Log("TCPIP closesocket Unsuccessful");
      continue;
    }
    s.clients.Add(std::move(client));
  }
  s.listener.Close();
  s.port = 0;
}

}  // namespace

void InitTCPIP(HWND window) {
  TcpipState& s = S();
  s.ready.Reset();
  s.port = 0;
  s.hServerTCPIP.AddWaker([&s] { s.listener.Cancel(); });
  if (!s.hServerTCPIP.Start("ServerTCPIP",
                            [window](plat::Worker& self) { ServerTCPIP(window, self); })) {
    LogAppError(plat::Format("Error %lX On Create TCPIP Thread", kThreadCreateError),
                kFlowErrorLevel, window);
    s.ready.Set();
  }
}

void CloseTCPIP() {
  TcpipState& s = S();
  s.keepTCPIPactive = 0;
  s.hServerTCPIP.Stop(kServerGrace);
  s.listener.Close();
  s.port = 0;

  // The server thread has ended, so nobody adds a client any more.
  s.clients.StopAll([](TcpClient& c) { (void)c.sock.Shutdown(); }, kConnectionGrace);
}

uint16_t TCPIPListeningPort(uint32_t waitMs) {
  TcpipState& s = S();
  if (!s.ready.Wait(waitMs)) return 0;
  return s.port.load();
}

uint64_t TCPIPRequestsServed() { return S().requests.load(); }

uint64_t TCPIPAcceptFailures() { return S().acceptFailures.load(); }

uint64_t TCPIPConnectionsRefused() { return S().refused.load(); }

int TCPIPConnectionThreads() { return S().clients.Serving(); }
