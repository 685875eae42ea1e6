/*
 * Counts each camera's pictures and each unit's messages, turns the picture counts into a good or
 * bad verdict, and keeps a status word that drives alarm relays. UpdateStatus receives the events;
 * nothing is counted until kStatusAllocate has made the tables valid. A bad verdict sets a bit of
 * the word, and a written status file or a sent report clears the word again. LogVideoProblem
 * keeps its own daily table under a second lock and reads the verdict through GetCamStatus, so a
 * picture has to be counted before it is asked about.
 */
#include "runtime/statusmon.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "common/hostflags.h"
#include "common/lefields.h"
#include "common/mainini.h"
#include "common/version.h"
#include "platform/clock.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/sysinfo.h"
#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/statusmon_testing.h"
#include "runtime/syssentinel.h"

// Atomic so that SystemStatusStr can read it without the status lock. Changes still go through
// SetLocked and ClearLocked under that lock, which keeps the word and its relay commands in the
// same order.
std::atomic<uint16_t> SystemStatus{0};
std::atomic<bool> AlertLogFileOpen{false};

namespace {

constexpr char kStatusFile[] = "STATUSLOG.DAT";
constexpr int kRelays = 4;
constexpr uint64_t kHourMs = 3600000;
constexpr uint64_t kRebootRetryMs = 10 * 60 * 1000;
constexpr int kVerdictGood = 7;  // good pictures that make a camera good
constexpr int kVerdictBad = 4;   // bad pictures that make a camera bad
constexpr int kMaxReports = 3;
constexpr int kUnstableChanges = 250;

// Status file layout.
constexpr size_t kHeaderSize = 152;
constexpr size_t kCameraRecordSize = 93;
constexpr size_t kUnitRecordSize = 8;
constexpr size_t kTextHeaderSize = 10;
constexpr int32_t kLogVersion = 2;
// Three 32-bit numbers (12 bytes), the bank name (80), the serial number (20) and the version text
// (40). These sizes are the file format, so a change here needs a new layout on the reading side
// too.
static_assert(kHeaderSize == 12 + 80 + 20 + 40);
static_assert(kCameraRecordSize == 1 + 4 + 4 + 4 + 80);

struct MonitorState {
  // The status lock: the tables, the word's changes and their relay commands.
  std::mutex mu;
  // Stands for the existence of the tables: the arrays are never freed, so users have to test this
  // under mu, and test it again whenever they have let go of mu in between.
  bool valid = false;
  std::array<CameraStats, kStatusCameras> cameras{};
  std::array<DataStats, kStatusUnits> units{};
  int32_t lastLoginWall = 0;
  // Elapsed times are taken from tick counts, not from the wall clock, so setting the system clock
  // neither hastens nor delays a report or reboot.
  uint64_t lastLoginTicks = 0;
  uint64_t lastReportTicks = 0;
  uint64_t tickTime = 0;
  bool needReboot = false;
  bool rebootAsked = false;
  uint64_t rebootAskedTicks = 0;
};

// A function-local static is built at its first use, so the state is ready even for a caller that
// runs during static initialization.
MonitorState& M() {
  static MonitorState s;
  return s;
}

StatusMonForTesting& T() {
  static StatusMonForTesting answers;
  return answers;
}

int32_t WallSeconds() { return static_cast<int32_t>(plat::NowEpochMs() / 1000); }

// Counters to 0, every verdict bad, the times to now; mu held.
void ResetCounters(MonitorState& s) {
  const int32_t now = WallSeconds();
  for (CameraStats& c : s.cameras) c = CameraStats{0, 0, 0, 0, 0, now};
  for (DataStats& d : s.units) d = DataStats{0, now};
}

void DriveRelays(bool set) {
  // The word is read once, so all four relays are judged by the same value.
  const uint16_t word = SystemStatus.load();
  for (int n = 1; n <= kRelays; ++n) {
    if (GetPrivateProfileInt("Alarms", plat::Format("%s %d", "Alarm Relay Enabled", n), 1,
                             kIni) == 0)
      continue;
    const int mask =
        GetPrivateProfileInt("Alarms", plat::Format("%s %d", "Alarm Output Mask", n), 31, kIni);
    const bool hit = (word & mask) != 0;
    // After a set, only relays whose mask meets the word go on; after a clear, only those whose
    // mask misses it go off. With the word at 0x10, mask 31 gives a hit and "RO", while mask 15
    // gives 0 and is skipped. After a partial clear, a relay still held by another bit gets no
    // "RF".
    if (set != hit) continue;
    const int channel = hooks::AlarmCh2MuxCh(n);
    if (channel <= 0) continue;
    hooks::SendMuxMsg(set ? "RO" : "RF", channel);
  }
}

// The word's change and its relays; mu held.
void SetLocked(uint16_t bits) {
  SystemStatus.fetch_or(bits);
  DriveRelays(true);
}
void ClearLocked(uint16_t bits) {
  SystemStatus.fetch_and(static_cast<uint16_t>(~bits));
  DriveRelays(false);
}

// Takes the state instead of locking, because Tick calls it with mu already held and a std::mutex
// cannot be locked twice by one thread. Bad cameras 1 and 3 give 1 + 4, "00000005".
std::string CameraStatusLocked(const MonitorState& s) {
  uint32_t bad = 0;
  for (int n = 0; n < kStatusCameras; ++n)
    if (!s.valid || (s.cameras[n].Status & 1) == 0) bad |= 1u << n;
  return plat::Format("%08X", bad);
}

int CameraCount() {
  const int lobby = GetPrivateProfileInt("OvinBank", "Last Remote View Lobby Camera", 1, kIni);
  return std::clamp(GetPrivateProfileInt("OvinBank", "Last Monitored Video", lobby, kIni), 0,
                    kStatusCameras);
}

int UnitCount() {
  return std::clamp(GetPrivateProfileInt("OvinBank", "Last Monitored Data", kStatusUnits, kIni),
                    0, kStatusUnits);
}

void CountPicture(MonitorState& s, int port, bool good) {
  if (StartUpTimeActive.load()) return;
  const int camera = hooks::PortToCamNbr(port);
  if (camera < 1 || camera > kStatusCameras) return;
  CameraStats& c = s.cameras[camera - 1];
  if (good) {
    // The count is put back to one below the limit, so each further good picture of a good camera
    // passes here again and wipes the bad count. A good camera therefore turns bad only after 4
    // bad pictures in a row. After a reset, 3 bad and then 7 good pictures make it good, with the
    // bad count back at 0.
    if (++c.ConsecGood >= kVerdictGood) {
      c.ConsecGood = kVerdictGood - 1;
      c.ConsecBad = 0;
      c.Status |= 1;
    }
    ++c.GoodPics;
    c.Last = WallSeconds();
  } else {
    if (++c.ConsecBad >= kVerdictBad) {
      c.ConsecBad = kVerdictBad - 1;
      c.ConsecGood = 0;
      c.Status &= ~1;
      // Runs for every further bad picture too, since the count stays at 3. The bit thus comes
      // back after a clear for as long as the camera stays bad.
      SetLocked(kStatusVideoLost);
    }
    ++c.BadPics;
  }
}

// The status file's bytes; mu held.
std::string StatusFileBytes(const MonitorState& s) {
  const int cams = CameraCount();
  const int units = UnitCount();
  std::string out(kHeaderSize, '\0');
  lefield::PutI32(out, 0, kLogVersion);
  lefield::PutI32(out, 4, cams);
  lefield::PutI32(out, 8, units);
  lefield::PutText(out, 12,
                   plat::Truncate(GetPrivateProfileString("OvinBank", "Bank Name", "Unknown", kIni), 79),
                   80);
  std::string serial = plat::MachineSerialNumber();
  if (serial.empty()) serial = "?";
  lefield::PutText(out, 92, serial, 19);
  lefield::PutText(out, 112, kHvxVersionText, 39);
  for (int n = 0; n < cams; ++n) {
    const CameraStats& c = s.cameras[n];
    // The letter takes byte 0, so the numbers sit unaligned at 1, 5 and 9. The bytes from 13 to
    // the end of the record stay zero.
    std::string rec(kCameraRecordSize, '\0');
    rec[0] = (c.Status & 1) ? 'A' : 'B';
    lefield::PutI32(rec, 1, c.GoodPics);
    lefield::PutI32(rec, 5, c.BadPics);
    lefield::PutI32(rec, 9, c.Last);
    out += rec;
  }
  for (int u = 0; u < units; ++u) {
    std::string rec(kUnitRecordSize, '\0');
    lefield::PutI32(rec, 0, s.units[u].Total);
    lefield::PutI32(rec, 4, s.units[u].Last);
    out += rec;
  }
  const uint16_t word = SystemStatus.load();
  // Called with mu held, so ReadAlertList must not come back into a function that takes the status
  // lock.
  const std::vector<std::string> texts = ReadAlertList();
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string head(kTextHeaderSize, '\0');
    lefield::PutU16(head, 0, static_cast<uint16_t>(i + 1));
    lefield::PutU16(head, 2, static_cast<uint16_t>(texts[i].size()));
    lefield::PutU16(head, 4, 2);
    lefield::PutU16(head, 6, 0);
    // The status word travels once, in the first text's header, or in the trailer if there are no
    // texts. Two texts give headers numbered 1 and 2, then a trailer with count 2 and word 0.
    lefield::PutU16(head, 8, i == 0 ? word : 0);
    out += head;
    out += texts[i];
  }
  std::string trailer(kTextHeaderSize, '\0');
  lefield::PutU16(trailer, 0, static_cast<uint16_t>(texts.size()));
  // Kind 1 marks the trailer, where text headers carry 2. With 32 cameras, 38 units and no texts
  // the file has 152 + 2976 + 304 + 10 = 3442 bytes.
  lefield::PutU16(trailer, 4, 1);
  lefield::PutU16(trailer, 8, texts.empty() ? word : 0);
  out += trailer;
  return out;
}

