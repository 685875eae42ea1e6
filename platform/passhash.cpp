#include "platform/passhash.h"

#include <crypt.h>

#include <cstring>
#include <memory>
#include <new>

namespace plat {

namespace {

static_assert(kMaxPassHashLength < CRYPT_OUTPUT_SIZE);

bool UsablePhrase(std::string_view phrase) {
  return phrase.size() < CRYPT_MAX_PASSPHRASE_SIZE && phrase.find('\0') == std::string_view::npos;
}

// Hashes phrase with setting (a salt or a whole crypt string); "" on failure.
// libcrypt reports a failure with a string starting with '*'.
std::string Crypt(std::string_view phrase, const std::string& setting) {
  // The work area is 32 KB: on the heap, not on a thread's stack.
  std::unique_ptr<crypt_data> data(new (std::nothrow) crypt_data);
  if (!data) return std::string();
  std::memset(data.get(), 0, sizeof(crypt_data));
  std::string phraseText(phrase);
  const char* out = crypt_r(phraseText.c_str(), setting.c_str(), data.get());
  std::string result = (out && out[0] != '*') ? std::string(out) : std::string();
  // The work area held the phrase.
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

void WipeSecret(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

std::string HashPassword(std::string_view phrase) {
  if (!UsablePhrase(phrase)) return std::string();
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // No prefix and count 0: libcrypt's preferred method at its default cost,
  // salted from the kernel's random source.
  if (!crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) || salt[0] == '*')
    return std::string();
  std::string hash = Crypt(phrase, salt);
  if (hash.size() > kMaxPassHashLength) return std::string();
  return hash;
}

bool VerifyPassword(std::string_view phrase, std::string_view hash) {
  if (hash.empty() || hash.size() > kMaxPassHashLength || hash[0] != '$') return false;
  if (hash.find('\0') != std::string_view::npos || !UsablePhrase(phrase)) return false;
  const std::string stored(hash);
  const std::string computed = Crypt(phrase, stored);
  return !computed.empty() && ConstantTimeEqual(computed, stored);
}

}  // namespace plat
