// Slows password guessing on the link. A peer (a TCP address, a local user of
// the pipe, the modem line) that has failed to log in kFreeFailures times
// within kWindowMs has each further login request answered only after a
// delay: 1 s after the fifth failure, doubling with every further failure,
// at most kMaxDelayMs. The check and the answer stay as they are; the viewer
// sees only a slower answer. A login that is accepted forgets the peer.
//
// The table holds at most kMaxPeers peers (the one that failed longest ago
// makes room) and forgets failures older than the window. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/types.h"

namespace loginthrottle {

inline constexpr int kFreeFailures = 5;
inline constexpr uint64_t kWindowMs = 10ull * 60 * 1000;
inline constexpr uint32_t kMaxDelayMs = 30000;
inline constexpr size_t kMaxPeers = 256;

// The peer names of the carriers.
std::string PipePeer(uint32_t uid);
inline constexpr std::string_view kModemPeer = "Modem Line";

// The delay owed before a login request of `peer` is answered, in ms; 0 when
// none is owed (or the peer is unknown: empty).
uint32_t DelayBeforeLogin(std::string_view peer);

// Waits the delay owed before a login request of `peer` with `wait` (the
// carrier's wait, which returns false at once when the server stops). False
// when the stop cut the wait short: the request is not to be served.
bool WaitBeforeLogin(std::string_view peer, const std::function<bool(uint32_t ms)>& wait);

// Records how a login of `peer` was answered. A failure that starts the
// throttle is logged once ("Login Throttled: <peer> <n> Failed Logins").
void LoginAnswered(std::string_view peer, bool accepted, HWND window);

// --- Tests ---
// The clock in ms ({}: the system's tick count).
void SetClockForTesting(std::function<uint64_t()> nowMs);
// Sees every delay owed and gives the wait actually made ({}: the delay).
void SetDelayForTesting(std::function<uint32_t(uint32_t owedMs)> delay);
// Forgets every peer.
void ResetForTesting();
// Peers in the table.
size_t PeersForTesting();

}  // namespace loginthrottle
