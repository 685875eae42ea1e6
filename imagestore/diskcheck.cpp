/*
 * Frees space on today's image drive by deleting the oldest recorded days, one per wake-up on a
 * background thread or several in a clean-up run by the caller or by a separate program.
 * StartDiskCheckThread comes first: it sets filesOpen, and while that flag is false no thread is
 * started and running deletions are told to stop. CheckImageStorage stores the picture type and
 * wakes the thread, whose CheckOnce measures the drive and picks lobby or teller days. Both routes
 * find a day by its date and end in DelDTFile or DelLSubDir, which pass the options of
 * DiskCheckDeletion to the day-clean functions.
 */
#include "imagestore/diskcheck.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/hostflags.h"
#include "common/hosthooks.h"
#include "common/mainini.h"
#include "imagestore/dayclean.h"
#include "common/storagerule.h"
#include "imagestore/diskspace.h"
#include "imagestore/ovinfile.h"
#include "imagestore/storeformats.h"
#include "platform/clock.h"
#include "platform/dirsearch.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/threadprio.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "runtime/syssentinel.h"

namespace {

constexpr const char* kSection = "OvinFile";
constexpr size_t kProgramChars = 80;
constexpr const char* kDefaultCleaner = "C:\\BANKOVIN_NT\\SpaceSweeper.EXE";
// The only folder a cleaner is started from: a remote viewer can upload the
// main settings file, so the setting must not name any program at all.
constexpr const char* kCleanerFolder = "C:\\BANKOVIN_NT";
constexpr auto kTaskGrace = std::chrono::milliseconds(1000);
constexpr int kRestartMemoryClean = 5;  // RestartPC reason: memory clean

// Shared by the callers and the disk-check thread. The single values are atomics and are read
// without a lock; taskLock covers the thread object alone.
struct DiskCheckState {
  // Deletions may proceed (cleared first at close).
  std::atomic<bool> filesOpen{false};
  // The storage cleaner last started, -1 for none.
  std::atomic<pid_t> hClean{-1};
  // Settings read at start.
  std::atomic<int> minDriveSpace{kMinDriveSpaceFloor};
  std::atomic<int> minDrivePct{1};
  std::atomic<int> daysUsage{8000};

  // The disk-check thread, started at the first wake-up. The wake is an
  // auto-reset event, so a wake that comes while a check runs is kept for
  // the next round; the type of the latest wake is the one acted on.
  std::mutex taskLock;  // start and stop of the thread
  plat::Worker task;
  plat::Event wake{false, false};
  std::atomic<int> wakeType{0};
  // Also counts rounds that ended early because a cleaner was running.
  std::atomic<uint64_t> checksDone{0};

