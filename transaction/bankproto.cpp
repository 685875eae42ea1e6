/*
 * Finds branch, teller and sequence numbers in bank texts, using the decoder chosen by the
 * configured protocol. Multiplexer texts enter through byDecodeFIMsg, which files receipt lines,
 * reads marked fields and turns to the protocol's decoder when teller or sequence is missing.
 * Network payloads enter through DecodeNetTellerMsg, where protocols 6 and 8 work from a device's
 * layout. Decoders move positions over a view with shared scan helpers. They may write some
 * outputs before returning false, so callers must go by the result. One block of atomics holds
 * what outlasts a call.
 */
#include "transaction/bankproto.h"

#include <algorithm>
#include <atomic>

#include "common/lefields.h"
#include "common/mainini.h"
#include "imagestore/ovinfile.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/debugview.h"
#include "transaction/nettrans.h"
#include "transaction/ovincomm.h"

namespace {

constexpr size_t kMatchStringMax = 40;  // the match strings of protocol 1
constexpr size_t kFieldMax = 15;        // character fields of the layout decoders
constexpr size_t kSeqStrMax = 20;
constexpr int kUnitMax = 38;

// The decoders' state block. Each value is one word, written whole.
struct BankProtoState {
  std::atomic<int> iTempBranch{-1};       // [Global] "Branch" once read; -1 before
  std::atomic<uint32_t> lTempTeller{0};   // protocol 3: the last "OP:" teller
  std::atomic<uint32_t> LastTeller{0};    // protocol 7: the last "CB#:" teller
  std::atomic<int> LastSeq{0};            // protocol 8: running sequence 1..9999
};

BankProtoState& S() {
  static BankProtoState state;
  return state;
}

// ---------------------------------------------------------------------------
// Scanning. Every scan works on positions of a view and stops at its end.

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The range from tab to carriage return takes in line feed, vertical tab and form feed, as C's
// isspace does.
bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsEbcdicDigit(char c) {
  // char may be signed, and then 0xF5 would compare as a negative number and miss the range.
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0xF0 && u <= 0xF9;
}

using lefield::CutAtNul;

// Forward to the next blank, or the end.
size_t NextSpace(std::string_view t, size_t p) {
  while (p < t.size() && t[p] != ' ') ++p;
  // Brings a start position beyond the text back to its end, so results can be passed on from scan
  // to scan without a test.
  return std::min(p, t.size());
}

// Forward to the next decimal digit, or the end.
size_t NextDigit(std::string_view t, size_t p) {
  while (p < t.size() && !IsDigit(t[p])) ++p;
  return std::min(p, t.size());
}

// Consecutive digits at p.
size_t NumberOfDigits(std::string_view t, size_t p) {
  // Counts from p onward, not from the start of the number p may lie in, and gives 0 at the end of
  // the text. The length checks therefore also refuse a number that is not there.
  size_t n = 0;
  while (p + n < t.size() && IsDigit(t[p + n])) ++n;
  return n;
}

// Forward over printable bytes (32..126) to the next other byte, or the end.
size_t NextSeperator(std::string_view t, size_t p) {
  while (p < t.size() && t[p] >= 32 && t[p] <= 126) ++p;
  return std::min(p, t.size());
}

// Backward to a digit, or to a blank, stopping at the start of the text.
size_t PreviousDigit(std::string_view t, size_t p) {
  if (t.empty()) return 0;
  // A start at the end of the text moves to the last character. The result is 0 both for a match
  // at the first character and for no match, and byDecodeMardaleMsg takes 0 as a refusal.
  p = std::min(p, t.size() - 1);
  while (p > 0 && !IsDigit(t[p])) --p;
  return p;
}
size_t PreviousSpace(std::string_view t, size_t p) {
  if (t.empty()) return 0;
  p = std::min(p, t.size() - 1);
  while (p > 0 && t[p] != ' ') --p;
  return p;
}

// Forward to the separator but not to `end`; found when it lies before end.
// Returns the position after the separator (end when not found).
size_t NextFieldSeperator(std::string_view t, size_t p, char separator, size_t end,
                          bool& found) {
  end = std::min(end, t.size());
  while (p < end && t[p] != separator) ++p;
  // For "a|b", a scan from 0 finds the separator and returns 2; a scan from 2 finds none and
  // returns 3, the end.
  found = p < end;
  return found ? p + 1 : end;
}

// The next number after p: the first digit after the next blank.
size_t NextNumber(std::string_view t, size_t p) { return NextDigit(t, NextSpace(t, p)); }

// A marker's first occurrence (case-sensitive).
size_t Find(std::string_view t, std::string_view marker) { return t.find(marker); }

// A field of n characters at offset off of the data, only what lies inside
// it, and at most kFieldMax characters.
std::string_view FieldAt(std::string_view data, int64_t off, int64_t n) {
  // An empty field reads as the number 0, so a bad offset ends as a missing value. Offsets are 64
  // bits wide, so a caller's sum of two 32-bit settings cannot wrap before this test.
  if (off < 0 || off >= static_cast<int64_t>(data.size()) || n <= 0) return {};
  n = std::min<int64_t>(n, kFieldMax);
  return data.substr(static_cast<size_t>(off), static_cast<size_t>(n));
}

std::string MainIniString(const char* section, const char* key, const char* def) {
  return GetPrivateProfileString(section, key, def, kIni);
}

int MainIniInt(const char* section, const char* key, int def) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

// [Global] "Branch", read at the first use by protocol 3 or 4.
uint32_t TempBranch() {
  BankProtoState& st = S();
  int v = st.iTempBranch.load();
  // -1 stands for "not read yet". The exchange stores only while that still holds, so threads
  // arriving together all go on with the value stored first. After that, a change in the INI file
  // is not seen until the state is reset.
  if (v == -1) {
    int expected = -1;
    const int read = MainIniInt("Global", "Branch", 0);
    st.iTempBranch.compare_exchange_strong(expected, read);
    v = st.iTempBranch.load();
  }
  return static_cast<uint32_t>(v);
}

// Advances the running sequence of protocol 8 and returns the new value.
int AdvanceLastSeq() {
  std::atomic<int>& seq = S().LastSeq;
  int cur = seq.load();
  int next;
  do {
    // 9999 is followed by 1, so 0 is not handed out. A failed exchange reloads cur and the step is
    // worked out again, which keeps parallel callers from getting the same number.
    next = (cur < 0 || cur >= 9999) ? 1 : cur + 1;
  } while (!seq.compare_exchange_weak(cur, next));
  return next;
}

bool ValidUnit(int unit) { return unit >= 1 && unit <= kUnitMax; }

// Both decoders of protocol 1 run; decoded when either succeeds.
bool DecodeXBPair(std::string_view text, uint32_t& branch, uint32_t& teller,
                  uint32_t& sequence) {
  // The second decoder runs even when the first succeeded, and both write the same outputs. Where
  // both succeed, the values of the second stand.
  const bool first = byDecodeXBMsg(text, branch, teller, sequence);
  const bool second = byDecodeXB_P2_Msg(text, branch, teller, sequence);
  return first || second;
}

bool RunMuxDecoder(int protocol, std::string_view text, uint32_t& branch, uint32_t& teller,
                   uint32_t& sequence) {
  switch (protocol) {
    case 2: return byDecodeMardaleMsg(text, branch, teller, sequence);
    case 3: return byDecodeTorrinMsg(text, branch, teller, sequence);
    case 4: return byDecodePellowMsg(text, branch, teller, sequence);
    case 5: return byDecodeEdgebyMsg(text, branch, teller, sequence);
    case 6: return byDecodeHarvellMsg(text, branch, teller, sequence);
    case 7: return byDecodeOstrandMsg(text, branch, teller, sequence);
    case 9: return byDecodePendrickMsg(text, branch, teller, sequence);
    case 10: return byDecodeLidmoreMsg(text, branch, teller, sequence);
    default: return DecodeXBPair(text, branch, teller, sequence);  // 1, 8 and any other
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Numbers and searches

uint32_t ReadTextNumber(std::string_view text, size_t pos) {
  // A position at or past the end reads nothing and gives 0, the same as text without digits.
  size_t i = pos;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  while (i < text.size() && IsDigit(text[i])) {
    // Unsigned arithmetic wraps at 32 bits instead of overflowing: "4294967297" gives 1. Callers
    // that need a positive number test the value as signed afterwards.
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    ++i;
  }
  // "-5" gives 4294967291, which is -5 again once cast to a signed 32-bit number.
  return negative ? 0u - value : value;
}

bool StrExist(std::string_view data, std::string_view marker, bool ignoreCase, size_t* after) {
  auto it = ignoreCase
                ? std::search(data.begin(), data.end(), marker.begin(), marker.end(),
                              [](char a, char b) {
                                return plat::ToUpperAscii(a) == plat::ToUpperAscii(b);
                              })
                : std::search(data.begin(), data.end(), marker.begin(), marker.end());
  // An empty marker matches at the start. In empty data the search then returns the end, which
  // must not count as a miss.
  if (it == data.end() && !marker.empty()) return false;
  // The position just behind the marker: "TR:" found at 4 gives 7.
  if (after) *after = static_cast<size_t>(it - data.begin()) + marker.size();
  return true;
}

// ---------------------------------------------------------------------------
// Settings and state

int GetBankProtocol() {
  const int v = BankProtocol.load();
  // A setting of 0 counts as protocol 1.
  return v == 0 ? 1 : v;
}

void InitTranData() {}

void ResetBankProtoStateForTesting() {
  BankProtoState& st = S();
  // Makes the next use by protocol 3 or 4 read the branch from the INI file again.
  st.iTempBranch = -1;
  st.lTempTeller = 0;
  st.LastTeller = 0;
  st.LastSeq = 0;
}

int CurrentLastSeq() { return S().LastSeq.load(); }

// ---------------------------------------------------------------------------
// Multiplexer texts

uint8_t byDecodeFIMsg(std::string_view text, uint32_t* branch, uint32_t* teller,
                      uint32_t* sequence, uint32_t* account, int unit) {
  const std::string_view t = CutAtNul(text);
  if (t.substr(0, 2) == "L:") {
    // A receipt line with a unit outside 1..38 is filed under unit 38 and not dropped.
    const int fileUnit = ValidUnit(unit) ? unit : kUnitMax;
    UpdateTransDataFile(fileUnit, t.size() > kReceiptPrefixLen ? t.substr(kReceiptPrefixLen)
                                                              : std::string_view());
    return kMsgReceiptLine;
  }

  // Outputs the caller passed as null are bound to these spare words, so the code below and the
  // decoders can write without testing.
  uint32_t spare[4] = {0, 0, 0, 0};
  uint32_t& b = branch ? *branch : spare[0];
  uint32_t& tl = teller ? *teller : spare[1];
  uint32_t& sq = sequence ? *sequence : spare[2];
  uint32_t& ac = account ? *account : spare[3];

  // Each missing marker sets its own bit, and the output of that field is left as it was. The
  // markers are searched independently, so their order in the text does not matter.
  uint8_t status = 0;
  size_t pos = Find(t, "B:");
  if (pos == std::string_view::npos)
    status |= kMsgNoBranch;
  else
    b = ReadTextNumber(t, pos + 2);
  pos = Find(t, "T:");
  if (pos == std::string_view::npos)
    status |= kMsgNoTeller;
  else
    tl = ReadTextNumber(t, pos + 2);
  pos = Find(t, "S:");
  if (pos == std::string_view::npos)
    status |= kMsgNoSequence;
  else
    sq = ReadTextNumber(t, pos + 2);
  if (Find(t, "ACCT #") == std::string_view::npos)
    status |= kMsgNoAccount;
  else
    ac = 0;  // the account number itself is not read

  // A missing branch or account alone does not call the protocol's decoder. When the decoder
  // succeeds, its status replaces all the bits gathered above, and it may also overwrite fields
  // that were found by marker.
  if (status & (kMsgNoTeller | kMsgNoSequence)) {
    if (RunMuxDecoder(GetBankProtocol(), t, b, tl, sq)) status = kMsgDecoded;
  }
  return status;
}

// ---------------------------------------------------------------------------
// Text decoders

bool byValidXBMsg(std::string_view text, size_t pos) {
  const std::string_view t = CutAtNul(text);
  // "12 3456 7654321" passes: two digits, then four or five, then seven. Digits are counted from
  // pos, so it must be at the first digit of a number, where NextDigit puts it.
  if (NumberOfDigits(t, pos) != 2) return false;
  const size_t q = NextNumber(t, pos);
  const size_t qd = NumberOfDigits(t, q);
  if (qd != 4 && qd != 5) return false;
  const size_t r = NextNumber(t, q);
  return NumberOfDigits(t, r) == 7;
}

bool byValidEdgebyMsg(std::string_view text, size_t pos) {
  const std::string_view t = CutAtNul(text);
  // Five, three and five digits: "12345 678 90123" passes.
  if (NumberOfDigits(t, pos) != 5) return false;
  const size_t q = NextNumber(t, pos);
  if (NumberOfDigits(t, q) != 3) return false;
  return NumberOfDigits(t, NextNumber(t, q)) == 5;
}

bool byValidHarvellMsg(std::string_view text, size_t pos) {
  const std::string_view t = CutAtNul(text);
  // Three, five, four and four digits: "123 45678 9012 3456" passes.
  if (NumberOfDigits(t, pos) != 3) return false;
  const size_t q = NextNumber(t, pos);
  if (NumberOfDigits(t, q) != 5) return false;
  const size_t r = NextNumber(t, q);
  if (NumberOfDigits(t, r) != 4) return false;
  return NumberOfDigits(t, NextNumber(t, r)) == 4;
}

bool byDecodeXBMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                   uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  size_t p = NextDigit(t, 0);
  while (p < t.size()) {
    if (byValidXBMsg(t, p)) {
      const size_t q = NextNumber(t, p);
      const size_t r = NextNumber(t, q);
      const int custSize = MainIniInt("Transaction", "Cust Size", 0);
      // The sequence starts "Cust Size" characters into the 7-digit number,
      // kept between the number's start and the end of the text.
      size_t s = r;
      // With the number 7654321 and a size of 3, reading starts at the 4 and the sequence is 4321.
      // With a size of 0 or less the whole number is the sequence.
      if (custSize > 0) s = std::min<size_t>(r + static_cast<size_t>(custSize), t.size());
      teller = ReadTextNumber(t, p);
      branch = ReadTextNumber(t, q);
      sequence = ReadTextNumber(t, s);
      return true;
    }
    // One try per run of printable text: on to the first number after the
    // next line end, tab or other control byte.
    p = NextSeperator(t, p);
    if (p >= t.size()) return false;
    p = NextDigit(t, p);
  }
  return false;
}

bool byDecodeXB_P2_Msg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  const std::string transMatch = plat::Truncate(
      MainIniString("OvinBank", "Transaction String Match", "Transaction #"), kMatchStringMax);
  size_t pos = Find(t, transMatch);
  if (pos == std::string_view::npos) return false;
  // Passes over the first number from the marker on and takes the one after the next blank:
  // "Transaction # 12 345" gives 345. The scan starts at the marker itself, so a digit within a
  // configured marker counts as the first number.
  sequence = ReadTextNumber(t, NextNumber(t, NextDigit(t, pos)));

  const std::string branchMatch = plat::Truncate(
      MainIniString("OvinBank", "Branch String Match", "Branch #"), kMatchStringMax);
  pos = Find(t, branchMatch);
  if (pos == std::string_view::npos) return false;
  const size_t b = NextDigit(t, pos);
  branch = ReadTextNumber(t, b);
  // "Branch # 12 34" gives branch 12 and teller 34.
  teller = ReadTextNumber(t, NextNumber(t, b));
  return true;
}

bool byDecodeMardaleMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence) {
  std::string_view t = CutAtNul(text);
  const size_t hash = t.find('#');
  // The "#" must follow a blank. The test for 0 comes first because the character before the "#"
  // is read next.
  if (hash == std::string_view::npos || hash == 0 || t[hash - 1] != ' ') return false;
  sequence = ReadTextNumber(t, hash + 1);
  // From here the text is read backward, and each number found is cut off before the next search.
  // In "BR 12 TL 34 #567" the sequence is 567, then 34 is the teller and 12 the branch.
  t = t.substr(0, hash);

  // Back to the last digit, then back to the blank in front of its number.
  size_t p = PreviousDigit(t, t.size());
  // 0 means that there is no digit, or that the digit is the very first character and has no blank
  // before it.
  if (p == 0) return false;
  p = PreviousSpace(t, p);
  if (p == 0) return false;
  // p is at the blank before the number, which ReadTextNumber skips.
  teller = ReadTextNumber(t, p);
  t = t.substr(0, p);

  p = PreviousDigit(t, t.size());
  if (p == 0) return false;
  p = PreviousSpace(t, p);
  // The branch needs a blank before it as well, so "12 34 #567" is refused.
  if (p == 0) return false;
  branch = ReadTextNumber(t, p);
  return true;
}

