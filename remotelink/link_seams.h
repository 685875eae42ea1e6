// Calls of the link into modules that are not built yet. Each does nothing
// until its module takes it over (and this declaration goes): none pretends
// to have done its work, so the command that needs it answers NAK, except
// where the command's reply does not depend on the call.
//
//   RestartPC            restart actions: the PC restarted for a reason 1..6
//                        (1 through the reboot-and-update service); done
//                        through platform/power.h once built
//   GenDebugInfo         timed diagnostics: switches a capture on or off for
//                        some seconds; false (not switched) until built
//   ClearAlertLog        the alert list: empties the alert log
//   GetCamStatus         the status monitor's camera table: false (no table)
//                        until built, so every camera counts as bad and T
//                        answers NAK
//   BuildNetCfgFile,     network settings through batch files: false until
//   GetNetCfgStr,        built
//   SetNetCfgStr
//
// Tests put their own answers in place of the seams' with
// SetLinkSeamsForTesting; an empty member keeps the seam's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/types.h"

void RestartPC(HWND window, int reason);
bool GenDebugInfo(HWND window, int kind, bool on, int seconds);
void ClearAlertLog();
// Status bit 0 of camera n (1 good, 0 bad) into *status; false when the
// status tables do not exist.
bool GetCamStatus(uint16_t* status, int camera);
bool BuildNetCfgFile();
bool GetNetCfgStr(std::string& text);
bool SetNetCfgStr(std::string_view text);

struct LinkSeamsForTesting {
  std::function<void(HWND, int)> RestartPC;
  std::function<bool(HWND, int, bool, int)> GenDebugInfo;
  std::function<void()> ClearAlertLog;
  std::function<bool(uint16_t*, int)> GetCamStatus;
  std::function<bool()> BuildNetCfgFile;
  std::function<bool(std::string&)> GetNetCfgStr;
  std::function<bool(std::string_view)> SetNetCfgStr;
};
// Set while no link connection runs; {} restores the seams.
void SetLinkSeamsForTesting(LinkSeamsForTesting seams);