  // One local clean at a time.
  std::mutex localClean;
};

DiskCheckState& S() {
  static DiskCheckState state;
  return state;
}

int Setting(const char* key, int def) { return GetPrivateProfileInt(kSection, key, def, kIni); }
bool DebugOn() { return Setting("Debug", 0) != 0; }
uint16_t DiskFailLevel() {
  return GetPrivateProfileInt("Alarms", "Report Disk Fail", 0, kIni) != 0 ? 4 : 3;
}

// Adds the backslash only where it is missing, so "D:\IMG" and "D:\IMG\" give the same path. An
// empty folder gives the bare name, not a path from the drive's root.
std::string Join(std::string_view folderWin, std::string_view name) {
  std::string out(folderWin);
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  out.append(name);
  return out;
}

// Today's image root ("D:\IMG\") and its drive number.
int TodaysRoot(std::string* rootWin) { return SetPath(0, rootWin); }

bool OpenRoot(std::string_view rootWin, plat::HeldFolder& root) {
  const std::string host = plat::ToHostPath(rootWin);
  return !host.empty() && root.Open(host);
}

// The pid stays stored after the cleaner ends, so the process itself has to be looked up; -1 is
// sorted out before that.
bool SweeperRunning() {
  const pid_t pid = S().hClean.load();
  return pid > 0 && plat::IsProgramRunning(pid);
}

// The entries of a root that match a pattern, as real folders (isDirectory)
// or files; a link is neither.
struct DayEntry {
  std::string name;
  uint16_t date = 0;
};

std::vector<DayEntry> DaysOf(const plat::HeldFolder& root, const char* pattern, bool folders) {
  std::vector<DayEntry> days;
  for (const plat::HeldFolder::Entry& e : root.List()) {
    // At close the list may be cut short and lack the oldest day.
    if (!S().filesOpen) break;
    const plat::HeldFolder::Kind want = folders ? plat::HeldFolder::Kind::kFolder
                                                : plat::HeldFolder::Kind::kFile;
    if (e.kind != want || !plat::WildcardMatch(pattern, e.name)) continue;
    days.push_back({e.name, DosDateOfMs(e.mtimeMs)});
  }
  return days;
}

// The oldest of the days (strictly lowest date: the first by name wins a tie).
const DayEntry* Oldest(const std::vector<DayEntry>& days) {
  // The result points into `days`, which must outlive it unchanged; null when there are no days.
  const DayEntry* best = nullptr;
  for (const DayEntry& d : days)
    if (!best || d.date < best->date) best = &d;
  return best;
}

// The disk check's deletions: no pause, a stop between two files when the
// store closes, the engine-activity signal after each file, its own folder
// for a teller day whatever the index's header says (and the index goes even
// when that folder stays, so the day is not found again), the index's unlink
// under TranFileSec, and the errors in the error log.
void ReportDeletion(const DayCleanEvent& e) {
  const int n = static_cast<int>(e.path.size());
  switch (e.what) {
    case DayCleanEvent::What::kFolderDone:
      if (e.opened && e.err != kDayCleanStopped && DebugOn())
        LogAppError(plat::Format("Delete SubDir:%.*s", n, e.path.data()), 7);
      // Only positive codes count as errors; zero and negative ones set no status bit and log
      // nothing here.
      if (e.err > 0) {
        SetStatusFlag(kStatusStorageError);
        if (e.teller)
          LogAppError(plat::Format("Error %ld on Teller Subdirectory %.*s Delete",
                                   static_cast<long>(e.err), n, e.path.data()),
                      3);
        else
          LogAppError(plat::Format("Error %ld Del SubDir:%.*s", static_cast<long>(e.err), n,
                                   e.path.data()),
                      DiskFailLevel());
      }
      break;
    case DayCleanEvent::What::kIndexUnreadable:
      LogAppError(plat::Format("Can't Open File %.*s", n, e.path.data()), 3);
      break;
    case DayCleanEvent::What::kIndexShort:
      LogAppError(plat::Format("Header Info Bad in File %.*s", n, e.path.data()), 3);
      break;
    case DayCleanEvent::What::kDayGone:
    case DayCleanEvent::What::kForeignHeader:
      break;
  }
}

const DayCleanOptions& DiskCheckDeletion() {
  static const DayCleanOptions options = [] {
    DayCleanOptions o;
    o.pauseMs = 0;
    // Reads the flag at each call instead of keeping a copy, so a close takes effect in the middle
    // of a day.
    o.goOn = [] { return S().filesOpen.load(); };
    o.deleteFile = DeleteImageFile;
    o.report = ReportDeletion;
    o.checkHeaderPath = false;
    o.keepIndexWithFolder = false;
    o.indexLock = &TranFileSec;
    return o;
  }();
  return options;
}

void ShowOnStatusLine(const std::string& text) { UpdateStatusWnd(text.c_str()); }

// One wake-up of the disk check.
void CheckOnce(int type) {
  DiskCheckState& st = S();
  // A running cleaner takes the place of this check; the wake-up is used up without measuring. The
  // return comes before CheckingStorageFlag is set, so the flag is not left on.
  if (SweeperRunning()) return;
  CheckingStorageFlag = true;
  std::string rootWin;
  const int drive = TodaysRoot(&rootWin);
  uint32_t pct = 0;
  const uint32_t freeMB = FreeDiskSpace(drive, &pct);
  uint32_t minimum = static_cast<uint32_t>(st.minDriveSpace.load());
  // Only the MB limit is halved, not the percentage. With a limit of 950 MB, 600 MB free calls for
  // a deletion normally, but not during an alarm, when the limit is 475.
  if (AlarmEventActive) minimum /= 2;
  // A failed measurement arrives as 0xFFFFFFFF MB and 100 percent, so with a percentage limit of 0
  // to 100 it deletes nothing.
  if (freeMB < minimum || pct < static_cast<uint32_t>(st.minDrivePct.load())) {
    ShowCheckImageStorage(true);
    if (type == kImTypeTransaction)
      DeleteOneTellerDay(rootWin);
    else if (type == kImTypeLobby || type == kImTypeLobbyNight || type == kImTypeAlarm)
      DeleteOneLobbyDay(rootWin);
    else
      LogAppError("Need Disk Space for Alt Imgage", DiskFailLevel());
    ShowCheckImageStorage(false);
  }
  CheckingStorageFlag = false;
}

void CheckImageStorageTask(plat::Worker& self) {
  plat::RaiseThreadPriorityAboveNormal();
  DiskCheckState& st = S();
  while (self.Running()) {
    // The first round runs without waiting, for the type stored just before the thread was
    // started. Several wakes during one check merge into a single further round.
    CheckOnce(st.wakeType.load());
    ++st.checksDone;
    if (self.Wait(st.wake, plat::kInfinite) < 0) break;
  }
}

// Whether a cleaner setting names a program file in the program folder.
bool CleanerAllowed(std::string_view program) {
  // The part before the last backslash must equal the program folder as text, so a detour is
  // refused: "C:\BANKOVIN_NT\..\X.EXE" has the folder part "C:\BANKOVIN_NT\..", which does not
  // match. Forward slashes are refused because the split looks at backslashes only and would leave
  // them in the file name.
  const size_t sep = program.rfind('\\');
  if (sep == std::string_view::npos || program.find('/') != std::string_view::npos) return false;
  const std::string_view file = program.substr(sep + 1);
  if (file.empty() || file == "." || file == "..") return false;
  return plat::EqualNoCase(program.substr(0, sep), kCleanerFolder);
}

}  // namespace

