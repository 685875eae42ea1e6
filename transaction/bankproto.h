// The transaction text decoders: the four numbers a transaction picture
// carries (branch, teller, sequence, account) out of the free text of a
// teller station, a teller printer on the LAN or an ATM.
//
// - A multiplexer "MR" text is read for the markers "B:", "T:", "S:" and
//   "ACCT #"; when teller or sequence is missing the decoder of the configured
//   bank protocol ([OvinComm] "Bank Protocol", table below) is tried.
// - A receipt line "L:%02d:<text>" is only filed as transaction text.
// - A teller printer payload from the network monitor goes to the network
//   decoder of the protocol: a text decoder, or one of the two layout
//   decoders that read the device's configured locations.
//
//   value  name        multiplexer text      network payload
//   0      "Default"   (stored as 1)
//   1      "Brennick"  XB, then XB_P2        XB, then XB_P2
//   2      "Mardale"   Mardale               Mardale
//   3      "Torrin"    Torrin                Torrin
//   4      "Pellow"    Pellow                Pellow
//   5      "Edgeby"    Edgeby                Edgeby
//   6      "Harvell"   Harvell               HarvellNet (layout)
//   7      "Ostrand"   Ostrand               Ostrand
//   8      "Custom"    XB, then XB_P2        CustomNetFile (layout)
//   9      "Pendrick"  Pendrick              XB, then XB_P2
//   10     "Lidmore"   Lidmore               XB, then XB_P2
//   other              XB, then XB_P2        XB, then XB_P2
// Where two decoders are listed both run, the second after the first; the
// text counts as decoded when either succeeds, and what the second writes
// replaces what the first wrote.
//
// Every decoder reads its input as a view of known length and never writes
// into it. The text decoders take a text as ending at its first NUL byte;
// the layout decoders work by offset and read NULs as any other byte. Every
// location from the settings is checked against the payload. Numbers are
// read as the C library's atol reads them (leading white space, a sign, the
// decimal digits), wrapped to 32 bits. A decoder that fails may already have
// written some of its outputs; a field it does not reach keeps its value.
//
// Module state lives as long as the process and is shared by the multiplexer
// input threads and the network monitor's readers without a lock: the last
// "OP:" teller of protocol 3, the last "CB#:" teller of protocol 7, the
// running sequence of protocol 8 (1..9999, then 1 again) and [Global]
// "Branch" of protocols 3 and 4, read at its first use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bankprotocols.h"  // BankProtocolAscii, the names of 0..10

// Status bits of a multiplexer text (byDecodeFIMsg).
constexpr uint8_t kMsgNoBranch = 0x01;
constexpr uint8_t kMsgNoTeller = 0x02;
constexpr uint8_t kMsgNoSequence = 0x04;
constexpr uint8_t kMsgNoAccount = 0x08;
constexpr uint8_t kMsgReceiptLine = 15;  // a receipt line: filed, not decoded
constexpr uint8_t kMsgDecoded = 8;       // a bank protocol decoder supplied the fields

// Results of DecodeNetTellerMsg.
constexpr int kNetDecoded = 8;
constexpr int kNetNotDecoded = 6;

// The prefix of a receipt line: "L:", two digits, ":" ("L:%02d:").
constexpr size_t kReceiptPrefixLen = 5;

// The bank protocol in force: the value InitMuxChannel read at the engine
// start, 0 read as 1.
int GetBankProtocol();

// The receipt-line step of the engine start. Receipt lines are only filed,
// never kept, so there is nothing to prepare.
void InitTranData();

// Reads one multiplexer text (the working copy of an "MR" text, at most 79
// characters, or a receipt line) for unit `unit`. A receipt line (the text
// begins "L:") is filed with UpdateTransDataFile under the unit (38 for a
// unit outside 1..38) without its 5-character prefix (an empty text when it
// is shorter) and gives 15; the outputs are not touched and may be null.
// Otherwise the outputs must be given: "B:", "T:" and "S:" give branch,
// teller and sequence as the number right after the marker, "ACCT #" sets the
// account to 0; each missing marker sets its status bit and leaves its
// output as it was. With teller or sequence missing, the multiplexer decoder
// of the bank protocol runs; when it succeeds the status is 8.
uint8_t byDecodeFIMsg(std::string_view text, uint32_t* branch, uint32_t* teller,
                      uint32_t* sequence, uint32_t* account, int unit);

// The text decoders: true when the text held a transaction.
// Protocol 1 and the fallback: the first number of a run of printable text,
// 2 digits, followed by numbers of 4 or 5 and of 7 digits: teller, branch and
// the sequence from [Transaction] "Cust Size" characters into the 7 digits.
bool byDecodeXBMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                   uint32_t& sequence);
// The second number after [OvinBank] "Transaction String Match" (default
// "Transaction #") is the sequence, written at once; the first number after
// [OvinBank] "Branch String Match" (default "Branch #") the branch and the
// number after it the teller.
bool byDecodeXB_P2_Msg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence);
// "... <branch> <teller> #<sequence>": the first "#", after a blank.
bool byDecodeMardaleMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence);
// "OP:<teller>" remembered from text to text; the sequence from the digits
// after the first "-" (two digits before it, at least five after it, the
// last six taken) or after "Seq #"; the branch is [Global] "Branch".
bool byDecodeTorrinMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence);
// "#" then a number of at least 6 digits, the teller and the sequence; the
// branch is [Global] "Branch".
bool byDecodePellowMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence);
// The text's first numbers of 5, 3 and 5 digits: branch, teller, sequence.
bool byDecodeEdgebyMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                       uint32_t& sequence);
// The text's first numbers of 3, 5, 4 and 4 digits: branch, (skipped),
// teller, sequence.
bool byDecodeHarvellMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence);
// A "CB#:<teller>" text is remembered and is no transaction; an
// "Acct#:<sequence>" text carries the remembered teller and [Global] "Branch".
bool byDecodeOstrandMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence);
// "Teller" then two 2-character fields from its first digit (branch,
// teller); the first number after "Seq#" is the sequence.
bool byDecodePendrickMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                         uint32_t& sequence);
// "TR:" in any case, then the sequence, the branch and, after a "-", the
// teller.
bool byDecodeLidmoreMsg(std::string_view text, uint32_t& branch, uint32_t& teller,
                        uint32_t& sequence);