bool byDecodeTorrinMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  BankProtoState& st = S();
  branch = TempBranch();

  size_t pos = Find(t, "OP:");
  // The teller is kept for later texts, since a text with a sequence need not name one. The value
  // is shared by all callers and stays until the next "OP:".
  if (pos != std::string_view::npos) st.lTempTeller = ReadTextNumber(t, pos + 3);

  bool found = false;
  const size_t dash = t.find('-');
  // Looks at the first dash in the text and asks for two digits right before it. The test for a
  // position of at least 2 keeps both reads inside the text.
  if (dash != std::string_view::npos && dash >= 2 && IsDigit(t[dash - 1]) &&
      IsDigit(t[dash - 2])) {
    const size_t digits = NumberOfDigits(t, dash + 1);
    if (digits >= 5) {
      // Of more than six digits the last six count: "12-12345678" gives 345678. Five or six digits
      // are taken whole.
      const size_t first = dash + 1 + (digits > 6 ? digits - 6 : 0);
      sequence = ReadTextNumber(t.substr(first, dash + 1 + digits - first));
      found = true;
    }
  }

  pos = Find(t, "Seq #");
  if (pos != std::string_view::npos) {
    // Read after the dash, so a number behind "Seq #" takes the place of the one found there.
    sequence = ReadTextNumber(t, pos + 5);
    if (sequence != 0) found = true;
  }

  if (!found) return false;
  // The teller of the last "OP:", from this text or an earlier one; 0 when none was seen since the
  // start or a reset.
  teller = st.lTempTeller.load();
  return true;
}

