// The invariant check of the fuzz targets: a broken invariant reports its
// line and aborts, which libFuzzer takes as a crash and keeps the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzsite {

inline void Check(bool condition, int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "invariant of line %d broken\n", line);
  std::abort();
}

}  // namespace fuzzsite
