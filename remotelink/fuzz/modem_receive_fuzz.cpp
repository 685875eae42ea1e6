// The modem's receive machine on any bytes in any chunking.
//
// Input: one byte that seeds the chunk sizes, then the byte stream of the
// line. Checked: the same stream delivers the same requests whether it comes
// whole, byte by byte or in the seeded chunks; no delivery is longer than a
// packet's 255 data bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "remotelink/tapimain.h"

namespace {

std::vector<std::string>* gSeen = nullptr;

void Handler(int code, const char* bytes, uint32_t n) {
  if (code != 1 || !gSeen) return;
  if (n > kModemMaxData) {
    std::fprintf(stderr, "a delivery of %u bytes\n", n);
    std::abort();
  }
  gSeen->emplace_back(bytes, n);
}

std::vector<std::string> Feed(const uint8_t* data, size_t size, uint8_t seed, int mode) {
  std::vector<std::string> seen;
  gSeen = &seen;
  BeginModemReceiverForTesting();
  AnswerCall(Handler);
  size_t at = 0;
  uint32_t state = seed * 2654435761u + 1;
  while (at < size) {
    size_t n = size - at;
    if (mode == 1) n = 1;
    if (mode == 2) {
      state = state * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (state >> 16) % 300);
    }
    locProcessBytes(data + at, n);
    at += n;
  }
  EndModemReceiverForTesting();
  gSeen = nullptr;
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = data[0];
  ++data;
  --size;
  const std::vector<std::string> whole = Feed(data, size, seed, 0);
  if (Feed(data, size, seed, 1) != whole || Feed(data, size, seed, 2) != whole) {
    std::fprintf(stderr, "the chunking changed what was delivered\n");
    std::abort();
  }
  return 0;
}
