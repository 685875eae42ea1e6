// Expected bytes of the image store's records, built by hand in the tests so
// that they check the store's own codec against an independent writing of
// the layout (little-endian integers, NUL-padded texts).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// One byte per value.
std::string Bytes(std::initializer_list<int> values);

// A 32-bit number, little-endian.
std::string U32(uint32_t v);

// A day's index header: the path field (40 bytes, NUL-padded) and the next
// picture number.
std::string IndexHeaderBytes(std::string_view pathName, uint16_t next);

// The time with which an index record names its picture.
struct IndexTime {
  int minute = 0;
  int hour = 0;
  int hundredths = 0;
  int second = 0;
};

// One 30-byte index record: type, branch, teller, sequence, account, the
// time (minute, hour, hundredths, second) and the picture name, NUL-padded.
std::string IndexRecordBytes(int type, uint32_t branch, uint32_t teller, uint32_t sequence,
                             uint32_t account, const IndexTime& time, const std::string& name);

}  // namespace testsupport
