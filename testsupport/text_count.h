// Counting in a text, for the tests that count the lines of a log.
#pragma once

#include <cstddef>
#include <string_view>

namespace testsupport {

// How many times `what` stands in `text`, overlapping ones counted too.
inline size_t CountOf(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace testsupport
