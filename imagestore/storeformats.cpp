#include "imagestore/storeformats.h"

#include <algorithm>

namespace imstore {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

namespace {

// Offsets of the header fields.
constexpr size_t kHdrPathName = 0;
constexpr size_t kHdrNextFile = 40;
static_assert(kHdrNextFile + 2 == kImHeaderSize);

// Offsets of the record fields.
constexpr size_t kRecType = 0;
constexpr size_t kRecBranch = 1;
constexpr size_t kRecTeller = 5;
constexpr size_t kRecSequence = 9;
constexpr size_t kRecAccount = 13;
constexpr size_t kRecMin = 17;
constexpr size_t kRecHour = 18;
constexpr size_t kRecHund = 19;
constexpr size_t kRecSec = 20;
constexpr size_t kRecName = 21;
static_assert(kRecName + kImNameSize == kImRecordSize);

// A NUL-terminated text of a fixed field: up to the first NUL.
std::string FieldText(const uint8_t* p, size_t width) {
  const uint8_t* end = std::find(p, p + width, uint8_t{0});
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}

}  // namespace

}  // namespace imstore

using namespace imstore;

void CvtHeaderOld2New(const cImHeader& in, ImHeader& out) {
  out = ImHeader{};
  out.PathName = FieldText(in.data() + kHdrPathName, kPathNameSize);
  out.wNextFile = GetU16(in.data() + kHdrNextFile);
}

bool CvtHeaderNew2Old(const ImHeader& in, cImHeader& out) {
  out.fill(0);
  if (in.PathName.size() >= kPathNameSize) return false;
  std::copy(in.PathName.begin(), in.PathName.end(), out.begin() + kHdrPathName);
  PutU16(out.data() + kHdrNextFile, in.wNextFile);
  return true;
}

bool CvtRecordNew2Old(const ImRecord& in, cImRecord& out) {
  out.fill(0);
  if (in.ImName.size() >= kImNameSize) return false;
  out[kRecType] = in.cImType;
  PutU32(out.data() + kRecBranch, in.lImBranch);
  PutU32(out.data() + kRecTeller, in.lImTeller);
  PutU32(out.data() + kRecSequence, in.lImSequence);
  PutU32(out.data() + kRecAccount, in.lImAccount);
  out[kRecMin] = in.ImTime.ti_min;
  out[kRecHour] = in.ImTime.ti_hour;
  out[kRecHund] = in.ImTime.ti_hund;
  out[kRecSec] = in.ImTime.ti_sec;
  std::copy(in.ImName.begin(), in.ImName.end(), out.begin() + kRecName);
  return true;
}

void CvtRecordOld2New(const cImRecord& in, ImRecord& out) {
  out = ImRecord{};
  out.cImType = in[kRecType];
  out.lImBranch = GetU32(in.data() + kRecBranch);
  out.lImTeller = GetU32(in.data() + kRecTeller);
  out.lImSequence = GetU32(in.data() + kRecSequence);
  out.lImAccount = GetU32(in.data() + kRecAccount);
  out.ImTime.ti_min = in[kRecMin];
  out.ImTime.ti_hour = in[kRecHour];
  out.ImTime.ti_hund = in[kRecHund];
  out.ImTime.ti_sec = in[kRecSec];
  out.ImName = FieldText(in.data() + kRecName, kImNameSize);
}

namespace imstore {

_AVAIL_TIMES EmptyAvailTimes() { return _AVAIL_TIMES{}; }

void EncodeAvailTimes(const _AVAIL_TIMES& in, AvailBytes& out) {
  PutU32(out.data(), in.Size);
  PutU32(out.data() + 4, in.Ver);
  for (unsigned h = 0; h < kAvailHours; ++h)
    for (unsigned m = 0; m < kAvailMinutes; ++m)
      PutU32(out.data() + AvailWordOffset(h, m), in.Hour[h].Min[m]);
}

bool DecodeAvailTimes(std::span<const uint8_t> in, _AVAIL_TIMES& out) {
  out = EmptyAvailTimes();
  if (in.size() < kAvailTimesSize) return false;
  out.Size = GetU32(in.data());
  out.Ver = GetU32(in.data() + 4);
  for (unsigned h = 0; h < kAvailHours; ++h)
    for (unsigned m = 0; m < kAvailMinutes; ++m)
      out.Hour[h].Min[m] = GetU32(in.data() + AvailWordOffset(h, m));
  return true;
}

bool CorrectAvailHeader(_AVAIL_TIMES& map) {
  const bool wrong = map.Size != kAvailTimesSize || map.Ver != kAvailTimesVer;
  map.Size = kAvailTimesSize;
  map.Ver = kAvailTimesVer;
  return wrong;
}

std::array<uint8_t, kMinuteEntrySize> EncodeMinuteEntry(uint32_t entry) {
  std::array<uint8_t, kMinuteEntrySize> out{};
  PutU32(out.data(), entry);
  return out;
}

}  // namespace imstore
