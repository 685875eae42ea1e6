/*
 * Keeps the model of the main window's two menus, entry and operator, and carries out the operator
 * commands. One state object, guarded by a mutex, holds both entry trees, the check marks by
 * command id and the table of calls into other modules. Settings from the main ini file are turned
 * into marks and traffic flags by InitMenu and SetUpMenu; a command then flips the mark, writes
 * the setting back and, where there is one, updates the live flag. The window is told through
 * menuChanged and reads the model again, so that call must be made with the mutex free.
 */
#include "app/operatormenu.h"
#include "common/mainini.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "app/layout.h"
#include "app/mainproc.h"
#include "capture/imageview.h"
#include "platform/hostini.h"
#include "platform/paths.h"
#include "platform/power.h"
#include "platform/profile.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "remotelink/banklink.h"
#include "runtime/debugview.h"
#include "runtime/recovery.h"
#include "runtime/statusmon.h"
#include "capture/hc_video.h"

namespace {

constexpr char kConfigProgram[] = "OVIN_CONFIG.EXE";
constexpr char kConfigIni[] = "C:\\WINNT\\REDURE.INI";
constexpr char kRestoreBatch[] = "C:\\BankOVIN_NT\\RestoreEWF.BAT";
constexpr char kHelpFile[] = "C:\\BankOVIN_NT\\BANK OVIN HELP.HLP";
constexpr char kDefaultEditor[] = "xdg-open";

// The kind is left at MenuEntry's default, and Remove, Has and MenuHelpText find the entry only if
// that is kCommand.
MenuEntry Cmd(int id, const char* label, const char* help, bool checkable = false) {
  MenuEntry e;
  e.id = id;
  e.label = label;
  e.help = help;
  e.checkable = checkable;
  return e;
}

MenuEntry Sep() {
  MenuEntry e;
  e.kind = MenuEntry::Kind::kSeparator;
  return e;
}

MenuEntry Popup(const char* label, std::vector<MenuEntry> items) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::kPopup;
  e.label = label;
  e.items = std::move(items);
  return e;
}

// Both menu tables hold their own copy of this popup, so taking an item out of Help must be done
// once in each: ApplyEntryMenuLimit does it for the entry menu, InitMenu for the operator menu.
MenuEntry HelpPopup() {
  return Popup("&Help", {Cmd(IDM_HELP_TOPICS, "&Help Topics", "Displays Help Information"),
                         Cmd(IDM_HELP_USE, "How to &Use Help", "Displays Help On Help"), Sep(),
                         Cmd(IDM_ABOUT, "&About", "Bank OVIN Software Information.")});
}

struct MenuState {
  std::mutex mu;  // the window reads the model while a test thread may reset it
  MenuKind kind = MenuKind::kEntry;
  // Working copies of the two tables; the XPE Limit setting edits these, never the tables
  // themselves.
  std::vector<MenuEntry> entry = EntryMenuTable();
  std::vector<MenuEntry> op = OperatorMenuTable();
  // Keyed by command id and separate from the entries, so a mark outlives an edit of the menu. An
  // id that was never set counts as unmarked.
  std::map<int, bool> checked;
  // Counts changes to the entries of either menu, not to the marks.
  uint64_t generation = 1;
  // Tells a table that was set, even with empty members, from one that GetOperatorCalls still has
  // to fill.
  bool callsSet = false;
  OperatorCalls calls;
};

MenuState& S() {
  static MenuState s;
  return s;
}

// Walks the items of a menu, popups included.
template <typename F>
bool Visit(std::vector<MenuEntry>& items, const F& f) {
  // Depth first: f sees a popup entry before the items inside it. It gets the vector and the index
  // so that it can erase or insert at that place, but it must then return true, because the walk
  // would otherwise go on with an index and items that have shifted.
  for (size_t i = 0; i < items.size(); ++i) {
    if (f(items, i)) return true;
    if (items[i].kind == MenuEntry::Kind::kPopup && Visit(items[i].items, f)) return true;
  }
  return false;
}

// Call with mu held and drop the reference before releasing it. CurrentMenu runs under that lock
// here, so it must not take mu itself.
std::vector<MenuEntry>& Current(MenuState& s) {
  return CurrentMenu() == MenuKind::kOperator ? s.op : s.entry;
}

