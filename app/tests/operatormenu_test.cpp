// The operator menu's model without a window: the tables, the check marks
// kept in the model, every kind of command, the launchers with real child
// programs, Restore Defaults against the power dry-run file, the status line's
// count and the title.
#include "app/operatormenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/bankovin_nt.h"
#include "app/mainproc.h"
#include "app/statusline.h"
#include "capture/hc_video.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "runtime/debugview.h"
#include "testsupport/env_guard.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace {

// Flattens the table depth first, so ids come out in the order a reader meets them. A popup adds
// its items but no id of its own, and entries of other kinds are left out.
std::vector<int> Ids(const std::vector<MenuEntry>& entries) {
  std::vector<int> ids;
  for (const MenuEntry& e : entries) {
    if (e.kind == MenuEntry::Kind::kCommand) ids.push_back(e.id);
    if (e.kind == MenuEntry::Kind::kPopup) {
      std::vector<int> inner = Ids(e.items);
      ids.insert(ids.end(), inner.begin(), inner.end());
    }
  }
  return ids;
}

// A file that doesn't exist reads as an empty string, without an error. The waits below and the
// size taken in RestoreDefaults depend on that. Binary mode keeps line ends as they are.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the model with no window behind it. Boxes, dialogs and window work are replaced by
// recorders that write to the fields below, so a test gives a command and then looks at what was
// asked for.
class OperatorMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMainProcForTesting();
    ResetEntryForTesting();
    ResetOperatorMenuForTesting();
    ResetStatusLineForTesting();
    site_.WriteFile("C/IMG/OVINERR.TXT", "");
    site_.WriteFile("C/BankOVIN_NT/.keep", "");
    ASSERT_TRUE(plat::SetCurrentDirectory("C:\\BankOVIN_NT"));
    MainWindowCalls w;
    // Both kinds of box add to boxes_ and captions_ together, so the same index belongs to the
    // same box. This kind has no caption and records an empty one.
    w.messageBox = [this](const std::string& text, int) {
      boxes_.push_back(text);
      captions_.push_back("");
      return answers_.empty() ? IDOK : Next();
    };
    w.captionedBox = [this](const std::string& text, int, const std::string& caption) {
      boxes_.push_back(text);
      captions_.push_back(caption);
      return answers_.empty() ? IDOK : Next();
    };
    w.menuChanged = [this] { ++menuChanges_; };
    SetMainWindowCalls(w);
    // Starts from the program's own calls, so whatever is not replaced below is real. startProgram
    // is one of these: a launch starts a child unless the test calls RecordLaunches first.
    OperatorCalls c = ProgramOperatorCalls();
    c.openTraceWindow = [this](HWND) {
      // Counts attempts, failed ones included. The result is read at the time of the call, so a
      // test can make the window fail after SetUp has run.
      ++traceOpens_;
      return traceOpens_ok_;
    };
    c.netDataHeader = [this](bool start) { headers_.push_back(start); };
    c.clearStatusFlag = [this](uint16_t bits) { cleared_ = bits; };
    c.attachedUsers = [] { return 3; };
    c.resetScroll = [this](HWND) { ++resets_; };
    c.updateChildWinLoc = [this](int) { ++updates_; };
    c.resizeMainWindow = [this](HWND) { ++resizes_; };
    c.runDialog = [this](int id) { dialogs_.push_back(id); };
    SetOperatorCalls(c);
  }
  void TearDown() override {
    ResetOperatorMenuForTesting();
    ResetMainProcForTesting();
    ResetEntryForTesting();
    // Set back by hand, because the toggle test leaves it true.
    bShowCameraViews = false;
  }
  // Takes the answers in the order given. The list must not be empty, since front() on an empty
  // vector is undefined; both boxes check that before calling and answer IDOK otherwise.
  int Next() {
    const int a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  }
  // Replaces the whole file: keys from an earlier call are gone, and an empty text leaves no
  // settings at all.
  void Ini(const std::string& text) { site_.WriteFile("C/WINNT/REDURE.INI", text); }
  std::string Key(const char* section, const char* key) {
    return GetPrivateProfileString(section, key, "<none>", "REDURE.INI");
  }
  // Records the program and arguments a launch would start.
  void RecordLaunches() {
    // Keeps the recorders set up so far and changes the launch alone. Each launch becomes one list
    // with the program first, and no child is started.
    OperatorCalls c = GetOperatorCalls();
    c.startProgram = [this](const std::string& program, const std::vector<std::string>& args) {
      std::vector<std::string> all{program};
      all.insert(all.end(), args.begin(), args.end());
      launches_.push_back(all);
      return 0;
    };
    SetOperatorCalls(c);
  }

  testsupport::TempSiteRoot site_;
  std::vector<std::string> boxes_;
  std::vector<std::string> captions_;
  // Replies for the coming boxes, first one first. Left empty, each box is answered with IDOK.
  std::vector<int> answers_;
  std::vector<bool> headers_;
  std::vector<int> dialogs_;
  std::vector<std::vector<std::string>> launches_;
  int menuChanges_ = 0, traceOpens_ = 0, resets_ = 0, updates_ = 0, resizes_ = 0;
  bool traceOpens_ok_ = true;
  // Holds the bits of the last call, not a sum of all calls.
  uint16_t cleared_ = 0;
};

