// The multiplexer message protocol: the command frames the recorder sends,
// the report frames a multiplexer sends and what each one means, the
// numbering between system units and (port, channel), the alarm relays and
// the start-up exchange.
//
// Command frame (8 bytes with a two-digit number): SOH, the two command
// letters (a shorter text padded on the left with blanks), the number in at
// least two decimal digits, ETX, CR, LF.
// Report frame: anything before SOH is ignored; SOH, the two type letters,
// two channel digits (the leading digits read as a number, none giving 0),
// the text up to and including ETX. Positions beyond the ETX are absent.
//
//   type  kind  effect
//   "MR"  1     a teller transaction: the text is filed and decoded, the unit
//               counted, the transaction pictures requested, "ME" answered
//   "VE"  2     none
//   "AM"  4     the answer to the start-up request (port 0); channel 2: the
//               firmware version, logged
//   "AL"  5     alarm input low  (ports 0 and 1: input channel + 2 x port)
//   "AH"  6     alarm input high (the same)
//   "PU"  7     power-up of a multiplexer, logged
//   other 0     none ("VD" and "HR" among them); no SOH: logged as unknown
//
// Units: a report from port p on channel c belongs to unit p x 10 + c, the
// channel of an "MR" bounded to 1..8 (1..12 with [Global] "Trevanta" set),
// anything outside becoming 1. The unit is also the video port of the
// transaction's pictures.
//
// Threads: byOvinRxComm and ProcessMsg run on the port's input thread, which
// alone writes the port's MuxUnit record. Commands are sent from the input
// threads, the image-control thread, the status monitor, the watchdog link
// and the host's timer; the transport writes each frame whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/types.h"

// Kinds of report frames (byOvinRxComm).
constexpr uint8_t kMuxMsgNone = 0;
constexpr uint8_t kMuxMsgTransaction = 1;  // "MR"
constexpr uint8_t kMuxMsgVE = 2;
constexpr uint8_t kMuxMsgCopyright = 4;    // "AM"
constexpr uint8_t kMuxMsgAlarmLow = 5;     // "AL"
constexpr uint8_t kMuxMsgAlarmHigh = 6;    // "AH"
constexpr uint8_t kMuxMsgPowerUp = 7;      // "PU"

// Capacity of the text handed out by byOvinRxComm (an "AM" text keeps at
// most capacity - 1 characters).
constexpr size_t kMuxTextCapacity = 40;
// An "MR" text is decoded from a copy of its first 79 characters.
constexpr size_t kMuxDecodeCopyMax = 79;

// The start-up request's timer: identifier, period and tries.
constexpr uint32_t kMuxReplyTimerId = 1;
constexpr uint32_t kMuxReplyTimerMs = 2000;
constexpr int kMuxReplyTries = 3;
// The last transaction accepted on a channel.
struct _trans_act {
  uint32_t Teller = 0;
  uint32_t Sequence = 0;
};

// What the protocol knows of one port, written by its input thread only.
struct _mux_status {
  uint8_t byMsgStatus = 0;    // status bits of the last "MR" text (byDecodeFIMsg)
  uint32_t lBranch = 0;       // fields of the last "MR" text; a field the text
  uint32_t lTeller = 0;       // lacks keeps its value
  uint32_t lSequence = 0;
  uint32_t lAccount = 0;
  int32_t iChannel = 0;       // channel of the last report of any type
  int32_t AlarmLowCh = 0;     // channel of the last "AL"
  int32_t AlarmHighCh = 0;    // channel of the last "AH"
  // The last transaction of each channel 1..12 (index 0 unused), to suppress
  // repeats; zero at program start and never cleared while it runs.
  std::array<_trans_act, 13> DataPort{};
};
extern std::array<_mux_status, 4> MuxUnit;

// Builds the command frame and writes it to the port through its transport.
// A port that is not open logs "Com Requested with no Channel Established"
// (level 2) and gives false; so does a failed write (logged by the transport).
bool byOvinTxComm(std::string_view command, int number, int port);
// Maps the number to (channel, port) with GetMuxCh and sends the command
// there; false when no port takes the number or the write failed.
bool SendMuxMsg(std::string_view command, int number);
// Without slave ports every number goes to port 0 as the channel itself;
// with slave ports open, port = (number - 1) / 16 and channel =
// (number - 1) % 16 + 1 (both truncated toward zero). port is -1 when the
// number maps to no port 0..3.
void GetMuxCh(int number, int& channel, int& port);

// Classifies one report frame of a port and records its fields in MuxUnit;
// an "MR" text is filed and decoded here. text receives the "AM" text
// without its ETX (at most capacity - 1 characters) and is emptied for every
// other kind.
uint8_t byOvinRxComm(std::string_view frame, int port, std::string& text,
                     size_t capacity = kMuxTextCapacity);
// Acts on one report frame of a port (the input thread's call).
void ProcessMsg(HWND window, std::string_view frame, int port);
// Logs bytes of a port that are no frame ("Unknown Mux Msg -" and their
// first 20 bytes). Each port logs at most five such lines a minute; those
// left out are counted, and the count is logged in one line when the next
// one comes after the minute, or at FlushUnknownMuxMsgCounts.
void MuxUnknownMsg(std::string_view bytes, int port);
// Logs the counts still held (the ports' stop).
void FlushUnknownMuxMsgCounts();

// Starts the start-up exchange: "AM" 01 to the primary multiplexer (and
// "AM" 17 once when slave port 1 is open), repeated every 2 s by the host's
// timer until port 0 answers; after the third try without an answer the
// multiplexer is reported as not responding. Input thread of port 0.
void RequestCopyright(HWND window);
// The reply timer's callback, run by the host's timer.
void MuxReplyTimerProc(HWND window, uint32_t id);
// "AM" 02 (firmware version) to the port when it is open.
void RequestVersion(int port);
// "RS" 00 to every open port.
void ResetMux();
// The multiplexer channel of alarm relay 1..4: 1, 2, and 17, 18 when slave
// port 1 is open; 0 (no relay output) otherwise.
int AlarmCh2MuxCh(int relay);

// States of the start-up exchange.
enum class MuxStartup { kIdle, kWaiting, kAnswered, kFailed };
MuxStartup MuxStartupState();
// Tries of the start-up request still left.
int MuxStartupTries();

// Tests: a writer that takes the place of the ports' transports (it gets the
// port and the whole command frame; the port must still be marked open), and
// a return to the state of program start. An empty writer restores the
// transports.
void SetMuxPortWriterForTesting(std::function<bool(int port, std::string_view frame)> writer);
void ResetMuxProtoForTesting();
// Tests: sees the protocol's calls of the status monitor (UpdateStatus with
// code 6 for a counted unit, SetStatusFlag), which are made all the same.
// Set while no multiplexer thread runs; {} removes it.
struct MuxProtoObserver {
  std::function<void(HWND window, int code, int value)> updateStatus;
  std::function<void(uint16_t bits)> setStatusFlag;
};
void SetMuxProtoObserverForTesting(MuxProtoObserver observer);
