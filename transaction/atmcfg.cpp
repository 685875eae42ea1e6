/*
 * Takes ATM messages from header check to picture request. Each processor checks the recorder
 * unit, runs its decoder and, when that accepts, requests the pictures. The decoders follow one
 * order on a cursor: skip the FS-terminated fields, read four sequence characters, post the
 * receipt lines, and let a number found in the receipt text replace the sequence. Only the two
 * fallback counters outlast a call; settings are read again for each message.
 */
#include "transaction/atmcfg.h"

#include <atomic>
#include <string>

#include "capture/imagecontrol.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "transaction/bankproto.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"

namespace {

constexpr uint8_t kFS = 0x1C;
constexpr uint8_t kLF = 0x0A;
constexpr uint8_t kDC3 = 0x13;
constexpr int kUnitMax = 38;
constexpr int kCounterStart = 10000;
constexpr int kCounterEnd = 20000;
constexpr size_t kSequenceChars = 4;
constexpr size_t kCameraFieldChars = 6;
constexpr size_t kTellerTextMax = 10;

// The two fallback counters: the module's state block.
struct AtmState {
  std::atomic<int> ctr911{kCounterStart};
  std::atomic<int> ctrBold{kCounterStart};
};

AtmState& S() {
  static AtmState state;
  return state;
}

// Advances a counter and returns its new value: 10001..19999, then 10000.
int Advance(std::atomic<int>& ctr) {
  int cur = ctr.load();
  int next;
  // A failed exchange reloads cur, so next is worked out again and two readers advancing at the
  // same moment get different numbers.
  do {
    next = cur + 1;
    // 19999 + 1 reaches the end and wraps to 10000. The lower bound brings back a counter that was
    // set outside the range: 0 is followed by 10000.
    if (next >= kCounterEnd || next < kCounterStart) next = kCounterStart;
  } while (!ctr.compare_exchange_weak(cur, next));
  return next;
}

uint8_t Conv(uint8_t c, bool ebcdic) { return ebcdic ? Ebcdic2Ascii[c] : c; }

// The number formed by n characters at pos (converted from EBCDIC first),
// read as atoi reads it; the caller has checked that they lie inside.
uint32_t NumberAt(std::span<const uint8_t> data, size_t pos, size_t n, bool ebcdic) {
  // The EBCDIC bytes F0 F1 F2 F3 become "0123" and give 123.
  std::string chars;
  for (size_t i = 0; i < n && pos + i < data.size(); ++i)
    chars += static_cast<char>(Conv(data[pos + i], ebcdic));
  return ReadTextNumber(chars);
}

// The settings of one ATM configuration unit. A cameraField of 0 turns on the search in the
// receipt text; with another value the line and position are not used.
struct AtmSettings {
  int cameraField = 1;
  int transactionLine = 10;
  int transactionPos = 25;
};

AtmSettings ReadSettings(int n) {
  AtmSettings s;
  s.cameraField = GetPrivateProfileInt("ATM Config", plat::Format("Unit %d Camera Field", n), 1,
                                       kIni);
  s.transactionLine = GetPrivateProfileInt(
      "ATM Config", plat::Format("Unit %d Transaction Line", n), 10, kIni);
  s.transactionPos = GetPrivateProfileInt(
      "ATM Config", plat::Format("Unit %d Transaction Pos", n), 25, kIni);
  return s;
}

// The EBCDIC rule of NCR 911 and InterBold: the flag of the monitor device
// whose index is the configuration unit.
bool AtmUsesEbcdic(int n) { return n >= 0 && n < 16 && UnitUseEbcdic(n); }

// Skips `count` FS-terminated fields; false when the data ends first.
bool SkipFields(NetCursor& c, int count) {
  uint8_t last = 0;
  for (int i = 0; i < count; ++i)
    if (!NextFS(c, last)) return false;
  return true;
}

// Reads the 4 sequence characters at the cursor; false when they do not lie
// inside the data.
bool ReadSequence(NetCursor& c, std::span<const uint8_t> data, bool ebcdic, uint32_t& sequence) {
  // The cursor does not pass the end, so the difference is not negative. When too few bytes are
  // left, the cursor stays where it was.
  if (static_cast<size_t>(c.end - c.next) < kSequenceChars) return false;
  sequence = NumberAt(data, c.Offset(), kSequenceChars, ebcdic);
  c.next += kSequenceChars;
  return true;
}

// The rest of the sequence's field is skipped; when a further FS follows, the
// receipt lines are posted. Returns the remembered camera-field position, or
// -1 when none was remembered.
int64_t PostReceipt(NetCursor& c, int unit, bool ebcdic, const AtmSettings& s) {
  int64_t remembered = -1;
  uint8_t last = 0;
  // Without an FS after the sequence no receipt line is posted.
  if (!NextFS(c, last)) return remembered;
  for (int line = 1; line <= kAtmLinesMax; ++line) {
    if (s.cameraField == 0 && line == s.transactionLine)
      remembered = static_cast<int64_t>(c.Offset()) + s.transactionPos;
    // If the receipt ends before the configured line is reached, the position stays -1 and the
    // sequence of the message's own field is kept.
    if (!PostNextAtmLine(c, line, unit, ebcdic)) break;
  }
  return remembered;
}

// Whether six bytes from a remembered position lie inside the data.
bool CameraFieldInside(int64_t pos, size_t size) {
  // In 300 bytes the last position that passes is 294. Reckoned in signed 64 bits, so a negative
  // position is refused and not turned into a huge one.
  return pos >= 0 && pos + static_cast<int64_t>(kCameraFieldChars) <= static_cast<int64_t>(size);
}

// Request of the pictures of an accepted ATM message.
void RequestAtmPictures(int n, int unit, uint32_t sequence, const char* lostText) {
  const std::string tellerText = plat::Truncate(
      GetPrivateProfileString("ATM Config", plat::Format("Unit %d Teller", n), "99", kIni),
      kTellerTextMax);
  const std::string branchText =
      GetPrivateProfileString("ATM Config", plat::Format("Unit %d Branch", n), "", kIni);
  const uint32_t teller = ReadTextNumber(tellerText);
  const uint32_t branch = ReadTextNumber(branchText);
  // The status is updated before the request, so a full list does not hold it back.
  UpdateStatus(nullptr, kStatusUnitData, unit);
  if (!ReqPicture(unit, kPictTransaction, branch, teller, sequence, 0, nullptr, PPTrans.load()))
    LogAppError(lostText, 3);
}

bool ValidUnit(int unit) { return unit >= 1 && unit <= kUnitMax; }

}  // namespace