// The full tables are compared by number. Then XPE Limit=1 is applied, once to the entry menu and
// once through the loading of the operator menu, because each menu has to lose the item by itself.
TEST_F(OperatorMenuTest, TablesAndTheLimitedMenu) {
  EXPECT_EQ(Ids(OperatorMenuTable()),
            (std::vector<int>{51698, 51683, 51701, 51703, 51716, 51715, 210, 189, 51723, 51780,
                              51773, 51735, 51736, 51737, 51738, 51710, 51726, 51777, 51778, 51781,
                              51704, 51697, 51702, 51734, 51708, 51709, 900}));
  EXPECT_EQ(OperatorMenuTable().front().label, "&Operation");
  EXPECT_EQ(Ids(EntryMenuTable()), (std::vector<int>{51706, 210, 51708, 51709, 900}));

  Ini("[Global]\nXPE Limit=1\n");
  ApplyEntryMenuLimit();
  EXPECT_FALSE(MenuHasItem(IDM_HELP_USE));
  OpenOperatorMenu();  // loads the operator menu: InitMenu
  const std::vector<int> ids = Ids(MenuBarEntries());
  EXPECT_FALSE(MenuHasItem(IDM_HELP_USE));
  auto at = std::find(ids.begin(), ids.end(), IDM_RESTORE_DEFAULTS);
  ASSERT_NE(at, ids.end());
  EXPECT_EQ(*(at + 1), IDM_CONFIGURATION);
  EXPECT_EQ(MenuHelpText(IDM_RUN), "Start Bank OVIN Application");
  // A command without a help text gives an empty string.
  EXPECT_EQ(MenuHelpText(IDM_RESTORE_DEFAULTS), "");
}

// The values 0 to 4 each have their own item, while 7 and -1 lie outside and fall to six in a row.
// The marks are not reset between rounds, so each change of item also proves that the old mark was
// removed: after 0 checks Auto, 1 must clear it and check two.
TEST_F(OperatorMenuTest, FormatSettingChecksExactlyOneItem) {
  const std::pair<const char*, int> cases[] = {{"0", IDM_ROW_AUTO}, {"1", IDM_ROW_2}, {"2", IDM_ROW_4},
                                               {"3", IDM_ROW_6},    {"4", IDM_ROW_8}, {"7", IDM_ROW_6},
                                               {"-1", IDM_ROW_6}};
  for (const auto& [value, id] : cases) {
    Ini(std::string("[OvinVideo]\nDisplay Format=") + value + "\n");
    ShowFormatSetting(nullptr);
    int checked = 0;
    for (int row : {IDM_ROW_AUTO, IDM_ROW_2, IDM_ROW_4, IDM_ROW_6, IDM_ROW_8}) checked += MenuChecked(row);
    EXPECT_EQ(checked, 1) << value;
    EXPECT_TRUE(MenuChecked(id)) << value;
  }
}

