// The trace of the multiplexer and network traffic, the capture logs and the
// EBCDIC tables.
//
// Trace. DebugView builds one trace line and puts it into the trace text of
// the window "I/O Messages" (the last 1600 characters of trace lines) while
// that window is open, and appends it to the trace file ([Debug] "IO_DATA",
// default "IO.TXT" in the current folder) while tracing to file is on.
// Nothing is traced while neither is the case. The trace text belongs to this
// module for the life of the process, under one lock; the window only shows
// it: a change calls the host's textChanged hook, which must not block, and
// the host's window pulls a copy (DebugViewText) on its own thread. No thread
// ever waits for the window.
//
// Line kinds (first argument of DebugView):
//   0 "From Mux:"  1 "To Mux:"      (only while DispMuxTraffic)
//   2 "To Debug:"                   (only while DebugLogEbl)
//   3 "Net Data:"  4 "Net Transaction:"  any other "From Unk:"
//   5 a continuation line without time stamp or prefix
// A line is "<time stamp> <prefix>[<value>>] <text>" CR LF; the text keeps
// the caller's bytes of 32 and above except 127, at most 79 of them.
//
// Capture logs, all in the current folder, appended to, created mode 0600
// since they hold account texts:
//   "CAPTURE.DAT"  the serial multiplexer frames while bCaptureData
//                  ("<time stamp>:<text>" CR LF), under CaptureFileSec
//   "NETCAP.TXT"   the network monitor's frame dump while CaptureNetTraffic:
//                  its start and end lines (NetDataHeader) and one whole
//                  block per frame (NetCaptureWrite)
//
// EBCDIC: the tables of code page 037 with the system's own exceptions, and
// the readers of EBCDIC numbers.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/types.h"

// Trace and capture switches. Set from the menus, the timed diagnostics and
// the link; read by every tracing thread.
extern std::atomic<bool> DebugLogEbl;        // trace lines also go to the trace file
extern std::atomic<bool> DispMuxTraffic;     // trace multiplexer frames (kinds 0 and 1)
extern std::atomic<bool> DispNetTraffic;     // trace network frames (DebugNetView)
extern std::atomic<bool> bCaptureData;       // multiplexer capture to "CAPTURE.DAT"
extern std::atomic<bool> bProgramBusy;       // the trace window shows the wait cursor
extern std::atomic<bool> CaptureNetTraffic;  // network frames dumped to "NETCAP.TXT"

// The trace text's size and its opening line.
constexpr size_t kTraceTextSize = 1600;
constexpr const char* kTraceOpeningLine = "Start of Error Message Test:\r\n";
// At most this many characters of a caller's text go into a line.
constexpr size_t kTraceTextMax = 79;

// What the windowed host gives this module for the trace window. The service
// registers nothing, so the window never opens there.
struct DebugViewHost {
  // Opens the trace window owned by `owner` (raises it when it is open), on
  // the host's GUI thread; false when it could not be created. The window
  // calls DebugViewWindowOpened when it exists and DebugViewWindowClosed when
  // it goes.
  bool (*openWindow)(HWND owner, bool show) = nullptr;
  // The trace text changed. Called on the tracing thread after the text's
  // lock is released; must return at once (post to the GUI thread).
  void (*textChanged)() = nullptr;
};

// Registers the host's trace window ({} removes it). Called once at program
// start, before the engine runs.
void RegisterDebugView(const DebugViewHost& host);
// Opens the trace window if it is not open: false when no window can be made
// (no host registered, as in the service, or the host failed).
bool InitDebugView(HWND owner, bool show);

// The window's side. Opened: the trace text starts again with the opening
// line and tracing into it begins. Closed: tracing into it stops and the text
// is dropped.
void DebugViewWindowOpened();
void DebugViewWindowClosed();
bool DebugViewWindowExists();
// A copy of the trace text, and a count of its changes (both any thread).
std::string DebugViewText();
uint64_t DebugViewChanges();

// Adds one trace line (kinds above); value is shown as "<value>>" after the
// prefix when showValue is set.
void DebugView(int kind, std::string_view text, long value = 0, bool showValue = false);
// Traces a network message while DispNetTraffic: a "Net Transaction:" line
// (transaction non-zero) or a "Net Data:" line with the header, then the
// data's printable bytes (converted from EBCDIC first when ebcdic is set) as
// continuation lines, cut at CR, LF and after every 79 printable characters.
void DebugNetView(int transaction, std::string_view header, const uint8_t* data, size_t length,
                  bool ebcdic);
// Switches tracing to the trace file.
void DebugLog(bool on);

// Appends "<time stamp>:<text>" CR LF to "CAPTURE.DAT" while bCaptureData.
void SaveData(std::string_view text);

// Appends the start (start set) or end line of a network capture to
// "NETCAP.TXT": "Start Capture <ticks> <time stamp>" or "End Capture ...".
void NetDataHeader(bool start);
// Appends one frame's dump, whole, with one write (several readers dump at
// once); false when the file cannot be written.
bool NetCaptureWrite(std::string_view block);

// The EBCDIC tables: Ebcdic2Ascii by EBCDIC byte (0: no mapping),
// Ascii2Ebcdic by ASCII code 0..128.
extern const std::array<uint8_t, 256> Ebcdic2Ascii;
extern const std::array<uint8_t, 129> Ascii2Ebcdic;

// One byte through Ebcdic2Ascii.
uint8_t EBCDIC_2_ASCII(uint8_t c);
// Converts text in place through Ascii2Ebcdic, up to length bytes or the
// first NUL; a byte above 128 becomes 0.
void AsciiStr2EbcdicStr(char* text, size_t length);
void AsciiStr2EbcdicStr(std::string& text);
// The value of the leading EBCDIC decimal digits of text (at most 81 of
// them), wrapped to 32 bits; 0 when text does not begin with a digit.
int etoi(std::string_view text);
long etol(std::string_view text);