// Takes out the first match only. The kind is tested before the id because separators and popups
// carry an id that nobody set.
bool Remove(std::vector<MenuEntry>& menu, int id) {
  return Visit(menu, [id](std::vector<MenuEntry>& items, size_t i) {
    if (items[i].kind != MenuEntry::Kind::kCommand || items[i].id != id) return false;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  });
}

bool Has(std::vector<MenuEntry>& menu, int id) {
  return Visit(menu, [id](std::vector<MenuEntry>& items, size_t i) {
    return items[i].kind == MenuEntry::Kind::kCommand && items[i].id == id;
  });
}

// The callers here leave def out, so a missing key reads 0: a switch is off and Display Format is
// Auto.
int Ini(const char* section, const char* key, int def = 0) {
  return GetPrivateProfileInt(section, key, def, kIni);
}

void WriteFlag(const char* section, const char* key, bool on) {
  WritePrivateProfileString(section, key, on ? "1" : "0", kIni);
}

// Call without mu: a window that answers by reading MenuBarEntries or MenuChecked at once would
// lock the same mutex again and hang.
void Changed() {
  const MainWindowCalls w = GetMainWindowCalls();
  if (w.menuChanged) w.menuChanged();
}

// With no box function the answer comes from the type: MB_YESNO (0x4) has the tested bit and gives
// IDYES, MB_OK (0x0) gives IDOK. A run without a window therefore passes the questions as agreed.
int Box(const std::string& text, int type, const std::string& caption = {}) {
  const MainWindowCalls w = GetMainWindowCalls();
  if (!caption.empty() && w.captionedBox) return w.captionedBox(text, type, caption);
  if (w.messageBox) return w.messageBox(text, type);
  return (type & MB_YESNO) ? IDYES : IDOK;
}

// Flips the model's mark of a toggle: the new state.
bool Toggle(int id) {
  const bool on = !MenuChecked(id);
  SetMenuChecked(id, on);
  return on;
}

// Returns 0 for a started program, else an errno value. An empty startProgram counts as a program
// that was not found, so callers have one kind of failure to handle.
int Launch(const OperatorCalls& c, const std::string& program, const std::vector<std::string>& args) {
  if (!c.startProgram) return ENOENT;
  return c.startProgram(program, args);
}

void OpenLog(const OperatorCalls& c, const char* key, const char* def) {
  const std::string log = plat::Truncate(GetPrivateProfileString("OvinFile", key, def, kIni), 127);
  std::vector<std::string> argv = EditorCommand(log);
  if (argv.empty()) return;
  const std::string program = argv.front();
  argv.erase(argv.begin());
  // startProgram takes the program apart from its arguments, so the first word was split off
  // above.
  Launch(c, program, argv);  // not reported
}

void TrafficToggle(HWND window, const OperatorCalls& c, int id, const char* key,
                   std::atomic<bool>& flag) {
  // Mark, setting and flag change before the trace window is tried. If it does not open, or there
  // is no openTraceWindow, the operator gets the message and all three stay on. Switching off
  // opens or closes nothing here.
  const bool on = Toggle(id);
  WriteFlag("OvinComm", key, on);
  flag = on;
  if (on) {
    const bool opened = c.openTraceWindow && c.openTraceWindow(window);
    if (!opened) Box("Unable to open window for error messages", MB_OK);
  }
}

// The order matters. The content is scrolled back first, so the camera windows are placed from the
// origin. The setting is written before ShowFormatSetting, which reads it back to choose the mark.
// The main window is sized last, because its plan is worked out from where the camera windows now
// stand.
void ImagesPerRow(HWND window, const OperatorCalls& c, int format) {
  if (c.resetScroll) c.resetScroll(window);
  WritePrivateProfileString("OvinVideo", "Display Format", std::to_string(format).c_str(), kIni);
  ShowFormatSetting(window);
  // With the engine stopped only the setting and the mark change.
  if (bAppRunning) {
    for (int i = 0; i < kMaxCameras; ++i)
      if (c.updateChildWinLoc) c.updateChildWinLoc(i);
    if (c.resizeMainWindow) c.resizeMainWindow(window);
  }
}

void RestoreDefaults(HWND window, const OperatorCalls& c) {
  if (Box("This action will reset all OVIN HVX settings. Do you want to proceed?", MB_YESNO,
          "Confirmation") != IDYES)
    return;
  RestoreDrive(window);
  // The box stands before the test of restartNow, so the question is asked even when there is
  // nothing to call.
  if (Box("Need to reboot for changes to take place. Reboot now?", MB_YESNO, "Confirmation") == IDYES &&
      c.restartNow)
    c.restartNow();
}

}  // namespace

