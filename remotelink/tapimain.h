// The modem carrier's call machinery: the packets that carry link messages
// over a dial-in call, and the telephony layer that opens the line, answers
// calls and drops them.
//
// Packets (both directions): STX 0x02, sequence 1..63, length L 0..255, L
// data bytes, ETX 0x03 (last packet of a message) or ETB 0x17 (more follow),
// and a checksum, the low 8 bits of the sum of every byte before it. Every
// good packet is answered by an acknowledgement packet 02 seq 01 06 03 cs.
// A message is sent stop-and-wait: each packet waits up to 7 s for its
// acknowledgement and is sent at most four times. Incoming packets are never
// joined: each good new one is one request.
//
// Threads of a call: the comm thread (ImsgThread, the sole user of the
// call's data port, which also runs the receive machine), the call's
// connection thread (the sender, SendOvinModemData), and the line's event
// thread (TAPICallBack), which starts and stops the comm thread. The buffers
// and signals of a call live in one shared record, so no party waits on
// something another has destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/types.h"
#include "platform/modemline.h"

// Packet bytes.
inline constexpr uint8_t kModemStx = 0x02;
inline constexpr uint8_t kModemEtx = 0x03;
inline constexpr uint8_t kModemEtb = 0x17;
inline constexpr uint8_t kModemAck = 0x06;
inline constexpr size_t kModemMaxData = 255;
inline constexpr size_t kModemMaxPacket = kModemMaxData + 5;  // 260
inline constexpr size_t kModemBufSize = 262;
inline constexpr size_t kModemAckSize = 6;

// The packet counters since the line was opened or last reset.
struct _modemstats {
  int32_t RxPacketGood = 0;
  int32_t RxPacketBad = 0;
  int32_t TxPacketGood = 0;
  int32_t TxPacketBad = 0;
};

// The data handler: code 1 a good new packet's data, 2 the call connected,
// 3 the call disconnected.
using ModemDataHandler = void (*)(int code, const char* bytes, uint32_t count);

// --- Packets ---

// Fills in the checksum (the last byte) of a built packet.
void AddCS(std::span<uint8_t> packet);
// A complete packet checked as data: its data, sequence and whether it ends
// the message (ETX); true when its checksum holds.
bool GoodMsg(std::span<const uint8_t> packet, std::string* data, uint8_t* sequence,
             bool* last);
// True when the packet is the acknowledgement of the packet now awaiting one.
bool AckRcvd(std::span<const uint8_t> packet);
// True when the packet's sequence is 1..63 (it may be the peer's ACK).
bool IsServerPacket(std::span<const uint8_t> packet);
// Queues the acknowledgement of a sequence for the comm thread (one slot: a
// second one queued before the first went out replaces it).
void SendAckPacket(uint8_t sequence);
// The receive machine, fed with each chunk the comm thread read.
void locProcessBytes(const uint8_t* bytes, size_t count);
// Sends one message as acknowledged packets on the current call; false when
// a packet went unacknowledged four times, the output buffer stayed busy
// for 9 s or the call is gone. An empty message sends nothing and succeeds.
bool SendOvinModemData(const char* data, uint32_t length);
// A send in progress on the current call gives up at once (the line is
// being closed).
void AbortModemSend();
// Mode 1 starts the comm thread of the connected call.
bool SetDecoder(int mode);
// One write on the call's data port; false when the port is gone or the
// write failed.
bool WriteModemData(const uint8_t* bytes, size_t count);
// Logs a data-port failure (not a closed port).
void locProcessCommError(int error);

// The counters, zeroed first when reset is set.
void GetModemStats(_modemstats* rec, bool reset);
// The packet trace "IO_Data.TXT": below 0 asks, 0 off, above 0 on; returns
// the state.
bool ModemPacketCapture(int value);
// One trace line while the trace is on.
void AddDebug(std::string_view label, const uint8_t* bytes, size_t count);
// The trace line of some bytes, without tick and line end: bytes 0x20..0x7A
// as themselves, the others as "x/HH".
std::string ModemTraceBytes(const uint8_t* bytes, size_t count);

// --- The telephony layer ---

// Opens the line ([Modem] "TAPI Debug", "Line Device", "Wait for Line
// Resource") and zeroes the counters; false (logged) when it cannot.
bool InitTAPI(HWND window, void* instance, const char* appName);
// The last line device with the data-modem media mode, -1 when none.
int SelectLine(HWND window, uint32_t version, uint32_t numDevs, uint32_t mediaMode);
// The line's callback; runs on the line's event thread.
void TAPICallBack(uint32_t device, uint32_t message, uint32_t instance, uintptr_t param1,
                  uintptr_t param2, uintptr_t param3);
// Answer mode on with the data handler.
void AnswerCall(ModemDataHandler handler);
// Stops the comm thread and drops the current call.
void EndCall();
// Drops a call still in progress and closes the line.
void EndTAPISession();
// The current call's data port into mytapi: 0, or -1.
int mylineGetCallID();
int32_t mylineGetCallInfo();
int32_t mylineGetCallStatus();
// The line check: false when the open line is not connected (or cannot be
// asked). Safe from any thread.
bool TapiLineOK();

// The state of the telephony layer, for the statistics dialog and tests.
struct TapiSnapshot {
  uint32_t dwDevId = 0;
  bool bWaitForCall = false;
  bool bReading = false;
  bool bGotcommhandle = false;
  uint32_t dwTAPIMsg = 0;
  uint32_t dwRingMode = 0;
  uint32_t dwRingCount = 0;
  uint32_t hCall = 0;
  std::string szModemName;
  bool lineOpen = false;
};
TapiSnapshot mytapi();

// --- Tests ---

struct ModemTimings {
  uint32_t ackWaitMs = 7000;     // an acknowledgement
  uint32_t outBufWaitMs = 9000;  // the output buffer
  uint32_t pollMs = 500;         // the comm thread's wait
  uint32_t stallMs = 2000;       // a packet left incomplete this long is abandoned
  uint32_t openRetryMs = 1000;   // a busy line is tried again after this long
};
void SetModemTimingsForTesting(const ModemTimings& t);
// True while a comm thread runs.
bool ModemCommThreadRunning();
// A call record without a data port or comm thread, so that the receive
// machine can be fed directly (no call may be up); and its end.
void BeginModemReceiverForTesting();
void EndModemReceiverForTesting();
