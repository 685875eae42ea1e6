/*
 * Keeps one countdown per recording kind beside the flag or function that turns that recording on
 * and off. For a known kind the entry points end in Switch, which picks SwitchOn or SwitchOff; the
 * host's timer then calls GenDebugTimer, which finds the countdown by its timer ID and stops the
 * recording when the seconds run out. Requests and ticks share the countdown table under one lock,
 * which is released before host calls and recording switches.
 */
#include "runtime/diagtask.h"

#include <array>
#include <mutex>

#include "common/hosthooks.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"

std::atomic<int32_t> TAPIDebug{0};

namespace {

constexpr uint16_t kErrorLevel = 3;
constexpr int kKinds = 4;

struct KindTexts {
  const char* alreadyOn;
  const char* alreadyOff;
  const char* timerFailure;
};

// Indexed by kind, so the rows must follow the order of the kDiag constants. The trace file row
// has null texts because neither direction tests that kind's current state, so they are not
// reached.
constexpr std::array<KindTexts, kKinds> kTexts = {{
    {"TAPI Debug ON Request while TAPI Debug ON", "TAPI Debug OFF Request while TAPI Debug OFF",
     "Gen Debug Error: Failed to create TAPI Timer"},
    {nullptr, nullptr, "Gen Debug Error: Failed to create Debug Log Timer"},
    {"Capture Data ON Request while Capture Data ON",
     "Capture Data OFF Request while Capture Data OFF",
     "Gen Debug Error: Failed to create Mux Log Timer"},
    {"Capture Net Traffic ON Request while Capture Net Traffic ON",
     "Capture Net Traffic OFF Request while Net Capture OFF",
     "Gen Debug Error: Failed to create Net Capture Timer"},
}};

// The countdowns. The lock is never held across a host hook: a host may wait
// in its kill for a tick that is running.
struct DiagState {
  std::mutex mu;
  std::array<_gen_debug_info, kKinds> stat{};
  // Counts the switch requests of each kind, so that a tick that ended a
  // countdown knows whether a request came in while it had the lock off.
  std::array<uint64_t, kKinds> gen{};
};

DiagState& D() {
  static DiagState d;
  return d;
}

bool RecordingOn(int kind) {
  switch (kind) {
    case kDiagTapiDebug: return TAPIDebug.load() != 0;
    case kDiagTraceFile: return DebugLogEbl.load();
    case kDiagMuxCapture: return bCaptureData.load();
    default: return CaptureNetTraffic.load();
  }
}

void SwitchRecording(int kind, bool on) {
  switch (kind) {
    case kDiagTapiDebug:
      TAPIDebug = on ? 1 : 0;
      break;
    case kDiagTraceFile:
      DebugLog(on);
      break;
    case kDiagMuxCapture:
      bCaptureData = on;
      break;
    default:
      // Switching on sets the flag before the start line, switching off clears it after the end
      // line, so NetDataHeader runs with CaptureNetTraffic set both times.
      if (on) {
        CaptureNetTraffic = true;
        NetDataHeader(true);
      } else {
        NetDataHeader(false);
        CaptureNetTraffic = false;
      }
      break;
  }
}

// Kind and timer ID map one to one: kind 2 gets 1101 + 2 = 1103.
uint32_t TimerOf(int kind) { return kGenDebugTimerBase + static_cast<uint32_t>(kind); }

bool SwitchOn(HWND window, int kind, int seconds) {
  const KindTexts& t = kTexts[kind];
  // The trace file has no already-on test: a second switch-on restarts the
  // countdown.
  if (kind != kDiagTraceFile && RecordingOn(kind)) {
    LogAppError(t.alreadyOn, kErrorLevel, window);
    return false;
  }
  _gen_debug_info before;
  {
    std::lock_guard lk(D().mu);
    before = D().stat[kind];
    // The countdown is entered before the timer is set, since a tick that found no entry would
    // kill the timer and log it as unknown.
    ++D().gen[kind];
    D().stat[kind].Sec = seconds;
    D().stat[kind].TimerID = TimerOf(kind);
  }
  if (!HostSetTimer(window, TimerOf(kind), kGenDebugTimerMs, GenDebugTimer)) {
    {
      std::lock_guard lk(D().mu);
      // A countdown that was already running, as a repeated trace file switch-on can meet, is put
      // back as it was; otherwise the entry is emptied, TimerID 0 marking it idle.
      D().stat[kind] = before.TimerID ? before : _gen_debug_info{};
    }
    LogAppError(t.timerFailure, kErrorLevel, window);
    return false;
  }
  SwitchRecording(kind, true);
  return true;
}

bool SwitchOff(HWND window, int kind) {
  if (kind != kDiagTraceFile && !RecordingOn(kind)) {
    LogAppError(kTexts[kind].alreadyOff, kErrorLevel);
    return false;
  }
  // Stays 0 when the recording was turned on without a countdown, for instance by its flag alone;
  // there is then no timer to kill.
  uint32_t id = 0;
  {
    std::lock_guard lk(D().mu);
    id = D().stat[kind].TimerID;
    D().stat[kind].TimerID = 0;
    ++D().gen[kind];
  }
  if (id) HostKillTimer(window, id);
  SwitchRecording(kind, false);
  return true;
}

bool Switch(HWND window, int kind, bool on, int seconds) {
  return on ? SwitchOn(window, kind, seconds) : SwitchOff(window, kind);
}

}  // namespace