std::vector<MenuEntry> EntryMenuTable() {
  return {Popup("&File", {Cmd(IDM_PASSWORD, "&Password", "Enter Password to Access System"), Sep(),
                          Cmd(IDM_EXIT, "E&xit", "")}),
          HelpPopup()};
}

// Restore Defaults is not in this table: InitMenu inserts it when XPE Limit is set. Items marked
// true are those whose check mark the model keeps; a new toggle needs that argument as well as a
// case in OnOperatorCommand.
std::vector<MenuEntry> OperatorMenuTable() {
  return {
      Popup("&Operation",
            {Cmd(IDM_RUN, "&Run", "Start Bank OVIN Application", true), Sep(),
             Cmd(IDM_SHOW_MUX, "Show &Mux Data", "Display Mux data in a debug window", true),
             Cmd(IDM_SHOW_NET, "Show &Net Data", "Shows Decoded Network Traffic", true),
             Cmd(IDM_CAPTURE_LOG, "&Capture to Log", "Capture Internal State Data to Log", true),
             Cmd(IDM_CAPTURE_NET, "Capture Net &Traffic", "Diagnostic to capture Net Traffic", true),
             Cmd(IDM_COMM_DIAG, "Comm &Diagnostics", "Used to enable Telecom Communication Diagnostice"),
             Sep(), Cmd(IDM_EXIT, "E&xit", "")}),
      Popup("&Window",
            {Cmd(IDM_LARGE_SIZE, "&Large Size", "Show bitmap of image as 256x192", true),
             Cmd(IDM_UPDATE_IMAGE, "&Update Camera Image", "Update bitmap image for cameras", true),
             Cmd(IDM_SAVE_RESTORE, "&Save/Restore Image Location",
                 "Saves image location on shutdown and then restores locations on power up.", true),
             Popup("&Images In Each Row",
                   {Cmd(IDM_ROW_AUTO, "&Auto",
                        "Display maximum number of Camaera Images in each row depending on screen size",
                        true),
                    Cmd(IDM_ROW_2, "2", "Display 2 Camera Images in each row", true),
                    Cmd(IDM_ROW_4, "4", "Display 4 Camera Images in each row", true),
                    Cmd(IDM_ROW_6, "6", "Display 6 Camera Images in each row", true),
                    Cmd(IDM_ROW_8, "8", "Display 8 Camera Images in each row", true)})}),
      Popup("&Config", {Cmd(IDM_CONFIGURATION, "&Configuration", "Runs Configuration Program"), Sep(),
                        Cmd(IDM_SKIN, "&Skin", "Setup Custom Skin for Application")}),
      Popup("&Status",
            {Cmd(IDM_VIDEO_STATUS, "&Video Status", "Show Status Of Video Capture"),
             Cmd(IDM_ERROR_LOG, "&Error Log", "Display Error Log"),
             Cmd(IDM_DISK_CLEAN_LOG, "Disk Clean Log",
                 "Opens window with recent log file for deleting old image files"),
             Cmd(IDM_MONITOR_TCPIP, "&Monitor TCPIP Port", "Displays Current TCPIP Port Status"),
             Cmd(IDM_ATTACHED_USERS, "&Attached Users", "Show number of attached remote users"),
             Cmd(IDM_TCPIP_ADAPTER, "TCPIP A&dapter", "Dispay TCPIP Adapter Info"),
             Cmd(IDM_CLEAR_ALARM, "Clear Latched Ala&rm", "Reset Latched Alarms")}),
      HelpPopup()};
}

// Returns a copy, so the window can build its menu bar without holding the lock.
std::vector<MenuEntry> MenuBarEntries() {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return Current(s);
}

// The low bit tells which menu is open and the rest is the edit count, so the two never collide:
// generation 3 gives 6 for the entry menu and 7 for the operator menu, and the next edit gives 8
// or 9. A caller need only compare the number with the one it saw last.
uint64_t MenuGeneration() {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  // Opening the operator menu changes the menu too.
  return s.generation * 2 + (CurrentMenu() == MenuKind::kOperator ? 1 : 0);
}

bool MenuHasItem(int id) {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return Has(Current(s), id);
}

