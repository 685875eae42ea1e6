// The four alarm inputs and the alarm recording.
//
// An alarm report of the multiplexer ("AL" state 1, "AH" state 2) reaches
// MuxAlarmMsg. An enabled input takes a report of its level only, at most one
// a second (a report that comes within 1000 ms of the last one taken is
// dropped), logs or reports it as its settings say, and starts a recording
// period of [Alarms] "Ch %d Duration" seconds for its cameras. While a period
// runs, the alarm scan (run by the lobby scan thread once a second) asks for
// one alarm picture (type 5) of each of its cameras after the other and waits
// until the image-control thread has handled it (ClearAlarmCamera), at most
// 2 s. A request that outlives its wait stays in the list and is served at
// the port's next frame; until then no other alarm request is posted for that
// port. With [Alarms] "Exclusive" set, the scan goes straight on to the next
// round until every period has ended, pausing kAlarmIdlePassMs after a round
// in which no request was accepted.
//
// Locks: the input records and the alarm video state are changed under one
// lock of this module, held only for those changes and never with another
// lock (nothing is logged or requested while it is held).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/types.h"
#include "platform/sync.h"

constexpr int kAlarmInputs = 4;

// `AlCfg::Flags`.
constexpr uint16_t ALF_ENABLED = 0x01;
constexpr uint16_t ALF_REPORT_LOG = 0x02;
constexpr uint16_t ALF_REPORT_LAN = 0x04;
constexpr uint16_t ALF_REPORT_PHONE = 0x08;
constexpr uint16_t ALF_DEBOUNCE = 0x10;   // debounce period running
constexpr uint16_t ALF_RECORDING = 0x20;  // alarm recording running

// `AlarmVideoState`.
constexpr uint16_t AVS_EXCLUSIVE = 0x01;  // [Alarms] "Exclusive"
constexpr uint16_t AVS_RECORDING = 0x02;  // some input is recording

// Multiplexer report states.
constexpr int kAlarmStateLow = 1;   // "AL"
constexpr int kAlarmStateHigh = 2;  // "AH"

// The longest wait of the alarm scan for one alarm picture, and its pause
// between two exclusive rounds in which no request was accepted.
constexpr uint32_t kAlarmPictureWaitMs = 2000;
constexpr uint32_t kAlarmIdlePassMs = 100;

// One alarm input.
struct AlCfg {
  int32_t Level = 2;           // the report state taken: 1 with "Active High", else 2
  uint32_t VideoCh = 0;        // cameras to record, bit n - 1 for camera n
  uint32_t AlarmTime = 0;      // recording period, seconds
  uint16_t Flags = 0;          // ALF_*
  uint32_t DebounceTime = 0;   // tick count of the last report taken
  uint32_t StartTickTime = 0;  // tick count when the recording period started
};

// Engine start: reads the four inputs and "Exclusive" from [Alarms], resets
// the alarm picture event and opens the alert link.
void InitAlarms(HWND window);
// Engine stop (after the lobby scan thread has ended): closes the alert link.
void CloseAlarms();

// An alarm report of input 1..4 in state 1 or 2, from a multiplexer input
// thread. Reports of unknown or disabled inputs, of the other state, and
// within the debounce second are ignored without a log.
void MuxAlarmMsg(int input, int state, HWND window);

// The alarm picture scan, run by the lobby scan thread. `self` is that
// thread's worker: a stop request wakes its waits and ends the scan. Without
// a worker the waits are bounded only by their time limits.
void AlarmCamScan(HWND window, plat::Worker* self = nullptr);

// The image-control thread has handled the alarm picture request of a port
// (stored or not): releases the alarm scan.
void ClearAlarmCamera(int port);

// Comma-separated camera numbers to a mask: bit n - 1 for every number n in
// 1..32; other tokens are ignored. A token is read like atoi (leading blanks,
// a sign, the leading digits).
void StrToBits(std::string_view text, uint32_t& mask);

// Milliseconds from start to now on the 32-bit tick count, across its wrap.
uint32_t TickCountDiff(uint32_t start, uint32_t now);

// A copy of input 1..4 (a cleared record outside that range) and of the
// alarm video state, taken under the module's lock.
AlCfg GetAlarmConfig(int input);
uint16_t GetAlarmVideoState();

// Replaces the alarm scan's pause between exclusive rounds that accepted no
// request: the hook is called with the pause in ms and returns false to end
// the scan (a stop). An empty hook restores the real pause.
void SetAlarmIdleWaitForTesting(std::function<bool(uint32_t ms)> hook);
