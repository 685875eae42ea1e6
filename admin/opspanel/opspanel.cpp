/*
 * Runs a button panel that launches an application, controls its service and offers maintenance
 * tasks behind an access code. Press is the centre: it maps a button's id to an action, and
 * EnterMaintMode and ExitMaintMode switch the button set that the host then redraws. Two timers
 * feed in from the host, one to launch the application and one to leave maintenance after
 * inactivity. Messages and questions go through host_, while settings are read from the INI files
 * at the moment of use, so changes there take effect without a restart. OpenButtons lays out the
 * starting state and has to run before the buttons are used.
 */
#include "admin/opspanel/opspanel.h"

#include <cerrno>

#include "common/equipment.h"
#include "common/mainini.h"
#include "maintenance/rebootui/rebootproc.h"
#include "platform/passhash.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/service.h"
#include "platform/spawn.h"
#include "platform/text.h"
#include "platform/upgradepkg.h"
#include "platform/window.h"

namespace opspanel {

namespace {

constexpr size_t kEntryMax = 79;
constexpr size_t kPathMax = 255;
// With kPollMs these bound the waits: 20 x 500 ms is 10 s for a start, 19 x 500 ms is 9.5 s for a
// stop.
constexpr int kStartPolls = 20;
constexpr int kStopPolls = 19;
constexpr uint32_t kPollMs = 500;

std::string Setting(const char* section, const char* key, const char* def) {
  return plat::Truncate(GetPrivateProfileString(section, key, def, kIniName), kPathMax);
}

int SettingInt(const char* section, const char* key, int def) {
  return GetPrivateProfileInt(section, key, def, kIniName);
}

bool TouchScreenExist() { return GetPrivateProfileInt("Global", "Touch Screen", 0, kIni) != 0; }

// The folder of a file path (its last separator; "" when it has none).
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  // A separator in first place is kept, so "/setup" gives "/" and not an empty folder.
  return cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
}

std::string NameOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The six refusals of a stop that end it at once, with their fixed texts.
const char* StopRefusalText(uint32_t error) {
  // A null result tells Stop_OVIN_HVX_Service that the error is not final and that it should go on
  // to watch the state.
  switch (error) {
    case plat::ERROR_ACCESS_DENIED:
      return "The specified handle was not opened with the necessary access.";
    case plat::ERROR_DEPENDENT_SERVICES_RUNNING:
      return "The service cannot be stopped because other running services are dependent on it.";
    case plat::ERROR_INVALID_SERVICE_CONTROL:
      return "The requested control code is not valid, or it is unacceptable to the service.";
    case plat::ERROR_SERVICE_REQUEST_TIMEOUT:
      return "Service request timeout";
    case plat::ERROR_SERVICE_CANNOT_ACCEPT_CTRL:
      return "The requested control code cannot be sent to the service because the state of the "
             "service is SERVICE_STOPPED, SERVICE_START_PENDING, or SERVICE_STOP_PENDING.";
    case plat::ERROR_SERVICE_NOT_ACTIVE:
      return "The service has not been started.";
    default:
      return nullptr;
  }
}

// The error box shared with the shutdown tool ("Error %ld - %s"), captioned
// "Error" unless a caption is named.
void ErrorBox(Host& host, long code, const std::string& text, const std::string& caption) {
  const rebootui::ErrorBox box =
      rebootui::ErrorHandler(caption.empty() ? std::string_view("Error") : caption, text, code);
  host.Message(box.text, box.caption, Icon::kError);
}

// Tells the two stored forms of a code apart by shape alone; CheckCode picks its way of comparing
// from this.
bool LooksHashed(std::string_view stored) { return stored.size() > 3 && stored.front() == '$'; }

// Opens the service manager and the service; false, after the error box,
// when either cannot be opened.
bool OpenService(Host& host, plat::ServiceControl& sc, const std::string& name,
                 plat::ServiceHandle* h) {
  // The manager has to be open before a service can be opened. Its failure is captioned "Error",
  // since the service is not involved yet; later failures carry the service's name.
  if (const uint32_t e = sc.OpenManager(); e != 0) {
    ErrorBox(host, static_cast<long>(e), "In OpenScManager", "");
    return false;
  }
  if (const uint32_t e = sc.Open(name, h); e != 0) {
    ErrorBox(host, static_cast<long>(e), "In OpenService", name);
    return false;
  }
  return true;
}

// The service's state; false, after the error box, when it cannot be asked.
bool QueryState(Host& host, plat::ServiceControl& sc, const plat::ServiceHandle& h,
                const std::string& name, uint32_t* state) {
  // The state is meaningful only when this returns true; callers leave at once on false, as the
  // user has already seen the box.
  if (const uint32_t e = sc.QueryState(h, state); e != 0) {
    ErrorBox(host, static_cast<long>(e), "In Query Service Status", name);
    return false;
  }
  return true;
}

}  // namespace

int StartSiteProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir) {
  // A refusal looks like a failed start, -1 with errno set, so callers need only one error path.
  // An empty workDir is not checked.
  if (!plat::IsSitePath(program) || (!workDir.empty() && !plat::IsSitePath(workDir))) {
    errno = EACCES;
    return -1;
  }
  return plat::StartProgram(program, args, workDir);
}

bool OnlyRunApp() { return SettingInt("General", "XPE Limit", 1) != 0; }

std::string ServiceName() {
  return GetPrivateProfileString("OvinBank", "Service Name", "BankOVIN", kIni);
}

std::string AutoStartWord() {
  // One word for both programs: the recorder's own setting is the default,
  // so the two cannot drift apart.
  const std::string word = GetPrivateProfileString("Global", "Auto Start Word", "KOTA", kIni);
  return Setting("Files", "Password", word.c_str());
}

void Panel::Start() {
  autoStart_ = true;
  const int delay = SettingInt("General", "Start Delay", 5);
  // The setting is in seconds, so 5 arms the timer with 5000 ms. Zero or less arms nothing, which
  // also keeps a negative number out of the unsigned cast.
  if (delay > 0) host_.ArmStartTimer(static_cast<uint32_t>(delay) * 1000u);
}

// Launches only in application-only mode, while no window of the class exists and autoStart_ still
// allows it. A failure other than a missing program leaves autoStart_ set, so the launch is tried
// again after kRelaunchMs.
void Panel::OnStartTimer() {
  if (!OnlyRunApp()) return;
  const std::string cls = Setting("Files", "Application Class Name", "OVIN_HVX");
  if (!plat::FindWindowClass(cls) && autoStart_) {
    LaunchHVXApp(2);
    // A launch that found no program clears the permission: no more checks.
    if (autoStart_) host_.ArmStartTimer(kRelaunchMs);
  }
}

// Kind 1 passes the GUI access argument, any other kind the start word. Folder and filename are
// joined as they are, so one of the settings has to supply the separator, as the default filename
// does.
bool Panel::LaunchHVXApp(int kind) {
  const std::string folder = Setting("Files", "Application Path", "\\BankOVIN_NT");
  const std::string program =
      folder + Setting("Files", "HVX Application Filename", "\\BankOVIN_NT.EXE");
  const std::string arg =
      kind == 1 ? Setting("Files", "GUI Panel Access", "GUI") : AutoStartWord();
  errno = 0;
  if (StartSiteProgram(program, {arg}, folder) < 0) {
    // Saved at once, because showing the box may change errno before it is tested again below.
    const int err = errno;
    // The start word is not shown: it gives operator mode.
    ErrorBox(host_, err == ENOENT ? 2 : err, "In CreateProcess", program);
    if (err == ENOENT) autoStart_ = false;
    return false;
  }
  return true;
}

// False covers more than a stopped service: a failed query and the pending states give it too.
// Callers therefore treat a service they could not ask about as not running.
bool Panel::Is_OVIN_HVX_Runing() {
  plat::ServiceControl& sc = plat::GetServiceControl();
  const std::string name = ServiceName();
  plat::ServiceHandle h;
  if (!OpenService(host_, sc, name, &h)) return false;
  uint32_t state = 0;
  if (!QueryState(host_, sc, h, name, &state)) return false;
  return state == plat::SERVICE_RUNNING;
}

bool Panel::Start_OVIN_HVX_Service() {
  plat::ServiceControl& sc = plat::GetServiceControl();
  const std::string name = ServiceName();
  plat::ServiceHandle h;
  if (!OpenService(host_, sc, name, &h)) return false;
  if (const uint32_t e = sc.Start(h); e != 0) {
    ErrorBox(host_, static_cast<long>(e), "In Start Service", name);
    return false;
  }
  // Each round sleeps before it asks, since a service that has just been told to start may still
  // be pending. A failed query ends the wait at once.
  for (int i = 0; i < kStartPolls; ++i) {
    host_.Sleep(kPollMs);
    uint32_t state = 0;
    if (!QueryState(host_, sc, h, name, &state)) return false;
    if (state == plat::SERVICE_RUNNING) return true;
  }
  host_.Message("Unable to start service", name, Icon::kNone);
  return false;
}

