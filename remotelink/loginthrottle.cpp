/*
 * Keeps the recent failed logins of each peer in one process-wide table and turns their number
 * into a wait. A carrier calls WaitBeforeLogin before a login request is handled and LoginAnswered
 * with the outcome; the failures stored by the second set the delay the first finds next time. One
 * mutex guards the table and both test hooks, and it is released before waiting and logging, so
 * one peer's delay does not block the others. No timer runs: old failures are dropped when either
 * call looks at the table.
 */
#include "remotelink/loginthrottle.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace loginthrottle {

namespace {

constexpr uint16_t kThrottleLogLevel = 3;
// Failures kept per peer: from kFreeFailures + 5 on the delay is at its cap,
// so more would change nothing.
constexpr size_t kKeptFailures = 16;

struct Peer {
  std::string name;
  std::deque<uint64_t> failures;  // times, oldest first, all within the window
  bool announced = false;         // this burst has been logged
};

struct ThrottleState {
  std::mutex mu;
  std::vector<Peer> peers;
  std::function<uint64_t()> clock;
  std::function<uint32_t(uint32_t)> delay;
};

ThrottleState& S() {
  static ThrottleState s;
  return s;
}

uint64_t NowLocked(const ThrottleState& s) { return s.clock ? s.clock() : plat::GetTickCount64(); }

// Drops failures that have left the window, and peers left with none.
void ForgetOldLocked(ThrottleState& s, uint64_t now) {
  for (Peer& p : s.peers) {
    while (!p.failures.empty() && now - p.failures.front() >= kWindowMs) p.failures.pop_front();
  }
  // Every peer left has a failure, which the back() calls in LoginAnswered rely on. Erasing moves
  // entries, so this must run before FindLocked.
  std::erase_if(s.peers, [](const Peer& p) { return p.failures.empty(); });
}

// The pointer holds only under the lock and until the vector next changes.
Peer* FindLocked(ThrottleState& s, std::string_view name) {
  for (Peer& p : s.peers) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Five failures give 1000 << 0 = 1 s, nine give 16 s; ten would give 32 s, so the cap of 30 s
// applies. The early return also keeps the shift small for large counts.
uint32_t DelayForFailures(size_t failures) {
  if (failures < static_cast<size_t>(kFreeFailures)) return 0;
  const size_t doublings = failures - kFreeFailures;
  if (doublings >= 5) return kMaxDelayMs;  // 32 s and beyond
  return std::min<uint32_t>(1000u << doublings, kMaxDelayMs);
}

}  // namespace

std::string PipePeer(uint32_t uid) { return plat::Format("Local User %u", uid); }

uint32_t DelayBeforeLogin(std::string_view peer) {
  if (peer.empty()) return 0;
  ThrottleState& s = S();
  std::lock_guard lock(s.mu);
  ForgetOldLocked(s, NowLocked(s));
  const Peer* p = FindLocked(s, peer);
  return p ? DelayForFailures(p->failures.size()) : 0;
}

bool WaitBeforeLogin(std::string_view peer, const std::function<bool(uint32_t ms)>& wait) {
  const uint32_t owed = DelayBeforeLogin(peer);
  if (owed == 0) return true;
  std::function<uint32_t(uint32_t)> delay;
  {
    ThrottleState& s = S();
    std::lock_guard lock(s.mu);
    // Copied so that the hook runs without the lock.
    delay = s.delay;
  }
  const uint32_t ms = delay ? delay(owed) : owed;
  return ms == 0 || wait(ms);
}

void LoginAnswered(std::string_view peer, bool accepted, HWND window) {
  if (peer.empty()) return;
  ThrottleState& s = S();
  std::string announce;
  {
    std::lock_guard lock(s.mu);
    const uint64_t now = NowLocked(s);
    ForgetOldLocked(s, now);
    Peer* p = FindLocked(s, peer);
    if (accepted) {
      if (p) std::erase_if(s.peers, [peer](const Peer& q) { return q.name == peer; });
      return;
    }
    if (!p) {
      if (s.peers.size() >= kMaxPeers) {
        // The peer whose last failure is oldest makes room.
        const auto oldest = std::min_element(
            s.peers.begin(), s.peers.end(),
            [](const Peer& a, const Peer& b) { return a.failures.back() < b.failures.back(); });
        s.peers.erase(oldest);
      }
      s.peers.push_back(Peer{std::string(peer), {}, false});
      // Taken after push_back, which may reallocate the vector.
      p = &s.peers.back();
    }
    p->failures.push_back(now);
    if (p->failures.size() > kKeptFailures) p->failures.pop_front();
    // The flag lasts as long as the entry, so a peer is logged again only after a success, expiry
    // or eviction removed it.
    if (!p->announced && p->failures.size() >= static_cast<size_t>(kFreeFailures)) {
      p->announced = true;
      announce = plat::Format("Login Throttled: %s %d Failed Logins", p->name.c_str(),
                              static_cast<int>(p->failures.size()));
    }
  }
  if (!announce.empty()) LogAppError(announce, kThrottleLogLevel, window);
}

void SetClockForTesting(std::function<uint64_t()> nowMs) {
  ThrottleState& s = S();
  std::lock_guard lock(s.mu);
  s.clock = std::move(nowMs);
}

void SetDelayForTesting(std::function<uint32_t(uint32_t owedMs)> delay) {
  ThrottleState& s = S();
  std::lock_guard lock(s.mu);
  s.delay = std::move(delay);
}

// The clock and delay hooks stay set.
void ResetForTesting() {
  ThrottleState& s = S();
  std::lock_guard lock(s.mu);
  s.peers.clear();
}

size_t PeersForTesting() {
  ThrottleState& s = S();
  std::lock_guard lock(s.mu);
  return s.peers.size();
}

}  // namespace loginthrottle