// The two set-up steps run on different settings. The second file turns Disp Mux off and Disp Net
// on, yet the mux mark and its flag stay from the first step, while the net mark is added.
TEST_F(OperatorMenuTest, InitAndSetUpSetMarksButNeverClearThem) {
  Ini("[OvinComm]\nDisp Mux=1\nCapture Net=1\n[OvinVideo]\nEnable Bitmap Display=1\nLarge Bitmap=1\n");
  InitMenu(nullptr);
  EXPECT_TRUE(MenuChecked(IDM_SHOW_MUX));
  EXPECT_TRUE(DispMuxTraffic);
  // Capture Net=1 sets its own flag and must not put a mark on Show Net, which belongs to another
  // key.
  EXPECT_FALSE(MenuChecked(IDM_SHOW_NET));
  EXPECT_TRUE(CaptureNetTraffic);
  EXPECT_TRUE(MenuChecked(IDM_UPDATE_IMAGE));
  EXPECT_FALSE(bShowCameraViews);  // the engine's set-up sets it
  EXPECT_TRUE(MenuChecked(IDM_LARGE_SIZE));
  EXPECT_FALSE(MenuChecked(IDM_SAVE_RESTORE));
  EXPECT_EQ(traceOpens_, 0);

  Ini("[OvinComm]\nDisp Mux=0\nDisp Net=1\n");
  SetUpMenu(nullptr);
  EXPECT_TRUE(MenuChecked(IDM_SHOW_MUX));
  EXPECT_TRUE(DispMuxTraffic);
  EXPECT_TRUE(MenuChecked(IDM_SHOW_NET));
  EXPECT_EQ(traceOpens_, 1);  // for the traced network only
}

