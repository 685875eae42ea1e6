/*
 * Runs one clean-up under a lock: it reads the settings, opens today's image root and passes a Run
 * through the age passes and then the space pass. The passes list and delete through the one held
 * root folder. A teller day that cannot be deleted goes into Run::refused, which keeps the later
 * space pass from trying it again. Deletions come back as DayCleanEvents, which LogDeletion turns
 * into log lines. The store settings have to be loaded before SetPath is asked for the root.
 */
#include "maintenance/spacesweeper/sweeper.h"
#include "common/mainini.h"

#include <algorithm>
#include <vector>

#include "imagestore/dayclean.h"
#include "imagestore/diskspace.h"
#include "imagestore/ovinfile.h"
#include "maintenance/common/toollog.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/fileio.h"
#include "platform/filelock.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/recovery.h"

namespace sweeper {

namespace {

constexpr char kVersion[] = "Ver 2.03";
constexpr char kDefaultLog[] = "C:\\IMG\\CheckImage.TXT";
constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;
constexpr int kNoTellerAgeLimit = 999;

int Setting(const char* key, int def) { return GetPrivateProfileInt("OvinFile", key, def, kIni); }

// Holds the options by reference, so they must outlive the run.
struct Run {
  const SweeperOptions& options;
  plat::HeldFolder root;
  int drive = 0;
  std::string rootWin;
  std::string rootHost;
  std::string today;  // MMDDYY
  DayCleanOptions clean;
  std::vector<std::string> refused;  // teller days that could not go this run
};

// For kind 'T', today "032026" and suffix ".DTF" the protected name is "T032026.DTF".
bool IsToday(const Run& run, char kind, std::string_view name, std::string_view suffix) {
  return plat::EqualNoCase(name, std::string(1, kind) + run.today + std::string(suffix));
}

// Day folders of a kind ("E*." / "L*.") created at or before the cut-off.
void AgePassFolders(Run& run, char kind, int64_t cutoff) {
  const std::string pattern = std::string(1, kind) + "*.";
  for (const plat::HeldFolder::Entry& e : run.root.List()) {
    if (e.kind != plat::HeldFolder::Kind::kFolder || !plat::WildcardMatch(pattern, e.name) || IsToday(run, kind, e.name, ""))
      continue;
    const std::optional<int64_t> t = run.options.creationTimeMs(run.root, e.name);
    // An entry whose time cannot be read is kept. The comparison is inclusive: with a limit of 7
    // days, a folder made exactly 7 x 24 h ago goes.
    if (t && *t <= cutoff) DelLSubDir(run.root, run.rootWin, e.name, run.clean);
  }
}

// The teller day indexes other than today's, oldest first (of equal times
// the later name first, as the last one found went).
std::vector<std::pair<int64_t, std::string>> TellerDays(const Run& run) {
  std::vector<std::pair<int64_t, std::string>> days;
  for (const plat::HeldFolder::Entry& e : run.root.List()) {
    if (e.kind == plat::HeldFolder::Kind::kFolder || !plat::WildcardMatch("T*.DTF", e.name) || IsToday(run, 'T', e.name, ".DTF"))
      continue;
    const std::optional<int64_t> t = run.options.creationTimeMs(run.root, e.name);
    if (t) days.emplace_back(*t, e.name);
  }
  // With equal times, "T032026.DTF" comes before "T031926.DTF".
  std::stable_sort(days.begin(), days.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return plat::LessNoCase(b.second, a.second);
  });
  return days;
}

// Counts today's index and those without a readable time too, which TellerDays leaves out; "Min
// Teller Days" therefore includes today.
int NbrTellerDays(const Run& run) {
  int n = 0;
  for (const plat::HeldFolder::Entry& e : run.root.List())
    if (e.kind != plat::HeldFolder::Kind::kFolder && plat::WildcardMatch("T*.DTF", e.name)) ++n;
  return n;
}

// Deletes the oldest teller day that can go; false when none could.
bool DeleteOldestTransactionDay(Run& run) {
  for (const auto& day : TellerDays(run)) {
    // Without this skip, a refused oldest day would be tried again on every call.
    if (std::find(run.refused.begin(), run.refused.end(), day.second) != run.refused.end()) continue;
    if (DelDTFile(run.root, run.rootWin, day.second, run.clean)) return true;
    run.refused.push_back(day.second);
  }
  return false;
}

// The cleaner's log of its deletions.
void LogDeletion(const DayCleanEvent& e) {
  const int n = static_cast<int>(e.path.size());
  switch (e.what) {
    case DayCleanEvent::What::kFolderDone:
      // A folder that had no entries gets no line.
      if (e.entries > 0)
        LogFile(plat::Format("Removed %d Files from directory %.*s", e.deleted, n, e.path.data()));
      break;
    case DayCleanEvent::What::kDayGone:
      LogFile(plat::Format("Deleted directory %.*s", n, e.path.data()));
      break;
    case DayCleanEvent::What::kForeignHeader:
      LogFile(plat::Format("Bad Header Path:%.*s", n, e.path.data()));
      break;
    case DayCleanEvent::What::kIndexUnreadable:
    case DayCleanEvent::What::kIndexShort:
      break;  // left as it is, silently
  }
}

}  // namespace

