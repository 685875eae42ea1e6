// The engine start and stop of the windowed recorder, and the main window's
// commands and messages that start, stop or end it.
//
// StartApp and StopApp run the engine's one start and stop sequence
// (engine/enginesteps.h) on the GUI thread, through the table `EngineSteps`,
// so the order can be followed with recording fakes; a member left empty is
// a step whose module is not in the program yet: the sequence passes it,
// doing nothing, in its place. This host adds its own steps: the answer to a
// capture engine that cannot run (two beeps, the program ends), the minimised
// start, the start-up timer, the running flag and the engine lock. The main
// window (the Qt layer, or a fake in tests) gives this module what it needs
// of a window through `MainWindowCalls`.
//
// All of this runs on the GUI thread only: StartApp and StopApp never overlap
// and the message loop waits while they run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/types.h"
#include "engine/enginesteps.h"

// Commands of the main window's menus.
constexpr int IDM_EXIT = 210;
constexpr int IDM_ABOUT = 900;
constexpr int IDM_RUN = 51698;
constexpr int IDM_PASSWORD = 51706;
constexpr int IDM_HELP_TOPICS = 51708;
constexpr int IDM_HELP_USE = 51709;

// Message box buttons and answers.
constexpr int MB_OK = 0x0;
constexpr int MB_OKCANCEL = 0x1;
constexpr int MB_YESNO = 0x4;
constexpr int MB_ICONQUESTION = 0x20;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The engine runs: set by the last step of StartApp, cleared by the last step
// of StopApp.
extern std::atomic<bool> bAppRunning;
// The pending start-up timer, 0 when none.
extern std::atomic<int> StartUpTimerID;

// The steps of the program: every engine module that is in it
// (EngineModuleSteps) and the windowed recorder's own host steps that are
// built (app/enginesteps.cpp).
EngineSteps ProgramEngineSteps();
// Puts a table in place of the program's (tests); the program's own is used
// until one is set. SetEngineSteps(ProgramEngineSteps()) restores it.
void SetEngineSteps(EngineSteps steps);

// What the sequences and commands need of the main window. Called on the GUI
// thread. An empty member does nothing (and a missing message box answers
// OK or Yes).
struct MainWindowCalls {
  HWND window = nullptr;
  std::function<void()> destroy;   // destroy the main window; its destroy handling follows
  std::function<void()> minimize;
  // Starts a one-shot timer that calls StartUpTime with its id; returns the
  // id (non-zero).
  std::function<int(uint32_t ms)> setTimer;
  std::function<void(int id)> killTimer;
  // A message box with an empty caption; returns the answer (IDOK ...).
  std::function<int(const std::string& text, int type)> messageBox;
  // The same with the caption given (the Restore Defaults questions'
  // "Confirmation"); without it such a box comes through messageBox.
  std::function<int(const std::string& text, int type, const std::string& caption)> captionedBox;
  std::function<void(uint32_t frequency, uint32_t ms)> beep;
  std::function<void(int command)> postCommand;  // WM_COMMAND, handled later
  std::function<void(int exitCode)> postQuit;    // ends the message loop
  std::function<void()> updateWindowTitle;
  std::function<bool()> isEnabled;               // false while a modal dialog is open
  std::function<void()> menuChanged;             // the menu or a check mark changed
  std::function<void()> freeSkin;                // the skin picture
};
void SetMainWindowCalls(MainWindowCalls calls);
MainWindowCalls GetMainWindowCalls();

// The engine start sequence, run by the Run command.
void StartApp(HWND window);
// The engine stop sequence.
void StopApp(HWND window);
// The start-up timer's procedure.
void StartUpTime(HWND window, int timerId);

// True when the recorder service is in any state but stopped. Errors of the
// service manager are logged and answer false.
bool IsOvinServiceRunningNow();

// The Run command's check mark: whether the engine was started by Run.
bool RunChecked();

// Command and message handling of the main window.
// Run (51698): asks to stop the service while it runs, then starts or stops
// the engine. The engine lock (common/enginelock.h) counts as the service: a
// Run that finds it held elsewhere asks the same; a start holds it until the
// stop.
void OnRunCommand(HWND window);
void OnExitCommand(HWND window);    // 210: destroy, no questions
// WM_CLOSE: the close questions, then the destroy. Returns true when the
// window is to be destroyed (and has been asked to be).
bool OnCloseMessage(HWND window);
// WM_DESTROY. `answer` is called once, before any message box is shown and
// at the latest at the end: a destroy sent by another program has its answer
// then, so the sender never waits on a box.
void OnDestroyMessage(HWND window, const std::function<void()>& answer = {});
// WM_ENDSESSION with the session really ending.
void OnEndSession(HWND window);

// Resets the module's state between tests: flags, check mark, timer, engine
// lock released.
void ResetMainProcForTesting();
