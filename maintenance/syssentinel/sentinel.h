// SysSentinel, the watchdog task: it serves the heartbeat pipe
// "SysSentinelPipe" that the recorder writes to about once a minute and
// restarts the PC when the heartbeats stay away or report trouble for longer
// than [Global] "SM Time" minutes in a row. Once an hour it has drives C and
// D checked for a set dirty bit by "ChkDirtyBit.BAT" and acts on a drive
// that stays dirty; it makes the daily maintenance reboot at "PM Hour":"PM
// Min" when one is due; at its start it runs a waiting signed one-time
// program "OvinRunOnceSUP". Its events go into the recorder's error log.
//
// Heartbeat protocol: each message is three bytes, a digit, LF and NUL
// ("1\n\0" all well, "2\n\0" trouble, "3\n\0" the recorder stops). Each
// message is read on its own and counts in order; its value is the number at
// its start. The task waits for messages in 5-second periods, so "3" ends it
// at once; every 12th period gives the minute's verdict: good when the last
// message of the minute was "1" (the first minute after the connection is
// good without any). A peer that ends the connection without "3" is silence:
// the next client is served, and a recorder started again in time keeps the
// PC up.
//
// Fast clock for tests: while OVIN_POWER_DRYRUN is set, OVIN_SENTINEL_SPEEDUP
// = N makes every wait N times shorter and the tick count run N times faster;
// the time of day stays as it is. In such a dry run the task also ends once
// its restart was granted (there is no machine to go down) or when the site
// root is gone (seen within a period, also while no recorder has connected
// yet), so a test's watchdog never outlives its test for long.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sentinel {

// The program: returns the exit code (0 after the end message, 1 when the
// pipe could not be made or connected).
int SysSentinelMain();

// Reads the settings the task takes once at its start (the debug flags,
// "PM Hour", "PM Min").
void ReadStartSettings();

// The task's writer of the recorder's error log (line form of the log,
// appended under the log's lock, never trimmed here).
void LogAppError(std::string_view text, uint16_t level);
// "%s EC %d" at level 3 with the last system error code.
void HandleError(std::string_view text, int code);

// Asks for a forced reboot (no multiplexer reset); false when refused.
// After a reboot was granted the task makes no more verdicts or checks.
bool RestartNow();
bool RebootRequested();

// The hourly dirty-bit check and the maintenance reboot, called after each
// minute's verdict.
void CheckDirtyBit();
void TimeForPM();
// Runs "ChkDirtyBit.BAT" with the drive letter in "C:\BankOVIN_NT\": false
// when it could not be started (no check).
bool GenDirtyBitStatusReport(char drive);
// Reads "DirtyBitStatus.TXT" of that folder: true (dirty) unless a line
// holds "NOT Dirty"; the file is deleted.
bool IsDirtyBitSet();
// One line of the text (up to CR or LF, the last one also without an end)
// from *pos on; false at the end.
bool getTextLine(std::string_view text, size_t* pos, std::string* line);

// Runs the signed one-time program "OvinRunOnceSUP" of "Current Directory".
void SUP_Thread();

// Whether restarts go to the dry-run file (OVIN_POWER_DRYRUN).
bool IsDryRun();

// The speed-up factor (1 unless the fast clock is on), the scaled length of
// a wait, and the task's tick count.
int SpeedUp();
uint32_t ScaledMs(uint32_t ms);
uint64_t SentinelTicks();

// Test control: the task's statics back to their start values; a stop that
// ends a SysSentinelMain running on another thread ("Abnormal End").
void ResetSentinelForTesting();
void StopSentinelForTesting();

}  // namespace sentinel