// Writes the status file through a temporary file and a rename, and clears
// the status bits once the viewer can read them; mu held.
void GenStatusFileLocked(MonitorState& s) {
  const std::string path = plat::ToHostPath(kStatusFile);
  if (path.empty()) return;
  // A failed write keeps the bits for the next attempt. As mu is held from building the bytes to
  // the clear, a SetStatusFlag call meanwhile waits, and its bit is not wiped before a file has
  // shown it.
  if (plat::WriteFileAtomic(path, StatusFileBytes(s))) ClearLocked(kStatusAllBits);
}

// The hourly pass of the one-second tick.
void Tick(HWND window) {
  MonitorState& s = M();
  const uint64_t now = plat::GetTickCount64();
  bool askReboot = false;
  std::string report;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.valid) return;
    // Checked on every tick, not just hourly, but acted on only from 02:00 to 02:59 local time. A
    // first request at 02:00:00 can be repeated at 02:10 and so on to 02:50, then again the next
    // night.
    if (s.needReboot && (!s.rebootAsked || now - s.rebootAskedTicks >= kRebootRetryMs) &&
        plat::GetLocalTime().hour == 2) {
      askReboot = true;
      s.rebootAsked = true;
      s.rebootAskedTicks = now;
    }
  }
  // A reboot that did not happen is asked for again ten minutes later.
  if (askReboot) RestartPC(window, 2);

  {
    std::lock_guard<std::mutex> lk(s.mu);
    // The lock was free during RestartPC, so the tables may have gone meanwhile.
    if (!s.valid || now - s.tickTime < kHourMs) return;
    s.tickTime = now;
    const int noContactHours =
        GetPrivateProfileInt("Status Report", "No Contact Auto Restart Hours", 0, kIni);
    if (noContactHours > 0 &&
        (now - s.lastLoginTicks) / kHourMs >= static_cast<uint64_t>(noContactHours))
      s.needReboot = true;
    // 0 turns the report off. The comparison below is signed, so a negative setting counts as
    // already due instead of turning into a huge unsigned number.
    const int reportHours = GetPrivateProfileInt("Status Report", "Report Hours", 0, kIni);
    if (reportHours == 0 ||
        static_cast<int64_t>((now - s.lastReportTicks) / kHourMs) < static_cast<int64_t>(reportHours))
      return;
    report = plat::Format("%d,%d,%d,%s,%s,", 2, CameraCount(), UnitCount(), kHvxVersionText,
                          CameraStatusLocked(s).c_str());
    report += SystemStatusStr();
    report += "\n\r";
  }
  // Sent without mu, so a slow alert link does not hold up picture counting. The tables may be
  // freed meanwhile, hence the second test of valid.
  SendAlert(2, report, 4, 0, window);
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.valid) return;
  s.lastReportTicks = now;
  ResetCounters(s);
  ClearLocked(kStatusAllBits);
}

