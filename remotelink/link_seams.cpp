/*
 * Each call forwards to a replaceable function held in one shared static struct, and does nothing
 * or returns false while that member is empty.
 */
#include "remotelink/link_seams.h"

#include <utility>

namespace {

LinkSeamsForTesting& T() {
  static LinkSeamsForTesting seams;
  return seams;
}

}  // namespace

// The whole set is replaced, so a member left empty drops its earlier override.
void SetLinkSeamsForTesting(LinkSeamsForTesting seams) { T() = std::move(seams); }

void RestartPC(HWND window, int reason) {
  if (T().RestartPC) T().RestartPC(window, reason);
}

bool GenDebugInfo(HWND window, int kind, bool on, int seconds) {
  return T().GenDebugInfo ? T().GenDebugInfo(window, kind, on, seconds) : false;
}

void ClearAlertLog() {
  if (T().ClearAlertLog) T().ClearAlertLog();
}

// Without an override *status stays unwritten, so false means it holds no answer.
bool GetCamStatus(uint16_t* status, int camera) {
  return T().GetCamStatus ? T().GetCamStatus(status, camera) : false;
}

bool BuildNetCfgFile() { return T().BuildNetCfgFile ? T().BuildNetCfgFile() : false; }

bool GetNetCfgStr(std::string& text) { return T().GetNetCfgStr ? T().GetNetCfgStr(text) : false; }

bool SetNetCfgStr(std::string_view text) {
  return T().SetNetCfgStr ? T().SetNetCfgStr(text) : false;
}