// Unknown kinds stop here, because the helpers below Switch index their tables with kind
// unchecked.
bool GenDebugInfo(HWND window, int kind, bool on, int seconds) {
  switch (kind) {
    case kDiagTapiDebug: return GenTapiDebugInfo(window, on, seconds);
    case kDiagTraceFile: return GenDebugLogInfo(window, on, seconds);
    case kDiagMuxCapture: return GenMuxLogInfo(window, on, seconds);
    case kDiagNetCapture: return GenNetCapInfo(window, on, seconds);
    default: return false;
  }
}

bool GenTapiDebugInfo(HWND window, bool on, int seconds) {
  return Switch(window, kDiagTapiDebug, on, seconds);
}
bool GenDebugLogInfo(HWND window, bool on, int seconds) {
  return Switch(window, kDiagTraceFile, on, seconds);
}
bool GenMuxLogInfo(HWND window, bool on, int seconds) {
  return Switch(window, kDiagMuxCapture, on, seconds);
}
bool GenNetCapInfo(HWND window, bool on, int seconds) {
  return Switch(window, kDiagNetCapture, on, seconds);
}

void GenDebugTimer(HWND window, uint32_t id) {
  int kind = -1;
  bool ended = false;
  uint64_t gen = 0;
  {
    std::lock_guard lk(D().mu);
    for (int k = 0; k < kKinds; ++k) {
      _gen_debug_info& g = D().stat[k];
      if (g.TimerID == 0 || g.TimerID != id) continue;
      kind = k;
      // With Sec 3 the ticks leave 2, 1 and 0, and the third ends the countdown; a start value of
      // 0 ends at the first.
      if (--g.Sec < 1) {
        g.TimerID = 0;
        ended = true;
        gen = D().gen[k];
      }
      break;
    }
  }
  if (kind < 0) {
    HostKillTimer(window, id);
    LogAppError("Unknown Gen Debug Timer", kErrorLevel, window);
    return;
  }
  if (!ended) return;
  HostKillTimer(window, id);
  bool rearm = false;
  {
    std::lock_guard lk(D().mu);
    if (D().gen[kind] != gen) {
      // Switched again meanwhile: a new countdown runs on the timer just
      // killed (set it again), or a switch-off has done the work.
      rearm = D().stat[kind].TimerID != 0;
      if (!rearm) return;
    }
  }
  if (rearm) {
    HostSetTimer(window, id, kGenDebugTimerMs, GenDebugTimer);
    return;
  }
  SwitchRecording(kind, false);
}

// After running out, a countdown shows TimerID 0 and Sec below 1; after a switch-off it shows
// TimerID 0 but keeps the seconds that were left. A kind out of range gives an empty entry.
_gen_debug_info GenDebugStat(int kind) {
  if (kind < 0 || kind >= kKinds) return {};
  std::lock_guard lk(D().mu);
  return D().stat[kind];
}
