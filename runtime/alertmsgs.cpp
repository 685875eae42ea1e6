/*
 * Alerts leave the program here by two independent routes, a size-limited file of fixed records
 * and a pipe to a separate relay program. Both routes share one process-wide state, with one mutex
 * for the file and another for the pipe and the queues of held alerts; the two are never held
 * together. While holding is on, an alert whose route is not ready waits in a bounded queue, which
 * is later flushed or dropped. Settings are read again at each use, so the file name, size limit
 * and reporting switches can change between calls.
 */
#include "runtime/alertmsgs.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/mainini.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/profile.h"
#include "platform/rawfile.h"
#include "platform/spawn.h"
#include "platform/dynlib.h"
#include "platform/text.h"
#include "runtime/alertmsgs_testing.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"

namespace {

constexpr char kRelayProgram[] = "NoticeRelay";
constexpr char kRelayPipe[] = "OVIN_NoticeRelay";
// One byte of the 132 stays free, so a stored text of full length, 131 characters, still ends in a
// NUL.
constexpr size_t kAlertTextMax = kAlertRecordSize - 1;
constexpr size_t kAlertFileNameMax = 131;
constexpr int kConnectAttempts = 10;
constexpr auto kConnectPause = std::chrono::milliseconds(100);

// Code and text stay apart until sending, because SendLocked builds the message from both.
struct HeldAlert {
  int code = 0;
  std::string text;
};

struct AlertState {
  // The list: the size test and the append of one record, and the deletion.
  std::mutex listMu;

  // The link: the connection is used, replaced and closed under linkMu; the
  // relay's pid and the held alerts are guarded by it too.
  std::mutex linkMu;
  plat::PipeConnection pipe;
  bool open = false;
  pid_t relayPid = -1;
  // There are two flags because the list and the link become ready at different times, and each
  // flag ends the holding for its own route only.
  bool holdList = false;
  bool holdLink = false;
  std::vector<std::string> heldList;
  std::vector<HeldAlert> heldLink;

