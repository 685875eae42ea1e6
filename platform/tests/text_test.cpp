/*
 * Checks UTF-8 reading and writing one code point at a time: a table of byte strings is decoded
 * against expected values, then single values are encoded and decoded again.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The code points read from a text, one sequence after another.
std::vector<uint32_t> CodePoints(std::string_view s) {
  std::vector<uint32_t> out;
  // The loop has no step of its own: NextCodePoint must move i forward on each call, or this would
  // never end.
  for (size_t i = 0; i < s.size();) out.push_back(plat::NextCodePoint(s, &i));
  return out;
}

TEST(TextTest, Utf8SequencesAreDecodedAndAnyOtherByteStandsForItself) {
  const struct {
    const char* what;
    std::string text;
    std::vector<uint32_t> want;
  } cases[] = {
      {"ASCII", "Ab", {'A', 'b'}},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}},
      {"a surrogate's three-byte form", "\xED\xA0\x80", {0xD800}},
      {"overlong forms", "\xC0\x80\xE0\x80\x80", {0xC0, 0x80, 0xE0, 0x80, 0x80}},
      {"past the last code point", "\xF4\x90\x80\x80", {0xF4, 0x90, 0x80, 0x80}},
      {"cut short", "A\xE2\x82", {'A', 0xE2, 0x82}},
      {"a continuation byte alone", "\x80" "B", {0x80, 'B'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CodePoints(c.text), c.want);
  }
}

TEST(TextTest, AppendUtf8IsReadBackWhole) {
  // The values lie on both sides of each change in encoded length: 0x7F takes one byte, 0x80 two,
  // 0x800 three and 0x10000 four.
  for (const uint32_t cp : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD800u, 0xDFFFu, 0xFFFFu,
                            0x10000u, 0x10FFFFu}) {
    SCOPED_TRACE(cp);
    std::string s;
    plat::AppendUtf8(s, cp);
    size_t i = 0;
    EXPECT_EQ(plat::NextCodePoint(s, &i), cp);
    EXPECT_EQ(i, s.size());
  }
}

}  // namespace