// --- Video problems ---

struct VideoProblem {
  int32_t ConsecBad = 0;
  int32_t ConsecGood = 0;
  int32_t StatusChange = 0;
  int32_t ErrorRpt = 0;
  bool LastStatus = false;
  // The state last reported; together with bNoReport it makes a report mark a change of verdict,
  // not every picture.
  bool bReportedGood = false;
  bool bNoReport = true;
};

struct VideoProblemState {
  std::mutex mu;
  bool valid = false;
  std::array<VideoProblem, kStatusCameras> table{};
  int pastDay = 0;
  // The day of the month of the last wall-clock second looked at, so that
  // the local date is not broken down for every picture.
  int64_t daySecond = -1;
  int day = 0;
};

VideoProblemState& V() {
  static VideoProblemState s;
  return s;
}

int DayOfMonth(VideoProblemState& v) {
  const int64_t second = plat::NowEpochMs() / 1000;
  if (second != v.daySecond) {
    v.daySecond = second;
    v.day = plat::ToSystemTime(second * 1000, true).day;
  }
  return v.day;
}

}  // namespace

void SetStatusMonForTesting(StatusMonForTesting answers) { T() = std::move(answers); }

std::string SystemStatusStr() {
  return plat::Format("%04X", static_cast<unsigned>(SystemStatus.load()));
}