// Uses find, not the index operator, so asking about an unknown id does not add it to the map.
bool MenuChecked(int id) {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  auto it = s.checked.find(id);
  return it != s.checked.end() && it->second;
}

// Does not move the generation or tell the window. The callers here finish with Changed, directly
// or through ShowFormatSetting.
void SetMenuChecked(int id, bool on) {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.checked[id] = on;
}

// Empty both for an id that is not in the current menu and for an item without help, such as Exit.
std::string MenuHelpText(int id) {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  std::string help;
  Visit(Current(s), [&](std::vector<MenuEntry>& items, size_t i) {
    if (items[i].kind != MenuEntry::Kind::kCommand || items[i].id != id) return false;
    help = items[i].help;
    return true;
  });
  return help;
}

void ApplyEntryMenuLimit() {
  if (Ini("Global", "XPE Limit") == 0) return;
  MenuState& s = S();
  {
    // The inner block frees mu before Changed. The generation moves only when an item was really
    // removed, so a repeated call leaves it alone.
    std::lock_guard<std::mutex> guard(s.mu);
    if (Remove(s.entry, IDM_HELP_USE)) ++s.generation;
  }
  Changed();
}

// Only switches things on: a setting of 0 leaves the mark and the flag as they are. Trace windows
// are not opened here; SetUpMenu does that.
void InitMenu(HWND window) {
  if (Ini("OvinComm", "Disp Mux") != 0) {
    SetMenuChecked(IDM_SHOW_MUX, true);
    DispMuxTraffic = true;
  }
  if (Ini("OvinComm", "Disp Net") != 0) {
    SetMenuChecked(IDM_SHOW_NET, true);
    DispNetTraffic = true;
  }
  if (Ini("OvinComm", "Capture Net") != 0) {
    SetMenuChecked(IDM_CAPTURE_NET, true);
    CaptureNetTraffic = true;
  }
  if (Ini("Global", "XPE Limit") != 0) {
    MenuState& s = S();
    // Held for this block only, since SetMenuChecked below locks mu itself and a std::mutex cannot
    // be locked twice by one thread.
    std::lock_guard<std::mutex> guard(s.mu);
    Remove(s.op, IDM_HELP_USE);
    // Keeps a second InitMenu from adding the item again.
    if (!Has(s.op, IDM_RESTORE_DEFAULTS)) {
      Visit(s.op, [](std::vector<MenuEntry>& items, size_t i) {
        if (items[i].kind != MenuEntry::Kind::kCommand || items[i].id != IDM_CONFIGURATION) return false;
        items.insert(items.begin() + static_cast<std::ptrdiff_t>(i),
                     Cmd(IDM_RESTORE_DEFAULTS, "&Restore Defaults", ""));
        // Stopping here is essential: the insert pushed Configuration from i to i + 1, where a
        // continued walk would meet it and insert once more.
        return true;
      });
    }
    ++s.generation;
  }
  if (Ini("OvinVideo", "Enable Bitmap Display") != 0) SetMenuChecked(IDM_UPDATE_IMAGE, true);
  if (Ini("OvinVideo", "Large Bitmap") != 0) SetMenuChecked(IDM_LARGE_SIZE, true);
  ShowFormatSetting(window);
}

// Reads the traffic settings again and opens the trace window for Mux and Net data. Unlike
// TrafficToggle it shows no message when the window does not open.
void SetUpMenu(HWND window) {
  const OperatorCalls c = GetOperatorCalls();
  if (Ini("OvinComm", "Disp Mux") != 0) {
    SetMenuChecked(IDM_SHOW_MUX, true);
    DispMuxTraffic = true;
    if (c.openTraceWindow) c.openTraceWindow(window);
  }
  if (Ini("OvinComm", "Disp Net") != 0) {
    SetMenuChecked(IDM_SHOW_NET, true);
    DispNetTraffic = true;
    if (c.openTraceWindow) c.openTraceWindow(window);
  }
  if (Ini("OvinComm", "Capture Net") != 0) {
    SetMenuChecked(IDM_CAPTURE_NET, true);
    CaptureNetTraffic = true;
  }
  ShowFormatSetting(window);
}

