// Fuzzes the capture program's frame handling: tag removal and the flow
// table, one table for the whole run (so flows build up, get evicted and
// end). Input: bytes 0-1 the time step in ms, the rest one captured frame.
// Invariants: the length sent never exceeds the snap length or the input,
// the table never holds more than its bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/packettap/frametap.h"

namespace {

void Check(bool ok, int line) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken at line %d\n", line);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static packettap::FlowTable flows(64, 4, 5000);
  static uint64_t now = 0;
  if (size < 2) return 0;
  now += static_cast<uint64_t>(data[0] | (data[1] << 8));
  std::vector<uint8_t> frame(data + 2, data + size);
  const size_t n = packettap::PrepareFrame(flows, frame.data(), frame.size(), now);
  Check(n <= packettap::kSnapLength, __LINE__);
  Check(n <= frame.size(), __LINE__);
  Check(flows.Flows() <= 64, __LINE__);
  Check(flows.MostRanges() <= 4, __LINE__);
  return 0;
}
