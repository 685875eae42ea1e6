/*
 * Turns the image store's index headers, index records, availability maps and minute entries into
 * fixed byte arrays and, except for minute entries, back again. Each field goes to an explicit
 * offset through the little-endian helpers, so struct padding and host byte order never reach the
 * disk. The functions keep no state and open no files; callers move the arrays to and from disk.
 * Packing refuses a text too long for its field, while unpacking a header or record has no failure
 * result.
 */
#include "imagestore/storeformats.h"

namespace imstore {

namespace {

// Offsets of the header fields.
constexpr size_t kHdrPathName = 0;
constexpr size_t kHdrNextFile = 40;
// The last field must end exactly at the 42-byte header size, so a wrongly moved offset stops the
// build.
static_assert(kHdrNextFile + 2 == kImHeaderSize);

// Offsets of the record fields.
constexpr size_t kRecType = 0;
constexpr size_t kRecBranch = 1;
constexpr size_t kRecTeller = 5;
constexpr size_t kRecSequence = 9;
constexpr size_t kRecAccount = 13;
constexpr size_t kRecMin = 17;
constexpr size_t kRecHour = 18;
// Hundredths lie before seconds on disk, the same unusual order as in _image_time.
constexpr size_t kRecHund = 19;
constexpr size_t kRecSec = 20;
constexpr size_t kRecName = 21;
static_assert(kRecName + kImNameSize == kImRecordSize);

}  // namespace

}  // namespace imstore

using namespace imstore;

void CvtHeaderOld2New(const cImHeader& in, ImHeader& out) {
  out = ImHeader{};
  out.PathName = lefield::GetText(std::span(in).subspan(kHdrPathName, kPathNameSize));
  out.wNextFile = GetU16(in.data() + kHdrNextFile);
}

bool CvtHeaderNew2Old(const ImHeader& in, cImHeader& out) {
  out.fill(0);
  // The comparison is >= because the NUL needs a byte: 39 characters pass, 40 are refused. The
  // fill above has already zeroed the target.
  if (in.PathName.size() >= kPathNameSize) return false;
  lefield::PutText(std::span(out).subspan(kHdrPathName, kPathNameSize), in.PathName);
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
  lefield::PutText(std::span(out).subspan(kRecName, kImNameSize), in.ImName);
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
  out.ImName = lefield::GetText(std::span(in).subspan(kRecName, kImNameSize));
}

namespace imstore {

_AVAIL_TIMES EmptyAvailTimes() { return _AVAIL_TIMES{}; }

void EncodeAvailTimes(const _AVAIL_TIMES& in, AvailBytes& out) {
  PutU32(out.data(), in.Size);
  PutU32(out.data() + 4, in.Ver);
  // Hour 10, minute 15 lands at 8 + 2400 + 60 = 2468.
  for (unsigned h = 0; h < kAvailHours; ++h)
    for (unsigned m = 0; m < kAvailMinutes; ++m)
      PutU32(out.data() + AvailWordOffset(h, m), in.Hour[h].Min[m]);
}

bool DecodeAvailTimes(std::span<const uint8_t> in, _AVAIL_TIMES& out) {
  out = EmptyAvailTimes();
  // This check must precede the reads below. Longer input passes and its tail is ignored.
  if (in.size() < kAvailTimesSize) return false;
  out.Size = GetU32(in.data());
  out.Ver = GetU32(in.data() + 4);
  for (unsigned h = 0; h < kAvailHours; ++h)
    for (unsigned m = 0; m < kAvailMinutes; ++m)
      out.Hour[h].Min[m] = GetU32(in.data() + AvailWordOffset(h, m));
  return true;
}

bool CorrectAvailHeader(_AVAIL_TIMES& map) {
  // Compared before the overwrite; the minute words are left alone either way.
  const bool wrong = map.Size != kAvailTimesSize || map.Ver != kAvailTimesVer;
  map.Size = kAvailTimesSize;
  map.Ver = kAvailTimesVer;
  return wrong;
}

std::array<uint8_t, kMinuteEntrySize> EncodeMinuteEntry(uint32_t entry) {
  std::array<uint8_t, kMinuteEntrySize> out{};
  // Camera 3 at 40.10 seconds is 206858, stored as 0A 28 03 00.
  PutU32(out.data(), entry);
  return out;
}

}  // namespace imstore
