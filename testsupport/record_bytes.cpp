/*
 * Writes index headers and records byte by byte from plain numbers, so a test can compare them
 * with stored bytes. Both builders join their fields through the byte and 32-bit helpers and bring
 * the text to a fixed width with resize.
 */
#include "testsupport/record_bytes.h"

namespace testsupport {

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string U32(uint32_t v) {
  // Lowest byte first: 0x01020304 becomes 04 03 02 01.
  return Bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
}

std::string IndexHeaderBytes(std::string_view pathName, uint16_t next) {
  std::string h(pathName);
  // A longer path is cut here, so the number stands at offset 40 either way.
  h.resize(40, '\0');
  return h + Bytes({next & 0xFF, next >> 8});
}

std::string IndexRecordBytes(int type, uint32_t branch, uint32_t teller, uint32_t sequence,
                             uint32_t account, const IndexTime& time, const std::string& name) {
  // The fixed fields take 1 + 4 * 4 + 4 = 21 bytes, which leaves 9 for the name.
  std::string r = Bytes({type}) + U32(branch) + U32(teller) + U32(sequence) + U32(account) +
                  Bytes({time.minute, time.hour, time.hundredths, time.second}) + name;
  r.resize(30, '\0');
  return r;
}

}  // namespace testsupport
