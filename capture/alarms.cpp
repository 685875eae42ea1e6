#include "capture/alarms.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "capture/imagecontrol.h"
#include "capture/lobbycamera.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"

namespace {

constexpr const char* kSection = "Alarms";
constexpr uint32_t kDebounceMs = 1000;
constexpr int kTraceKind = 2;  // "To Debug:"

struct AlarmState {
  // Guards cfg and videoState. Held for single changes only, never while
  // logging, requesting a picture or waiting.
  std::mutex mu;
  std::array<AlCfg, kAlarmInputs> cfg{};
  uint16_t videoState = 0;

  // Signalled by the image-control thread when it has handled an alarm
  // picture request (`eAlarmCamRdy`, manual reset). Lives as long as the
  // process, so a late ClearAlarmCamera after the stop still finds it.
  plat::Event camRdy{true, false};
  // Ports whose alarm picture request is still in the request list: a
  // request that outlived its wait is not posted again until it is handled,
  // so a port without frames holds at most one entry of the list.
  std::atomic<uint32_t> portPending{0};

  std::mutex hookMu;
  std::function<bool(uint32_t)> idleWaitHook;
};

AlarmState& S() {
  static AlarmState s;
  return s;
}

int ReadChInt(int input, const char* item, int def) {
  return GetPrivateProfileInt(kSection, plat::Format("Ch %d %s", input, item), def, kIni);
}

uint32_t PortBit(int port) {
  return (port >= 1 && port <= 32) ? (1u << (port - 1)) : 0u;
}

// The pause between two exclusive rounds that accepted no request; false
// when the scan is to end.
bool IdlePause(plat::Worker* self) {
  std::function<bool(uint32_t)> hook;
  {
    std::lock_guard lk(S().hookMu);
    hook = S().idleWaitHook;
  }
  if (hook) return hook(kAlarmIdlePassMs);
  if (self) return self->WaitFor(kAlarmIdlePassMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(kAlarmIdlePassMs));
  return true;
}

// Waits for the alarm picture just requested: 1 handled, 0 time-out, -1 stop.
int WaitAlarmPicture(plat::Worker* self) {
  if (self) return self->Wait(S().camRdy, kAlarmPictureWaitMs);
  return S().camRdy.Wait(kAlarmPictureWaitMs) ? 1 : 0;
}

}  // namespace

uint32_t TickCountDiff(uint32_t start, uint32_t now) { return now - start; }

void StrToBits(std::string_view text, uint32_t& mask) {
  mask = 0;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string token(text.substr(pos, end - pos));
    // atoi: leading white space, a sign, the leading digits.
    const long n = std::strtol(token.c_str(), nullptr, 10);
    if (n >= 1 && n <= 32) mask |= 1u << (n - 1);
    pos = end + 1;
  }
}

void InitAlarms(HWND window) {
  AlarmState& s = S();
  std::array<AlCfg, kAlarmInputs> cfg{};
  for (int i = 1; i <= kAlarmInputs; ++i) {
    AlCfg& a = cfg[i - 1];
    if (ReadChInt(i, "Enabled", 0) != 0) a.Flags |= ALF_ENABLED;
    a.Level = ReadChInt(i, "Active High", 0) != 0 ? kAlarmStateLow : kAlarmStateHigh;
    if (ReadChInt(i, "Report to Log", 0) != 0) a.Flags |= ALF_REPORT_LOG;
    if (ReadChInt(i, "Report to Phone", 0) != 0) a.Flags |= ALF_REPORT_PHONE;
    if (ReadChInt(i, "Report to LAN", 0) != 0) a.Flags |= ALF_REPORT_LAN;
    a.AlarmTime = static_cast<uint32_t>(ReadChInt(i, "Duration", 15));
    const std::string ports = plat::Truncate(
        GetPrivateProfileString(kSection, plat::Format("Ch %d Ports", i), "", kIni), 39);
    StrToBits(ports, a.VideoCh);
  }
  const uint16_t state =
      GetPrivateProfileInt(kSection, "Exclusive", 0, kIni) != 0 ? AVS_EXCLUSIVE : 0;
  {
    std::lock_guard lk(s.mu);
    s.cfg = cfg;
    s.videoState = state;
  }
  s.portPending = 0;
  s.camRdy.Reset();
  SendAlert(1, "", 0, 0, window);
}

void CloseAlarms() { SendAlert(3, "", 0, 0, nullptr); }

