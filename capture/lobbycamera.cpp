/*
 * Turns the lobby camera settings into a table and keeps a background scan running on it.
 * InitLobbyCameras fills the table, installs the camera hooks and starts the worker; LobbyCamScan
 * places one standing picture request per enabled camera, then ticks the alarm scan and the status
 * monitor. Lookups by camera or port read the table under a mutex and give neutral values once
 * CloseLobbyCameras has invalidated it. The enabled and video masks are atomics outside that
 * mutex.
 */
#include "capture/lobbycamera.h"

#include <array>
#include <chrono>
#include <mutex>
#include <string>

#include "capture/alarms.h"
#include "capture/hc_video.h"
#include "capture/imagecontrol.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/enginehooks.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"

// Bit n - 1 stands for lobby camera n here, but for port n in VideoStatus; the two differ when a
// camera is set to another port.
std::atomic<uint32_t> CameraEbl{0};
std::atomic<uint32_t> VideoStatus{0};

namespace {

constexpr const char* kBank = "OvinBank";
constexpr uint32_t kScanTickMs = 1000;

struct LobbyState {
  std::mutex mu;  // guards table and tableValid
  std::array<LobbyCameraDef, kLobbyCameras> table{};
  bool tableValid = false;
  plat::Worker scan;
};

LobbyState& S() {
  static LobbyState s;
  return s;
}

int ReadBankInt(const std::string& key, int def) {
  return GetPrivateProfileInt(kBank, key, def, kIni);
}

}  // namespace

bool InitLobbyCameras(HWND window) {
  LobbyState& s = S();
  std::array<LobbyCameraDef, kLobbyCameras> table{};
  uint32_t ebl = 0;
  for (int n = 1; n <= kLobbyCameras; ++n) {
    LobbyCameraDef& d = table[n - 1];
    d.Timer = ReadBankInt(plat::Format("Lobby Camera %d Initial Time Offset", n), n + 1);
    d.DelayDay = ReadBankInt(plat::Format("Lobby Camera %d Period Day", n), 120);
    d.DelayNight = ReadBankInt(plat::Format("Lobby Camera %d Period Night", n), 120);
    d.Port = ReadBankInt(plat::Format("Lobby Camera %d", n), n);
    const std::string on =
        GetPrivateProfileString(kBank, plat::Format("Lobby Camera %d On", n), "NO", kIni);
    if (d.Port < 1 || d.Port > kMaxCameras) {
      // A port no board has: the camera records no lobby pictures, and the
      // log says why rather than blaming the request list.
      if (plat::EqualNoCase(on, "YES"))
        LogAppError(plat::Format("Lobby Camera %d Refused: Port %d Is Not 1..32", n, d.Port), 2,
                    window);
      // The camera falls back to its own number as port, and the skipped line below leaves its
      // enable bit clear: camera 5 with port 40 is stored with port 5 and gets no request.
      d.Port = n;
      continue;
    }
    if (plat::EqualNoCase(on, "YES")) ebl |= 1u << (n - 1);
  }
  {
    // The table was built locally, so the lock covers just the copy and readers see no half-filled
    // table.
    std::lock_guard lk(s.mu);
    s.table = table;
    s.tableValid = true;
  }
  CameraEbl = ebl;
  SetCameraHooks({PortToCamNbr, VideoStatusChanged});

  if (!s.scan.Start("LobbyCamScan",
                    [window](plat::Worker& self) { LobbyCamScan(window, self); })) {
    // The worker does not hand on the system's code; 0 stands for it.
    LogAppError(plat::Format("Error %lX On Create Lobby Scan Thread", 0ul), 2, window);
    return false;
  }
  return true;
}

bool CloseLobbyCameras() {
  LobbyState& s = S();
  // Stopped before the mutex is taken, because the worker needs it in LobCam and would block
  // against a held lock. The result tells whether the worker ended within the grace time.
  const bool inTime = s.scan.Stop(std::chrono::milliseconds(kLobbyScanGraceMs));
  SetCameraHooks({});
  std::lock_guard lk(s.mu);
  s.tableValid = false;
  return inTime;
}

void LobbyCamScan(HWND window, plat::Worker& self) {
  if (!SyncStart.WaitOpen(self)) return;

  // The permanent lobby requests: a refused one is not tried again, so that
  // camera records no lobby pictures in this run.
  const uint32_t ebl = CameraEbl.load();
  for (int n = 1; n <= kLobbyCameras; ++n) {
    if (!(ebl & (1u << (n - 1)))) continue;
    if (!ReqPicture(LobCam(n), 2, 0, static_cast<uint32_t>(n), 0, 0, nullptr, -1))
      LogAppError(plat::Format("Image List Full. Lobby Cam %d Request Lost.", n), 3, window);
  }

  while (self.Running()) {
    if (!self.WaitFor(kScanTickMs)) break;
    AlarmCamScan(window, &self);
    // A stop may arrive during the alarm scan, so it is checked again before the status tick.
    if (!self.Running()) break;
    UpdateStatus(window, 2, 0);  // the status monitor's one-second tick
    if (ShutDownInProcess) break;
  }
}

int LobCam(int camera) {
  if (camera < 1 || camera > kLobbyCameras) return 0;
  LobbyState& s = S();
  std::lock_guard lk(s.mu);
  return s.tableValid ? s.table[camera - 1].Port : 0;
}

// When several cameras share a port, the lowest number wins; 0 means no match or no valid table.
int PortToCamNbr(int port) {
  LobbyState& s = S();
  std::lock_guard lk(s.mu);
  if (!s.tableValid) return 0;
  for (int n = 1; n <= kLobbyCameras; ++n)
    if (s.table[n - 1].Port == port) return n;
  return 0;
}

LobbyCameraDef GetLobbyCamera(int camera) {
  if (camera < 1 || camera > kLobbyCameras) return LobbyCameraDef{};
  LobbyState& s = S();
  std::lock_guard lk(s.mu);
  return s.tableValid ? s.table[camera - 1] : LobbyCameraDef{};
}

// The hour is not padded, so Monday at 7 gives "MON7"; a day outside 0..6 is taken as Sunday.
std::string SchedKey(int dayOfWeek, int hour) {
  static constexpr std::array<const char*, 7> kDays = {"SUN", "MON", "TUE", "WED",
                                                       "THU", "FRI", "SAT"};
  const char* day = (dayOfWeek >= 0 && dayOfWeek < 7) ? kDays[dayOfWeek] : "SUN";
  return plat::Format("%s%d", day, hour);
}

// With the schedule disabled every hour is on; once enabled, an hour without a key is off.
bool SchedOnTime() {
  if (GetPrivateProfileInt("Schedule", "Enabled", 0, kIni) == 0) return true;
  const plat::SystemTime now = plat::GetLocalTime();
  return GetPrivateProfileInt("Schedule", SchedKey(now.dayOfWeek, now.hour), 0, kIni) != 0;
}

// Returns true only when the port's bit flips, judged from the old mask the atomic operation
// returns: from an empty mask, good on port 3 sets 0x04 and gives true, a repeat false. Ports
// outside 1..32 share the bit of the nearest end.
bool VideoStatusChanged(int port, bool good) {
  int index = port - 1;
  if (index < 0) index = 0;
  if (index > 31) index = 31;
  const uint32_t bit = 1u << index;
  if (good) return (VideoStatus.fetch_or(bit) & bit) == 0;
  return (VideoStatus.fetch_and(~bit) & bit) != 0;
}