// ---------------------------------------------------------------------------
// The cursor

NetCursor MakeNetCursor(std::span<const uint8_t> data) {
  // The cursor points into the caller's bytes and owns nothing, so the data must outlive it.
  NetCursor c;
  c.begin = data.data();
  c.next = data.data();
  c.end = data.data() + data.size();
  return c;
}

uint8_t GetNetCh(NetCursor& c) {
  if (c.AtEnd()) return 0;
  return *c.next++;
}

bool NextFS(NetCursor& c, uint8_t& last) {
  last = 0;
  while (!c.AtEnd()) {
    const uint8_t b = *c.next++;
    if (b == kFS) return true;
    // Kept as received: a caller with an EBCDIC device converts it itself.
    last = b;
  }
  return false;
}

bool PostNextAtmLine(NetCursor& c, int line, int unit, bool ebcdic) {
  std::string text = plat::Format("L:%02d:", line);
  bool more = false;
  for (;;) {
    if (c.AtEnd()) break;
    // Line ends and FS are tested after the conversion here, while NextFS looks for the raw byte
    // 0x1C.
    const uint8_t b = Conv(GetNetCh(c), ebcdic);
    if (b == kLF || b == kDC3) {
      more = true;
      break;
    }
    if (b == kFS) break;
    text += static_cast<char>(b);
    // The line is closed as soon as its 41st text byte is added. An LF right after that byte is
    // read by the next call and files an empty line.
    if (text.size() >= kReceiptPrefixLen + kAtmLineTextMax) {
      more = true;
      break;
    }
  }
  // The null outputs are not touched: the text starts with "L:", so byDecodeFIMsg files it as a
  // receipt line and returns first.
  byDecodeFIMsg(text, nullptr, nullptr, nullptr, nullptr, unit);
  return more;
}

// ---------------------------------------------------------------------------
// Decoders

bool DecodeNetAtmLinkCnvtMsg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n) {
  const AtmSettings s = ReadSettings(n);
  // Makes the reads of bytes 1, 2 and 11 below valid.
  if (data.size() < 12) return false;
  if ((data[1] & 0x01) != 0) return false;
  if (data[2] != 0x28 && data[2] != 0x2C) return false;
  // 0xF4 is the EBCDIC digit 4, the same character the other two decoders ask for as '4'.
  if (data[11] != 0xF4) return false;
  NetCursor c = MakeNetCursor(data);
  // The five fields are counted from behind the 12 header bytes.
  c.next += 12;
  if (!SkipFields(c, 5)) return false;
  uint32_t seq = 0;
  if (!ReadSequence(c, data, true, seq)) return false;
  const int64_t pos = PostReceipt(c, unit, true, s);
  if (CameraFieldInside(pos, data.size())) {
    const uint32_t v = NumberAt(data, static_cast<size_t>(pos), kCameraFieldChars, true);
    // A number that is 0, or negative when taken as signed, leaves the sequence from the field in
    // place.
    if (static_cast<int32_t>(v) > 0) seq = v;
  }
  // This type has no fallback counter, so a message without a positive sequence is refused,
  // although its receipt lines are already posted.
  if (static_cast<int32_t>(seq) < 1) return false;
  sequence = seq;
  return true;
}