std::string CameraStatusStr() {
  MonitorState& s = M();
  std::lock_guard<std::mutex> lk(s.mu);
  return CameraStatusLocked(s);
}

void SetStatusFlag(uint16_t bits) {
  std::lock_guard<std::mutex> lk(M().mu);
  SetLocked(bits);
}

void ClearStatusFlag(uint16_t bits) {
  std::lock_guard<std::mutex> lk(M().mu);
  ClearLocked(bits);
}

bool GetCamStatus(CameraStats* record, int camera) {
  if (T().GetCamStatus) return T().GetCamStatus(record, camera);
  if (camera < 1 || camera > kStatusCameras) return false;
  MonitorState& s = M();
  std::lock_guard<std::mutex> lk(s.mu);
  if (!s.valid) return false;
  *record = s.cameras[camera - 1];
  return true;
}

void UpdateStatus(HWND window, int code, int value) {
  MonitorState& s = M();
  switch (code) {
    case kStatusAllocate: {
      {
        std::lock_guard<std::mutex> lk(s.mu);
        ResetCounters(s);
        const uint64_t now = plat::GetTickCount64();
        s.lastLoginWall = WallSeconds();
        s.lastLoginTicks = now;
        s.lastReportTicks = now;
        s.tickTime = now;
        s.needReboot = false;
        s.rebootAsked = false;
        s.valid = true;
        AlertLogFileOpen = true;
      }
      // Only after AlertLogFileOpen is true, because the alert list is written only then, and
      // outside mu, which the block above has released.
      ReleaseHeldAlertsToList();
      return;
    }
    case kStatusFree: {
      {
        std::lock_guard<std::mutex> lk(s.mu);
        s.valid = false;
        AlertLogFileOpen = false;
      }
      DropHeldAlerts();
      return;
    }
    case kStatusTick:
      return Tick(window);
    case kStatusGoodPicture:
    case kStatusBadPicture: {
      std::lock_guard<std::mutex> lk(s.mu);
      if (s.valid) CountPicture(s, value, code == kStatusGoodPicture);
      return;
    }
    case kStatusUnitData: {
      if (value < 1 || value > kStatusUnits) return;
      std::lock_guard<std::mutex> lk(s.mu);
      if (!s.valid) return;
      ++s.units[value - 1].Total;
      s.units[value - 1].Last = WallSeconds();
      return;
    }
    case kStatusLoginAccepted: {
      std::lock_guard<std::mutex> lk(s.mu);
      s.lastLoginWall = WallSeconds();
      s.lastLoginTicks = plat::GetTickCount64();
      return;
    }
    case kStatusWriteFile: {
      std::lock_guard<std::mutex> lk(s.mu);
      if (s.valid) GenStatusFileLocked(s);
      return;
    }
    default:
      return;
  }
}