bool Panel::Stop_OVIN_HVX_Service() {
  plat::ServiceControl& sc = plat::GetServiceControl();
  const std::string name = ServiceName();
  plat::ServiceHandle h;
  if (!OpenService(host_, sc, name, &h)) return false;
  uint32_t state = 0;
  if (const uint32_t e = sc.Stop(h, &state); e != 0) {
    if (const char* text = StopRefusalText(e)) {
      ErrorBox(host_, 0, text, "");
      return false;
    }
    // The state is asked afresh here, so the loop below does not depend on what the failed call
    // left in it.
    if (!QueryState(host_, sc, h, name, &state)) return false;
  }
  // The state is tested before the first sleep, so a service that has already stopped costs no
  // wait.
  for (int i = 0; i < kStopPolls && state != plat::SERVICE_STOPPED; ++i) {
    host_.Sleep(kPollMs);
    if (!QueryState(host_, sc, h, name, &state)) return false;
  }
  if (state == plat::SERVICE_STOPPED) return true;
  host_.Message("Unable to stop service", name, Icon::kNone);
  return false;
}

// A correct entry can have a side effect: a setting still in plain form, or the default when none
// is set, is replaced by its hash. When hashing yields nothing the setting stays as it was and the
// entry still counts.
bool Panel::CheckCode(const char* key, const char* def, const std::string& entry) {
  const std::string stored = GetPrivateProfileString("General", key, def, kIniName);
  if (LooksHashed(stored)) return plat::VerifyPassword(entry, stored);
  if (!plat::ConstantTimeEqual(entry, stored)) return false;
  // A plain code is taken once and then kept only as its hash.
  const std::string hash = plat::HashPassword(entry);
  if (!hash.empty()) WritePrivateProfileString("General", key, hash.c_str(), kIniName);
  return true;
}

void Panel::OpenButtons() {
  for (Button& b : buttons_) b = Button{};
  buttons_[0] = {"Inquiry OVIN", true, true};
  buttons_[1] = {"Maintenance", true, true};
  maintenance_ = false;
  idle_ = 0;
  host_.ButtonsChanged();
}

// Index i of buttons_ belongs to id 101 + i in Press, so the order here and the cases there must
// change together. Entries 2 to 10 are rebuilt in full each time, which clears what an earlier
// visit left.
void Panel::EnterMaintMode() {
  if (SettingInt("General", "Inactivity Time", 300) != 0) host_.StartInactivityTimer();
  buttons_[2] = {"OVIN Application", true, true};
  if (!OnlyRunApp()) {
    const bool running = Is_OVIN_HVX_Runing();
    buttons_[3] = {running ? "Stop OVIN HVX" : "Start OVIN HVX", true, true};
    // The application cannot be launched from its button while the service runs; the service has
    // to be stopped first.
    buttons_[2].enabled = !running;
  } else {
    buttons_[3] = {"", false, true};
  }
  buttons_[1].text = "Exit Maintenance";
  buttons_[4] = {"Upgrade Software", true, true};
  buttons_[5] = {"LAN Settings", true, true};
  buttons_[6] = {"Unit Shut Down", true, true};
  buttons_[7] = {"Touch Screen Cal", TouchScreenExist(), true};
  buttons_[8] = {"ZAR Set Up", IsQzUnit(), true};
  buttons_[9] = {"Change Password", true, true};
  buttons_[10] = {"Version Info", true, true};
  maintenance_ = true;
  host_.ButtonsChanged();
}

void Panel::ExitMaintMode() {
  host_.StopInactivityTimer();
  buttons_[1].text = "Maintenance";
  buttons_[0].visible = buttons_[1].visible = true;
  // Only visibility is cleared; the texts stay until EnterMaintMode sets them again.
  for (int i = 2; i < 11; ++i) buttons_[i].visible = false;
  maintenance_ = false;
  host_.ButtonsChanged();
}

// The limit counts ticks since the last press, as Press sets idle_ back to 0. With a limit of 300
// the 300th tick leaves maintenance; a limit of 0 switches this off.
void Panel::OnInactivityTick() {
  ++idle_;
  // The limit is read at every tick and may have been lowered meanwhile.
  const int limit = SettingInt("General", "Inactivity Time", 300);
  if (maintenance_ && limit > 0 && idle_ >= limit) ExitMaintMode();
}

