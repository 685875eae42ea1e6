/*
 * Forwards engine calls to functions the host has installed. SetHostHooks stores the pointers in
 * atomic slots, and each wrapper loads its own slot and calls what it finds, so no lock is held
 * while a hook runs.
 */
#include "common/hosthooks.h"

#include <atomic>

namespace {

// The hooks of the host, each swapped whole so that a call on another
// thread sees either the old or the new one.
struct HostHookState {
  std::atomic<bool (*)(HWND, uint32_t, uint32_t, HostTimerProc)> setTimer{nullptr};
  std::atomic<void (*)(HWND, uint32_t)> killTimer{nullptr};
  std::atomic<void (*)(uint32_t, uint32_t)> beep{nullptr};
  std::atomic<int (*)(HWND, const char*, const char*, uint32_t)> messageBox{nullptr};
  std::atomic<void (*)(const char*)> updateStatusWnd{nullptr};
  std::atomic<void (*)(bool)> showCheckImageStorage{nullptr};
};

HostHookState& S() {
  static HostHookState state;
  return state;
}

}  // namespace

void SetHostHooks(const HostHooks& hooks) {
  HostHookState& st = S();
  // An empty HostHooks puts null in each slot, which turns the wrappers into no-ops.
  st.setTimer = hooks.setTimer;
  st.killTimer = hooks.killTimer;
  st.beep = hooks.beep;
  st.messageBox = hooks.messageBox;
  st.updateStatusWnd = hooks.updateStatusWnd;
  st.showCheckImageStorage = hooks.showCheckImageStorage;
}

bool HostSetTimer(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) {
  // The pointer is loaded once into a local, so a hook removed between the test and the call
  // cannot become null here. A call already under way may therefore still enter the old hook.
  auto hook = S().setTimer.load();
  // A null callback is refused before the host sees it.
  return hook && proc && hook(window, id, ms, proc);
}

void HostKillTimer(HWND window, uint32_t id) {
  if (auto hook = S().killTimer.load()) hook(window, id);
}

void HostBeep(uint32_t frequencyHz, uint32_t durationMs) {
  if (auto hook = S().beep.load()) hook(frequencyHz, durationMs);
}

int HostMessageBox(HWND owner, const char* text, const char* caption, uint32_t style) {
  auto hook = S().messageBox.load();
  // Without a hook the result is 0, distinct from the 1 of OK; null texts reach the hook as "".
  return hook ? hook(owner, text ? text : "", caption ? caption : "", style) : 0;
}

void UpdateStatusWnd(const char* text) {
  if (auto hook = S().updateStatusWnd.load()) hook(text ? text : "");
}

void ShowCheckImageStorage(bool on) {
  if (auto hook = S().showCheckImageStorage.load()) hook(on);
}
