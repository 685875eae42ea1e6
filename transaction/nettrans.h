// The network transaction monitor. Teller printers, ATMs and transaction-data
// devices on the branch LAN do not talk to the recorder: their traffic is
// captured by the capture program PacketTap, which writes every captured
// Ethernet frame (at most 1024 bytes) as one message into the monitor pipe
// "\\.\pipe\OvinMonitorPipe". The monitor serves that pipe (two clients at
// a time, each with its own reader), assigns each frame to one of 16
// configured devices ([TCPIP] of "REDURE.INI") by its destination MAC or IP
// address (learning the MAC of a device known by IP only), filters it by the
// device's type and conditions, and hands the accepted data to the decoders:
// teller data to the bank protocols, ATM messages to the ATM formats,
// transaction-data records to the device's field layout. It can also dump the
// frames of monitored devices into "NETCAP.TXT".
//
// Frame offsets: 0 destination MAC, 16 the data of a Link Converter, 30 the
// IPv4 destination, 34 and 36 the TCP source and destination ports (most
// significant byte first), 54 the TCP payload.
//
// Device types (TcpipDeviceText, common/tcpipdevices.h): 0 "Inactive", 1 "Teller Printer", 2 "ATM
// Link Converter", 3 "InterBold TCPIP ATM", 4 "NCR 911 TCPIP ATM", 5
// "Transaction Data".
//
// Threads and locks: the pipe server and at most two readers; readers run
// the frame path at the same time. The device table is written by
// InitNetTrans before the threads start; afterwards only the learnt MACs and
// the last transaction per unit change, under one lock (never held while a
// decoder runs), and the frame counts, which are atomic.
//
// The capture program is started with the adapter ([Lan Monitoring] "Active
// Adapter Name") or, on a test or demo site, the capture file of host.ini
// [Net Monitor] "Replay File", and the packet filter built from the devices
// (narrowed by [Lan Monitoring] "Filter String"); it is stopped again by
// CloseNetTrans, so no restart leaves a second one behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/tcpipdevices.h"
#include "common/types.h"
#include "transaction/bankproto.h"

constexpr int kMonDevices = 16;
constexpr size_t kNetFrameMax = 1024;
constexpr const char* kMonitorPipeName = "\\\\.\\pipe\\OvinMonitorPipe";

// Bits of mon_dev::Flags.
constexpr uint16_t kDevIpKnown = 0x01;
constexpr uint16_t kDevMacKnown = 0x02;
constexpr uint16_t kDevCond1NoCase = 0x04;
constexpr uint16_t kDevCond2NoCase = 0x08;
constexpr uint16_t kDevBothConditions = 0x10;
constexpr uint16_t kDevEbcdic = 0x20;
constexpr uint16_t kDevPrintable = 0x40;

// One monitor device as the settings give it.
struct mon_dev {
  std::array<uint8_t, 4> Addr{};
  std::array<int32_t, 6> Mac{};
  uint16_t Flags = 0;
  int32_t Type = 0;
  int32_t CameraPort = 0;  // recorder unit
  int32_t SubUnit = 0;     // ATM configuration unit
  uint8_t PortMSB = 0, PortLSB = 0;        // TCP destination port filter
  uint8_t SrcPortMSB = 0, SrcPortLSB = 0;  // TCP source port filter
  std::string Cond1, Cond2;                // at most 20 bytes each
  std::string SeqStr;                      // at most 20 characters
  int32_t TextLoc = 0, SeqLoc = 0, SeqLen = 0, Teller = 0, TellerLen = 0, Branch = 0;
  int32_t MinLen = 0;
  int32_t NbrLoc = 0, MinDigits = 0, MaxDigits = 0;
  int32_t Process = 0;
};

