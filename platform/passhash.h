// Password hashing through libcrypt, the system's own password hashing: a
// salted, deliberately slow hash in the crypt string form ("$y$j9T$salt$hash"
// for yescrypt). The method and its cost are libcrypt's preferred ones, so a
// stored string names the method it was made with and stays checkable when
// the preference changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// Longest crypt string HashPassword makes or VerifyPassword takes.
inline constexpr size_t kMaxPassHashLength = 383;

// A new hash of phrase with a fresh random salt; "" when phrase holds a NUL,
// is longer than libcrypt takes (511 bytes) or hashing fails.
std::string HashPassword(std::string_view phrase);

// True when phrase hashes to the crypt string hash. False for an empty or
// malformed hash, one not in the "$method$..." form, one naming a method
// libcrypt does not know, and a phrase with a NUL in it. The strings are
// compared in constant time.
bool VerifyPassword(std::string_view phrase, std::string_view hash);

// Equality of two texts whose time depends only on their lengths, not on
// where they first differ: for comparing secrets.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// Overwrites the bytes of a secret held in memory with zeros, in a way the
// compiler does not leave out, and empties it.
void WipeSecret(std::string& secret);

}  // namespace plat
