// What the link's servers (TCP, the local pipe) share whatever their carrier:
// the request loop of one connection and the table of connection threads.
// Each server keeps its own transport calls and its own log texts; this part
// only moves requests between the carrier and the command interpreter.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "common/types.h"
#include "platform/sync.h"

namespace linkserver {

// Receives one request into the buffer, waiting at most timeoutMs
// (kWaitForever: no limit); the bytes taken, 0 when the connection ends
// (closed, failed, an empty message) or nothing came in time.
using ReceiveFn = std::function<size_t(std::span<char> into, uint32_t timeoutMs)>;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// A client that has not logged in within this time is disconnected: a
// connection that says nothing holds a thread and a descriptor.
constexpr uint32_t kLoginTimeoutMs = 30000;
// Tests only: another login time-out (0 restores kLoginTimeoutMs).
void SetLoginTimeoutForTesting(uint32_t ms);
// The login time-out in force (the modem's call is held to it too).
uint32_t LoginTimeoutMs();
// Sends one reply, waiting at most timeoutMs (kWaitForever: no limit) while
// the client does not take it; false when it did not go out whole.
using SendFn = std::function<bool(std::string_view reply, uint32_t timeoutMs)>;

// The connection thread's work once a client is connected: makes the
// connection's record (RxLinkInit) and hands every request to RxLinkCmd,
// sending back exactly the reply it leaves, until the client goes away, a
// transfer fails, RxLinkCmd asks to end, the client has not logged in
// within the login time-out (a client that sends requests but does not read
// the replies is held to it too), or the thread is told to stop (a request that
// arrives then is not served). Then it calls endConnection and
// releases the record (RxLinkTerm), in that order.
//
// peer names the client for the failed-login throttle (remotelink/
// loginthrottle.h): a login request of a peer that has failed too often is
// answered only after the delay it owes, which a stop ends at once (the
// request is then not served). "" leaves the connection unthrottled.
//
// False, having called nothing, when the record cannot be made.
bool ServeLinkConnection(HWND window, plat::Worker& self, std::string_view peer,
                         const ReceiveFn& receive, const SendFn& send,
                         const std::function<void()>& endConnection);

// The connection threads of one server. Client is the server's record of
// one client: its connection, a plat::Worker `worker` and an
// std::atomic<bool> `finished` that its thread sets as its last step. The
// server thread adds and reaps them; the stop takes the rest once the server
// thread has ended.
template <typename Client>
class ConnectionThreads {
 public:
  void Add(std::unique_ptr<Client> client) {
    std::lock_guard lock(mu_);
    clients_.push_back(std::move(client));
  }

  // Joins the connection threads that have ended.
  void Reap(std::chrono::milliseconds grace) {
    std::list<std::unique_ptr<Client>> ended;
    {
      std::lock_guard lock(mu_);
      for (auto it = clients_.begin(); it != clients_.end();) {
        auto next = std::next(it);
        if ((*it)->finished.load()) ended.splice(ended.end(), clients_, it);
        it = next;
      }
    }
    for (auto& c : ended) c->worker.Stop(grace);
  }

  // Takes every connection: wakes them all first (wake(client)), then joins
  // them one by one.
  template <typename Wake>
  void StopAll(Wake wake, std::chrono::milliseconds grace) {
    std::list<std::unique_ptr<Client>> open;
    {
      std::lock_guard lock(mu_);
      open.swap(clients_);
    }
    for (auto& c : open) wake(*c);
    for (auto& c : open) c->worker.Stop(grace);
  }

  // Connection threads that are still serving.
  int Serving() {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(clients_.begin(), clients_.end(),
                                          [](const auto& c) { return !c->finished.load(); }));
  }

 private:
  std::mutex mu_;
  std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace linkserver