bool byDecodePellowMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  branch = TempBranch();
  const size_t hash = t.find('#');
  if (hash == std::string_view::npos) return false;
  const size_t p = NextDigit(t, hash);
  // The number behind the "#" needs at least six digits but is not returned. "#123456 78 9012"
  // gives teller 78 and sequence 9012.
  if (NumberOfDigits(t, p) < 6) return false;
  const size_t q = NextNumber(t, p);
  teller = ReadTextNumber(t, q);
  sequence = ReadTextNumber(t, NextNumber(t, q));
  return true;
}

bool byDecodeEdgebyMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  const size_t p = NextDigit(t, 0);
  // Only the first number in the text is tried, without the further attempts byDecodeXBMsg makes.
  // A text without digits puts p at the end, where the count is 0 and the check fails. "12345 678
  // 90123" gives branch 12345, teller 678 and sequence 90123.
  if (!byValidEdgebyMsg(t, p)) return false;
  const size_t q = NextNumber(t, p);
  branch = ReadTextNumber(t, p);
  teller = ReadTextNumber(t, q);
  sequence = ReadTextNumber(t, NextNumber(t, q));
  return true;
}

bool byDecodeHarvellMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  const size_t p = NextDigit(t, 0);
  if (!byValidHarvellMsg(t, p)) return false;
  // The second number belongs to the pattern but is not returned: "123 45678 9012 3456" gives
  // branch 123, teller 9012 and sequence 3456.
  const size_t r = NextNumber(t, NextNumber(t, p));
  branch = ReadTextNumber(t, p);
  teller = ReadTextNumber(t, r);
  sequence = ReadTextNumber(t, NextNumber(t, r));
  return true;
}

