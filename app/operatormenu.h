// The main window's two menus and the operator menu's commands.
//
// The menus are tables (ids, labels, status-line help, separators, the
// images-per-row popup); the window draws them. What the menu holds and which
// items are checked is kept here, not in the drawn items: Qt flips a
// checkable item before it reports the click, so a command reads the mark
// from this model, changes it, and the window draws it again afterwards
// (MainWindowCalls::menuChanged).
//
// GUI thread only, apart from the storage indicator's text (statusline.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/bankovin_nt.h"
#include "common/types.h"

// Commands of the operator menu `BankOVIN_QZ` (the entry menu's and Run's are
// in mainproc.h).
constexpr int IDM_SHOW_MUX = 51683;
constexpr int IDM_SHOW_NET = 51701;
constexpr int IDM_CAPTURE_LOG = 51703;
constexpr int IDM_CAPTURE_NET = 51716;
constexpr int IDM_COMM_DIAG = 51715;
constexpr int IDM_LARGE_SIZE = 189;
constexpr int IDM_UPDATE_IMAGE = 51723;
constexpr int IDM_SAVE_RESTORE = 51780;
constexpr int IDM_ROW_AUTO = 51773;
constexpr int IDM_ROW_2 = 51735;
constexpr int IDM_ROW_4 = 51736;
constexpr int IDM_ROW_6 = 51737;
constexpr int IDM_ROW_8 = 51738;
constexpr int IDM_RESTORE_DEFAULTS = 51717;
constexpr int IDM_CONFIGURATION = 51710;
constexpr int IDM_SKIN = 51726;
constexpr int IDM_VIDEO_STATUS = 51777;
constexpr int IDM_ERROR_LOG = 51778;
constexpr int IDM_DISK_CLEAN_LOG = 51781;
constexpr int IDM_MONITOR_TCPIP = 51704;
constexpr int IDM_ATTACHED_USERS = 51697;
constexpr int IDM_TCPIP_ADAPTER = 51702;
constexpr int IDM_CLEAR_ALARM = 51734;
// The storage indicator in the menu bar: it has no command.
constexpr int IDM_STORAGE = 401;

struct MenuEntry {
  enum class Kind { kCommand, kSeparator, kPopup };
  Kind kind = Kind::kCommand;
  int id = 0;
  std::string label;
  std::string help;  // shown in the status line while highlighted; "" for none
  bool checkable = false;
  std::vector<MenuEntry> items;  // of a popup
};

// The menus as loaded, before any item is removed or inserted.
std::vector<MenuEntry> EntryMenuTable();
std::vector<MenuEntry> OperatorMenuTable();

// The window's menu now: the entry menu until the operator menu is opened.
std::vector<MenuEntry> MenuBarEntries();
// Counts changes of the menu's items (not of its check marks), so the window
// knows when to build it again.
uint64_t MenuGeneration();
bool MenuHasItem(int id);
bool MenuChecked(int id);
void SetMenuChecked(int id, bool on);
// The status-line help of an item ("" for none).
std::string MenuHelpText(int id);

// Window creation, step 5: under [Global] "XPE Limit" the entry menu loses
// How to Use Help.
void ApplyEntryMenuLimit();
// The operator menu has been loaded: its check marks and items from the
// settings (the traffic flags set where their keys are).
void InitMenu(HWND window);
// Engine start, step 3: the traffic marks and flags again, opening the trace
// window for those traced, then the images-per-row mark. Neither clears a
// flag or a mark.
void SetUpMenu(HWND window);
// The images-per-row mark from [OvinVideo] "Display Format".
void ShowFormatSetting(HWND window);

// What the commands need besides the main window (mainproc.h's
// MainWindowCalls): the dialogs, the layout and the engine's calls. An empty
// member does nothing (a launcher answers ENOENT).
struct OperatorCalls {
  // A modal dialog by its command: 51715 Comm Diagnostics, 51777 Video
  // Status, 51704 Monitor TCPIP Port, 51702 TCPIP Adapter, 900 About.
  std::function<void(int command)> runDialog;
  // The Skin command's flow (skin.h).
  std::function<void(HWND)> skinCommand;
  // The layout (the camera windows and the main window).
  std::function<void(HWND)> resetScroll;
  std::function<void(int index)> updateChildWinLoc;
  std::function<void(HWND)> resizeMainWindow;
  // The engine.
  std::function<bool(HWND)> openTraceWindow;
  std::function<void(bool)> debugLog;
  std::function<void(bool)> netDataHeader;
  std::function<void(uint16_t)> clearStatusFlag;
  std::function<int()> attachedUsers;
  std::function<void()> restartNow;
  // Starts a program detached: 0, or the system error code.
  std::function<int(const std::string& program, const std::vector<std::string>& args)> startProgram;
};
// The program's calls: the modules that are in it.
OperatorCalls ProgramOperatorCalls();
// Replaces single members (the window sets its dialogs and layout; tests
// set fakes). SetOperatorCalls(ProgramOperatorCalls()) restores.
void SetOperatorCalls(OperatorCalls calls);
OperatorCalls GetOperatorCalls();

// A command of the operator menu (every id but Run, Exit and Password, which
// mainproc.h and bankovin_nt.h handle). Unknown ids do nothing. Returns
// whether the id is one of this menu's commands.
bool OnOperatorCommand(HWND window, int id);

// The argument vectors the launch commands use, for the tests and the window.
// The editor: [Config] "Editor" split into words (missing or "notepad.exe":
// host.ini [Programs] "Editor", default "xdg-open"), then the log's Linux
// path as one argument.
std::vector<std::string> EditorCommand(const std::string& logWinPath);
// The help viewer: host.ini [Programs] "Help" and the help file's Linux path;
// empty when no viewer is set.
std::vector<std::string> HelpCommand();

// RestoreDrive: runs "C:\BankOVIN_NT\RestoreEWF.BAT"; a failure is logged
// "Error %ld In Restore Drive" at level 3.
void RestoreDrive(HWND window);

// Resets the menu model and the calls (tests).
void ResetOperatorMenuForTesting();