void Panel::ChangePassword() {
  const std::optional<NewPassword> p = host_.AskNewPassword();
  if (!p) return;
  bool stored = false;
  // The old code is checked before the new one is looked at. A wrong old code shows only the final
  // "NOT Updated" box, while a mismatch or excess length first shows its own reason.
  if (CheckCode("Access", "KOTA", plat::Truncate(p->oldCode, kEntryMax))) {
    if (p->newCode != p->confirm) {
      host_.Message("New Password does not match Confirm Password", "", Icon::kNone);
    } else if (p->newCode.size() > kMaxAccessLength) {
      host_.Message("Maximum password length is 25 characters", "", Icon::kNone);
    } else {
      const std::string hash = plat::HashPassword(p->newCode);
      stored = !hash.empty() &&
               WritePrivateProfileString("General", "Access", hash.c_str(), kIniName);
    }
  }
  if (stored) {
    host_.Message("Password Updated", "New Password", Icon::kNone);
  } else {
    host_.Message("Password NOT Updated", "New Password", Icon::kWarning);
  }
}

void Panel::Upgrade() {
  const std::optional<std::string> file = host_.AskUpgradeFile();
  if (!file) {
    host_.Message("No files updated", "", Icon::kNone);
    return;
  }
  // The chosen file's folder is a package: it is checked in a private copy,
  // and the copy's file is what starts.
  std::string copy;
  // An empty answer means success and a filled copy; any text is the reason for refusal, and
  // nothing is started. For "D:\pkg\setup.exe" the folder "D:\pkg" is staged and "setup.exe" is
  // started from the copy.
  const std::string why = plat::StageCheckedPackage(FolderOf(*file), &copy);
  if (!why.empty()) {
    host_.Message(plat::Format("Upgrade Package Refused: %s", why.c_str()), "Error", Icon::kError);
    return;
  }
  plat::StartProgram(copy + "/" + NameOf(*file), {}, copy);
}

// True asks the caller to end the panel, and only button 102 can give it. Any press, even of an
// unknown id, restarts the inactivity count.
bool Panel::Press(int id) {
  idle_ = 0;
  switch (id) {
    case 101: {
      const std::string folder =
          Setting("Files", "Inquiry Path", "\\Program Files\\Dravenhall\\InquiryOVIN");
      StartSiteProgram(folder + "\\InquiryOVIN.EXE", {}, folder);
      break;
    }
    case 102:
      if (maintenance_) {
        ExitMaintMode();
        break;
      }
      if (const std::optional<std::string> entry = host_.AskAccessCode()) {
        const std::string code = plat::Truncate(*entry, kEntryMax);
        // One entry is tried against both codes, so it can open maintenance and end the panel if
        // they are the same.
        stopPanel_ = CheckCode("End Access", "HALTZED", code);
        if (CheckCode("Access", "KOTA", code)) EnterMaintMode();
      }
      if (stopPanel_) return true;
      break;
    case 103:
      // The service must be out of the way before the application starts. Declining the question
      // or a failed stop leaves maintenance without a launch.
      if (Is_OVIN_HVX_Runing()) {
        if (!host_.AskYesNo("OVIN HVX currently running.\n\rDo you want to stop OVIN HVX?", "")) {
          ExitMaintMode();
          break;
        }
        if (!Stop_OVIN_HVX_Service()) {
          host_.Message("Unable to stop OVIN HVX service!", "Error", Icon::kError);
          ExitMaintMode();
          break;
        }
      }
      LaunchHVXApp(1);
      ExitMaintMode();
      break;
    case 104:
      // The live state decides, not the button's caption, which was set on entering maintenance
      // and may be out of date by now.
      if (Is_OVIN_HVX_Runing()) {
        Stop_OVIN_HVX_Service();
      } else {
        Start_OVIN_HVX_Service();
      }
      ExitMaintMode();
      break;
    case 105: Upgrade(); break;
    case 106: host_.LanSettings(); break;
    case 107: host_.RestartNow(); break;
    case 108:
      StartSiteProgram(Setting("Files", "Touch Screen Calibration",
                                 "C:\\Program Files\\FIDTPU\\WIN2K\\CALWIN.EXE"),
                         {});
      break;
    case 109:
      StartSiteProgram(Setting("Files", "ZAR Setup", "C:\\BankOVIN_NT\\MuxBinder.EXE"), {});
      break;
    case 110: ChangePassword(); break;
    case 111: host_.VersionInfo(); break;
    default: break;
  }
  return false;
}

}  // namespace opspanel