bool byDecodeOstrandMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  BankProtoState& st = S();
  size_t pos = Find(t, "CB#:");
  if (pos != std::string_view::npos) {
    // A later "Acct#:" text takes its teller from here, so the sign-on must be decoded before the
    // transactions it belongs to. A text with both markers counts as a sign-on.
    st.LastTeller = ReadTextNumber(t, pos + 4);
    return false;  // the teller's sign-on is no transaction
  }
  pos = Find(t, "Acct#:");
  if (pos == std::string_view::npos) return false;
  // The number after "Acct#:" serves as the sequence.
  sequence = ReadTextNumber(t, pos + 6);
  teller = st.LastTeller.load();
  // Read at each transaction, so a changed setting takes effect at once, unlike the branch of
  // protocols 3 and 4.
  branch = static_cast<uint32_t>(MainIniInt("Global", "Branch", 0));
  return true;
}

bool byDecodePendrickMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                         uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  size_t pos = Find(t, "Teller");
  if (pos == std::string_view::npos) return false;
  const size_t d = NextDigit(t, pos + 6);
  branch = ReadTextNumber(t.substr(d, 2));
  // Branch and teller stand together as two digits each: "Teller 1234" gives 12 and 34. substr
  // throws when its start lies past the end, so the start is bounded for a text that stops after
  // one digit.
  teller = ReadTextNumber(t.substr(std::min(d + 2, t.size()), 2));
  pos = Find(t, "Seq#");
  if (pos == std::string_view::npos) return false;
  // By now branch and teller are already written, also when "Seq#" was missing and the text was
  // refused.
  sequence = ReadTextNumber(t, NextDigit(t, pos + 4));
  return true;
}

