// Timed diagnostics: a remote technician switches one of four recordings on
// for some seconds (the link's G command): the TAPI debug lines, the trace
// file, the multiplexer capture log and the network capture dump. Each
// switch-on starts a one-second countdown on the host's timer (the windowed
// recorder's GUI thread, the service's timer thread); at zero the recording
// switches itself off.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/types.h"

// The TAPI debug lines of the modem line: set from [Modem] "TAPI Debug" when
// the line opens, switched by kind 0.
extern std::atomic<int32_t> TAPIDebug;

// Kinds (the link's G sub number minus 2).
inline constexpr int kDiagTapiDebug = 0;   // TAPIDebug
inline constexpr int kDiagTraceFile = 1;   // DebugLog
inline constexpr int kDiagMuxCapture = 2;  // bCaptureData, "CAPTURE.DAT"
inline constexpr int kDiagNetCapture = 3;  // CaptureNetTraffic, "NETCAP.TXT"

// The countdown timers of the kinds on the host window: 1101..1104, 1 s.
inline constexpr uint32_t kGenDebugTimerBase = 1101;
inline constexpr uint32_t kGenDebugTimerMs = 1000;

// One kind's countdown.
struct _gen_debug_info {
  uint32_t TimerID = 0;  // the running timer, 0 when none
  int32_t Sec = 0;       // seconds left
};

// Switches a kind's recording on for `seconds` (off at the seconds'th tick,
// at the first when seconds < 1) or off at once; false when it was already
// in that state (logged), its timer could not be set (logged) or the kind is
// unknown (not logged).
bool GenDebugInfo(HWND window, int kind, bool on, int seconds);
bool GenTapiDebugInfo(HWND window, bool on, int seconds);
bool GenDebugLogInfo(HWND window, bool on, int seconds);
bool GenMuxLogInfo(HWND window, bool on, int seconds);
bool GenNetCapInfo(HWND window, bool on, int seconds);
// The countdown, once a second per running kind (the host's timer thread).
void GenDebugTimer(HWND window, uint32_t id);
// A copy of a kind's countdown (kinds 0..3).
_gen_debug_info GenDebugStat(int kind);