// Each command is given twice, starting from no mark: the first writes 1 and checks the item, the
// second writes 0 and clears it. The new value comes from the mark in the model, as the file holds
// no keys at the start.
TEST_F(OperatorMenuTest, TogglesWriteTheirKeysFromTheModelsMark) {
  Ini("");
  struct Case {
    int id;
    const char* section;
    const char* key;
  };
  const Case cases[] = {{IDM_LARGE_SIZE, "OvinVideo", "Large Bitmap"},
                        {IDM_UPDATE_IMAGE, "OvinVideo", "Enable Bitmap Display"},
                        {IDM_SAVE_RESTORE, "Desktop", "Restore"},
                        {IDM_CAPTURE_NET, "OvinComm", "Capture Net"},
                        {IDM_SHOW_NET, "OvinComm", "Disp Net"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(OnOperatorCommand(nullptr, c.id));
    EXPECT_EQ(Key(c.section, c.key), "1") << c.key;
    EXPECT_TRUE(MenuChecked(c.id));
    ASSERT_TRUE(OnOperatorCommand(nullptr, c.id));
    EXPECT_EQ(Key(c.section, c.key), "0") << c.key;
    EXPECT_FALSE(MenuChecked(c.id));
  }
  // The loop gave Update Image twice, so the flag is off again; the third command below turns it
  // on.
  EXPECT_FALSE(bShowCameraViews);
  OnOperatorCommand(nullptr, IDM_UPDATE_IMAGE);
  EXPECT_TRUE(bShowCameraViews);
  EXPECT_GT(menuChanges_, 0);
  // Capture Net Traffic while stopped: key and flag only.
  EXPECT_TRUE(headers_.empty());
}

// A trace window that can't be opened costs the operator one box and nothing else: the mark, the
// key and the flag are still switched on.
TEST_F(OperatorMenuTest, ShowMuxDataWhenTheTraceWindowFails) {
  Ini("");
  traceOpens_ok_ = false;
  OnOperatorCommand(nullptr, IDM_SHOW_MUX);
  EXPECT_EQ(boxes_, std::vector<std::string>{"Unable to open window for error messages"});
  EXPECT_TRUE(MenuChecked(IDM_SHOW_MUX));
  EXPECT_EQ(Key("OvinComm", "Disp Mux"), "1");
  EXPECT_TRUE(DispMuxTraffic);
  OnOperatorCommand(nullptr, IDM_SHOW_MUX);  // off: the window is not asked for
  EXPECT_FALSE(DispMuxTraffic);
  // Still one attempt after two commands, so switching off asked for no window.
  EXPECT_EQ(traceOpens_, 1);
  EXPECT_EQ(boxes_.size(), 1u);
}

TEST_F(OperatorMenuTest, CaptureNetTrafficWhileRunningMarksTheCaptureFile) {
  Ini("");
  // The flag is set directly and no engine is started; it is all the command looks at to decide
  // whether the capture file gets its lines.
  bAppRunning = true;
  OnOperatorCommand(nullptr, IDM_CAPTURE_NET);
  OnOperatorCommand(nullptr, IDM_CAPTURE_NET);
  // True marks the start of a capture and false its end, one for each command.
  EXPECT_EQ(headers_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(CaptureNetTraffic);
}

// Choosing a row count saves it and resets the scroll position at any time, but windows are moved
// only while the engine runs.
TEST_F(OperatorMenuTest, ImagesPerRowWriteTheFormatAndLayOutOnlyWhileRunning) {
  Ini("");
  const std::pair<int, const char*> rows[] = {
      {IDM_ROW_AUTO, "0"}, {IDM_ROW_2, "1"}, {IDM_ROW_4, "2"}, {IDM_ROW_6, "3"}, {IDM_ROW_8, "4"}};
  for (const auto& [id, value] : rows) {
    OnOperatorCommand(nullptr, id);
    EXPECT_EQ(Key("OvinVideo", "Display Format"), value);
    EXPECT_TRUE(MenuChecked(id));
  }
  // One reset for each of the five choices, even though the engine is stopped.
  EXPECT_EQ(resets_, 5);
  EXPECT_EQ(updates_, 0);
  EXPECT_EQ(resizes_, 0);
  bAppRunning = true;
  OnOperatorCommand(nullptr, IDM_ROW_4);
  // The earlier choices made no layout calls, so these numbers come from the single choice of four
  // in a row: 32 placements, then one resize.
  EXPECT_EQ(updates_, 32);
  EXPECT_EQ(resizes_, 1);
}

// An id outside the menu is answered with false, which tells the caller that it was not handled.
// Launches are recorded so that a wrong match would show up here and start nothing.
TEST_F(OperatorMenuTest, UnknownIdsDoNothing) {
  Ini("[Global]\nA=1\n");
  RecordLaunches();
  const std::string before = site_.ReadFile("C/WINNT/REDURE.INI");
  for (int id : {22, 401, 0, 99999}) EXPECT_FALSE(OnOperatorCommand(nullptr, id));
  EXPECT_EQ(site_.ReadFile("C/WINNT/REDURE.INI"), before);
  EXPECT_TRUE(launches_.empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(OperatorMenuTest, DialogsBoxesAndTheAlarmReset) {
  Ini("");
  for (int id : {IDM_COMM_DIAG, IDM_VIDEO_STATUS, IDM_MONITOR_TCPIP, IDM_TCPIP_ADAPTER, IDM_ABOUT})
    OnOperatorCommand(nullptr, id);
  EXPECT_EQ(dialogs_, (std::vector<int>{51715, 51777, 51704, 51702, 900}));
  OnOperatorCommand(nullptr, IDM_ATTACHED_USERS);
  EXPECT_EQ(boxes_, std::vector<std::string>{"Number of Attached Users 3"});
  OnOperatorCommand(nullptr, IDM_CLEAR_ALARM);
  // The low five bits, 0 to 4, are cleared in one call.
  EXPECT_EQ(cleared_, 0x1F);
}

// Programs are started from a list of arguments, not from one command line. The editor setting is
// split at its blanks, while the log's path stays whole in spite of the blank in its name.
TEST_F(OperatorMenuTest, LaunchersGiveArgumentVectors) {
  Ini("[Config]\nEditor=my editor --x\n[OvinFile]\nLog Error File=C:\\IMG\\OVIN ERR.TXT\n");
  RecordLaunches();
  OnOperatorCommand(nullptr, IDM_ERROR_LOG);
  OnOperatorCommand(nullptr, IDM_CONFIGURATION);
  // Asserted because the next lines index both launches.
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_EQ(launches_[0], (std::vector<std::string>{"my", "editor", "--x",
                                                    site_.Path() + "/C/IMG/OVIN ERR.TXT"}));
  // Unlike the editor, this program gets the path in its Windows form.
  EXPECT_EQ(launches_[1], (std::vector<std::string>{"OVIN_CONFIG.EXE", "C:\\WINNT\\REDURE.INI"}));

  // The Windows editor and a missing key both take host.ini's, else xdg-open.
  Ini("[Config]\nEditor=notepad.exe\n");
  // No host.ini exists yet, so the last fallback answers. The next lines write one, and the same
  // call then gives its editor, so the file is read each time.
  EXPECT_EQ(EditorCommand("C:\\IMG\\CheckImage.TXT").front(), "xdg-open");
  site_.WriteFile("host.ini", "[Programs]\nEditor=mousepad\nHelp=viewer --page\n");
  EXPECT_EQ(EditorCommand("C:\\IMG\\CheckImage.TXT").front(), "mousepad");
  EXPECT_EQ(HelpCommand(), (std::vector<std::string>{"viewer", "--page",
                                                     site_.Path() + "/C/BankOVIN_NT/BANK OVIN HELP.HLP"}));
}

TEST_F(OperatorMenuTest, EditorWordsAndAPathWithBlanksArriveIntact) {
  // A real child: the editor is a script that writes what it was given.
  const std::string out = site_.Host("C/args.txt");
  // The script adds one line for each argument it receives, which shows where one argument ends
  // and the next begins.
  ASSERT_EQ(site_.WriteExecutable("C/BankOVIN_NT/fake_editor",
                                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + out +
                                      "'; done\n"),
            0);
  // The quotes hold two words together as one argument and are then dropped. The semicolon and the
  // dollar sign in the file name would be changed by a shell, so they show whether one came in
  // between.
  Ini("[Config]\nEditor=" + site_.Host("C/BankOVIN_NT/fake_editor") +
      " -n \"two words\"\n[OvinFile]\nCheck Image Log File=C:\\IMG\\Clean Log;$(x).TXT\n");
  OnOperatorCommand(nullptr, IDM_DISK_CLEAN_LOG);
  // The child runs at its own pace and writes line by line. Waiting for the end of the last
  // argument avoids reading a file that is only half written.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return ReadFile(out).find(".TXT\n") != std::string::npos;
  }, 10000));
  EXPECT_EQ(ReadFile(out), "-n\ntwo words\n" + site_.Path() + "/C/IMG/Clean Log;$(x).TXT\n");
}

// Goes through three answers to the same command: No at the first question, Yes then No, and Yes
// twice. Only the last may ask for a restart.
TEST_F(OperatorMenuTest, RestoreDefaults) {
  Ini("");
  // A dry-run file of this test's own: the build's shared one takes the
  // requests of every test that runs alongside.
  testsupport::EnvGuard dryRunGuard("OVIN_POWER_DRYRUN");
  const std::string dryRun = site_.Host("power-dryrun.log");
  setenv("OVIN_POWER_DRYRUN", dryRun.c_str(), 1);
  // The size so far, 0 while the file doesn't exist. Later checks look just at what was added
  // after it.
  const size_t before = ReadFile(dryRun).size();

  answers_ = {IDNO};
  OnOperatorCommand(nullptr, IDM_RESTORE_DEFAULTS);
  // No at the first question ends the command, so the reboot question never comes.
  EXPECT_EQ(boxes_.size(), 1u);

  // No batch file: logged, and the reboot question still comes.
  boxes_.clear();
  captions_.clear();
  answers_ = {IDYES, IDNO};
  OnOperatorCommand(nullptr, IDM_RESTORE_DEFAULTS);
  EXPECT_EQ(boxes_, (std::vector<std::string>{
                        "This action will reset all OVIN HVX settings. Do you want to proceed?",
                        "Need to reboot for changes to take place. Reboot now?"}));
  EXPECT_EQ(captions_, (std::vector<std::string>{"Confirmation", "Confirmation"}));
  EXPECT_NE(site_.ReadFile("C/IMG/OVINERR.TXT").find("  Error: Error 2 In Restore Drive"),
            std::string::npos);
  // The reboot was declined, so no request was added.
  EXPECT_EQ(ReadFile(dryRun).size(), before);

  // With the batch file, Yes and Yes: the script runs and one restart is asked.
  const std::string ran = site_.Host("C/restored");
  // The batch file holds a shell command here, and the file it touches is the proof that it ran.
  site_.WriteFile("C/BankOVIN_NT/RestoreEWF.BAT", "touch '" + ran + "'\n");
  answers_ = {IDYES, IDYES};
  OnOperatorCommand(nullptr, IDM_RESTORE_DEFAULTS);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(ran).good(); }, 10000));
  const std::string added = ReadFile(dryRun).substr(before);
  // One line stands for one request. The check below, rfind with position 0, tests that the added
  // text begins with reboot.
  EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
  EXPECT_EQ(added.rfind("reboot", 0), 0u) << added;
}

