// The system status word and the status monitor.
//
// The status word has one bit per condition (image storage error,
// multiplexer reply time-out, alarm input, low light, video lost); every
// change of it drives the alarm relays 1..4 on the multiplexers: "RO" to a
// relay whose output mask ([Alarms] "Alarm Output Mask n", default 31) meets
// the word after a set, "RF" to one whose mask misses it after a clear, for
// each relay whose [Alarms] "Alarm Relay Enabled n" (default 1) is non-zero
// and that has a channel. Commands go out on every call, whether or not the
// relay changes.
//
// The monitor keeps, from UpdateStatus 0 to 1, a table of the 32 cameras
// (pictures counted, a good or bad verdict), of the 38 transaction units and
// the time of the last accepted login. Once an hour it may send the status
// report to the alert link and decide on a reboot when nobody logged in for
// too long; on request it writes the status file "STATUSLOG.DAT" in the
// current folder.
//
// Locks: one status lock covers the tables, the word's changes and their
// relay commands; a multiplexer port's write lock is taken inside it, never
// the other way round, so no caller may set or clear bits while holding a
// port's lock.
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

// Event codes of UpdateStatus.
inline constexpr int kStatusAllocate = 0;     // engine start: tables made and reset
inline constexpr int kStatusFree = 1;         // engine stop: tables gone
inline constexpr int kStatusTick = 2;         // once a second: hourly pass, reboot check
inline constexpr int kStatusGoodPicture = 4;  // value: the port
inline constexpr int kStatusBadPicture = 5;   // value: the port
inline constexpr int kStatusUnitData = 6;     // value: the unit 1..38
inline constexpr int kStatusLoginAccepted = 8;
inline constexpr int kStatusLoginRefused = 9;
inline constexpr int kStatusWriteFile = 10;   // writes "STATUSLOG.DAT"

inline constexpr int kStatusCameras = 32;
inline constexpr int kStatusUnits = 38;

// A camera's record in the table.
struct CameraStats {
  int32_t GoodPics = 0;    // good pictures since the last reset
  int32_t BadPics = 0;     // bad pictures since the last reset
  int32_t Status = 0;      // bit 0 set: the verdict is good
  int32_t ConsecGood = 0;  // good pictures since the last bad verdict, at most 6
  int32_t ConsecBad = 0;   // bad pictures since the last good verdict, at most 3
  int32_t Last = 0;        // wall-clock time of the last good picture (s since 1970)
};

// A transaction unit's record.
struct DataStats {
  int32_t Total = 0;  // transaction messages since the last reset
  int32_t Last = 0;   // wall-clock time of the last one
};

// The dispatcher of the status monitor (codes above). A camera's verdict
// turns good at its 7th good picture after a bad verdict (or a reset) and
// bad at its 4th bad picture after a good one; every bad picture of a bad
// camera sets the video-lost bit again. Pictures of ports without a camera
// and pictures during the start-up period count for nothing.
void UpdateStatus(HWND window, int code, int value);

// ORs bits into the status word / clears them, then drives the relays.
void SetStatusFlag(uint16_t bits);
void ClearStatusFlag(uint16_t bits);

// The status word as four upper-case hexadecimal digits, e.g. "0011".
std::string SystemStatusStr();
// Eight upper-case hexadecimal digits of the cameras with a bad verdict (bit
// n-1 for camera n; the first digit covers cameras 32 to 29). Every camera
// counts as bad while the tables do not exist.
std::string CameraStatusStr();

// A copy of camera n's record; false (record untouched) when the tables do
// not exist or n is not 1..32.
bool GetCamStatus(CameraStats* record, int camera);

// Whether the caller (image control, after counting the picture with
// UpdateStatus 4 or 5) should log this picture's video state, "Video
// Restored" or "Video Problem": at most three reports a day per camera, then
// "Video Errors for Port NN halted for today"; "Video Unstable on Port NN"
// at a camera's 250th change of the day. The first verdict after a start is
// reported once. False for a port without a camera and during the start-up
// period. Port -1 makes the table (engine start), -2 drops it (engine stop).
bool LogVideoProblem(HWND window, int port, bool good);
