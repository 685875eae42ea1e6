// The ATM message formats: the data of the three ATM device types that the
// network monitor hands over (type 2 "ATM Link Converter", from frame byte
// 16, always EBCDIC; type 3 "InterBold TCPIP ATM", ASCII only; type 4 "NCR
// 911 TCPIP ATM", ASCII or EBCDIC). Each message's header is checked, its
// sequence number taken, its receipt text filed as the receipt lines
// "L:01:" ... "L:11:" (at most 41 characters of text each) and its pictures
// requested. Fields are separated by FS (0x1C).
//
// Settings per ATM configuration unit n ([ATM Config] of "REDURE.INI", read
// at every message): "Unit %d Teller" (default "99"), "Unit %d Branch" (""),
// "Unit %d Camera Field" (1; 0 takes the sequence from the receipt text at
// "Unit %d Transaction Line" (10) and "Unit %d Transaction Pos" (25)).
//
// EBCDIC for NCR 911 and InterBold follows the monitor device whose index
// (from 0) is the configuration unit n (UnitUseEbcdic); outside 0..15 ASCII.
//
// Threads: the monitor's readers decode at the same time; each decoding has
// its own cursor, the two fallback counters are atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The first receipt line's number and the last one posted.
constexpr int kAtmLinesMax = 11;
// Text bytes of one receipt line after its "L:%02d:" prefix.
constexpr size_t kAtmLineTextMax = 41;

// A read position and the end of a message, one per decoding.
struct NetCursor {
  const uint8_t* next = nullptr;  // NextNetChar
  const uint8_t* end = nullptr;   // LastNetChar, one past the last byte
  const uint8_t* begin = nullptr; // the message's first byte
  bool AtEnd() const { return next >= end; }
  size_t Offset() const { return static_cast<size_t>(next - begin); }
};

NetCursor MakeNetCursor(std::span<const uint8_t> data);
// The byte at the read position, which then advances; 0 at the end, where
// the position stays.
uint8_t GetNetCh(NetCursor& c);
// Advances past the next FS; last is the byte before it (0 when the FS came
// at once). False when the end came first.
bool NextFS(NetCursor& c, uint8_t& last);

// Collects one receipt line from the cursor (bytes converted from EBCDIC
// when ebcdic is set): it ends at LF or DC3 (true: more may follow), at FS or
// the end of the data (false), or after 41 text bytes (true: the rest is the
// next line), and is filed through byDecodeFIMsg under the recorder unit. A
// byte that converts to 0 ends the filed text where it stands.
bool PostNextAtmLine(NetCursor& c, int line, int unit, bool ebcdic);

// The decoders: true when the message was accepted, with its sequence.
// unit is the recorder unit, n the ATM configuration unit.
bool DecodeNetAtmLinkCnvtMsg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n);
bool DecodeNetAtmDBoldMsg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n);
bool DecodeNetAtm911Msg(std::span<const uint8_t> data, uint32_t& sequence, int unit, int n);

// Checks the recorder unit (1..38), decodes, and requests the pictures with
// the teller and branch of [ATM Config]: 1 accepted, 0 not. A full request
// list loses the pictures with a level 3 line; the message still counts.
int ProcessNetAtmLinkCnvtMsg(int n, int unit, std::span<const uint8_t> data);
int ProcessNetAtmDBoldMsg(int n, int unit, std::span<const uint8_t> data);
int ProcessNetAtm911Msg(int n, int unit, std::span<const uint8_t> data);

// The fallback sequence counters (IntTrxCtr) of NCR 911 and InterBold:
// 10000 at load, advanced at every accepted message, 20000 back to 10000.
int AtmTrxCounter911();
int AtmTrxCounterBold();
void SetAtmTrxCountersForTesting(int ncr, int bold);