bool byDecodeLidmoreMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence) {
  const std::string_view t = CutAtNul(text);
  size_t after = 0;
  // The marker is found in upper and lower case alike, unlike those of the other text decoders.
  if (!StrExist(t, "TR:", true, &after)) return false;
  sequence = ReadTextNumber(t, after);
  // The branch is the first number after the next blank, and the teller follows a dash: "TR:55
  // 12-34" gives sequence 55, branch 12 and teller 34.
  const size_t b = NextNumber(t, after);
  branch = ReadTextNumber(t, b);
  const size_t dash = t.find('-', b);
  if (dash == std::string_view::npos) return false;
  teller = ReadTextNumber(t, dash + 1);
  return true;
}

void GetAlphaTeller(std::string_view chars, uint32_t& teller, uint32_t& account) {
  uint8_t c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  // Stops at the first character that is no letter or digit; the places after it stay 0.
  for (size_t i = 0; i < 8 && i < chars.size() && IsAlnum(chars[i]); ++i)
    c[i] = static_cast<uint8_t>(chars[i]);
  // The first four characters are packed with the top bit set: "AB12" gives 0xC1423132. That bit
  // sets the result apart from a teller number below 0x80000000 and keeps it from being 0.
  // Characters five to eight go into the account.
  teller = 0x80000000u | (uint32_t{c[0]} << 24) | (uint32_t{c[1]} << 16) |
           (uint32_t{c[2]} << 8) | uint32_t{c[3]};
  account = (uint32_t{c[4]} << 24) | (uint32_t{c[5]} << 16) | (uint32_t{c[6]} << 8) |
            uint32_t{c[7]};
}