bool DecodeNetAtmDBoldMsg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n) {
  const AtmSettings s = ReadSettings(n);
  if (AtmUsesEbcdic(n)) return false;  // InterBold messages are taken in ASCII only
  if (data.size() < 3 || data[2] != '4') return false;
  NetCursor c = MakeNetCursor(data);
  c.next += 3;
  if (!SkipFields(c, 5)) return false;
  uint32_t seq = 0;
  if (!ReadSequence(c, data, false, seq)) return false;
  const int64_t pos = PostReceipt(c, unit, false, s);
  if (CameraFieldInside(pos, data.size())) {
    const uint32_t v = NumberAt(data, static_cast<size_t>(pos), kCameraFieldChars, false);
    if (static_cast<int32_t>(v) > 0) seq = v;
  }
  // Advances even when the message has its own sequence, so the numbers used can have gaps. From
  // 10000, a numbered message followed by an unnumbered one gives the second 10002.
  const int ctr = Advance(S().ctrBold);
  sequence = seq == 0 ? static_cast<uint32_t>(ctr) : seq;
  return true;
}

bool DecodeNetAtm911Msg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n) {
  const AtmSettings s = ReadSettings(n);
  const bool ebcdic = AtmUsesEbcdic(n);
  NetCursor c = MakeNetCursor(data);
  uint8_t last = 0;
  // The header may have any length here: what counts is the byte just before the first FS. With
  // the four fields skipped next, five FS are passed before the sequence.
  if (!NextFS(c, last) || Conv(last, ebcdic) != '4') return false;
  if (!SkipFields(c, 4)) return false;
  uint32_t seq = 0;
  if (!ReadSequence(c, data, ebcdic, seq)) return false;
  const int64_t pos = PostReceipt(c, unit, ebcdic, s);
  if (CameraFieldInside(pos, data.size())) {
    // On to the first digit, within the data; six bytes from it.
    size_t p = static_cast<size_t>(pos);
    while (p < data.size()) {
      const uint8_t a = Conv(data[p], ebcdic);
      if (a >= '0' && a <= '9') break;
      ++p;
    }
    // The six bytes were checked from pos, not from p. When the first digit lies close to the end,
    // NumberAt reads just the bytes that are left.
    if (p < data.size()) {
      const uint32_t v = NumberAt(data, p, kCameraFieldChars, ebcdic);
      if (static_cast<int32_t>(v) > 0) seq = v;
    }
  }
  const int ctr = Advance(S().ctr911);
  sequence = seq == 0 ? static_cast<uint32_t>(ctr) : seq;
  return true;
}

// ---------------------------------------------------------------------------
// Processors

int ProcessNetAtmLinkCnvtMsg(int n, int unit, std::span<const uint8_t> data) {
  // Checked before decoding, so a wrong unit posts no receipt line and advances no counter. The
  // other two processors keep the same order.
  if (!ValidUnit(unit)) return 0;
  uint32_t sequence = 0;
  if (!DecodeNetAtmLinkCnvtMsg(data, sequence, unit, n)) return 0;
  RequestAtmPictures(n, unit, sequence, "Image List Full. ATM LC Transaction Lost.");
  return 1;
}

int ProcessNetAtmDBoldMsg(int n, int unit, std::span<const uint8_t> data) {
  if (!ValidUnit(unit)) return 0;
  uint32_t sequence = 0;
  if (!DecodeNetAtmDBoldMsg(data, sequence, unit, n)) return 0;
  RequestAtmPictures(n, unit, sequence, "Image List Full. ATM Bold Transaction Lost.");
  return 1;
}

int ProcessNetAtm911Msg(int n, int unit, std::span<const uint8_t> data) {
  if (!ValidUnit(unit)) return 0;
  uint32_t sequence = 0;
  if (!DecodeNetAtm911Msg(data, sequence, unit, n)) return 0;
  RequestAtmPictures(n, unit, sequence, "Image List Full. ATM Bold Transaction Lost.");
  return 1;
}

int AtmTrxCounter911() { return S().ctr911.load(); }
int AtmTrxCounterBold() { return S().ctrBold.load(); }

void SetAtmTrxCountersForTesting(int ncr, int bold) {
  S().ctr911 = ncr;
  S().ctrBold = bold;
}
