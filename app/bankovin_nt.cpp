/*
 * Decides how the recorder's window opens: a start word in the arguments or an accepted password
 * leads from the entry menu to the operator menu, and a recognised start word also posts the Run
 * command. Window actions go through the callbacks of GetMainWindowCalls, each tested before it is
 * called, so an unset one is skipped. The current menu is kept under a lock, while bRunMinimized
 * is atomic. OnMainWindowCreating has to run before ApplyStartWord, because it clears the flag
 * that auto-start sets.
 */
#include "app/bankovin_nt.h"

#include <mutex>

#include "app/mainproc.h"
#include "app/operatormenu.h"
#include "common/hostflags.h"
#include "common/mainini.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/recovery.h"
#include "runtime/userinfo.h"

std::atomic<bool> bRunMinimized{false};

namespace {


struct EntryState {
  std::mutex mu;
  MenuKind menu = MenuKind::kEntry;
};

EntryState& S() {
  static EntryState s;
  return s;
}

// Plain ASCII ranges, so the result does not depend on the locale and bytes of accented letters
// count as neither.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// With no letter or digit the index stops at the size, and substr then gives an empty view instead
// of throwing.
std::string_view SkipToAlnum(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && !IsAlnum(text[i])) ++i;
  return text.substr(i);
}

}  // namespace

std::string ArgumentText(const std::vector<std::string>& args) {
  std::string text;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ' ';
    text += args[i];
  }
  return text;
}

bool GetParam1(std::string_view text, std::string& word) {
  const std::string_view rest = SkipToAlnum(text);
  if (rest.empty()) {
    word.clear();
    return false;
  }
  // Without a blank, find gives npos and the whole rest is the word; "/GUI now" gives "GUI".
  word = std::string(rest.substr(0, rest.find(' ')));
  return true;
}

bool GetArg1(const std::vector<std::string>& args, std::string& word) {
  // The cut comes before the skip, so leading punctuation uses up part of the limit. The arguments
  // "-KOTA" and "x" give "kota x", which StartModeOf compares as a whole and so does not take for
  // "KOTA".
  const std::string line = plat::ToLower(plat::Truncate(ArgumentText(args), kArgumentTextMax));
  word = std::string(SkipToAlnum(line));
  return !word.empty();
}

std::string AutoStartWord() {
  return GetPrivateProfileString("Global", "Auto Start Word", "KOTA", kIni);
}

std::string TestModeWord() {
  return GetPrivateProfileString("Global", "Test Mode Word", "VRIN_QUAL", kIni);
}

StartMode StartModeOf(std::string_view startWord) {
  // Tested first, so that a start word left blank in the settings cannot match a start without
  // arguments.
  if (startWord.empty()) return StartMode::kNone;
  // Auto-start wins when both settings hold the same word.
  if (plat::EqualNoCase(startWord, AutoStartWord())) return StartMode::kAutoStart;
  if (plat::EqualNoCase(startWord, TestModeWord())) return StartMode::kTestMode;
  return StartMode::kNone;
}

bool MaximiseRequested(std::string_view argumentText) {
  std::string word;
  return GetParam1(argumentText, word) && word == "GUI";
}

int OsClassOfVersion(int major, int minor) {
  if (major == 4 && minor == 0) return 3;
  if (major == 4 && minor == 10) return 1;
  if (major == 4 && minor == 90) return 2;
  if (major == 5 && minor == 0) return 4;
  if (major == 5 && minor == 1) return 5;
  if (major == 5 && minor == 2) return 6;
  return 0;
}

int GetSystemOS() { return OsClassOfVersion(5, 1); }

void GetWindowTitle(std::string& title) {
  // With the class fixed at 5, a non-zero "OVIN HVX" and 16 channels give "OVIN XP Application -
  // HVX16"; a channel count other than 16 or 32 adds nothing.
  const int hvx = GetPrivateProfileInt("Global", "OVIN HVX", 0, kIni);
  const int channels = GetPrivateProfileInt("Global", "Video Channels", 0, kIni);
  switch (GetSystemOS()) {
    case 3:
      title = "OVIN NT Application";
      break;
    case 4:
    case 6:
      title = "OVIN HVX (Win2000) Application";
      break;
    case 5:
      title = "OVIN XP Application";
      title += hvx != 0 ? " - HVX" : " - KQ";
      if (channels == 16) title += "16";
      if (channels == 32) title += "32";
      break;
    default:
      title = "OVIN HVX Application";
      break;
  }
  title = plat::Truncate(title, kTitleMax);
}

MenuKind CurrentMenu() {
  EntryState& s = S();
  std::lock_guard<std::mutex> guard(s.mu);
  return s.menu;
}

void OpenOperatorMenu() {
  {
    EntryState& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    s.menu = MenuKind::kOperator;
  }
  // The lock is released by now, so menuChanged may call CurrentMenu without blocking on the same
  // mutex.
  const MainWindowCalls w = GetMainWindowCalls();
  InitMenu(w.window);
  if (w.menuChanged) w.menuChanged();
}

void OnMainWindowCreating() {
  bAppRunning = false;
  ShutDownInProcess = false;
  bRunMinimized = false;
}

void ApplyStartWord(const std::vector<std::string>& args) {
  std::string word;
  // The result can be ignored: on false the word is empty, which StartModeOf turns into kNone.
  GetArg1(args, word);
  const StartMode mode = StartModeOf(word);
  if (mode == StartMode::kNone) return;
  OpenOperatorMenu();
  const MainWindowCalls w = GetMainWindowCalls();
  if (mode == StartMode::kAutoStart) {
    if (w.minimize) w.minimize();
    // Set before Run is posted, so the engine start that follows finds it.
    bRunMinimized = true;
  }
  if (w.postCommand) w.postCommand(IDM_RUN);
}

int SysAccOk(std::string_view password) {
  std::string user = "SYSOP";
  const std::string text = plat::Truncate(password, kPasswordMax);
  int result = 0;
  if (CanAttach(nullptr, user, text) != kAccessRefused) {
    LogActivity("SYSOP", "GUI Access");
    result = 1;
  } else {
    LogActivity("SYSOP", "GUI Access Denied");
  }
  LogAppError("GUI Interface Startup", 7);
  return result;
}

int SysAccCancel() { return 0; }

bool ExistingApplication(std::string_view argumentText) {
  if (!plat::FindWindowClass(lpszAppName)) return false;
  const uint64_t how = MaximiseRequested(argumentText) ? plat::kBringForwardMaximised
                                                       : plat::kBringForwardRestore;
  plat::SendWindowMessage(lpszAppName, plat::WM_OVIN_BRINGFORWARD, how, 0, kBringForwardWaitMs,
                          nullptr);
  return true;
}

void OnPasswordResult(int result) {
  // A refused password and Cancel both arrive here as 0 and end the same way.
  if (result == 0) {
    const MainWindowCalls w = GetMainWindowCalls();
    if (w.destroy) w.destroy();
    return;
  }
  OpenOperatorMenu();
}

void ResetEntryForTesting() {
  {
    EntryState& s = S();
    std::lock_guard<std::mutex> guard(s.mu);
    s.menu = MenuKind::kEntry;
  }
  bRunMinimized = false;
}