// ---------------------------------------------------------------------------
// Network payloads

unitTransCfg TransCfgFromMonDev(const MonDevTransFields& f) {
  // Rebased in 32-bit wrapping arithmetic, as the record's fields are.
  auto less54 = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) - 54u); };
  unitTransCfg c;
  c.TextLoc = less54(f.TextLoc);
  c.SeqLoc = less54(f.SeqLoc);
  c.SeqLen = f.SeqLen;
  // Values below 55 are kept as they are. Zero and negative ones carry the teller number itself,
  // negated, for byCustomNetFileLayout, and a shift would change that number. A location of 55
  // becomes 1.
  c.Teller = f.TellerLoc >= 55 ? less54(f.TellerLoc) : f.TellerLoc;
  c.TellerLen = f.TellerLen;
  c.Branch = f.Branch;
  c.HeaderOffset = f.HeaderOffset;
  // The value before the shift, which byDecodeHarvellNetMsgLayout uses as a count of fields and
  // not as an offset.
  c.RawTellerLoc = f.TellerLoc;
  c.Process = f.Process;
  c.SeqStr = plat::Truncate(f.SeqStr, kSeqStrMax);
  return c;
}

bool GetTransCfg(int device, unitTransCfg& layout) {
  // On failure the caller's layout is left untouched.
  if (device < 0 || device >= 16) return false;
  MonDevTransFields fields;
  if (!GetMonDevTransFields(device, fields)) return false;
  layout = TransCfgFromMonDev(fields);
  return true;
}

