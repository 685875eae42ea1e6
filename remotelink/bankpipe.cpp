#include "remotelink/bankpipe.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/pipe.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "remotelink/linkserver_common.h"
#include "remotelink/loginthrottle.h"
#include "runtime/recovery.h"

namespace {

constexpr uint16_t kErrorLevel = 3;
constexpr uint16_t kFlowErrorLevel = 2;

// The pipe is made up to this many times, this far apart, before the server
// gives up (another server of the name may still be on its way out).
constexpr int kCreateTries = 14;
constexpr uint32_t kCreateRetryMs = 10;
// One place more than the connections served: a client that comes while
// both are in use is taken there only to be turned away at once.
constexpr int kPipePlaces = kOvinHvxPipeInstances + 1;

// The stop waits this long for the server thread, which always wakes at once.
constexpr auto kServerGrace = std::chrono::milliseconds(250);
// And this long for each connection thread; a thread inside a command that
// waits (a live picture, up to 8 s) still ends and is joined after it.
constexpr auto kConnectionGrace = std::chrono::milliseconds(2000);
// Pause after a failed wait for a client, so that a lasting failure does not
// spin; and before the next try when every place is taken.
constexpr uint32_t kAcceptBackoffMs = 100;
constexpr uint32_t kBusyRetryMs = 10;
// The server looks for ended connection threads at least this often.
constexpr uint32_t kReapIntervalMs = 1000;
// Worker::Start does not tell why a thread could not be made; the only cause
// left with default thread attributes is a lack of resources.
constexpr unsigned long kThreadCreateError = EAGAIN;

// One client: its pipe connection and its connection thread.
struct PipeClient {
  plat::PipeConnection pipe;
  plat::Worker worker;
  std::atomic<bool> finished{false};
};

// The threads come last, so that they are stopped before what they use is
// gone should the process end without ClosePipe.
struct PipeState {
  HWND hostWnd = nullptr;
  std::atomic<int32_t> keepPipeActive{0};
  plat::PipeServer server;
  // Set once the server serves the pipe or has given up.
  plat::Event ready{true, false};
  std::atomic<bool> listening{false};
  // The connection threads.
  linkserver::ConnectionThreads<PipeClient> clients;
  plat::Worker hServerPipe;
};

PipeState& S() {
  static PipeState s;
  return s;
}

void Log(const std::string& text) { LogAppError(text, kErrorLevel, S().hostWnd); }

// The connection thread of one pipe client.
void processClientPipeMsg(PipeClient& client, plat::Worker& self) {
  plat::PipeConnection& pipe = client.pipe;
  const std::optional<plat::PipePeer> who = pipe.Peer();
  const std::string peer = who ? loginthrottle::PipePeer(who->uid) : std::string();
  const bool served = linkserver::ServeLinkConnection(
      S().hostWnd, self, peer,
      [&pipe](std::span<char> into, uint32_t timeoutMs) -> size_t {
        // A message longer than a request is cut to its first 256 bytes.
        const plat::PipeIo in = pipe.ReadMessage(
            into, timeoutMs == linkserver::kWaitForever ? plat::kPipeWaitForever : timeoutMs);
        if (in.result != plat::PipeResult::kOk && in.result != plat::PipeResult::kTruncated) return 0;
        return in.bytes;
      },
      [&pipe](std::string_view reply, uint32_t timeoutMs) {
        const plat::PipeIo out = pipe.WriteMessage(
            reply, timeoutMs == linkserver::kWaitForever ? plat::kPipeWaitForever : timeoutMs);
        return out.result == plat::PipeResult::kOk && out.bytes >= reply.size();
      },
      // What was written stays readable for the client after the close.
      [&pipe] { pipe.Close(); });
  if (!served) {
    Log("Unable to Initilize Link Connection Memory for Pipe");
    pipe.Close();
  }
  client.finished = true;
}

// The server thread: serves the pipe and starts a connection thread per
// client.
void ServerPipe(HWND window, plat::Worker& self) {
  PipeState& s = S();
  s.hostWnd = window;
  s.keepPipeActive = 1;

  plat::PipeResult created = plat::PipeResult::kError;
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    if (attempt > 0 && !self.WaitFor(kCreateRetryMs)) break;
    created = s.server.Create(kOvinHvxPipeName, kPipePlaces);
    if (created == plat::PipeResult::kOk) break;
  }
  if (created != plat::PipeResult::kOk) {
    if (self.Running()) Log(plat::Format("Create Pipe Error %ld", static_cast<long>(s.server.SysError())));
    s.keepPipeActive = 0;
    s.ready.Set();
    return;
  }
  s.listening = true;
  s.ready.Set();

  while (s.keepPipeActive.load() != 0 && self.Running()) {
    s.clients.Reap(kConnectionGrace);
    auto client = std::make_unique<PipeClient>();
    const plat::PipeResult r = s.server.Accept(client->pipe, kReapIntervalMs);
    if (r == plat::PipeResult::kCancelled) break;
    if (r == plat::PipeResult::kTimeout) continue;
    if (r == plat::PipeResult::kBusy) {
      self.WaitFor(kBusyRetryMs);
      continue;
    }
    if (r != plat::PipeResult::kOk) {
      Log(plat::Format("Connect Pipe Error %ld", static_cast<long>(s.server.SysError())));
      self.WaitFor(kAcceptBackoffMs);
      continue;
    }
    if (s.server.OpenConnections() > kOvinHvxPipeInstances) {
      // Both instances are in use: this client is refused, as a busy pipe
      // refuses it, and may try again.
      client->pipe.Close();
      continue;
    }
    PipeClient& c = *client;
    c.worker.AddWaker([&c] { c.pipe.Shutdown(); });
    if (!c.worker.Start("processClientPipeMsg",
                        [&c](plat::Worker& w) { processClientPipeMsg(c, w); })) {
      Log("Pipe Unable to create thread");
      c.pipe.Close();
      continue;
    }
    s.clients.Add(std::move(client));
  }
  s.listening = false;
  s.server.Close();
}

}  // namespace

void InitPipe(HWND window) {
  PipeState& s = S();
  s.ready.Reset();
  s.listening = false;
  s.hServerPipe.AddWaker([&s] { s.server.Cancel(); });
  if (!s.hServerPipe.Start("ServerPipe",
                           [window](plat::Worker& self) { ServerPipe(window, self); })) {
    LogAppError(plat::Format("Error %lX On Create Pipe Thread", kThreadCreateError),
                kFlowErrorLevel, window);
    s.ready.Set();
  }
}

void ClosePipe() {
  PipeState& s = S();
  s.keepPipeActive = 0;
  s.hServerPipe.Stop(kServerGrace);
  s.server.Close();
  s.listening = false;

  // The server thread has ended, so nobody adds a client any more.
  s.clients.StopAll([](PipeClient& c) { c.pipe.Shutdown(); }, kConnectionGrace);
}

bool PipeServerListening(uint32_t waitMs) {
  PipeState& s = S();
  if (!s.ready.Wait(waitMs)) return false;
  return s.listening.load();
}

int PipeConnectionThreads() { return S().clients.Serving(); }
