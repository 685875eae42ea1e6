// Text helpers: printf-style formatting into std::string and the
// case-insensitive comparisons that Windows names and INI keys need.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// printf-style formatting; the compiler checks the format against the arguments.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string VFormat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Appends v as Format("%02d", v) would, without a format pass: the store
// builds a picture's name from such fields many times a second.
void AppendTwoDigits(std::string& out, int v);

// ASCII case folding, independent of the locale.
char ToUpperAscii(char c);
char ToLowerAscii(char c);
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

bool EqualNoCase(std::string_view a, std::string_view b);
// Orders as NTFS lists names: by upper-cased bytes.
bool LessNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
bool EndsWithNoCase(std::string_view s, std::string_view suffix);

// Blanks (space and tab) removed at both ends.
std::string_view TrimBlanks(std::string_view s);

// Copy of at most n characters of s: the fixed-width text fields of the
// recorder's records and messages.
std::string Truncate(std::string_view s, size_t n);

// Decodes the UTF-8 sequence at s[*i] and moves *i past it: the code point of
// a well-formed sequence in its shortest form (surrogate code points pass, so
// text made from unpaired UTF-16 units comes back whole), else the byte
// itself, and *i moves one byte on.
uint32_t NextCodePoint(std::string_view s, size_t* i);
// Appends the UTF-8 form of a code point below 0x110000.
void AppendUtf8(std::string& out, uint32_t cp);

}  // namespace plat