int DecodeNetTellerMsg(int device, std::string_view payload, uint32_t& branch,
                       uint32_t& teller, uint32_t& sequence, uint32_t& account,
                       int32_t headerOffset) {
  bool decoded = false;
  // The choice differs from the one for multiplexer texts: 6 and 8 work from the device's layout,
  // and 9 and 10 use the pair of protocol 1.
  switch (GetBankProtocol()) {
    case 2: decoded = byDecodeMardaleMsg(payload, branch, teller, sequence); break;
    case 3: decoded = byDecodeTorrinMsg(payload, branch, teller, sequence); break;
    case 4: decoded = byDecodePellowMsg(payload, branch, teller, sequence); break;
    case 5: decoded = byDecodeEdgebyMsg(payload, branch, teller, sequence); break;
    case 6:
      decoded = byDecodeHarvellNetMsg(device, payload, branch, teller, sequence, account,
                                      headerOffset);
      break;
    case 7: decoded = byDecodeOstrandMsg(payload, branch, teller, sequence); break;
    case 8: decoded = byCustomNetFile(device, payload, branch, teller, sequence); break;
    default: decoded = DecodeXBPair(payload, branch, teller, sequence); break;  // 1, 9, 10, other
  }
  return decoded ? kNetDecoded : kNetNotDecoded;
}

bool byCustomNetFile(int device, std::string_view payload, uint32_t& branch, uint32_t& teller,
                     uint32_t& sequence) {
  const int unit = GetCfgCh(device);
  unitTransCfg layout;
  if (!ValidUnit(unit) || !GetTransCfg(device, layout)) return false;
  return byCustomNetFileLayout(layout, unit, UnitUseEbcdic(device), payload, branch, teller,
                               sequence);
}

bool byCustomNetFileLayout(const unitTransCfg& layout, int unit, bool ebcdic,
                           std::string_view payload, uint32_t& branch, uint32_t& teller,
                           uint32_t& sequence) {
  if (!ValidUnit(unit)) return false;
  const int64_t length = static_cast<int64_t>(payload.size());
  // Taken before the layout is checked, so a payload refused below uses up a number too.
  const uint32_t lastSeq = static_cast<uint32_t>(AdvanceLastSeq());

  // Everything from this position to the end is filed as receipt text, even when the payload is
  // refused further down.
  if (layout.TextLoc > 0 && layout.TextLoc < length)
    UpdateTransDataFile(unit, payload.substr(static_cast<size_t>(layout.TextLoc)));

  // The number at a position: `len` characters when 1..11, else read to its
  // end; EBCDIC digits for an EBCDIC device.
  auto numberAt = [&](size_t pos, int32_t len) -> uint32_t {
    // Bounded because substr throws on a start beyond the end; at the end the field is simply
    // empty.
    std::string_view field = payload.substr(std::min(pos, payload.size()));
    if (len >= 1 && len <= 11) field = field.substr(0, static_cast<size_t>(len));
    return ebcdic ? static_cast<uint32_t>(etoi(field)) : ReadTextNumber(field);
  };
  auto isDigitOfDevice = [&](char c) { return ebcdic ? IsEbcdicDigit(c) : IsDigit(c); };

  // The running number stands unless something better is found. A configured marker is tried
  // alone: when it is not in the payload, the running number is used and SeqLoc is not looked at.
  uint32_t seq = lastSeq;
  if (!layout.SeqStr.empty()) {
    size_t after = 0;
    if (StrExist(payload, layout.SeqStr, true, &after)) {
      while (after < payload.size() && !isDigitOfDevice(payload[after])) ++after;
      seq = numberAt(after, layout.SeqLen);
    }
  } else if (layout.SeqLoc >= 1) {
    // A configured position beyond the payload refuses the message instead of falling back to the
    // running number.
    if (layout.SeqLoc >= length) return false;
    seq = numberAt(static_cast<size_t>(layout.SeqLoc), layout.SeqLen);
  }
  // A sequence of 0, or one that is negative as a signed number, gives way to the running number.
  if (static_cast<int32_t>(seq) < 1) seq = lastSeq;
  sequence = seq;

  if (layout.Teller < 1) {
    // No position but a fixed teller number, stored negated: -12 gives teller 12, and 0 gives
    // teller 0.
    teller = 0u - static_cast<uint32_t>(layout.Teller);
  } else {
    if (layout.Teller >= length) return false;
    const uint32_t t = numberAt(static_cast<size_t>(layout.Teller), layout.TellerLen);
    // Unlike the sequence, a teller read from the payload has no fallback, so it must be positive.
    if (static_cast<int32_t>(t) < 1) return false;
    teller = t;
  }
  branch = static_cast<uint32_t>(layout.Branch);
  return true;
}

