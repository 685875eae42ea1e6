// OpsPanel: the kiosk shell of a recorder PC. A full-screen wallpaper with a
// column of buttons: the remote viewer, and behind an access code the
// maintenance buttons (recorder application, recorder service, upgrade, LAN,
// shut down, touch calibration, multiplexer assignment, access code,
// versions). When the recorder runs as an application ("XPE Limit" non-zero)
// the panel starts it by itself, from "Start Delay" on every 5 s until its
// window exists.
//
// The behaviour lives here, toolkit-free: the windows (admin/opspanel/qt/)
// forward their buttons and timers to Panel and carry out what it asks of
// Host. Settings are "OVINOPSPANEL.INI" in the Windows directory, read at each
// use.
//
// Access codes ([General] "Access", default "KOTA", and "End Access", default
// "HALTZED") are kept as salted hashes; a plain value (a default, an older
// file) is taken once and replaced by its hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opspanel {

constexpr const char kIniName[] = "OVINOPSPANEL.INI";
constexpr const char kTitle[] = "OVIN HVX OpsPanel V2.03";
constexpr const char kClassName[] = "OVIN_OpsPanel";
constexpr size_t kMaxAccessLength = 25;
constexpr uint32_t kRelaunchMs = 5000;

enum class Icon { kNone, kError, kWarning, kQuestion };

struct NewPassword {
  std::string oldCode, newCode, confirm;
};

// What the panel asks of its windows.
class Host {
 public:
  virtual ~Host() = default;
  virtual void Message(const std::string& text, const std::string& caption, Icon icon) = 0;
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
  // IDD_ACCPW; nullopt for Cancel.
  virtual std::optional<std::string> AskAccessCode() = 0;
  // IDD_NEW_PASSWORD; nullopt for Cancel.
  virtual std::optional<NewPassword> AskNewPassword() = 0;
  // The open-file dialog "OVIN Upgrade Package"; nullopt for Cancel.
  virtual std::optional<std::string> AskUpgradeFile() = 0;
  // The one-shot start timer; the inactivity timer of one second.
  virtual void ArmStartTimer(uint32_t ms) = 0;
  virtual void StartInactivityTimer() = 0;
  virtual void StopInactivityTimer() = 0;
  virtual void Sleep(uint32_t ms) = 0;
  // The buttons' texts or visibility changed.
  virtual void ButtonsChanged() = 0;
  // The reboot dialog (Reboot, Shut Down or Cancel) and what follows it.
  virtual void RestartNow() = 0;
  // The LAN settings and the version list.
  virtual void LanSettings() = 0;
  virtual void VersionInfo() = 0;
};

struct Button {
  std::string text;
  bool visible = false;
  bool enabled = true;
};

class Panel {
 public:
  explicit Panel(Host& host) : host_(host) {}

  // Window creation: the start permission, and the start timer after "Start
  // Delay" (none when 0).
  void Start();
  // The start timer ran out (message 1026).
  void OnStartTimer();
  // The one-second tick (message 1027).
  void OnInactivityTick();
  // The button dialog opens; a button is pressed. Press returns true when
  // the panel is to close.
  void OpenButtons();
  bool Press(int id);

  bool Maintenance() const { return maintenance_; }
  bool AutoStartAllowed() const { return autoStart_; }
  int SecondsOfNoActivity() const { return idle_; }
  // Buttons 101..111.
  const Button& ButtonOf(int id) const { return buttons_[id - 101]; }

  // The helpers of the recorder and its service.
  bool LaunchHVXApp(int kind);
  bool Is_OVIN_HVX_Runing();
  bool Start_OVIN_HVX_Service();
  bool Stop_OVIN_HVX_Service();
  // Whether a code opens maintenance (or is the end code); a plain stored
  // value that matches is replaced by its hash.
  bool CheckCode(const char* key, const char* def, const std::string& entry);
  void ChangePassword();
  void Upgrade();

 private:
  void EnterMaintMode();
  void ExitMaintMode();
  Host& host_;
  bool autoStart_ = false;
  bool maintenance_ = false;
  bool stopPanel_ = false;
  int idle_ = 0;
  Button buttons_[11];
};

// Starts a program that the panel's settings file names: only one below the
// site root (a Windows path, or a bare name), since the file lies where the
// remote link can write. -1 with errno EACCES for any other.
int StartSiteProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workDir = std::string());

// Settings of the panel.
bool OnlyRunApp();
std::string ServiceName();
// [Files] "Password": by default the recorder's own auto-start word.
std::string AutoStartWord();

}  // namespace opspanel