  std::mutex observerMu;
  std::function<void(int, const std::string&, int)> observer;
};

// Built on first use, so an alert raised during static initialisation still finds a constructed
// state.
AlertState& S() {
  static AlertState s;
  return s;
}

// The observer is copied under the lock and called after its release, so it may post alerts or
// replace itself without deadlock.
void Notify(int kind, std::string_view record, int code) {
  std::function<void(int, const std::string&, int)> observer;
  {
    std::lock_guard<std::mutex> lk(S().observerMu);
    observer = S().observer;
  }
  if (observer) observer(kind, std::string(record), code);
}

// "C:\list.txt" passes, but "C:list.txt" does not, since the third character must be a slash;
// AlertListPath then treats it as a relative name.
bool DriveAbsolute(std::string_view p) {
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
         p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// The alert list's file, resolved below its drive (a drive-absolute name) or
// below the current folder (a relative name): the name comes from the main
// settings file, which a remote viewer may upload, so it leads nowhere else.
plat::ConfinedPath AlertListPath() {
  const std::string name = plat::Truncate(
      GetPrivateProfileString("OvinFile", "Alert Filename", "AlertList.txt", kIni),
      kAlertFileNameMax);
  if (DriveAbsolute(name)) return plat::ResolveConfined(name.substr(0, 3), name, true);
  return plat::ResolveConfined(plat::ToHostPath("."), name, true);
}

bool ReportingEnabled() {
  return GetPrivateProfileInt("Alarms", "System Report to Phone", 0, kIni) != 0 ||
         GetPrivateProfileInt("Alarms", "System Report to LAN", 0, kIni) != 0;
}

// The file of the alert transmitter: in the current folder, else in the
// recorder's own folder; "" when neither holds one.
std::string RelayProgramPath() {
  const std::string here = plat::ToHostPath(kRelayProgram);
  if (plat::IsRegularFile(here)) return here;
  const std::string own = plat::ProgramDirectory();
  if (!own.empty() && plat::IsRegularFile(own + "/" + kRelayProgram))
    return own + "/" + kRelayProgram;
  return {};
}

// One message, without waiting; linkMu held. A peer that has gone ends the
// link for this run.
void SendLocked(AlertState& s, int code, std::string_view text) {
  if (!s.open) return;
  const std::string message = plat::Format("%d,", code) + std::string(text);
  const plat::PipeIo io = s.pipe.WriteMessage(message, 0);
  // Other results, such as a full pipe, lose this message but keep the link open for the next one.
  if (io.result == plat::PipeResult::kClosed || io.result == plat::PipeResult::kError) {
    s.pipe.Close();
    s.open = false;
  }
}

void AppendRecord(std::string_view text) {
  // The record starts as all NULs, so a short text needs no separate terminator or padding.
  std::string record(kAlertRecordSize, '\0');
  const size_t n = std::min(text.size(), kAlertTextMax);
  for (size_t i = 0; i < n; ++i) record[i] = text[i];

  const int limitKB = GetPrivateProfileInt("OvinFile", "Alert Log Size", 50, kIni);
  std::lock_guard<std::mutex> lk(S().listMu);
  const plat::ConfinedPath path = AlertListPath();
  if (path.error != plat::ConfineError::kNone) return;
  plat::RawFile file;
  if (!file.OpenAppendNoFollow(path.hostPath)) return;
  const std::optional<uint64_t> size = file.Size();
  // The test looks at the size before the append, so the last record may pass the limit. With 50
  // KB, 378 records make 49896 bytes, which divides to 49 and admits one more; at 379 records,
  // 50028 bytes, the list is full. A limit of zero or less stops all appends, and is tested before
  // the cast to unsigned could turn a negative value into a huge one.
  if (!size || limitKB <= 0 || *size / 1000 >= static_cast<uint64_t>(limitKB)) return;
  file.WriteAll(record);
}

}  // namespace

void PostAlertLog(std::string_view text) {
  Notify(kAlertToList, text, 0);
  if (!AlertLogFileOpen.load()) {
    AlertState& s = S();
    std::lock_guard<std::mutex> lk(s.linkMu);
    // When the queue is full the newest alert is lost: the first sixteen stay and the seventeenth
    // is dropped.
    if (s.holdList && s.heldList.size() < kHeldAlertsMax)
      s.heldList.emplace_back(plat::Truncate(text, kAlertTextMax));
    return;
  }
  AppendRecord(text);
}

void ClearAlertLog() {
  if (!AlertLogFileOpen.load()) return;
  int err = 0;
  {
    std::lock_guard<std::mutex> lk(S().listMu);
    const plat::ConfinedPath path = AlertListPath();
    switch (path.error) {
      case plat::ConfineError::kNone:
        if (!plat::FileExists(path.hostPath)) return;
        // EIO stands in when errno is 0, because err must be nonzero for the failure to be logged.
        if (!plat::RemoveFile(path.hostPath)) err = errno != 0 ? errno : EIO;
        break;
      case plat::ConfineError::kNotFound:
        return;
      case plat::ConfineError::kNotRegular:
        err = EISDIR;
        break;
      default:
        err = EACCES;
        break;
    }
  }
  // Logged after listMu is released, so a log call that posted an alert itself would not block on
  // that mutex.
  if (err != 0) LogAppError(plat::Format("Error - %ld On Alert File Deletion", static_cast<long>(err)), 3);
}

std::vector<std::string> ReadAlertList() {
  std::vector<std::string> texts;
  if (!AlertLogFileOpen.load()) return texts;
  std::lock_guard<std::mutex> lk(S().listMu);
  const plat::ConfinedPath path = AlertListPath();
  if (path.error != plat::ConfineError::kNone) return texts;
  plat::RawFile file;
  if (!file.OpenReadNoFollow(path.hostPath)) return texts;
  char record[kAlertRecordSize];
  for (uint64_t pos = 0;; pos += kAlertRecordSize) {
    // A torn last record (shorter than 132 bytes) is dropped.
    if (file.ReadAt(pos, record, kAlertRecordSize) != static_cast<int64_t>(kAlertRecordSize))
      break;
    size_t len = 0;
    while (len < kAlertRecordSize && record[len] != '\0') ++len;
    texts.emplace_back(record, len);
  }
  return texts;
}

void SendAlert(int action, std::string_view text, int code, int /*reserved*/, HWND window) {
  AlertState& s = S();
  if (action == 2) {
    Notify(kAlertToLink, text, code);
    if (!ReportingEnabled()) return;
    std::lock_guard<std::mutex> lk(s.linkMu);
    if (!s.open) {
      if (s.holdLink && s.heldLink.size() < kHeldAlertsMax)
        s.heldLink.push_back({code, std::string(text)});
      return;
    }
    SendLocked(s, code, text);
    return;
  }
  if (action == 3) {
    std::lock_guard<std::mutex> lk(s.linkMu);
    // Closing also ends the holding for the link, but alerts held for the list remain. The relay's
    // pid is kept, so a later open can use the same process again.
    s.heldLink.clear();
    s.holdLink = false;
    if (s.open) {
      s.pipe.Close();
      s.open = false;
    }
    return;
  }
  if (action != 1) return;

  // Whatever happens below, the alerts held for the link are sent now or
  // never.
  auto dropHeld = [&s] {
    std::lock_guard<std::mutex> lk(s.linkMu);
    s.heldLink.clear();
    s.holdLink = false;
  };
  if (!ReportingEnabled()) return dropHeld();
  // Each enabled route needs its own target: a missing phone number or LAN address stops the
  // opening even when the other route is complete.
  if (GetPrivateProfileInt("Alarms", "System Report to Phone", 0, kIni) != 0 &&
      GetPrivateProfileString("Alarms", "Report Phone Nbr", "", kIni).empty()) {
    dropHeld();
    return LogAppError("Alarm messages to phone are enable, but there is no phone number", 3,
                       window);
  }
  if (GetPrivateProfileInt("Alarms", "System Report to LAN", 0, kIni) != 0 &&
      GetPrivateProfileString("Alarms", "Report LAN Addr", "", kIni).empty()) {
    dropHeld();
    return LogAppError("Alarm messages to net are enable, but there is no net address", 3, window);
  }

  pid_t running;
  {
    // The pid is copied so that checking and starting the program happen without linkMu.
    std::lock_guard<std::mutex> lk(s.linkMu);
    running = s.relayPid;
  }
  if (running <= 0 || !plat::IsProgramRunning(running)) {
    const std::string program = RelayProgramPath();
    const pid_t pid = program.empty() ? -1 : plat::StartProgram(program, {});
    if (pid <= 0) {
      dropHeld();
      return LogAppError("Unable to start Notice Relay Task", 1, window);
    }
    std::lock_guard<std::mutex> lk(s.linkMu);
    s.relayPid = pid;
  }

  // Connecting takes up to a second: done without the lock, so that alerts
  // of other threads meanwhile are held or dropped at once.
  std::this_thread::sleep_for(kConnectPause);
  // The new connection stays local until it succeeds, so failed attempts leave the shared pipe
  // untouched. Ten tries with a 100 ms pause after each failure, plus the pause before the first,
  // give a new relay about 1.1 seconds to create its pipe.
  plat::PipeConnection conn;
  bool connected = false;
  for (int attempt = 0; attempt < kConnectAttempts && !connected; ++attempt) {
    connected = conn.Connect(kRelayPipe, 0) == plat::PipeResult::kOk;
    if (!connected) std::this_thread::sleep_for(kConnectPause);
  }
  if (!connected) {
    dropHeld();
    return LogAppError("Unable to open Alert Pipe", 1, window);
  }
  std::lock_guard<std::mutex> lk(s.linkMu);
  if (s.open) s.pipe.Close();
  s.pipe = std::move(conn);
  s.open = true;
  // The held alerts go out under the same lock that opens the link, so no newer alert can overtake
  // them. If the peer goes away midway, the remaining calls return at once and those alerts are
  // dropped by the clear.
  for (const HeldAlert& a : s.heldLink) SendLocked(s, a.code, a.text);
  s.heldLink.clear();
  s.holdLink = false;
}

void BeginHoldingAlerts() {
  AlertState& s = S();
  std::lock_guard<std::mutex> lk(s.linkMu);
  s.heldList.clear();
  s.heldLink.clear();
  s.holdList = true;
  s.holdLink = true;
}

void ReleaseHeldAlertsToList() {
  AlertState& s = S();
  std::vector<std::string> held;
  {
    // The queue is swapped out so that AppendRecord, which takes listMu and does file work, runs
    // without linkMu. Each held text still has to pass the size limit.
    std::lock_guard<std::mutex> lk(s.linkMu);
    held.swap(s.heldList);
    s.holdList = false;
  }
  for (const std::string& text : held) AppendRecord(text);
}

void DropHeldAlerts() {
  AlertState& s = S();
  std::lock_guard<std::mutex> lk(s.linkMu);
  s.heldList.clear();
  s.heldLink.clear();
  s.holdList = false;
  s.holdLink = false;
}

void SetAlertObserverForTesting(
    std::function<void(int kind, const std::string& record, int code)> observer) {
  // A call already under way uses its own copy, so the old observer may still run shortly after
  // this returns.
  std::lock_guard<std::mutex> lk(S().observerMu);
  S().observer = std::move(observer);
}
