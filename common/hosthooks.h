// What a host gives the engine to run on its side: timers, beeps, message
// boxes, the status line and the storage indicator. The windowed recorder runs its timers on its GUI thread and shows
// real boxes; the service runs its timers on an event thread of its own and
// has no boxes. A host installs its hooks before the engine starts; a hook
// it leaves empty makes the engine's call do nothing (a timer that cannot be
// set, a silent beep, a box nobody sees).
//
// Engine modules must never call a hook while holding a lock of their own:
// a host may wait in KillTimer for a timer callback that is running.
#pragma once

#include <cstdint>

#include "common/types.h"

// A timer callback: the window and identifier the timer was set with.
using HostTimerProc = void (*)(HWND window, uint32_t id);

// Message box styles used by the engine.
constexpr uint32_t kMbOk = 0x00000000;
constexpr uint32_t kMbIconStop = 0x00000010;
constexpr uint32_t kMbIconExclamation = 0x00000030;
constexpr uint32_t kMbIconInformation = 0x00000040;

struct HostHooks {
  // Sets (or sets again) timer `id` of `window`: proc is called every `ms`
  // milliseconds on the host's timer thread, one call at a time, until the
  // timer is killed. Callable from any thread, also from inside a callback.
  // False when no timer could be set.
  bool (*setTimer)(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc) = nullptr;
  // Kills the timer; a callback that has not started yet does not run.
  void (*killTimer)(HWND window, uint32_t id) = nullptr;
  // A tone of the frequency for the duration; may block for the duration.
  void (*beep)(uint32_t frequencyHz, uint32_t durationMs) = nullptr;
  // A message box owned by the window (none: no owner); may block until it
  // is closed. Returns the button chosen (1 for OK).
  int (*messageBox)(HWND owner, const char* text, const char* caption, uint32_t style) = nullptr;
  // Shows a text in the main window's status line ("" clears it). Called on
  // the image store's threads: copies the text and returns at once, never
  // waiting for the host's GUI thread.
  void (*updateStatusWnd)(const char* text) = nullptr;
  // The storage indicator on or off; the same rules.
  void (*showCheckImageStorage)(bool on) = nullptr;
};

// Installs the host's hooks (all at once); {} removes them.
void SetHostHooks(const HostHooks& hooks);

bool HostSetTimer(HWND window, uint32_t id, uint32_t ms, HostTimerProc proc);
void HostKillTimer(HWND window, uint32_t id);
void HostBeep(uint32_t frequencyHz, uint32_t durationMs);
int HostMessageBox(HWND owner, const char* text, const char* caption, uint32_t style);

// The status line and the storage indicator of the windowed host; nothing in
// the service. Any thread; they never wait.
void UpdateStatusWnd(const char* text);
void ShowCheckImageStorage(bool on);
