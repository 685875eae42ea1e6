// Bounded waits in tests. The bounds are generous: nothing here measures
// speed, they only keep a broken test from hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace testsupport {

// Waits until pred holds, looking every millisecond; false when it did not
// within timeoutMs.
template <typename Pred>
bool WaitUntil(Pred pred, uint32_t timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testsupport
