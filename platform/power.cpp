/*
 * Turns a request to restart, power off or set the clock or zone into either one line appended to
 * the dry-run file or one command run to its end. Callers get the implementation through two
 * atomic pointers, where null stands for a default object. Clock requests check their argument
 * before either route is taken, so a dry run refuses the same input as a real one. SetSystemTime
 * ends in the virtual SetLocalTime, so an installed replacement receives UTC requests already
 * converted.
 */
#include "platform/power.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/hostini.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/fileio.h"

namespace plat {

namespace {

constexpr uint32_t kCommandTimeoutMs = 30000;

std::atomic<Power*> g_power{nullptr};
std::atomic<ClockControl*> g_clock{nullptr};

// The dry-run file, when requests are to be written down instead of run.
const char* DryRunFile() {
  // Looked up at each request, so a change of the variable counts from the next one; an empty
  // value is the same as unset.
  const char* file = std::getenv("OVIN_POWER_DRYRUN");
  return file != nullptr && *file != '\0' ? file : nullptr;
}

// One line of the record: control characters (a CR or LF in a reason) would
// split it, so they become blanks.
std::string RecordLine(std::string_view verb, std::string_view argument) {
  std::string line(verb);
  if (!argument.empty()) {
    line.push_back(' ');
    for (char c : argument) {
      // Without the cast, where char is signed, a byte such as 0xC3 would be negative, count as
      // below 0x20 and be blanked.
      const auto u = static_cast<unsigned char>(c);
      line.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
  }
  line.push_back('\n');
  return line;
}

bool WriteDryRun(const char* file, std::string_view verb, std::string_view argument) {
  return AppendToFile(file, RecordLine(verb, argument));
}

std::vector<std::string> CommandOf(std::string_view section, std::string_view key,
                                   std::string_view def) {
  std::vector<std::string> words = SplitCommandLine(GetHostSetting(section, key, def));
  // A setting that splits into no words falls back to the default; otherwise the time or zone
  // appended later would become the program name.
  if (words.empty()) words = SplitCommandLine(def);
  return words;
}

bool RunCommand(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::vector<std::string> args(words.begin() + 1, words.end());
  int exitCode = -1;
  const RunResult r = RunProgramAndWait(words.front(), args, kCommandTimeoutMs, &exitCode);
  // The exit code counts only together with kExited, so a time-out is a failure.
  return r == RunResult::kExited && exitCode == 0;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool IsValidCalendarTime(const SystemTime& t) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to pass here before it indexes kDays. The upper year bound keeps the formatted
  // year at four digits.
  if (t.year < 1970 || t.year > 9999 || t.month < 1 || t.month > 12) return false;
  // February 2024 gives 28 + 1 = 29 days, February 2100 stays at 28.
  const int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day >= 1 && t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

CommandPower& DefaultPower() {
  static CommandPower power;
  return power;
}

CommandClockControl& DefaultClock() {
  static CommandClockControl clock;
  return clock;
}

}  // namespace

std::string FormatClockSetting(const SystemTime& t) {
  if (!IsValidCalendarTime(t)) return {};
  return Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
}

bool IsAcceptableZoneName(std::string_view zoneName) {
  if (zoneName.empty() || zoneName.front() == '-') return false;
  for (char c : zoneName) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool ClockControl::SetSystemTime(const SystemTime& utc) {
  if (!IsValidCalendarTime(utc)) return false;
  std::tm tm{};
  // tm counts years from 1900 and months from 0: January 2026 goes in as 126 and 0.
  tm.tm_year = utc.year - 1900;
  tm.tm_mon = utc.month - 1;
  tm.tm_mday = utc.day;
  tm.tm_hour = utc.hour;
  tm.tm_min = utc.minute;
  tm.tm_sec = utc.second;
  // timegm reads the fields as UTC, where mktime would take them as local time. Its -1 can only
  // mean failure here, as years before 1970 are already refused.
  const time_t when = timegm(&tm);
  std::tm local{};
  if (when == static_cast<time_t>(-1) || localtime_r(&when, &local) == nullptr) return false;
  SystemTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.dayOfWeek = local.tm_wday;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  // The date may have moved: one hour east of UTC, 2026-01-01 23:30 becomes 2026-01-02 00:30.
  return SetLocalTime(t);
}

std::vector<std::string> CommandPower::RebootCommand() {
  return CommandOf("Power", "Reboot Command", "systemctl reboot");
}

std::vector<std::string> CommandPower::PowerOffCommand() {
  return CommandOf("Power", "PowerOff Command", "systemctl poweroff");
}

bool CommandPower::Reboot(std::string_view reason) {
  if (const char* file = DryRunFile()) return WriteDryRun(file, "reboot", reason);
  std::fprintf(stderr, "%s", RecordLine("Reboot requested:", reason).c_str());
  // The reason is not passed to the command.
  return RunCommand(RebootCommand());
}

bool CommandPower::PowerOff(std::string_view reason) {
  if (const char* file = DryRunFile()) return WriteDryRun(file, "poweroff", reason);
  std::fprintf(stderr, "%s", RecordLine("Power off requested:", reason).c_str());
  return RunCommand(PowerOffCommand());
}

std::vector<std::string> CommandClockControl::SetTimeCommand(const SystemTime& local) {
  std::vector<std::string> words =
      CommandOf("Clock", "Set Time Command", "timedatectl set-time");
  // Added after the split, so the blank between date and time stays inside one argument.
  words.push_back(FormatClockSetting(local));
  return words;
}

std::vector<std::string> CommandClockControl::SetZoneCommand(std::string_view zoneName) {
  std::vector<std::string> words =
      CommandOf("Clock", "Set Zone Command", "timedatectl set-timezone");
  words.emplace_back(zoneName);
  return words;
}

bool CommandClockControl::SetLocalTime(const SystemTime& local) {
  const std::string text = FormatClockSetting(local);
  if (text.empty()) return false;
  if (const char* file = DryRunFile()) return WriteDryRun(file, "set-time", text);
  return RunCommand(SetTimeCommand(local));
}

bool CommandClockControl::SetTimeZone(std::string_view zoneName) {
  if (!IsAcceptableZoneName(zoneName)) return false;
  if (const char* file = DryRunFile()) return WriteDryRun(file, "set-zone", zoneName);
  return RunCommand(SetZoneCommand(zoneName));
}

Power& GetPower() {
  // Loaded once, so a swap between the test and the use cannot yield null.
  Power* p = g_power.load();
  return p != nullptr ? *p : DefaultPower();
}

ClockControl& GetClockControl() {
  ClockControl* c = g_clock.load();
  return c != nullptr ? *c : DefaultClock();
}

void SetPowerForTesting(Power* power) { g_power.store(power); }

void SetClockControlForTesting(ClockControl* clock) { g_clock.store(clock); }

// Nested scopes must end in reverse order, or an outer fake is restored too late.
ScopedPowerForTesting::ScopedPowerForTesting(Power* power) : previous_(g_power.exchange(power)) {}
ScopedPowerForTesting::~ScopedPowerForTesting() { g_power.store(previous_); }

ScopedClockControlForTesting::ScopedClockControlForTesting(ClockControl* clock)
    : previous_(g_clock.exchange(clock)) {}
ScopedClockControlForTesting::~ScopedClockControlForTesting() { g_clock.store(previous_); }

}  // namespace plat
