// The one bounded wait of the tests. The bound is generous: nothing here
// measures speed, it only keeps a broken test from hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// Waits until pred holds, looking every `poll`; false when it did not within
// timeoutMs.
template <typename Pred>
bool WaitUntil(Pred pred, uint32_t timeoutMs = 10000,
               std::chrono::microseconds poll = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace testsupport
