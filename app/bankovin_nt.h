// The windowed recorder's entry: the single-instance rule, the start words,
// the base window title, the operator password and the Windows version class.
//
// This is the behaviour under the main window; the Qt layer draws the window,
// its menus and the password dialog and forwards to these functions. Nothing
// of the engine runs here: the engine starts only through the Run command
// (mainproc.h).
//
// Linux has no ".exe" in a command line, so the start word is taken from the
// program's arguments: joined by single blanks, at most 255 characters, after
// the leading characters that are neither letters nor digits.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

// The main window class.
constexpr const char* lpszAppName = "OVIN_HVX";
// The longest title text.
constexpr size_t kTitleMax = 79;
// The longest operator password read from the dialog.
constexpr size_t kPasswordMax = 79;
// The longest argument text looked at for a start word.
constexpr size_t kArgumentTextMax = 255;

// Set by the auto-start mode; the engine start then minimises the main
// window. Cleared when the main window is created.
extern std::atomic<bool> bRunMinimized;

// The argument text: the program's arguments (without the program) joined by
// single blanks.
std::string ArgumentText(const std::vector<std::string>& args);

// First word of the argument text: leading characters that are neither
// letters nor digits skipped, then up to the first blank. False when there is
// no word.
bool GetParam1(std::string_view text, std::string& word);

// The start word: the argument text cut at 255 characters, lower-cased, its
// leading characters that are neither letters nor digits skipped; the rest,
// further blanks and words included. False when nothing is left.
bool GetArg1(const std::vector<std::string>& args, std::string& word);

// The two start words, settings of the program: [Global] "Auto Start Word"
// (default "KOTA", the word the kiosk panel starts the recorder with) and
// [Global] "Test Mode Word" (default "VRIN_QUAL") of "REDURE.INI".
std::string AutoStartWord();
std::string TestModeWord();

enum class StartMode {
  kNone,       // the entry menu stays; nothing starts
  kAutoStart,  // operator menu, minimised, Run
  kTestMode,   // operator menu, Run, not minimised
};
// The start word compared with the two start words without regard to case.
StartMode StartModeOf(std::string_view startWord);

// The second-instance rule: the main window is maximised as well as brought
// forward when the first word of the argument text is exactly "GUI".
bool MaximiseRequested(std::string_view argumentText);

// The single-instance rule: true when another instance owns the main window
// class; it has then been asked to come forward (maximised when the first
// word of the argument text is "GUI") and this process is to end, having
// created and written nothing.
bool ExistingApplication(std::string_view argumentText);
// How long the bring-forward message waits for the first instance.
constexpr uint32_t kBringForwardWaitMs = 5000;

// Windows version class of a major and minor version: 4.0 -> 3, 4.10 -> 1,
// 4.90 -> 2, 5.0 -> 4, 5.1 -> 5, 5.2 -> 6, any other -> 0.
int OsClassOfVersion(int major, int minor);
// The version class of this system. Linux reports the class of the system
// the recorder runs as: 5.
int GetSystemOS();

// The base title of the main window by the version class, at most 79
// characters.
void GetWindowTitle(std::string& title);

// Which menu the main window has.
enum class MenuKind { kEntry, kOperator };
MenuKind CurrentMenu();
// Makes the operator menu the window's menu.
void OpenOperatorMenu();

// Main window creation, first step: the flags of a window that runs no engine.
void OnMainWindowCreating();
// Last step of the window's creation: reads the start word of the process
// and acts on it (operator menu, minimise, Run posted).
void ApplyStartWord(const std::vector<std::string>& args);

// The operator password dialog `IDD_ACCPW`: OK with the text of the password
// box checks it for the account "SYSOP" and returns the dialog result (1
// accepted, 0 refused); the activity log and the error log record it.
int SysAccOk(std::string_view password);
// Cancel: result 0, nothing is logged.
int SysAccCancel();
// The Password command after its dialog: 0 destroys the main window (the
// program ends, no engine runs); 1 opens the operator menu.
void OnPasswordResult(int result);

// Resets the module's state between tests.
void ResetEntryForTesting();