std::optional<uint64_t> DriveFreeMB(int drive) {
  const uint32_t mb = FreeDiskSpace(drive, nullptr);
  // The marker for a failed reading must not pass as a number of megabytes, so it becomes nullopt
  // and the space pass is skipped.
  if (mb == kNoDriveSpace) return std::nullopt;
  return mb;
}

// Needs 64 bits: 30 days are already 2,592,000,000 ms. With 0 days the cut-off is now itself, so
// every day but today's is old enough.
int64_t GetOldestFileTime(int days, int64_t nowMs) { return nowMs - static_cast<int64_t>(days) * kDayMs; }

void LogFile(std::string_view text) {
  const std::string log = GetPrivateProfileString("OvinFile", "Check Image Log File", kDefaultLog, kIni);
  uint64_t size = 0;
  if (!maint::AppendLogLine(log, maint::ToolLogLine(text), &size)) return;
  const int limitKB = Setting("Check Image Log Size", 50);
  // Whole thousands are compared: with a limit of 50, a log of 50,999 bytes stays and one of
  // 51,000 is trimmed.
  if (static_cast<uint64_t>(limitKB < 0 ? 0 : limitKB) < size / 1000) SweepFile(log, limitKB);
}

int SpaceSweeperMain(const SweeperOptions& options) {
  // One run at a time: a second one ends at once, silently.
  const std::string runFolder = plat::SiteRoot() + "/run";
  plat::MakeDirectories(runFolder, 0755);
  plat::FileLock single;
  // Comes before the first LogFile call, so a second run leaves no line.
  if (single.Lock(runFolder + "/SpaceSweeper.lock", 0) != plat::FileLock::Result::kLocked) return 0;

  LogFile(plat::Format("Start Check Image Space %s", kVersion));
  // A store setting that does not fit the store's fields stops the run
  // (logged in the error log), rather than cleaning some other folder.
  if (!LoadOvinFileSettings()) {
    LogFile("Program Complete");
    return 0;
  }
  const int daysUsage = Setting("DaysUsage", 8000);
  const int eventDays = Setting("EventDays", 7);
  const int lobbyDays = Setting("LobbyDays", 7);
  const int maxTellerDays = Setting("Max Teller Days", 365);
  const int minTellerDays = Setting("Min Teller Days", 14);

  // The values go by position and must follow the order of Run's members.
  Run run{options, {}, 0, {}, {}, {}, {}, {}};
  run.drive = SetPath(0, &run.rootWin);
  const plat::SystemTime local = plat::GetLocalTime();
  _image_date date;
  date.da_year = local.year;
  date.da_mon = static_cast<uint8_t>(local.month);
  date.da_day = static_cast<uint8_t>(local.day);
  run.today = DateText(date);
  run.rootHost = plat::ToHostPath(run.rootWin);
  run.clean.pauseMs = options.pauseMs;
  run.clean.report = LogDeletion;
  // If the root cannot be opened, nothing is deleted, but the log still gets its closing line.
  if (!run.rootHost.empty() && run.root.Open(run.rootHost)) {
    // Read once, so that all age passes measure from the same moment.
    const int64_t now = plat::NowEpochMs();
    AgePassFolders(run, 'E', GetOldestFileTime(eventDays, now));
    AgePassFolders(run, 'L', GetOldestFileTime(lobbyDays, now));
    if (maxTellerDays < kNoTellerAgeLimit) {
      const int64_t cutoff = GetOldestFileTime(maxTellerDays, now);
      for (const auto& day : TellerDays(run))
        if (day.first <= cutoff && !DelDTFile(run.root, run.rootWin, day.second, run.clean))
          run.refused.push_back(day.second);
    }
    // Space and count as they are after the age passes.
    std::optional<uint64_t> free = options.freeSpaceMB(run.drive);
    int count = NbrTellerDays(run);
    // The test for a positive goal precedes the cast, which would turn a negative setting into a
    // huge one. With 20 indexes and a minimum of 14, at most six days go.
    while (free && daysUsage > 0 && *free < static_cast<uint64_t>(daysUsage) && count > minTellerDays) {
      // Every remaining day is refused or not listed, so more rounds would free nothing.
      if (!DeleteOldestTransactionDay(run)) break;
      --count;
      free = options.freeSpaceMB(run.drive);
    }
  }
  LogFile("Program Complete");
  return 0;
}

}  // namespace sweeper
