// The modem carrier of the link: a telephone data modem on which the
// recorder answers remote viewers ([Modem] of the main INI file: "Enable",
// "Ring", "Line Device", "Wait for Line Resource", "TAPI Debug").
//
// The engine start opens the line and puts it in answer mode; each call is
// answered after [Modem] "Ring" rings (0 and 1: at once), its data go
// through the packet layer, and a connection thread runs the link command
// interpreter for the length of the call, one request per good packet. One
// call at a time. The engine stop closes the line.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/types.h"

// The channel's record.
struct _modem_info {
  HWND hWnd = nullptr;
  void* hInst = nullptr;
  std::string PhoneNo;  // at most 29 characters; not used for answering
  std::string AppName;  // at most 29 characters: the telephony application name
  uint32_t ConnectMsg = 0;
  uint32_t DisconnectMsg = 0;
  std::atomic<bool> TapiUp{false};
  std::atomic<bool> DataConnValid{false};
  std::atomic<int32_t> ThisOp{0};
};
extern _modem_info ModemLinkInfo;

// Channel operations of ModemLinkCmd.
inline constexpr int kModemOpClear = 0;
inline constexpr int kModemOpOpen = 1;
inline constexpr int kModemOpClose = 2;
inline constexpr int kModemOpConnected = 3;
inline constexpr int kModemOpDisconnected = 4;
inline constexpr int kModemOpAnswerMode = 8;

// Start and stop of the channel (the engine's start and stop sequences).
void InitModem(HWND window, void* instance, const char* appName);
void CloseModem();
// The line check of the heartbeat: true when the modem is not enabled or its
// line is open and connected. Safe from any thread.
bool IsModemLineOK();
// One channel operation (rec: the record to use for open; null: ModemLinkInfo).
bool ModemLinkCmd(int operation, _modem_info* rec);
// The packet layer's data handler: 1 data, 2 connected, 3 disconnected.
void ModemLinkData(int code, const char* bytes, uint32_t count);

// True while a call's connection thread runs (for tests).
bool ModemConnectionRunning();