// Clears all five marks first so that exactly one is left. The setting is a code, not the number
// of images: 1 is two per row, 2 is four, 3 is six, 4 is eight. Six is the default case, so 3
// lands there and so does an unknown value such as 9.
void ShowFormatSetting(HWND) {
  for (int id : {IDM_ROW_AUTO, IDM_ROW_2, IDM_ROW_4, IDM_ROW_6, IDM_ROW_8}) SetMenuChecked(id, false);
  switch (Ini("OvinVideo", "Display Format")) {
    case 0: SetMenuChecked(IDM_ROW_AUTO, true); break;
    case 1: SetMenuChecked(IDM_ROW_2, true); break;
    case 2: SetMenuChecked(IDM_ROW_4, true); break;
    case 4: SetMenuChecked(IDM_ROW_8, true); break;
    default: SetMenuChecked(IDM_ROW_6, true); break;
  }
  Changed();
}

// skinCommand and runDialog are not filled here; the commands that use them do nothing until a
// table that has them is set.
OperatorCalls ProgramOperatorCalls() {
  OperatorCalls c;
  c.resetScroll = [](HWND w) { ResetScroll(w); };
  c.updateChildWinLoc = [](int i) { UpdateChildWinLoc(i); };
  c.resizeMainWindow = [](HWND w) { ResizeMainWindow(w); };
  c.openTraceWindow = [](HWND w) { return InitDebugView(w, true); };
  c.debugLog = [](bool on) { DebugLog(on); };
  c.netDataHeader = [](bool start) { NetDataHeader(start); };
  c.clearStatusFlag = [](uint16_t bits) { ClearStatusFlag(bits); };
  c.attachedUsers = [] { return static_cast<int>(NbrOfAttachedUsers.load()); };
  // The forced restart of the PC, through the platform's power interface.
  c.restartNow = [] { plat::GetPower().Reboot("Restart Now"); };
  c.startProgram = [](const std::string& program, const std::vector<std::string>& args) {
    // Cleared first so that an old error is not reported for this start. If the start fails and
    // errno is still 0, ENOENT stands in, because 0 would read as success.
    errno = 0;
    if (plat::StartProgram(program, args) >= 0) return 0;
    return errno != 0 ? errno : ENOENT;
  };
  return c;
}

void SetOperatorCalls(OperatorCalls calls) {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  s.calls = std::move(calls);
  s.callsSet = true;
}

// Fills the table at first use and hands out a copy, so a command runs its calls without the lock
// and keeps its table even if one of them sets another.
OperatorCalls GetOperatorCalls() {
  MenuState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  if (!s.callsSet) {
    s.calls = ProgramOperatorCalls();
    s.callsSet = true;
  }
  return s.calls;
}

// The ini setting wins unless it is blank or just notepad.exe in any letter case; then the host's
// own setting is used, or xdg-open. The log path goes last, after the editor's own arguments: an
// editor of "gedit -s" gives gedit, -s, path. The result has at least two elements.
std::vector<std::string> EditorCommand(const std::string& logWinPath) {
  std::string editor = plat::Truncate(GetPrivateProfileString("Config", "Editor", "", kIni), 254);
  if (plat::TrimBlanks(editor).empty() || plat::EqualNoCase(plat::TrimBlanks(editor), "notepad.exe"))
    editor = plat::GetHostSetting("Programs", "Editor", kDefaultEditor);
  std::vector<std::string> argv = plat::SplitCommandLine(editor);
  if (argv.empty()) argv.push_back(kDefaultEditor);
  argv.push_back(plat::ToHostPath(logWinPath));
  return argv;
}

std::vector<std::string> HelpCommand() {
  std::vector<std::string> argv = plat::SplitCommandLine(plat::GetHostSetting("Programs", "Help", ""));
  // An empty result means no viewer is set. The test comes before the path is added, or the help
  // file itself would be taken for the program.
  if (argv.empty()) return argv;
  argv.push_back(plat::ToHostPath(kHelpFile));
  return argv;
}

// A missing startProgram is logged like a failed start, with ENOENT as the number.
void RestoreDrive(HWND window) {
  const int err = Launch(GetOperatorCalls(), kRestoreBatch, {});
  if (err != 0) LogAppError(plat::Format("Error %ld In Restore Drive", static_cast<long>(err)), 3, window);
}

