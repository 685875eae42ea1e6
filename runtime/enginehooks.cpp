/*
 * Holds one process-wide table of atomic function pointers through which lower modules call upper
 * ones. The setters overwrite their group's pointers, an empty group storing nulls, and the
 * forwarding functions load a pointer and either call it or fall back to a fixed answer.
 */
#include "runtime/enginehooks.h"

#include <atomic>

namespace {

struct EngineHookState {
  std::atomic<bool (*)(std::string_view, int)> sendMuxMsg{nullptr};
  std::atomic<int (*)(int)> alarmCh2MuxCh{nullptr};
  std::atomic<void (*)()> resetMux{nullptr};
  std::atomic<int (*)()> getBankProtocol{nullptr};
  std::atomic<int (*)(int)> portToCamNbr{nullptr};
  std::atomic<bool (*)(int, bool)> videoStatusChanged{nullptr};
  std::atomic<bool (*)()> isModemLineOK{nullptr};
};

// Built on first use, so a setter or a call that runs during another source's static
// initialisation already finds it.
EngineHookState& S() {
  static EngineHookState s;
  return s;
}

}  // namespace

void SetMuxHooks(const MuxHooks& group) {
  EngineHookState& s = S();
  s.sendMuxMsg = group.SendMuxMsg;
  s.alarmCh2MuxCh = group.AlarmCh2MuxCh;
  s.resetMux = group.ResetMux;
  s.getBankProtocol = group.GetBankProtocol;
}

void SetCameraHooks(const CameraHooks& group) {
  EngineHookState& s = S();
  s.portToCamNbr = group.PortToCamNbr;
  s.videoStatusChanged = group.VideoStatusChanged;
}

void SetModemHooks(const ModemHooks& group) { S().isModemLineOK = group.IsModemLineOK; }
bool HasModemHooks() { return S().isModemLineOK.load() != nullptr; }

namespace hooks {

bool SendMuxMsg(std::string_view command, int number) {
  // Loaded once into a local: a group cleared between the test and the call cannot turn the tested
  // pointer null.
  auto* f = S().sendMuxMsg.load();
  return f ? f(command, number) : false;
}

int AlarmCh2MuxCh(int relay) {
  auto* f = S().alarmCh2MuxCh.load();
  return f ? f(relay) : 0;
}

void ResetMux() {
  if (auto* f = S().resetMux.load()) f();
}

int GetBankProtocol() {
  auto* f = S().getBankProtocol.load();
  return f ? f() : 1;
}

int PortToCamNbr(int port) {
  auto* f = S().portToCamNbr.load();
  return f ? f(port) : 0;
}

bool VideoStatusChanged(int port, bool good) {
  auto* f = S().videoStatusChanged.load();
  return f ? f(port, good) : false;
}

bool IsModemLineOK() {
  auto* f = S().isModemLineOK.load();
  return f ? f() : true;
}

}  // namespace hooks