// The year sits in the highest bits, then month, then day, so comparing two values as numbers
// compares the dates: 15 March 2024 is 44 x 512 + 3 x 32 + 15 = 22639. Years outside 1980 to 2107
// don't fit the seven year bits; callers limit them first.
uint16_t DosDate(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}

namespace {

// Days since 1 January 1970 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end, so January and February
  // belong to the year before. 1 January 1970 becomes year 1969: era 4, year of era 369, day of
  // year 306, in all 719468 days, and the final subtraction gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 x month + 2) / 5 gives the days before a month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of the day count before dividing by 365; without this the last days of
  // a long era would fall into the wrong year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp is 0 for March and 11 for February. 10 and 11 become months 1 and 2, and the year then goes
  // up by one, undoing the shift made in DaysFromCivil.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

uint16_t OldDate(uint16_t dosDate, int days) {
  // Goes through day numbers because the packed form has gaps between months. Seven days before 1
  // March 2024 is 23 February; subtracting 7 from the packed value would give 26 February.
  const int y = 1980 + (dosDate >> 9), m = (dosDate >> 5) & 0x0F, d = dosDate & 0x1F;
  int oy = 0, om = 0, od = 0;
  // A month or day of 0 is taken as 1, so the value 0 counts as 1 January 1980.
  CivilFromDays(DaysFromCivil(y, m < 1 ? 1 : m, d < 1 ? 1 : d) - days, oy, om, od);
  if (oy < 1980) return DosDate(1980, 1, 1);
  if (oy > 1980 + 127) return DosDate(1980 + 127, 12, 31);
  return DosDate(oy, om, od);
}

uint16_t DosDateOfMs(int64_t epochMs) {
  const plat::SystemTime t = plat::ToSystemTime(epochMs, true);
  // Times before 1980 become the lowest date, so such an entry ranks among the oldest.
  if (t.year < 1980) return DosDate(1980, 1, 1);
  return DosDate(t.year > 1980 + 127 ? 1980 + 127 : t.year, t.month, t.day);
}

bool DeleteImageFile(const plat::HeldFolder& folder, std::string_view name) {
  const bool ok = folder.DeleteFile(name);
  // The signal follows a successful deletion only, so a file that can't be removed doesn't pass
  // for activity.
  if (ok) NotifySysSentinel(nullptr, kSentinelDisk);
  return ok;
}

bool DelOvinLSubDir(const plat::HeldFolder& parent, std::string_view name,
                    std::string_view folderWin) {
  // Calls the overload with a fourth argument, not itself; the same pattern serves DelLSubDir and
  // DelDTFile.
  return DelOvinLSubDir(parent, name, folderWin, DiskCheckDeletion());
}

bool DelLSubDir(std::string_view rootWin, std::string_view dayName) {
  plat::HeldFolder root;
  if (!OpenRoot(rootWin, root)) return false;
  // Raised only once the root is open, so the early return has no flag to lower.
  FileCleanUpActive = true;
  const bool gone = DelLSubDir(root, rootWin, dayName, DiskCheckDeletion());
  FileCleanUpActive = false;
  return gone;
}

bool DelDTFile(std::string_view rootWin, std::string_view indexName) {
  plat::HeldFolder root;
  if (!OpenRoot(rootWin, root)) {
    LogAppError(plat::Format("Can't Open File %s", Join(rootWin, indexName).c_str()), 3);
    return false;
  }
  FileCleanUpActive = true;
  const bool gone = DelDTFile(root, rootWin, indexName, DiskCheckDeletion());
  FileCleanUpActive = false;
  return gone;
}

std::string FindOldestDay(std::string_view rootWin, const char* pattern, bool folders) {
  plat::HeldFolder root;
  if (!OpenRoot(rootWin, root)) return {};
  const std::vector<DayEntry> days = DaysOf(root, pattern, folders);
  const DayEntry* oldest = Oldest(days);
  // The name is copied out because the list ends with this function.
  return oldest ? oldest->name : std::string();
}

namespace {

// The disk check's deletion of one day of a kind.
bool DeleteOneDay(std::string_view rootWin, const char* pattern, bool folders,
                  const char* deletedText) {
  const std::string oldest = FindOldestDay(rootWin, pattern, folders);
  // At close the search may return nothing or the wrong day. Without this test an ordinary close
  // could be logged as a lack of matching days and raise the storage error.
  if (!S().filesOpen) return false;
  if (oldest.empty()) {
    SetStatusFlag(kStatusStorageError);
    LogAppError("Need Disk Space. No Match " + Join(rootWin, pattern), DiskFailLevel());
    return false;
  }
  const std::string path = Join(rootWin, oldest);
  ShowOnStatusLine("Deleting " + path);
  const bool gone = folders ? DelLSubDir(rootWin, oldest) : DelDTFile(rootWin, oldest);
  LogAppError(plat::Format(deletedText, path.c_str()), 3);
  return gone;
}

}  // namespace

bool DeleteOneLobbyDay(std::string_view rootWin) {
  return DeleteOneDay(rootWin, "L*.", true, "Deleted %s to Save Image");
}

bool DeleteOneTellerDay(std::string_view rootWin) {
  return DeleteOneDay(rootWin, "T*.DTF", false, "Deleted %s to Save Transaction");
}

int NbrTellerDays(std::string_view rootWin) {
  plat::HeldFolder root;
  // A root that can't be opened counts as 0 days, so with a minimum of 0 or more the local
  // clean-up deletes no teller day.
  if (!OpenRoot(rootWin, root)) return 0;
  int n = 0;
  for (const plat::HeldFolder::Entry& e : root.List())
    if (e.kind == plat::HeldFolder::Kind::kFile && plat::WildcardMatch("T*.DTF", e.name)) ++n;
  return n;
}

void CheckEventImageAge(std::string_view rootWin) {
  const plat::SystemTime now = plat::GetLocalTime();
  // The cutoff day itself is kept: on 15 March with 7 days the cutoff is 8 March, and only entries
  // dated 7 March or earlier go.
  const uint16_t oldest = OldDate(DosDate(now.year, now.month, now.day), Setting("EventDays", 7));
  plat::HeldFolder root;
  if (!OpenRoot(rootWin, root)) return;
  // The list is complete before the first deletion, so removing folders doesn't disturb the
  // search.
  for (const DayEntry& d : DaysOf(root, "E*.", true))
    if (d.date < oldest && S().filesOpen) DelLSubDir(rootWin, d.name);
}

void CleanImageStorageTask() {
  DiskCheckState& st = S();
  // Tried before the "active" setting is written, so a caller that skips doesn't touch the setting
  // or the status line of the running clean-up.
  std::unique_lock<std::mutex> one(st.localClean, std::try_to_lock);
  if (!one.owns_lock()) return;
  WritePrivateProfileString(kSection, "Clean Storage Active", "1", kIni);
  ShowCheckImageStorage(true);
  ShowOnStatusLine("Process stalled - Cleaning Image Storage");

  std::string rootWin;
  const int drive = TodaysRoot(&rootWin);
  uint32_t pct = 0;
  uint32_t freeMB = FreeDiskSpace(drive, &pct);
  int tellerDays = NbrTellerDays(rootWin);
  const int minTellerDays = Setting("Min Teller Days", 14);

  CheckEventImageAge(rootWin);
  // Every status bit is cleared (and the relays driven from the word) when
  // any is set; a clear word is left as it is, so a clean-up on a healthy
  // unit sends the relays nothing.
  if (SystemStatus.load() & kStatusAllBits) ClearStatusFlag(kStatusAllBits);

  const plat::SystemTime now = plat::GetLocalTime();
  const uint16_t oldestLobby =
      OldDate(DosDate(now.year, now.month, now.day), Setting("LobbyDays", 7));
  {
    plat::HeldFolder root;
    if (OpenRoot(rootWin, root))
      for (const DayEntry& d : DaysOf(root, "L*.", true))
        if (d.date < oldestLobby && st.filesOpen) DelLSubDir(rootWin, d.name);
  }

  const uint32_t daysUsage = static_cast<uint32_t>(st.daysUsage.load());
  const uint32_t minPct = static_cast<uint32_t>(st.minDrivePct.load());
  // The minimum of days wins over the space. With 8000 MB wanted, 5000 free, 16 days and a minimum
  // of 14, two days go; if each frees 1000 MB, the loop stops at 7000.
  while ((freeMB < daysUsage || pct < minPct) && tellerDays > minTellerDays && st.filesOpen) {
    const std::string oldest = FindOldestDay(rootWin, "T*.DTF", false);
    if (oldest.empty()) {
      SetStatusFlag(kStatusStorageError);
      LogAppError("Need More Disk Space", DiskFailLevel());
      break;
    }
    DelDTFile(rootWin, oldest);
    // Counted down whether or not the day went, so an index that can't be deleted doesn't keep the
    // loop running for ever.
    --tellerDays;
    freeMB = FreeDiskSpace(drive, &pct);
  }

  WritePrivateProfileString(kSection, "Clean Storage Active", "0", kIni);
  ShowOnStatusLine("Cleaning Image Storage Complete - Process Continues");
  ShowCheckImageStorage(false);
}

void CleanImageStorage() {
  DiskCheckState& st = S();
  if (Setting("External Trash Removal", 1) == 0) {
    CleanImageStorageTask();
    return;
  }
  if (SweeperRunning()) return;
  // Cut to length before the check, so the text that is checked is the text that is started.
  const std::string program = plat::Truncate(
      GetPrivateProfileString(kSection, "Trash CleanUp Program", kDefaultCleaner, kIni),
      kProgramChars);
  pid_t pid = -1;
  // The code that is logged when the setting is refused and no start is tried.
  int err = EACCES;
  if (CleanerAllowed(program)) {
    pid = plat::StartProgram(program, {});
    // Taken straight after the start, before another call can change errno.
    err = errno;
  }
  if (pid > 0) {
    st.hClean = pid;
    ShowOnStatusLine(plat::Format("Started %s to clean image storage.", program.c_str()));
    return;
  }
  LogAppError(plat::Format("Error %ld starting SpaceSweeper process, Use local clean.",
                           static_cast<long>(err)),
              3);
  // Too little memory or no free process slot also asks for a restart; if that call returns, the
  // local clean still runs.
  if (err == ENOMEM || err == EAGAIN) RestartPC(nullptr, kRestartMemoryClean);
  CleanImageStorageTask();
}

void CheckImageStorage(int type) {
  DiskCheckState& st = S();
  // Stored before the wake or the start, so the round that follows sees this type.
  st.wakeType = type;
  std::lock_guard<std::mutex> lk(st.taskLock);
  // Tested under taskLock. StopDiskCheckThread clears the flag before it takes the lock, so either
  // this call sees the close or the stop finds the thread started here and joins it.
  if (!st.filesOpen) return;  // the store is not started, or closing
  if (st.task.Started() && st.task.Running()) {
    st.wake.Set();
    return;
  }
  if (st.task.Started()) st.task.Stop(kTaskGrace);  // ended by itself: joined
  // Drops a wake left from the earlier thread; the new one checks at once and would otherwise run
  // a second round for it.
  st.wake.Reset();
  if (!st.task.Start("ovin-diskcheck", CheckImageStorageTask))
    LogAppError(plat::Format("Error %lX On Create Check Image Task Thread",
                             static_cast<unsigned long>(errno)),
                2);
}

void StartDiskCheckThread() {
  DiskCheckState& st = S();
  st.hClean = -1;
  CheckingStorageFlag = false;
  // Has to come before the clean-up below, whose local fallback deletes nothing while the flag is
  // false; that fallback also needs daysUsage.
  st.filesOpen = true;
  WritePrivateProfileString("Global", "AppName", "OVIN", kIni);
  st.daysUsage = Setting("DaysUsage", 8000);
  FileCleanUpActive = false;
  AlarmEventActive = false;
  if (Setting("External Trash Removal", 1) != 0) CleanImageStorage();
  st.minDriveSpace = MinimumDriveSpaceMB(Setting("Minimum Avail Drive Space", kMinDriveSpaceFloor));
  st.minDrivePct = Setting("Minimum Avail Pct Drive Space", 1);
  std::string rootWin;
  const uint32_t size = GetDriveSize(TodaysRoot(&rootWin));
  // The signed cast writes a failed measurement as -1; real sizes are capped well below the sign
  // bit.
  WritePrivateProfileString(kSection, "Image Drive Size",
                            plat::Format("%ld", static_cast<long>(static_cast<int32_t>(size))).c_str(),
                            kIni);
}

void StopDiskCheckThread() {
  DiskCheckState& st = S();
  // Cleared before waiting for the lock, so a running deletion begins to wind down at once. The
  // thread doesn't take taskLock itself, so joining it under the lock can't deadlock. A cleaner
  // started as a separate program is left running.
  st.filesOpen = false;
  std::lock_guard<std::mutex> lk(st.taskLock);
  if (st.task.Started()) st.task.Stop(kTaskGrace);
}

uint64_t DiskChecksDone() { return S().checksDone.load(); }
