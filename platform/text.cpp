/*
 * Formats, folds, compares and trims strings, and walks or builds UTF-8 text. Format only collects
 * its arguments; VFormat does the printf work. The case-insensitive comparisons all rest on
 * ToUpperAscii, so bytes outside a-z compare as they are. NextCodePoint and AppendUtf8 are
 * counterparts: one takes a code point off a string, the other puts one on. No state is kept
 * between calls.
 */
#include "platform/text.h"

#include <cstdio>
#include <vector>

namespace plat {

std::string VFormat(const char* fmt, va_list args) {
  char small[256];
  va_list copy;
  // A va_list can be walked only once, so the first pass uses a copy and leaves args for the
  // second.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminator: 255 characters still fit the buffer, 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string out = VFormat(fmt, args);
  va_end(args);
  return out;
}

void AppendTwoDigits(std::string& out, int v) {
  // The common case: 7 gives "07", 42 gives "42".
  if (v >= 0 && v < 100) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
    return;
  }
  // Wider or negative values: 123 gives "123", -5 gives "-5".
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%02d", v);
  if (n > 0) out.append(digits, static_cast<size_t>(n));
}

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    const auto ca = static_cast<unsigned char>(ToUpperAscii(a[i]));
    const auto cb = static_cast<unsigned char>(ToUpperAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && EqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// n counts bytes; a string shorter than n is copied whole.
std::string Truncate(std::string_view s, size_t n) { return std::string(s.substr(0, n)); }

uint32_t NextCodePoint(std::string_view s, size_t* i) {
  // *i must be below s.size(): the first byte is read unchecked, only the continuation bytes are
  // tested against the end.
  const size_t at = *i;
  const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto cont = [&s, &byte](size_t k) { return k < s.size() && (byte(k) & 0xC0) == 0x80; };
  const unsigned char b = byte(at);
  uint32_t cp = b;
  size_t len = 1;
  // 0xC0 and 0xC1 could only start overlong forms, so they are left out. C3 A9 gives 3 << 6 | 0x29
  // = 0xE9.
  if (b >= 0xC2 && b < 0xE0 && cont(at + 1)) {
    cp = (b & 0x1Fu) << 6 | (byte(at + 1) & 0x3Fu);
    len = 2;
  } else if (b >= 0xE0 && b < 0xF0 && cont(at + 1) && cont(at + 2)) {
    cp = (b & 0x0Fu) << 12 | (byte(at + 1) & 0x3Fu) << 6 | (byte(at + 2) & 0x3Fu);
    // A value below 0x800 had a shorter form: E0 80 80 is refused and counts as one byte.
    len = cp >= 0x800 ? 3 : 1;
  } else if (b >= 0xF0 && b < 0xF5 && cont(at + 1) && cont(at + 2) && cont(at + 3)) {
    cp = (b & 0x07u) << 18 | (byte(at + 1) & 0x3Fu) << 12 | (byte(at + 2) & 0x3Fu) << 6 |
         (byte(at + 3) & 0x3Fu);
    len = cp >= 0x10000 && cp < 0x110000 ? 4 : 1;
  }
  // A refused sequence has already overwritten cp, so the lead byte is put back.
  if (len == 1) cp = b;
  *i = at + len;
  return cp;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace plat