void MuxAlarmMsg(int input, int state, HWND window) {
  if (input < 1 || input > kAlarmInputs) return;
  AlarmState& s = S();
  uint16_t flags;
  {
    std::lock_guard lk(s.mu);
    AlCfg& a = s.cfg[input - 1];
    if (!(a.Flags & ALF_ENABLED)) return;
    if (state != a.Level) return;
    const uint32_t now = plat::GetTickCount();
    if (a.Flags & ALF_DEBOUNCE) {
      if (TickCountDiff(a.DebounceTime, now) <= kDebounceMs) return;
      a.Flags &= static_cast<uint16_t>(~ALF_DEBOUNCE);
    }
    a.DebounceTime = now;
    a.Flags |= ALF_DEBOUNCE;
    // A report during a running period does not extend it.
    if (a.VideoCh != 0 && a.AlarmTime != 0 && !(a.Flags & ALF_RECORDING)) {
      a.StartTickTime = now;
      a.Flags |= ALF_RECORDING;
      s.videoState |= AVS_RECORDING;
    }
    flags = a.Flags;
  }

  // The input counted from 0 in the text, as the log has always shown it.
  const std::string text = plat::Format("Alarm %1.1d received", input - 1);
  if (flags & ALF_REPORT_LOG) {
    SetStatusFlag(kStatusAlarmInput);
    LogAppError(text, 1, window);
  }
  if (flags & (ALF_REPORT_PHONE | ALF_REPORT_LAN)) {
    SetStatusFlag(kStatusAlarmInput);
    LogAppError(text, 5, window);
  }
}

void AlarmCamScan(HWND /*window*/, plat::Worker* self) {
  AlarmState& s = S();
  bool refusedRun = false;  // one loss line for a run of refused requests
  for (;;) {
    std::array<uint32_t, kAlarmInputs> masks{};
    {
      std::lock_guard lk(s.mu);
      if (!(s.videoState & AVS_RECORDING)) {
        AlarmEventActive = false;
        return;
      }
      for (int i = 0; i < kAlarmInputs; ++i)
        if (s.cfg[i].Flags & ALF_RECORDING) masks[i] = s.cfg[i].VideoCh;
    }
    AlarmEventActive = true;

    bool accepted = false;
    for (uint32_t mask : masks) {
      for (int n = 1; n <= 32; ++n) {
        if (!(mask & (1u << (n - 1)))) continue;
        if (self && !self->Running()) return;
        const int port = LobCam(n);
        const uint32_t bit = PortBit(port);
        if (bit != 0 && (s.portPending.load() & bit)) continue;  // still in the list
        DebugView(kTraceKind, "Sending Alarm Request to ReqPicture");
        s.camRdy.Reset();
        s.portPending.fetch_or(bit);
        if (!ReqPicture(port, 5, 0, static_cast<uint32_t>(n), 0, 0, nullptr, 1)) {
          s.portPending.fetch_and(~bit);
          if (!refusedRun) LogAppError("Picture Queue Full. Alarm Pict Lost.", 3);
          refusedRun = true;
          continue;
        }
        refusedRun = false;
        accepted = true;
        DebugView(kTraceKind, "Waiting on eAlarmCamRdy");
        switch (WaitAlarmPicture(self)) {
          case 1:
            DebugView(kTraceKind, "eAlarmCamRdy Signal Rcvd");
            break;
          case 0:
            DebugView(kTraceKind, "Timeout on eAlarmCamRdy");
            break;
          default:
            return;  // stop
        }
      }
    }

    bool again;
    {
      std::lock_guard lk(s.mu);
      const uint32_t now = plat::GetTickCount();
      bool any = false;
      for (AlCfg& a : s.cfg) {
        if (!(a.Flags & ALF_RECORDING)) continue;
        if (static_cast<uint64_t>(TickCountDiff(a.StartTickTime, now)) >
            static_cast<uint64_t>(a.AlarmTime) * 1000u)
          a.Flags &= static_cast<uint16_t>(~ALF_RECORDING);
        else
          any = true;
      }
      if (!any) s.videoState &= static_cast<uint16_t>(~AVS_RECORDING);
      again = (s.videoState & (AVS_EXCLUSIVE | AVS_RECORDING)) ==
              (AVS_EXCLUSIVE | AVS_RECORDING);
    }
    if (!again) return;
    if (self && !self->Running()) return;
    if (!accepted && !IdlePause(self)) return;
  }
}

void ClearAlarmCamera(int port) {
  AlarmState& s = S();
  s.portPending.fetch_and(~PortBit(port));
  s.camRdy.Set();
}

AlCfg GetAlarmConfig(int input) {
  if (input < 1 || input > kAlarmInputs) return AlCfg{};
  std::lock_guard lk(S().mu);
  return S().cfg[input - 1];
}

uint16_t GetAlarmVideoState() {
  std::lock_guard lk(S().mu);
  return S().videoState;
}

void SetAlarmIdleWaitForTesting(std::function<bool(uint32_t ms)> hook) {
  std::lock_guard lk(S().hookMu);
  S().idleWaitHook = std::move(hook);
}