bool LogVideoProblem(HWND window, int port, bool good) {
  VideoProblemState& v = V();
  std::lock_guard<std::mutex> lk(v.mu);
  if (port == -1) {
    v.table.fill(VideoProblem{});
    v.valid = true;
    v.pastDay = DayOfMonth(v);
    return false;
  }
  if (port == -2) {
    v.valid = false;
    return false;
  }
  if (!v.valid) return false;
  const int today = DayOfMonth(v);
  if (today != v.pastDay) {
    // Only the day's counts restart. bReportedGood and bNoReport stay, so a state already reported
    // is not reported again at midnight.
    for (VideoProblem& p : v.table) p.ConsecBad = p.ConsecGood = p.StatusChange = p.ErrorRpt = 0;
    v.pastDay = today;
  }
  if (StartUpTimeActive.load()) return false;
  const int camera = hooks::PortToCamNbr(port);
  if (camera < 1 || camera > kStatusCameras) return false;

  VideoProblem& p = v.table[camera - 1];
  p.LastStatus = good;
  CameraStats stats;
  // Takes the status lock inside this table's lock, so code holding the status lock must not call
  // LogVideoProblem. If no record can be had, stats keeps Status 0 and the verdict reads as bad.
  GetCamStatus(&stats, camera);
  const bool verdictGood = (stats.Status & 1) != 0;
  bool report = false;
  if (good) {
    p.ConsecGood = std::min(p.ConsecGood + 1, 6);
    p.ConsecBad = 0;
    // Picture and verdict have to agree: a good picture of a camera still judged bad reports
    // nothing.
    if (verdictGood && (!p.bReportedGood || p.bNoReport)) {
      report = true;
      p.bReportedGood = true;
      p.bNoReport = false;
    }
  } else {
    p.ConsecBad = std::min(p.ConsecBad + 1, 3);
    p.ConsecGood = 0;
    if (!verdictGood && (p.bReportedGood || p.bNoReport)) {
      report = true;
      p.bReportedGood = false;
      p.bNoReport = false;
    }
  }
  if (hooks::VideoStatusChanged(port, good)) {
    ++p.StatusChange;
    if (p.StatusChange == kUnstableChanges) {
      LogAppError(plat::Format("Video Unstable on Port %2.2d", port), 1, window);
    } else if (p.StatusChange > kUnstableChanges) {
      // Held at 250, the next change makes 251 and lands here again, so the "Unstable" line is
      // logged once a day and reports on later changes are dropped.
      p.StatusChange = kUnstableChanges;
      report = false;
    }
  }
  // Reports 1 to 3 return true. The fourth raises the count to 4, logs the "halted" line and
  // returns false; from then on this test stops them silently until the day changes.
  if (!report || p.ErrorRpt > kMaxReports) return false;
  ++p.ErrorRpt;
  if (p.ErrorRpt <= kMaxReports) return true;
  LogAppError(plat::Format("Video Errors for Port %2.2d halted for today", port), 1, window);
  return false;
}
