// The error and event log, the system's time stamp text, the record of a run
// started and cleanly ended, and the trim of text logs.
//
// Every part of the engine and both hosts report errors and events through
// LogAppError, which appends one line to the log ([OvinFile] "Log Error File",
// default "C:\IMG\OVINERR.TXT"):
//   <time stamp><level label><text> CR LF
// e.g. "Thur Sept 1 07:04:09 2005  Status: Program Terminated". Levels:
//   1 "  Urgent Error: "   2 "  Program Flow Error: "   3 "  Error: "
//   4 "  Report Error: "   5 "  Alarm Error: "          6 "  Illum Error: "
//   7 "  Status: "         other "  Unknown Error Level: "
// Levels 4, 5 and 6 are also handed on as alert records (alert codes 2, 1, 3).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/types.h"

// Appends one line to the error log, unless text equals the text of the line
// written last (the level is not compared). Alerts of levels 4 to 6 are handed
// on every time, repeated or not. A text's control characters are written as
// blanks, so a text never makes more than one line. Callable from any thread
// at any time; failures are silent. window is handed on to the alert link.
void LogAppError(std::string_view text, uint16_t level, HWND window = nullptr);

// Appends one line of the log's form (time stamp, level label, text, CR LF)
// to the error log under the log's lock: the writer of the programs that share
// the recorder's log from outside the engine (the watchdog task). No duplicate
// test, no alert, no trim, so it never races the recorder's trim; a line that
// cannot be written is lost.
void AppendErrorLogLine(std::string_view text, uint16_t level);

// The time stamp text "Thur Sept 1 07:04:09 2005" (at most 26 characters):
// kind 0 local time, kind 1 UTC; any other kind leaves buffer as it was.
void GetDateTimeStr(std::string& buffer, int kind);

// First step of the engine start: logs the start-up line, reports a run that
// did not end cleanly ("Power Restored") and marks the run as active in
// [Global] "Power Up". From then on a worker thread (platform/sync.h) that
// overruns its stop time is logged, level 2.
void InitRecovery(HWND window);

// One of the last steps of the engine stop: marks the run as cleanly ended and
// logs "Program Terminated".
void CloseRecovery(HWND window);

// Builds the alert record "<time stamp>, <text>,<status digits>" (at most 255
// characters) of a level 4, 5 or 6 line and hands it to the alert list and the
// alert link.
void FormatAlertError(HWND window, uint16_t level, std::string_view timeStamp,
                      std::string_view text);

// Trims a text file to its header (the leading lines that do not start with a
// letter) and about the last limitKB * 750 bytes, cut after a line end. The
// file is rewritten through a temporary file (SweepTempName) and a rename; a
// file that cannot be trimmed is left as it was.
void SweepFile(std::string_view fileName, int limitKB);

// The temporary file of a trim: the file name cut at its last '.', plus
// ".tmp", in the same folder ("C:\IMG\OVINERR.TXT" -> "C:\IMG\OVINERR.tmp").
std::string SweepTempName(std::string_view fileName);

// Guards the multiplexer capture log; lives as long as the process.
extern std::mutex CaptureFileSec;

// What is wrong with the main settings file, as the start logs it ("Missing",
// "Not A File", "Unreadable", "Empty", "Not A Text File"); "" when nothing.
std::string MainSettingsFileProblem();