// Each text gets six ticks: five leave one to go and the sixth clears it. The view records what a
// window would be told to show, clearing included.
TEST_F(OperatorMenuTest, StatusLineCountsSixTicksFromEachText) {
  std::vector<std::string> shown;
  StatusView view;
  view.showStatusText = [&](const std::string& t) { shown.push_back(t); };
  SetStatusView(view);
  ShowStatusText("A");
  for (int i = 0; i < 5; ++i) OneSecondTimer();
  EXPECT_EQ(StatusLineText(), "A");
  OneSecondTimer();
  EXPECT_EQ(StatusLineText(), "");
  EXPECT_EQ(shown, (std::vector<std::string>{"A", ""}));

  // A second text three seconds later stays six from its own arrival; an
  // empty text does not start the count again.
  shown.clear();
  ShowStatusText("A");
  for (int i = 0; i < 3; ++i) OneSecondTimer();
  // Three of A's ticks are used up, but B gets a full six. Without the new start it would vanish
  // after three.
  ShowStatusText("B");
  ShowStatusText("");
  EXPECT_EQ(iSecondsToClearStatus, 6);
  ShowStatusText("B");
  for (int i = 0; i < 5; ++i) OneSecondTimer();
  EXPECT_EQ(StatusLineText(), "B");
  OneSecondTimer();
  EXPECT_EQ(StatusLineText(), "");
  for (int i = 0; i < 3; ++i) OneSecondTimer();
  EXPECT_EQ(shown.back(), "");
  // One empty text was given by the test and one came from the clearing. The three further ticks
  // added none, so a line that is already clear is not cleared again.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), std::string("")), 2);
  // The view's lambda refers to a local of this test, so it has to be removed before the test
  // returns.
  SetStatusView({});
}

