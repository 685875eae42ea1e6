// The modem's result-code reader on any bytes in any chunking.
//
// Input: one byte that seeds the chunk sizes, then what the modem sent.
// Checked: no line is empty, longer than 80 characters or holds a line end;
// the lines and the data after a "CONNECT" line are the same however the
// bytes are cut; the rate of any line is read without harm.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/modemline.h"

namespace {

struct Outcome {
  std::vector<std::string> lines;
  std::string data;
  bool stopped = false;
  bool operator==(const Outcome&) const = default;
};

Outcome Feed(std::string_view bytes, uint8_t seed, bool chunked) {
  plat::ModemResults r;
  Outcome o;
  uint32_t state = seed + 7u;
  size_t at = 0;
  while (at < bytes.size() && !r.HasData()) {
    size_t n = bytes.size() - at;
    if (chunked) {
      state = state * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (state >> 16) % 40);
    }
    r.Feed(bytes.substr(at, n), &o.lines);
    at += n;
  }
  o.stopped = r.HasData();
  // What came after the CONNECT: the rest of its chunk and what followed.
  o.data = r.TakeData() + std::string(bytes.substr(at));
  if (!o.stopped) o.data.clear();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome whole = Feed(bytes, data[0], false);
  for (const std::string& l : whole.lines) {
    if (l.empty() || l.size() > 80 || l.find_first_of("\r\n") != std::string::npos) {
      std::fprintf(stderr, "a bad line of %zu characters\n", l.size());
      std::abort();
    }
    (void)plat::ConnectRate(l);
  }
  if (!(Feed(bytes, data[0], true) == whole)) {
    std::fprintf(stderr, "the chunking changed the result lines\n");
    std::abort();
  }
  return 0;
}
