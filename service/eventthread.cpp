/*
 * Connects the engine's host hooks to one shared timer loop, the beeper and the error log: the
 * hooks are installed only once the loop has started, and replaced by an empty set before it
 * stops.
 */
#include "service/eventthread.h"

#include "common/hosthooks.h"
#include "platform/beep.h"
#include "platform/timerloop.h"
#include "runtime/recovery.h"

namespace {

constexpr int kIdOk = 1;

plat::TimerLoop& S() {
  static plat::TimerLoop loop;
  return loop;
}

bool SetTimerHook(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) {
  // The lambda copies its values because it runs after this call has returned.
  return S().SetTimer(window, id, ms, [window, id, proc] { proc(window, id); });
}

void KillTimerHook(HWND window, uint32_t id) { S().KillTimer(window, id); }

void BeepHook(uint32_t frequencyHz, uint32_t durationMs) { plat::Beep(frequencyHz, durationMs); }

int MessageBoxHook(HWND window, const char* text, const char*, uint32_t) {
  LogAppError(text, 3, window);
  return kIdOk;
}

}  // namespace

bool StartEventThread() {
  if (!S().Start("ovin-events")) return false;
  HostHooks hooks;
  hooks.setTimer = SetTimerHook;
  hooks.killTimer = KillTimerHook;
  hooks.beep = BeepHook;
  hooks.messageBox = MessageBoxHook;
  SetHostHooks(hooks);
  return true;
}

void StopEventThread() {
  // Hooks go first, so later timer requests do not reach a stopped loop.
  SetHostHooks(HostHooks{});
  S().Stop();
}

bool EventThreadRunning() { return S().Running(); }