TEST_F(OperatorMenuTest, StorageIndicatorAndTitleTexts) {
  Ini("[OvinFile]\nClean Storage Active=1\n");
  EXPECT_EQ(StorageIndicatorText(true), "Checking Storage - Internal");
  Ini("");
  EXPECT_EQ(StorageIndicatorText(true), "Checking Storage");
  EXPECT_EQ(StorageIndicatorText(false), "");

  site_.WriteFile("C/BankOVIN_NT/SiteDef.DAT",
                  "[Camera Names]\n5=Vault\n7=" + std::string(50, 'N') + "\n");
  // The base title is taken from the program, so the cases below check only what is added to it.
  std::string base;
  GetWindowTitle(base);
  // Image 0 gives the plain title and 33 means all cameras. Camera 5 has a name and gets it after
  // the base title; 6 and 32 have none and show the number alone. Camera 7's name of 50 letters is
  // cut to 39.
  const std::pair<const char*, std::string> cases[] = {
      {"0", base},
      {"5", base + " - Camera 5 Vault"},
      {"6", "Camera 6"},
      {"7", base + " - Camera 7 " + std::string(39, 'N')},
      {"32", "Camera 32"},
      {"33", base + " - All Cameras"}};
  for (const auto& [n, title] : cases) {
    Ini(std::string("[OvinVideo]\nCurrent Image=") + n + "\n");
    EXPECT_EQ(WindowTitleText(), title) << n;
  }
}

}  // namespace