bool byDecodeHarvellNetMsg(int device, std::string_view payload, uint32_t& branch,
                           uint32_t& teller, uint32_t& sequence, uint32_t& account,
                           int32_t headerOffset) {
  unitTransCfg layout;
  if (!GetTransCfg(device, layout)) return false;
  // The offset handed in with this payload replaces the one from the device's settings.
  layout.HeaderOffset = headerOffset;
  return byDecodeHarvellNetMsgLayout(layout, GetCfgCh(device), payload, branch, teller,
                                     sequence, account);
}

bool byDecodeHarvellNetMsgLayout(const unitTransCfg& layout, int unit, std::string_view payload,
                                 uint32_t& branch, uint32_t& teller, uint32_t& sequence,
                                 uint32_t& account) {
  // Cleared first because the result depends on both being nonzero at the end; a value left by the
  // caller would count as decoded.
  teller = 0;
  sequence = 0;
  const int64_t length = static_cast<int64_t>(payload.size());
  // Negating in unsigned arithmetic is defined for the lowest 32-bit number as well.
  auto negated = [](int32_t v) { return 0u - static_cast<uint32_t>(v); };

  if (layout.Process == 1) {
    // Fields separated by "|", counted from the header.
    if (layout.HeaderOffset < 0 || layout.HeaderOffset > length) return false;
    const size_t header = static_cast<size_t>(layout.HeaderOffset);
    auto skipFields = [&](int64_t count, size_t& pos) {
      // Each search starts again from the header, so teller, branch and sequence may stand in any
      // order. With "A|B|C" a count of 2 ends at C, and a count of 0 or less stays at the header.
      pos = header;
      for (int64_t i = 0; i < count; ++i) {
        bool found = false;
        pos = NextFieldSeperator(payload, pos, '|', payload.size(), found);
        if (!found) return false;
      }
      return true;
    };
    size_t pos = 0;
    if (!skipFields(layout.RawTellerLoc, pos)) return false;
    // FieldAt cuts by length and not at the separator. The reading ends there all the same,
    // because "|" is no digit.
    teller = ReadTextNumber(FieldAt(payload, static_cast<int64_t>(pos), layout.TellerLen));
    // A negative setting is a fixed branch number, so -7 gives 7. Otherwise it is the number of
    // fields to skip.
    if (layout.Branch < 0) {
      branch = negated(layout.Branch);
    } else {
      if (!skipFields(layout.Branch, pos)) return false;
      branch = ReadTextNumber(FieldAt(payload, static_cast<int64_t>(pos), 4));
    }
    // TransCfgFromMonDev lowered both values by 54, and the difference cancels that: settings of 5
    // and 0 arrive as -49 and -54 and give 5 fields.
    if (!skipFields(int64_t{layout.SeqLoc} - int64_t{layout.TextLoc}, pos)) return false;
    sequence = ReadTextNumber(FieldAt(payload, static_cast<int64_t>(pos), layout.SeqLen));
  } else if (layout.Process == 2) {
    // Fixed offsets.
    if (layout.HeaderOffset < 160) return false;
    // A unit outside 1..38 leaves out the filing but not the decoding. The text is filed before
    // the numbers are known to be good.
    if (layout.TextLoc >= 1 && layout.TextLoc < length && ValidUnit(unit))
      UpdateTransDataFile(unit, payload.substr(static_cast<size_t>(layout.TextLoc)));
    // The teller's offset counts from the header, while text, branch and sequence count from the
    // start of the payload. A header at 160 and a teller offset of 20 read from 180.
    const std::string_view chars =
        FieldAt(payload, int64_t{layout.HeaderOffset} + int64_t{layout.Teller}, layout.TellerLen);
    teller = ReadTextNumber(chars);
    // A teller that starts with a letter reads as 0 and is packed into teller and account instead.
    if (teller == 0) GetAlphaTeller(chars, teller, account);
    if (layout.Branch < 0)
      branch = negated(layout.Branch);
    else
      branch = ReadTextNumber(FieldAt(payload, layout.Branch, 4));
    // The sequence is a 16-bit binary value here and not text, so both of its bytes must lie
    // inside the payload. Otherwise it stays 0 and the message is refused below.
    if (layout.SeqLoc >= 0 && int64_t{layout.SeqLoc} + 2 <= length) {
      const size_t at = static_cast<size_t>(layout.SeqLoc);
      sequence = lefield::GetU16(payload, at);
    }
  }
  return teller != 0 && sequence != 0;
}