// Pattern checks at a position of the text (a digit): the number patterns of
// protocols 1, 5 and 6.
bool byValidXBMsg(std::string_view text, size_t pos);
bool byValidEdgebyMsg(std::string_view text, size_t pos);
bool byValidHarvellMsg(std::string_view text, size_t pos);

// An alphanumeric teller: up to 8 leading letters or digits; the teller is
// the first four as a big-endian number with bit 31 set, the account the
// next four, big-endian (missing characters count as 0).
void GetAlphaTeller(std::string_view chars, uint32_t& teller, uint32_t& account);

// The field layout of one network monitor device, as the layout decoders use
// it. Locations count from the start of the TCP payload (the configured
// locations count from the start of the Ethernet frame, 54 bytes earlier).
struct unitTransCfg {
  int32_t TextLoc = 0;       // "Text Loc" - 54
  int32_t SeqLoc = 0;        // "Seq Loc" - 54
  int32_t SeqLen = 0;        // "Seq Len"
  int32_t Teller = 0;        // "Teller Loc", less 54 when it is 55 or more
  int32_t TellerLen = 0;     // "Teller Len"
  int32_t Branch = 0;        // "Branch"
  int32_t HeaderOffset = 0;  // the teller stream header's end in this frame (given per frame)
  int32_t RawTellerLoc = 0;  // "Teller Loc" as configured
  int32_t Process = 0;       // "Process"
  std::string SeqStr;        // "Seq Str", at most 20 characters
};

// The locations of a monitor device as its record holds them (frame
// offsets), before GetTransCfg rebases them.
struct MonDevTransFields {
  int32_t TextLoc = 0;
  int32_t SeqLoc = 0;
  int32_t SeqLen = 0;
  int32_t TellerLoc = 0;
  int32_t TellerLen = 0;
  int32_t Branch = 0;
  int32_t HeaderOffset = 0;
  int32_t Process = 0;
  std::string SeqStr;
};

// The layout of a device record: the rebasing rules above.
unitTransCfg TransCfgFromMonDev(const MonDevTransFields& fields);
// The layout of monitor device 0..15; false for any other device number or
// when the monitor has no record of it.
bool GetTransCfg(int device, unitTransCfg& layout);

// Decodes the payload of a Teller Printer frame of a monitor device by the
// bank protocol: 8 decoded, 6 not. Only protocol 6 writes the account.
// headerOffset is the payload offset just past the teller stream header that
// the monitor found in this frame ("Process" 1 and 2); it travels with the
// frame, since two readers may decode frames of one device at once.
int DecodeNetTellerMsg(int device, std::string_view payload, uint32_t& branch,
                       uint32_t& teller, uint32_t& sequence, uint32_t& account,
                       int32_t headerOffset = 0);

// Protocol 8 on the network: the device's layout, its recorder unit and its
// character code come from the monitor.
bool byCustomNetFile(int device, std::string_view payload, uint32_t& branch, uint32_t& teller,
                     uint32_t& sequence);
// The same with the device's layout, unit (1..38) and code given.
bool byCustomNetFileLayout(const unitTransCfg& layout, int unit, bool ebcdic,
                           std::string_view payload, uint32_t& branch, uint32_t& teller,
                           uint32_t& sequence);

// Protocol 6 on the network ("Process" 1: fields separated by "|" after the
// header; "Process" 2: fixed offsets and a 16-bit sequence).
bool byDecodeHarvellNetMsg(int device, std::string_view payload, uint32_t& branch,
                           uint32_t& teller, uint32_t& sequence, uint32_t& account,
                           int32_t headerOffset = 0);
bool byDecodeHarvellNetMsgLayout(const unitTransCfg& layout, int unit, std::string_view payload,
                                 uint32_t& branch, uint32_t& teller, uint32_t& sequence,
                                 uint32_t& account);

// The number at pos, read as atol reads it and wrapped to 32 bits; 0 when no
// digit follows the white space and sign (also at or past the end).
uint32_t ReadTextNumber(std::string_view text, size_t pos = 0);

// Searches marker in data; with ignoreCase, letters compare without regard
// to case. Every occurrence is found. On a match *after (when given) is the
// position just past its first occurrence.
bool StrExist(std::string_view data, std::string_view marker, bool ignoreCase,
              size_t* after = nullptr);

// Forgets the remembered tellers, the running sequence and the branch read
// at first use, as at program load.
void ResetBankProtoStateForTesting();
// The running sequence of protocol 8 as it stands.
int CurrentLastSeq();
