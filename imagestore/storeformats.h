// The binary records of the image store, as they lie on disk. The remote
// viewer reads these files byte for byte, and the storage-cleanup task and the
// link read them through this header, so every record is written and read
// here field by field, little-endian, at its stated width.
//
//   day's transaction index "T" + MMDDYY + ".DTF":
//     header 42 bytes   PathName char[40] (NUL-terminated, zero-filled),
//                       wNextFile uint16
//     records 30 bytes  cImType u8, lImBranch u32, lImTeller u32,
//                       lImSequence u32, lImAccount u32,
//                       ti_min, ti_hour, ti_hund, ti_sec (one byte each),
//                       ImName char[9] ("I%06.6i", NUL, zero)
//   availability map "TimeStamp.IDT", 5768 bytes:
//     Size u32 (5768), Ver u32 (1), then 24 x 60 u32 words, hour 0 first;
//     bit n-1 of word (h, m) is set when camera n stored a picture then
//   minute list "HHMI.IDT": u32 entries camera * 65536 + second * 256 + hundredths
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/lefields.h"

// The date and time with which a picture was named.
struct _image_date {
  int32_t da_year = 0;  // full year
  uint8_t da_day = 0;   // 1..31
  uint8_t da_mon = 0;   // 1..12
};

struct _image_time {
  uint8_t ti_min = 0;
  uint8_t ti_hour = 0;
  uint8_t ti_hund = 0;  // hundredths of a second
  uint8_t ti_sec = 0;
};

struct _image_time_stamp {
  _image_date CDate;
  _image_time CTime;
};

namespace imstore {

inline constexpr size_t kImHeaderSize = 42;
inline constexpr size_t kImRecordSize = 30;
inline constexpr size_t kPathNameSize = 40;  // holds 39 characters and the NUL
inline constexpr size_t kImNameSize = 9;     // holds 8 characters and a NUL

inline constexpr size_t kAvailHours = 24;
inline constexpr size_t kAvailMinutes = 60;
inline constexpr uint32_t kAvailTimesSize = 5768;
inline constexpr uint32_t kAvailTimesVer = 1;
static_assert(8 + kAvailHours * kAvailMinutes * 4 == kAvailTimesSize,
              "the availability map is two words and 24 x 60 minute words");

inline constexpr size_t kMinuteEntrySize = 4;

}  // namespace imstore

// The packed forms of the index header and record.
using cImHeader = std::array<uint8_t, imstore::kImHeaderSize>;
using cImRecord = std::array<uint8_t, imstore::kImRecordSize>;

// In-memory index header.
struct ImHeader {
  std::string PathName;    // the teller day folder, at most 39 characters
  uint16_t wNextFile = 0;  // number of the next picture of the day
};

// In-memory index record.
struct ImRecord {
  uint8_t cImType = 0;
  uint32_t lImBranch = 0;
  uint32_t lImTeller = 0;
  uint32_t lImSequence = 0;
  uint32_t lImAccount = 0;
  _image_time ImTime;
  std::string ImName;  // "I%06.6i", at most 8 characters
};

// Packed -> in memory. The target is cleared first. PathName ends at the
// first NUL (or after 40 characters when there is none).
void CvtHeaderOld2New(const cImHeader& in, ImHeader& out);
// In memory -> packed, clearing the target first. False (target all zero)
// when PathName is longer than 39 characters: a fixed field is never cut.
bool CvtHeaderNew2Old(const ImHeader& in, cImHeader& out);
// In memory -> packed, clearing the target first. False (target all zero)
// when ImName is longer than 8 characters.
bool CvtRecordNew2Old(const ImRecord& in, cImRecord& out);
// Packed -> in memory (the link and the index's own recovery read records).
void CvtRecordOld2New(const cImRecord& in, ImRecord& out);

// The availability map "TimeStamp.IDT" (`_AVAIL_TIMES`).
struct _MIN_TIMES {
  std::array<uint32_t, imstore::kAvailMinutes> Min{};
};

struct _AVAIL_TIMES {
  uint32_t Size = imstore::kAvailTimesSize;
  uint32_t Ver = imstore::kAvailTimesVer;
  std::array<_MIN_TIMES, imstore::kAvailHours> Hour{};
};

namespace imstore {

using AvailBytes = std::array<uint8_t, kAvailTimesSize>;

// An empty map: every minute word zero, Size 5768, Ver 1.
_AVAIL_TIMES EmptyAvailTimes();
void EncodeAvailTimes(const _AVAIL_TIMES& in, AvailBytes& out);
// Reads a map from its first 5768 bytes; false (and an empty map) when fewer
// are given. Size and Ver are taken as stored.
bool DecodeAvailTimes(std::span<const uint8_t> in, _AVAIL_TIMES& out);
// Sets Size and Ver to 5768 and 1; true when either was different.
bool CorrectAvailHeader(_AVAIL_TIMES& map);
// Offset of the word of hour h and minute m in the file: 8 + 240 h + 4 m.
constexpr size_t AvailWordOffset(unsigned hour, unsigned minute) {
  return 8 + 240 * hour + 4 * minute;
}

// A minute list entry and its packed form.
constexpr uint32_t MinuteEntry(unsigned camera, unsigned second, unsigned hundredths) {
  return camera * 65536u + second * 256u + hundredths;
}
std::array<uint8_t, kMinuteEntrySize> EncodeMinuteEntry(uint32_t entry);

// Little-endian field helpers (the system's one codec, common/lefields.h).
using lefield::GetU16;
using lefield::GetU32;
using lefield::PutU16;
using lefield::PutU32;

}  // namespace imstore