// Engine start (after the start barrier): nothing unless [Transaction]
// "TCPIP Events" is set; then reads the devices, starts the pipe server and,
// when [Lan Monitoring] "Local Capture" is set, the capture program. False
// when the server or the capture program cannot be started.
bool InitNetTrans(HWND window);
// Engine stop: the server and the readers end, the capture program is
// stopped, and the end line of a running frame dump is written.
void CloseNetTrans();

// For the status dialogs (device 0..15): frames accepted since the start,
// and the addresses as texts ("%02X:%02X:..." of the configured or learnt
// MAC, "%d.%d.%d.%d"; all zeros while unknown, "" for another number).
int GetTcpipMonDevEvents(int device);
std::string GetTcpipMonDevMacAddress(int device);
std::string GetTcpipMonDevAddress(int device);
int GetTcpipMonDevType(int device);

// The decoders' questions about a device (0..15): its configured locations
// (false: no such active device), its recorder unit (0: none) and whether its
// data is EBCDIC.
bool GetMonDevTransFields(int device, MonDevTransFields& fields);
int GetCfgCh(int device);
bool UnitUseEbcdic(int device);

// Setting texts.
// Hex pairs: two characters at a time, each pair read as a hexadecimal
// number of at most two digits (stopping at a non-hex character; none gives
// 0), then on to the next character whose upper-case form lies between '0'
// and 'F'; at most count bytes. With requireBang a leading '!' is skipped.
// Returns the number of bytes written.
size_t Str2Hex(uint8_t* out, std::string_view text, size_t count, bool requireBang);
// A condition: plain text (converted to EBCDIC for an EBCDIC device), "!"
// and hex pairs (read again from `longText`, the key with up to 127
// characters; cut at a 00 byte), "!!text" as "!text". At most 20 bytes.
std::string ConditionBytes(std::string_view text, std::string_view longText, bool ebcdic);
// "a.b.c.d": false when fewer than four numbers or one above 255.
bool ParseIpAddress(std::string_view text, std::array<uint8_t, 4>& out, bool* tooLarge = nullptr);
// Six hexadecimal numbers joined by colons: false otherwise or one above 0xFF.
bool ParseMacAddress(std::string_view text, std::array<int32_t, 6>& out,
                     bool* tooLarge = nullptr);
// count bytes all decimal digits (EBCDIC digits when ebcdic).
bool IsDigitString(const uint8_t* bytes, size_t count, bool ebcdic);

// Reads the device table from the settings, as InitNetTrans does, without
// starting anything.
void LoadNetDevices();
// The device table as read (for tests and the fuzz targets).
const mon_dev& MonDevice(int device);
// Forgets the learnt MACs, the last transactions, the counts and the
// running sequence, as at program load.
void ResetNetTransForTesting();
// Sets the running sequence of the Transaction Data devices.
void SetNetRunningSeqForTesting(int value);

// The frame path of one message of the pipe, as a reader runs it: device
// lookup, dump, filters, decoding, trace.
void ProcessNetFrame(std::span<const uint8_t> frame);
// The filters of a device's frames: true when accepted (and then handed on).
bool CheckMsgFormat(std::span<const uint8_t> frame, int device);
// The dump of one frame as it goes into "NETCAP.TXT".
std::string NetCaptureFrameText(int device, std::span<const uint8_t> frame);
// Dispatch by device type: 1 accepted (or a repeat), 0 not.
int ProcessNetMsg(int n, int unit, int type, std::span<const uint8_t> data, int device,
                  int32_t headerOffset);
int ProcessNetTellerMsg(int device, int unit, std::span<const uint8_t> data,
                        int32_t headerOffset);
int ProcessTransactionMsg(int unit, std::span<const uint8_t> data, int device);

// The packet filter given to the capture program.
std::string NetCaptureFilter();
// Starts the capture program unless it runs already; false (logged) when
// it cannot be started.
bool StartNetCapProcess(HWND window);
// The pid of the running capture program, 0 when none.
int NetCapProcessId();
// Readers running now (for tests).
int NetReadersRunning();