// Returns false for an id without a case, such as Run, Exit or Password, and then changes nothing
// and does not tell the window. Each handled command ends in Changed, even one that only opened a
// dialog.
bool OnOperatorCommand(HWND window, int id) {
  const OperatorCalls c = GetOperatorCalls();
  switch (id) {
    case IDM_SHOW_MUX:
      TrafficToggle(window, c, id, "Disp Mux", DispMuxTraffic);
      break;
    case IDM_SHOW_NET:
      TrafficToggle(window, c, id, "Disp Net", DispNetTraffic);
      break;
    // The only toggle here that is not written to the ini file, so its mark does not come back
    // after a restart.
    case IDM_CAPTURE_LOG: {
      const bool on = Toggle(id);
      if (c.debugLog) c.debugLog(on);
      break;
    }
    case IDM_CAPTURE_NET: {
      const bool on = Toggle(id);
      WriteFlag("OvinComm", "Capture Net", on);
      CaptureNetTraffic = on;
      // Mark, setting and flag follow the command at any time, but the header call is made only
      // while the engine runs.
      if (bAppRunning && c.netDataHeader) c.netDataHeader(on);
      break;
    }
    case IDM_LARGE_SIZE:
      // Only the mark and the setting change here; Update Camera Image below also sets its live
      // flag.
      WriteFlag("OvinVideo", "Large Bitmap", Toggle(id));
      break;
    case IDM_UPDATE_IMAGE: {
      const bool on = Toggle(id);
      WriteFlag("OvinVideo", "Enable Bitmap Display", on);
      bShowCameraViews = on;
      break;
    }
    case IDM_SAVE_RESTORE:
      WriteFlag("Desktop", "Restore", Toggle(id));
      break;
    case IDM_ROW_AUTO: ImagesPerRow(window, c, 0); break;
    case IDM_ROW_2: ImagesPerRow(window, c, 1); break;
    case IDM_ROW_4: ImagesPerRow(window, c, 2); break;
    case IDM_ROW_6: ImagesPerRow(window, c, 3); break;
    case IDM_ROW_8: ImagesPerRow(window, c, 4); break;
    case IDM_CONFIGURATION:
      // The configurator gets the main settings file in Windows form; the
      // site root maps it to the file the settings layer uses.
      Launch(c, kConfigProgram, {kConfigIni});
      break;
    case IDM_RESTORE_DEFAULTS:
      RestoreDefaults(window, c);
      break;
    case IDM_SKIN:
      if (c.skinCommand) c.skinCommand(window);
      break;
    // These share one call, and runDialog tells them apart by the id.
    case IDM_COMM_DIAG:
    case IDM_VIDEO_STATUS:
    case IDM_MONITOR_TCPIP:
    case IDM_TCPIP_ADAPTER:
    case IDM_ABOUT:
      if (c.runDialog) c.runDialog(id);
      break;
    case IDM_ERROR_LOG:
      OpenLog(c, "Log Error File", "C:\\IMG\\OVINERR.TXT");
      break;
    case IDM_DISK_CLEAN_LOG:
      OpenLog(c, "Check Image Log File", "C:\\IMG\\CheckImage.TXT");
      break;
    case IDM_ATTACHED_USERS: {
      const int users = c.attachedUsers ? c.attachedUsers() : 0;
      Box(plat::Format("Number of Attached Users %d", users), MB_OK);
      break;
    }
    case IDM_CLEAR_ALARM:
      if (c.clearStatusFlag) c.clearStatusFlag(0x1F);
      break;
    case IDM_HELP_TOPICS:
    case IDM_HELP_USE: {
      // Windows help has no viewer here: the viewer host.ini names, if any,
      // shows the help file; its failure is not reported.
      std::vector<std::string> argv = HelpCommand();
      if (!argv.empty()) {
        const std::string program = argv.front();
        argv.erase(argv.begin());
        Launch(c, program, argv);
      }
      break;
    }
    default:
      return false;
  }
  Changed();
  return true;
}

void ResetOperatorMenuForTesting() {
  MenuState& s = S();
  {
    std::lock_guard<std::mutex> guard(s.mu);
    s.entry = EntryMenuTable();
    s.op = OperatorMenuTable();
    s.checked.clear();
    // Counted on rather than set back to 1, so a window that remembers an earlier number still
    // sees a change.
    ++s.generation;
    s.calls = ProgramOperatorCalls();
    s.callsSet = true;
  }
  // The flags live outside the menu state, so they are cleared separately and need no lock.
  DispMuxTraffic = false;
  DispNetTraffic = false;
  CaptureNetTraffic = false;
}
