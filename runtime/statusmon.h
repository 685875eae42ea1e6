// The system status word and the status monitor: one bit per condition
// (image storage error, multiplexer reply time-out, alarm input, low light,
// video lost), the camera and unit counters. The word is 0 until the status
// monitor sets bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/types.h"

extern std::atomic<uint16_t> SystemStatus;

// The bits of the status word, and the mask of all five: nothing clears a
// single bit, every clear clears them all.
inline constexpr uint16_t kStatusStorageError = 0x01;     // image store
inline constexpr uint16_t kStatusMuxReplyTimeout = 0x02;  // a multiplexer did not answer
inline constexpr uint16_t kStatusAlarmInput = 0x04;       // a logged or reported alarm
inline constexpr uint16_t kStatusLowLight = 0x08;         // low-light detection
inline constexpr uint16_t kStatusVideoLost = 0x10;        // a camera's bad verdict
inline constexpr uint16_t kStatusAllBits = 0x1F;

// True while the status tables exist (from UpdateStatus 0 to 1): the alert
// list is written and read only then.
extern std::atomic<bool> AlertLogFileOpen;

// The status word as four upper-case hexadecimal digits, e.g. "0011".
std::string SystemStatusStr();

// Event codes of UpdateStatus.
inline constexpr int kStatusAllocate = 0;
inline constexpr int kStatusFree = 1;
inline constexpr int kStatusTick = 2;
inline constexpr int kStatusGoodPicture = 4;
inline constexpr int kStatusBadPicture = 5;
inline constexpr int kStatusUnitData = 6;

// Calls into the status monitor that are not built yet; each does nothing
// until it is (no counter moves, nothing is logged).
//   UpdateStatus     the status monitor's dispatcher: tables, the one-second
//                    tick, good and bad pictures of a port, data of a unit
//   LogVideoProblem  whether the caller should log this picture's video state
//                    (a problem or its end) now: false until it is built
void UpdateStatus(HWND window, int code, int value);
bool LogVideoProblem(HWND window, int port, bool good);

// The status word's flag functions, not built yet: until the status monitor
// takes them over they change no bit and switch no relay.
//   SetStatusFlag    ORs bits into the status word, then drives the relays
//   ClearStatusFlag  clears bits, then drives the relays
void SetStatusFlag(uint16_t bits);
void ClearStatusFlag(uint16_t bits);

// Status bit 0 of camera n (1 good, 0 bad) into *status; false when the
// status tables do not exist, which is always until the status monitor is
// built: every camera then counts as bad, and the link's live picture
// answers NAK.
bool GetCamStatus(uint16_t* status, int camera);
