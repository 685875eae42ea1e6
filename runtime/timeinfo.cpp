/*
 * Translates between semicolon-separated texts and the machine's clock and zone. Reading the clock
 * formats one instant; setting it splits the text, checks every number the clock will use and only
 * then calls the clock control. A zone text goes further: it is parsed into a record, the record
 * is written as a TZ rule, and that rule is compared in parsed form with each rule of the zone
 * database to find a name to set. Nothing is kept between calls, and rejected input returns before
 * any setting is touched.
 */
#include "runtime/timeinfo.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <vector>

#include "platform/power.h"
#include "platform/text.h"
#include "platform/zoneinfo.h"
#include "runtime/recovery.h"

namespace {

constexpr size_t kZoneNameMax = 32;
constexpr int kMaxBiasMinutes = 14 * 60;
// Five leading fields plus two changes of eight fields each: 5 + 2 * 8 = 21.
constexpr int kZoneFields = 21;

// The fields of a text split at ';', empty ones skipped.
std::vector<std::string_view> Tokens(std::string_view text) {
  // The views point into text, so they must not outlive it. Because empty fields vanish, later
  // ones move up: "a;;b" gives two fields, with b at index 1.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(';', i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// Decimal value as the C library's conversion reads it: blanks, a sign, the
// leading digits; anything else gives 0. Held to the range of an int.
int ToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Pins the value one past INT_MAX, so a long run of digits cannot overflow v, while
    // "-2147483648" still comes out exactly as INT_MIN after negation.
    if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The month test stands before DaysInMonth, and the short circuit keeps a bad month from indexing
// outside its table. Seconds stop at 59, so a leap second is refused.
bool ValidClockTime(const plat::SystemTime& t) {
  return t.year >= 1980 && t.year <= 2099 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
         t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

bool ValidBias(int minutes) { return minutes >= -kMaxBiasMinutes && minutes <= kMaxBiasMinutes; }

bool ValidChange(const plat::SystemTime& d) {
  if (d.year != 0 || d.month < 0 || d.month > 12 || d.dayOfWeek < 0 || d.dayOfWeek > 6 ||
      d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 ||
      d.second > 59 || d.milliseconds < 0 || d.milliseconds > 999)
    return false;
  // With month 0 the change is unused and its day may hold anything; otherwise day is a week
  // number, 5 meaning the last.
  return d.month == 0 || (d.day >= 1 && d.day <= 5);
}

// --- Rules in the form of the TZ variable ---

struct Change {
  char kind = 0;  // 'M' month.week.day, 'J' Julian day 1..365, 'N' day 0..365
  int a = 0, b = 0, c = 0;
  int seconds = 7200;
  // Compares field by field, kind included, so changes written in different kinds are unequal even
  // if they fall on the same day.
  bool operator==(const Change&) const = default;
};

// dstOffset, start and end carry meaning only when daylight is true.
struct Rules {
  int stdOffset = 0;  // seconds west of UTC
  bool daylight = false;
  int dstOffset = 0;
  Change start, end;
};

// Recursive descent over one text with a cursor that only moves forward. A failed step may leave
// the cursor partway, so a failure ends the whole read and a reader serves for one text.
class RuleReader {
 public:
  explicit RuleReader(std::string_view s) : s_(s) {}

  std::optional<Rules> Read() {
    Rules r;
    if (!Name() || !Offset(&r.stdOffset)) return std::nullopt;
    // A name and offset alone, such as "<+03>-3", is a complete rule without daylight time.
    if (AtEnd()) return r;
    if (!Name()) return std::nullopt;
    r.daylight = true;
    // Daylight time defaults to one hour ahead, which is one hour less west: "EST5EDT" gives 18000
    // and 14400.
    r.dstOffset = r.stdOffset - 3600;
    if (!AtEnd() && Peek() != ',' && !Offset(&r.dstOffset)) return std::nullopt;
    if (AtEnd()) {
      // No changes given: the rules of the United States.
      r.start = {'M', 3, 2, 0, 7200};
      r.end = {'M', 11, 1, 0, 7200};
      return r;
    }
    // The final AtEnd rejects a rule followed by leftover text.
    if (!Skip(',') || !Date(&r.start) || !Skip(',') || !Date(&r.end) || !AtEnd())
      return std::nullopt;
    return r;
  }

 private:
  bool AtEnd() const { return i_ >= s_.size(); }
  // The NUL at the end matches no character the callers look for, so they can test without asking
  // AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : s_[i_]; }
  bool Skip(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }
  bool Digit() const { return Peek() >= '0' && Peek() <= '9'; }
  // Digits past maxDigits stay unread and make the next separator check fail: in "M3.12.0" the
  // week reads as 1, then '2' stands where '.' is expected.
  bool Number(int* v, int maxDigits) {
    if (!Digit()) return false;
    int n = 0, digits = 0;
    while (Digit() && digits < maxDigits) {
      n = n * 10 + (s_[i_++] - '0');
      ++digits;
    }
    *v = n;
    return true;
  }
  bool Name() {
    // The quoted form admits digits and signs, as in "<-05>"; a bare name ends at the first
    // non-letter, so "EST5" leaves "5" for the offset. Empty names fail in both forms.
    if (Skip('<')) {
      const size_t close = s_.find('>', i_);
      if (close == std::string_view::npos || close == i_) return false;
      i_ = close + 1;
      return true;
    }
    const size_t from = i_;
    while (!AtEnd() && ((Peek() >= 'A' && Peek() <= 'Z') || (Peek() >= 'a' && Peek() <= 'z'))) ++i_;
    return i_ > from;
  }
  // [+-]hh[:mm[:ss]] in seconds.
  bool Time(int* seconds) {
    // The sign covers the whole sum, so "-5:30" is -(18000 + 1800) = -19800.
    int sign = 1;
    if (Peek() == '+' || Peek() == '-') sign = s_[i_++] == '-' ? -1 : 1;
    int h = 0, m = 0, sec = 0;
    if (!Number(&h, 3)) return false;
    if (Skip(':')) {
      if (!Number(&m, 2)) return false;
      if (Skip(':') && !Number(&sec, 2)) return false;
    }
    *seconds = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool Offset(int* seconds) { return Time(seconds); }
  bool Date(Change* c) {
    if (Skip('M')) {
      c->kind = 'M';
      if (!Number(&c->a, 2) || !Skip('.') || !Number(&c->b, 1) || !Skip('.') || !Number(&c->c, 1))
        return false;
    } else if (Skip('J')) {
      c->kind = 'J';
      if (!Number(&c->a, 3)) return false;
    } else {
      c->kind = 'N';
      if (!Number(&c->a, 3)) return false;
    }
    // A change without "/time" happens at 02:00, so "M3.2.0" and "M3.2.0/02:00:00" read alike.
    c->seconds = 7200;
    if (Skip('/') && !Time(&c->seconds)) return false;
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

std::optional<Rules> ReadRules(std::string_view text) { return RuleReader(text).Read(); }

// "5", "-5:30": an offset in minutes west as the TZ variable writes it.
std::string OffsetText(int minutesWest) {
  const int a = minutesWest < 0 ? -minutesWest : minutesWest;
  // The sign is written apart from the number because -30 / 60 is 0 and would lose it; -30 gives
  // "-0:30".
  std::string out = minutesWest < 0 ? "-" : "";
  out += std::to_string(a / 60);
  if (a % 60) out += plat::Format(":%02d", a % 60);
  return out;
}

// "<-05>", "<+0530>": a name for an offset, east positive.
std::string OffsetName(int minutesWest) {
  // Names count east and offsets count west, hence the flip: 300 west gives "<-05>" beside the
  // offset "5". The brackets are needed because the name holds a sign and digits.
  const int east = -minutesWest;
  const int a = east < 0 ? -east : east;
  std::string out = east < 0 ? "<-" : "<+";
  out += plat::Format("%02d", a / 60);
  if (a % 60) out += plat::Format("%02d", a % 60);
  return out + ">";
}

// Here day is the week of the month, and it goes before the weekday: month 3, day 2, weekday 0,
// hour 2 gives "M3.2.0/02:00:00". Milliseconds have no place in this form and are dropped.
std::string ChangeText(const plat::SystemTime& d) {
  return plat::Format("M%d.%d.%d/%02d:%02d:%02d", d.month, d.day, d.dayOfWeek, d.hour, d.minute,
                      d.second);
}

std::string NarrowName(const std::array<uint16_t, 32>& name) {
  std::string out;
  wCpyToStr(out, name, name.size());
  return out;
}

}  // namespace

// Elements after the copied text keep their old values, so out must start zero-filled for a short
// name to end properly. A name that fills all 32 has no terminator.
void wCpyFromStr(std::span<uint16_t> out, std::string_view text, size_t max) {
  const size_t n = std::min({max, out.size(), text.size()});
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed. Each
    // such byte gives its own '?'.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) break;
    out[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
}

void wCpyToStr(std::string& out, std::span<const uint16_t> wide, size_t max) {
  out.clear();
  const size_t n = std::min(max, wide.size());
  for (size_t i = 0; i < n && wide[i] != 0; ++i)
    out.push_back((wide[i] >= 0x20 && wide[i] < 0x7F) ? static_cast<char>(wide[i]) : '?');
}

void GetDateTimeParamStr(std::string& out, std::string_view prefix, int kind) {
  if (kind != 0 && kind != 1) return;
  // One instant serves both the time and the zone state, so a daylight change cannot fall between
  // the two.
  const int64_t now = plat::NowEpochMs();
  const plat::SystemTime t = plat::ToSystemTime(now, kind == 0);
  const plat::LocalZoneState zone = plat::GetLocalZoneState(now);
  const std::string p(prefix);
  if (!zone.known) {
    out = plat::Format("%s,%d;%d;%d;%04d;%02d;%02d;%02d", p.c_str(), t.dayOfWeek, t.month, t.day,
                       t.year, t.hour, t.minute, t.second);
    return;
  }
  const int state = !zone.hasDaylight ? 0 : zone.daylight ? 2 : 1;
  const std::string name = plat::Truncate(zone.abbreviation, kZoneNameMax);
  out = plat::Format("%s,%d;%d;%d;%04d;%02d;%02d;%02d;%d;%s", p.c_str(), t.dayOfWeek, t.month,
                     t.day, t.year, t.hour, t.minute, t.second, state, name.c_str());
}

int SetDateTimeParamStr(std::string_view text, int kind) {
  if (kind != 0 && kind != 1) return 0;
  const std::vector<std::string_view> f = Tokens(text);
  // Extra fields are allowed, so a text that still carries the state and zone name is accepted.
  if (f.size() < 7) return 0;
  plat::SystemTime t;
  t.dayOfWeek = ToInt(f[0]);
  t.month = ToInt(f[1]);
  t.day = ToInt(f[2]);
  t.year = ToInt(f[3]);
  t.hour = ToInt(f[4]);
  t.minute = ToInt(f[5]);
  t.second = ToInt(f[6]);
  t.milliseconds = 0;
  if (!ValidClockTime(t)) return 0;
  plat::ClockControl& clock = plat::GetClockControl();
  const bool ok = kind == 0 ? clock.SetLocalTime(t) : clock.SetSystemTime(t);
  if (!ok)
    LogAppError(plat::Format("Unable to set the clock to %04d-%02d-%02d %02d:%02d:%02d%s", t.year,
                             t.month, t.day, t.hour, t.minute, t.second, kind == 1 ? " UTC" : ""),
                3);
  return ok ? 1 : 0;
}

bool ParseTimeZoneText(std::string_view text, TimeZoneRecord* record) {
  const std::vector<std::string_view> f = Tokens(text);
  if (f.size() < kZoneFields) return false;
  // Filled locally and copied out at the end, so a rejected text leaves *record untouched.
  TimeZoneRecord r;
  r.Bias = ToInt(f[0]);
  wCpyFromStr(r.StandardName, f[1], kZoneNameMax);
  r.StandardBias = ToInt(f[2]);
  wCpyFromStr(r.DaylightName, f[3], kZoneNameMax);
  r.DaylightBias = ToInt(f[4]);
  for (int which = 0; which < 2; ++which) {
    plat::SystemTime& d = which == 0 ? r.StandardDate : r.DaylightDate;
    // The standard change takes fields 5 to 12, the daylight change 13 to 20.
    const size_t b = which == 0 ? 5 : 13;
    d.year = ToInt(f[b]);
    d.month = ToInt(f[b + 1]);
    d.dayOfWeek = ToInt(f[b + 2]);
    d.day = ToInt(f[b + 3]);
    d.hour = ToInt(f[b + 4]);
    d.minute = ToInt(f[b + 5]);
    d.second = ToInt(f[b + 6]);
    d.milliseconds = ToInt(f[b + 7]);
    if (!ValidChange(d)) return false;
  }
  // The sums are checked too, since they are the real offsets: 800 and 100 each pass, but 900
  // exceeds 840. Testing the single values first also keeps huge ones from overflowing the
  // addition.
  if (!ValidBias(r.Bias) || !ValidBias(r.StandardBias) || !ValidBias(r.DaylightBias) ||
      !ValidBias(r.Bias + r.StandardBias) || !ValidBias(r.Bias + r.DaylightBias))
    return false;
  *record = r;
  return true;
}

std::string ZoneRuleOf(const TimeZoneRecord& r) {
  // Biases add up to minutes west: Bias 300 with StandardBias 0 and DaylightBias -60 gives 300 and
  // 240, written "<-05>5<-04>4".
  const int stdWest = r.Bias + r.StandardBias;
  std::string rule = OffsetName(stdWest) + OffsetText(stdWest);
  if (r.StandardDate.month == 0 || r.DaylightDate.month == 0) return rule;
  const int dstWest = r.Bias + r.DaylightBias;
  rule += OffsetName(dstWest) + OffsetText(dstWest);
  // The TZ form puts the start of daylight time first, the reverse of the order in the zone text.
  rule += "," + ChangeText(r.DaylightDate) + "," + ChangeText(r.StandardDate);
  return rule;
}

// Comparing parsed values makes spelling irrelevant: "EST5EDT,M3.2.0,M11.1.0" equals
// "<-05>5<-04>4,M3.2.0/02:00:00,M11.1.0/02:00:00". A text that cannot be read equals nothing, not
// even itself.
bool SameZoneRules(std::string_view a, std::string_view b) {
  const std::optional<Rules> x = ReadRules(a);
  const std::optional<Rules> y = ReadRules(b);
  if (!x || !y || x->stdOffset != y->stdOffset || x->daylight != y->daylight) return false;
  if (!x->daylight) return true;
  return x->dstOffset == y->dstOffset && x->start == y->start && x->end == y->end;
}

int SetTimeZoneParamStr(std::string_view text) {
  TimeZoneRecord record;
  if (!ParseTimeZoneText(text, &record)) return 0;
  const std::string rule = ZoneRuleOf(record);

  const std::vector<plat::ZoneRuleEntry> zones = plat::ListZoneRules();
  std::vector<std::string> matches;  // by name
  for (const plat::ZoneRuleEntry& z : zones)
    if (SameZoneRules(rule, z.rule)) matches.push_back(z.name);

  std::string chosen;
  const std::string inForce = plat::ZoneInForce();
  // Many zones can share the same rules. Keeping the one in force when it matches means a text
  // with unchanged rules does not switch the machine to another name.
  if (!inForce.empty() && std::find(matches.begin(), matches.end(), inForce) != matches.end()) {
    chosen = inForce;
  } else if (!matches.empty()) {
    const std::vector<std::string> primary = plat::PrimaryZoneNames();
    const std::set<std::string> primarySet(primary.begin(), primary.end());
    const auto it = std::find_if(matches.begin(), matches.end(),
                                 [&](const std::string& n) { return primarySet.count(n) > 0; });
    // Prefers the first match that is a primary name and falls back to the first match of the
    // listing when none is.
    chosen = it != matches.end() ? *it : matches.front();
  }
  if (chosen.empty()) {
    LogAppError(plat::Format("Time Zone Not Found: %s", rule.c_str()), 3);
    return 0;
  }
  if (!plat::GetClockControl().SetTimeZone(chosen)) {
    LogAppError(plat::Format("Unable to set the time zone %s (%s, %s)", chosen.c_str(),
                             NarrowName(record.StandardName).c_str(),
                             NarrowName(record.DaylightName).c_str()),
                3);
    return 0;
  }
  return 1;
}
