// Fuzzes the monitor's setting texts: port and hex texts (Str2Hex),
// condition texts in all three forms, IPv4 and MAC addresses.
// Input: byte 0 the byte count for Str2Hex (mod 24), byte 1 bit 0 the
// leading-"!" rule and bit 1 the EBCDIC flag; the rest the text.
// Invariants: Str2Hex writes no more than asked, a condition has at most 20
// bytes and no 00 byte, a parsed address has valid octets.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "transaction/fuzz/fuzz_check.h"
#include "transaction/nettrans.h"

namespace {

using fuzzsite::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t count = data[0] % 24;
  const bool bang = data[1] & 1;
  const bool ebcdic = data[1] & 2;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::array<uint8_t, 32> out{};
  out.fill(0xEE);
  const size_t n = Str2Hex(out.data(), text, count, bang);
  Check(n <= count);
  for (size_t i = count; i < out.size(); ++i) Check(out[i] == 0xEE);

  const std::string cond = ConditionBytes(text.substr(0, 20), text.substr(0, 127), ebcdic);
  Check(cond.size() <= 20);
  Check(cond.find('\0') == std::string::npos);

  std::array<uint8_t, 4> ip{};
  bool tooLarge = false;
  if (ParseIpAddress(text.substr(0, 20), ip, &tooLarge)) Check(!tooLarge);
  std::array<int32_t, 6> mac{};
  if (ParseMacAddress(text.substr(0, 40), mac, &tooLarge)) {
    Check(!tooLarge);
    for (int32_t m : mac) Check(m >= 0 && m <= 0xFF);
  }
  return 0;
}
