/*
 * Loads camera settings into pages of editable fields and turns those fields back into an ordered
 * list of edits for the settings files. A camera page reads everything in its constructor; later
 * user changes run OnChange, which adjusts enable states and computed texts but writes nothing. On
 * apply the sheet frame calls CollectFirst, then Collect on the pages made so far, then
 * CollectSheet, so a later step can look at the edits of an earlier one. The frame-rate and
 * access-string helpers work from the settings file, which means other cameras count with their
 * saved values, not with what is typed on their pages.
 */
#include "configurator/cameraprop.h"

#include <algorithm>
#include <cmath>

#include "common/equipment.h"
#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "configurator/sitedef.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kBank[] = "OvinBank";
constexpr char kIpCam[] = "IP Camera";
// Counted in Latin-1 characters after conversion, so an accented letter that takes two UTF-8 bytes
// in the field still counts as one.
constexpr size_t kTextChars = 79;

bool Yes(const std::string& v) { return plat::EqualNoCase(v, "YES"); }

std::string Read(std::string_view section, std::string_view key, std::string_view def,
                 const std::string& ini) {
  return GetPrivateProfileString(section, key, def, ini);
}

// The port shares its key stem with the " On" and " IP" keys: the key without a suffix holds the
// port number.
int PortOf(int camera, const std::string& ini) {
  return GetPrivateProfileInt(kBank, inikey::LobbyCamera(camera), inikey::RecorderDefaults::LobbyCameraPort(camera),
                              ini);
}

Message Err(std::string text) { return {std::move(text), "Error", Icon::kError}; }

// A text field's Latin-1 value, or a refusal naming the field.
std::optional<std::string> TextValue(const Field& f, const char* what, int camera, Commit& out) {
  std::optional<std::string> v = ToLatin1(f.text, kTextChars);
  // The refusal is recorded on the commit, but the caller still has to stop when it gets nullopt.
  // Commit::Refuse keeps the first message if several arrive.
  if (!v)
    out.Refuse(Err(plat::Format("The %s of camera %d is longer than %zu characters or holds characters "
                                "the settings cannot store.\nValue was not saved!",
                                what, camera, kTextChars)));
  return v;
}

class CameraPropProc_IP : public Page {
 public:
  // Add returns a reference into the page's field vector, and the next Add may move that storage.
  // Each field is therefore finished before the next one is added, and later code looks it up
  // again by id through F or M.
  CameraPropProc_IP(int camera, bool advanced)
      : Page(plat::Format("Camera %02d", camera)), n_(camera), advanced_(advanced) {
    const std::string& ini = IniFile();
    major_ = HVX_MajorVersion(ini);
    keplow_ = IsKeplowUnit(ini);
    pace_ = GetPrivateProfileInt("OvinVideo", "Pace Motion Detect", 1, ini);
    ipGroup_ = major_ >= 12;

    Add(kCamEnabled, FieldKind::kCheck, "Enabled").checked =
        Yes(Read(kBank, inikey::LobbyCamera(n_, " On"), "NO", ini));
    if (ipGroup_) {
      // An IP-only unit shows IP whatever the file says; Collect applies the same rule when it
      // writes the key.
      const bool ip = keplow_ || Yes(Read(kBank, inikey::LobbyCamera(n_, " IP"), "NO", ini));
      Add(kCamAnalog, FieldKind::kRadio, "Analog Camera", 1).checked = !ip;
      Add(kCamIp, FieldKind::kRadio, "IP Camera", 1).checked = ip;
      if (keplow_) M(kCamAnalog).enabled = false;
    }
    Add(kCamPort, FieldKind::kNumber, "Port Number").text = plat::Format("%d", PortOf(n_, ini));
    Add(kCamName, FieldKind::kText, "Camera Name").text = CameraName(n_, kTextChars);
    Add(kCamMotion, FieldKind::kCheck, "Motion Detect").checked =
        GetPrivateProfileInt(kBank, inikey::Ch(n_, "Motion Detection"), 1, ini) != 0;
    Add(kCamPercent, FieldKind::kNumber, "Percentage Change").text =
        plat::Format("%d", GetPrivateProfileInt(kBank, inikey::Ch(n_, "Motion Amount"), 5, ini));
    Field& rate = Add(kCamRate, FieldKind::kList, "Capture Rate");
    for (const char* t : CAPTURE_RATE_TEXT) rate.items.push_back(t);
    storedRate_ = Read(kBank, inikey::Ch(n_, "Capture Rate"), "", ini);
    const int r = GetPrivateProfileInt(kBank, inikey::Ch(n_, "Capture Rate"), 0, ini);
    // Below version 11 the list stands at index 0 and is disabled. From 11 on, a stored 3 selects
    // "1/8 Speed", while a stored 7 gives -1, which Collect takes as leave the key alone.
    rate.selection = major_ < 11 ? 0 : (r >= 0 && r <= 5 ? r : -1);
    Add(kCamFps, FieldKind::kOutput, "");
    Add(kCamIllum, FieldKind::kCheck, "Monitor Illumination").checked =
        GetPrivateProfileInt(kBank, inikey::Ch(n_, "Illumination Detection"), 0, ini) != 0;
    Add(kCamIllumCal, FieldKind::kCheck, "Calibrate Illumination").checked =
        GetPrivateProfileInt(kBank, inikey::Ch(n_, "Illumination Cal"), 0, ini) != 0;
    Add(kCamIllumLevel, FieldKind::kNumber, "Alarm Level  (0-255)").text =
        plat::Format("%d", GetPrivateProfileInt(kBank, inikey::Ch(n_, "Illumination Alarm"), 0, ini));

    if (ipGroup_) {
      Field& type = Add(kCamType, FieldKind::kList, "Camera Type");
      const std::string stored = Read(kIpCam, inikey::IpCamera(n_, "Type"), "Generic", ini);
      int at = -1;
      const std::string supported = Read(kIpCam, "Types Supported", "", ini);
      size_t i = 0;
      // Splits the comma list; find returns npos at the last entry, and min turns that into the
      // text's length. For "A,BC" the entries start at 0 and 2, then i becomes 5, past the size of
      // 4, and the loop ends. The empty check avoids a blank entry when no types are listed.
      while (!supported.empty() && i <= supported.size()) {
        const size_t comma = std::min(supported.find(',', i), supported.size());
        type.items.push_back(FromLatin1(supported.substr(i, comma - i)));
        // The comparison uses the Latin-1 bytes from the file, before conversion for display. If a
        // type is listed twice, the later entry is selected.
        if (plat::EqualNoCase(supported.substr(i, comma - i), stored)) at = static_cast<int>(type.items.size()) - 1;
        i = comma + 1;
      }
      // "Generic" is offered after the listed types even when the list is empty. A stored type
      // that matches nothing leaves the selection at -1, and Collect then does not touch the Type
      // key.
      type.items.push_back("Generic");
      if (plat::EqualNoCase(stored, "Generic")) at = static_cast<int>(type.items.size()) - 1;
      type.selection = at;
      Add(kCamAddress, FieldKind::kText, "IP Address").text =
          FromLatin1(Read(kIpCam, inikey::IpCamera(n_, "Address"), "", ini));
      const std::string access = Read(kIpCam, inikey::IpCamera(n_, "Access"), "", ini);
      Add(kCamAccess, FieldKind::kText, "Access String").text = FromLatin1(access);
      // Built only when none is stored, so opening the page does not replace a saved access
      // string. The type, address and access fields must already exist here, because RebuildAccess
      // reads the first two and fills the third.
      if (access.empty()) RebuildAccess();
      Add(kCamUser, FieldKind::kText, "User Name").text =
          FromLatin1(Read(kIpCam, inikey::IpCamera(n_, "Username"), "", ini));
      Add(kCamPassword, FieldKind::kPassword, "Password").text =
          FromLatin1(Read(kIpCam, inikey::IpCamera(n_, "PW"), "", ini));
      // Has to follow the last Add of the group: M on an id that does not exist yet returns a
      // scratch field and the setting would be lost.
      EnableIPFields();
    }
    // The enable rules as the page opens.
    const bool motion = F(kCamMotion).checked;
    // With motion detection on and pace 0 the rate list is locked; OnChange keeps this same rule
    // as the box is toggled.
    M(kCamRate).enabled = major_ >= 11 && (!motion || pace_ != 0);
    M(kCamPercent).enabled = motion;
    M(kCamIllumLevel).enabled = F(kCamIllum).checked;
    RefreshFps(F(kCamRate).selection);
  }

  // The estimate depends on how many other cameras are on in the file, and an apply may have
  // changed that since this page was last shown.
  void Activated() override { RefreshFps(F(kCamRate).selection); }

  void Collect(Commit& out) const override;

  int Camera() const { return n_; }

 protected:
  // Runs after the field already holds its new value. Changes made here through M do not call
  // OnChange again, so the rules cannot loop.
  void OnChange(int id) override {
    switch (id) {
      case kCamMotion:
        if (F(kCamMotion).checked) {
          if (pace_ == 0) M(kCamRate).enabled = false;
          M(kCamPercent).enabled = true;
        } else {
          // The version test keeps the list locked on units below 11, where it was disabled when
          // the page opened.
          if (major_ >= 11) M(kCamRate).enabled = true;
          M(kCamPercent).enabled = false;
        }
        RefreshFps(EffectiveRate());
        break;
      case kCamRate:
      case kCamEnabled:
        RefreshFps(EffectiveRate());
        break;
      case kCamIllum:
        M(kCamIllumLevel).enabled = F(kCamIllum).checked;
        break;
      case kCamAnalog:
      case kCamIp:
        EnableIPFields();
        break;
      case kCamType:
      case kCamAddress:
        // A new type or address replaces the access string, including one the user typed by hand,
        // so a custom string has to be entered last.
        RebuildAccess();
        break;
      default:
        break;
    }
  }

 private:
  // With motion detection on and pace 0, the estimate uses full speed (index 0) whatever the list
  // shows; a selection of 3 counts as 0. The list itself keeps its selection, and that is what
  // Collect stores.
  int EffectiveRate() const {
    return F(kCamMotion).checked && pace_ == 0 ? 0 : F(kCamRate).selection;
  }
  void RefreshFps(int rate) {
    // The text is blank for a camera that is unchecked here or has no valid rate. The Enabled box
    // is taken from the page, but ComputeFPS reads the port and the IP choice from the file, so
    // those affect the figure only once they are saved.
    M(kCamFps).text = F(kCamEnabled).checked && rate >= 0 && rate <= 5 ? ComputeFPS(n_, rate, IniFile()) : "";
  }
  // The port belongs to analog cameras and the other fields to IP cameras. Disabling a field does
  // not keep it out of the commit, since Collect does not look at the enabled flag.
  void EnableIPFields() {
    const bool ip = F(kCamIp).checked;
    M(kCamPort).enabled = !ip;
    for (int id : {kCamType, kCamUser, kCamPassword, kCamAddress, kCamAccess}) M(id).enabled = ip;
  }
  void RebuildAccess() {
    const Field& type = F(kCamType);
    // The large limit leaves the character set as the practical test. An address outside Latin-1
    // becomes empty, and BuildAccessString then returns "".
    const std::optional<std::string> address = ToLatin1(F(kCamAddress).text, 1u << 20);
    std::string typeName;
    if (type.selection >= 0) typeName = ToLatin1(type.items[static_cast<size_t>(type.selection)], 1u << 20).value_or("");
    M(kCamAccess).text = FromLatin1(
        BuildAccessString(address.value_or(""), type.selection >= 0 ? &typeName : nullptr, IniFile()));
  }

  int n_;
  bool advanced_;
  // Two thresholds use this: from 11 on the capture rate can be chosen, from 12 on the page has
  // the IP group.
  int major_ = 0;
  bool keplow_ = false;
  int pace_ = 1;
  bool ipGroup_ = false;
  std::string storedRate_;
};

// Validates and adds edits field by field, returning at the first refusal. Edits added before that
// stay in the commit, but the refusal keeps all of them from being written.
void CameraPropProc_IP::Collect(Commit& out) const {
  const std::string& ini = IniFile();
  const std::string siteDef = SiteDefFile();
  const bool on = F(kCamEnabled).checked;
  // IP-camera units have no analog inputs, whatever their version.
  const bool ip = keplow_ || (ipGroup_ && F(kCamIp).checked);
  out.Add(ini, kBank, inikey::LobbyCamera(n_, " On"), on ? "YES" : "NO");
  out.Add(ini, kBank, inikey::LobbyCamera(n_, " IP"), ip ? "YES" : "NO");
  // Stays empty for a camera that is off or IP, so the port key is written blank and the number in
  // the field is not checked. For an analog camera that is on, "+5" is stored as 5 and "40" is
  // refused.
  std::string port;
  if (on && !ip) {
    const std::optional<int> p = ParseNumber(F(kCamPort).text, true);
    if (!p || *p < 1 || *p > 32)
      return out.Refuse(Err(plat::Format(
          "Port number for camera %d out of range!\nRange - Min 1 Max 32.\nValue was not saved!", n_)));
    port = plat::Format("%d", *p);
  }
  out.Add(ini, kBank, inikey::LobbyCamera(n_), port);
  std::optional<std::string> name = TextValue(F(kCamName), "name", n_, out);
  if (!name) return;
  // Name and on/off state go to the site definition file, which is why the sheet lists two files.
  // An empty name is stored as the word "none".
  out.Add(siteDef, "Camera Names", plat::Format("%d", n_), name->empty() ? "none" : *name);
  out.Add(siteDef, "Cameras Enabled", plat::Format("%d", n_), on ? "ON" : "OFF");
  // A stored rate the list does not offer stays as it is.
  if (F(kCamRate).selection >= 0)
    out.Add(ini, kBank, inikey::Ch(n_, "Capture Rate"), plat::Format("%d", F(kCamRate).selection));
  out.Add(ini, kBank, inikey::Ch(n_, "Motion Detection"), F(kCamMotion).checked ? "1" : "0");
  // Checked even while motion detection is off and the field is disabled, so a bad percentage
  // still refuses the commit.
  const std::optional<int> pct = ParseNumber(F(kCamPercent).text, true);
  if (!pct || *pct < 0 || *pct > 100)
    return out.Refuse(Err(plat::Format(
        "Motion percentage out of range for port %d!\nRange - Min 0 Max 100.\nValue was not saved!", n_)));
  out.Add(ini, kBank, inikey::Ch(n_, "Motion Amount"), plat::Format("%d", *pct));
  out.Add(ini, kBank, inikey::Ch(n_, "Illumination Detection"), F(kCamIllum).checked ? "1" : "0");
  out.Add(ini, kBank, inikey::Ch(n_, "Illumination Cal"), F(kCamIllumCal).checked ? "1" : "0");
  const std::optional<int> level = ParseNumber(F(kCamIllumLevel).text, true);
  if (!level || *level < 0 || *level > 256)
    return out.Refuse(Err(plat::Format(
        "Illumination alarm level for port %d out of range!\nRange - Min 0 Max 256.\nValue was not saved!", n_)));
  out.Add(ini, kBank, inikey::Ch(n_, "Illumination Alarm"), plat::Format("%d", *level));
  // Without the IP group these fields do not exist; F would return a blank field and the stored IP
  // settings would be overwritten with empty text.
  if (!ipGroup_) return;
  const Field& type = F(kCamType);
  if (type.selection >= 0) {
    const std::optional<std::string> t = ToLatin1(type.items[static_cast<size_t>(type.selection)], 1u << 20);
    out.Add(ini, kIpCam, inikey::IpCamera(n_, "Type"), t.value_or("Generic"));
  }
  const std::pair<int, const char*> texts[] = {
      {kCamAddress, "Address"}, {kCamAccess, "Access"}, {kCamUser, "Username"}, {kCamPassword, "PW"}};
  // Runs parallel to texts: entry i names the field in row i for the refusal message, so both must
  // keep the same order.
  const char* what[] = {"IP address", "access string", "user name", "password"};
  for (size_t i = 0; i < 4; ++i) {
    // Written for analog cameras too, so switching a camera to analog keeps its IP settings for
    // later.
    const std::optional<std::string> v = TextValue(F(texts[i].first), what[i], n_, out);
    if (!v) return;
    out.Add(ini, kIpCam, inikey::IpCamera(n_, texts[i].second), *v);
  }
}

class CameraSheet : public Sheet {
 public:
  CameraSheet() : Sheet("Camera Properties") {
    const std::string& ini = IniFile();
    advanced_ = AdvancedMenuSet();
    // The page count comes from the channel count in the advanced menu and from the viewable range
    // in the basic one.
    int n = advanced_ ? GetPrivateProfileInt("Global", "Video Channels", 32, ini)
                      : GetPrivateProfileInt(kBank, "Last Remote View Lobby Camera",
                                             inikey::RecorderDefaults::kLastRemoteViewCamera, ini);
    // A stored range of 0, which the parameters dialog accepts, still gives one page, and 40 gives
    // 32.
    n = std::clamp(n, 1, 32);
    // The basic menu offers the viewable cameras only; the others are
    // switched off with the first apply.
    switchOffFrom_ = !advanced_ && AutoDisableUnusedPorts() ? n + 1 : 33;
    // Adds titles only; a page is built and read from the file when it is first asked for.
    for (int c = 1; c <= n; ++c) AddPageTitle(plat::Format("Camera %02d", c));
  }
  std::vector<std::string> Files() const override { return {IniFile(), SiteDefFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t i) override {
    return std::make_unique<CameraPropProc_IP>(static_cast<int>(i) + 1, advanced_);
  }
  void CollectFirst(Commit& out) const override {
    // These go ahead of the page edits and only until the first successful apply. With 8 viewable
    // cameras, 9 to 32 are set to "NO".
    if (!Applied())
      for (int c = switchOffFrom_; c <= 32; ++c)
        out.Add(IniFile(), kBank, inikey::LobbyCamera(c, " On"), "NO");
    SeedCamerasEnabled(out);
  }
  // Must run after the pages, because it looks up the pending On values they have just added.
  void CollectSheet(Commit& out) const override { SetLastViewCamera(out); }

 private:
  // The viewable range follows the highest camera that is on (basic menu
  // only). The basic menu serves colour units: it sets "Color" to "YES" with
  // the range, over a Monochrome choice.
  void SetLastViewCamera(Commit& out) const {
    if (advanced_) return;
    // Counting down makes the first hit the highest camera. Pending falls back to the file for
    // pages that were not opened: if 1 to 6 are on and the user turns off 6, the range becomes 5.
    // With no camera on, nothing is added and the old range stays.
    for (int c = 32; c >= 1; --c) {
      if (Yes(out.Pending(IniFile(), kBank, inikey::LobbyCamera(c, " On"), "NO"))) {
        out.Add(IniFile(), kBank, "Last Remote View Lobby Camera", plat::Format("%d", c));
        out.Add(IniFile(), "OvinVideo", "Color", "YES");
        return;
      }
    }
  }

  bool advanced_ = false;
  // 33 means none: the loop in CollectFirst runs up to 32 and does nothing.
  int switchOffFrom_ = 33;
};

class GenCamPropPage : public Page {
 public:
  GenCamPropPage() : Page("Surveillance Camera System Parameters") {
    const std::string& ini = IniFile();
    Add(kGenLastView, FieldKind::kNumber, "Last remotely viewable camera").text =
        plat::Format("%d", GetPrivateProfileInt(kBank, "Last Remote View Lobby Camera",
                                                inikey::RecorderDefaults::kLastRemoteViewCamera, ini));
    // A missing key counts as monochrome.
    const bool color = Yes(Read("OvinVideo", "Color", "NO", ini));
    Add(kGenColor, FieldKind::kRadio, "Color", 1).checked = color;
    Add(kGenMono, FieldKind::kRadio, "Monochrome", 1).checked = !color;
  }
  void Collect(Commit& out) const override {
    // Unlike the camera sheet, which clamps the value to at least 1, this dialog accepts 0.
    const std::optional<int> n = ParseNumber(F(kGenLastView).text, true);
    if (!n || *n < 0 || *n > 32)
      return out.Refuse(Err("The last remotely viewable camera is out of range!\nRange - Min 0 Max 32.\n"
                            "Value was not saved!"));
    out.Add(IniFile(), kBank, "Last Remote View Lobby Camera", plat::Format("%d", *n));
    out.Add(IniFile(), "OvinVideo", "Color", F(kGenMono).checked ? "NO" : "YES");
  }
};

class GenCamSheet : public Sheet {
 public:
  GenCamSheet() : Sheet("Surveillance Camera System Parameters") { AddPageTitle(Caption()); }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<GenCamPropPage>(); }
};

}  // namespace

bool AnalogCameraEnabled(int camera, const std::string& ini) {
  return Yes(Read(kBank, inikey::LobbyCamera(camera, " On"), "NO", ini)) &&
         !Yes(Read(kBank, inikey::LobbyCamera(camera, " IP"), "NO", ini));
}

bool IPCameraEnabled(int camera, const std::string& ini) {
  return Yes(Read(kBank, inikey::LobbyCamera(camera, " On"), "NO", ini)) &&
         Yes(Read(kBank, inikey::LobbyCamera(camera, " IP"), "NO", ini));
}

// Divides a base rate among the analog cameras that share the card or port group, then by the
// capture speed. The camera itself counts only if the file has it on as analog.
std::string ComputeFPS(int c, int r, const std::string& ini) {
  float fps;
  // Index 2 gives a divisor of 4; the clamp keeps it between 1 and 32.
  const float speed = static_cast<float>(1 << std::clamp(r, 0, 5));
  if (IPCameraEnabled(c, ini)) {
    fps = 30.0f / speed;
  } else {
    const bool s617 = IsS617Card(ini);
    const float base = s617 ? 30.0f : 12.0f;
    const int p = PortOf(c, ini);
    const bool fourCards = GetPrivateProfileInt("Global", "Nbr Image Card", 0, ini) == 4;
    int m = 0;
    for (int k = 1; k <= 32; ++k) {
      if (!AnalogCameraEnabled(k, ini)) continue;
      const int q = PortOf(k, ini);
      bool counts;
      // Without four cards, an S617 shares its rate within ports 1 to 16 or 17 to 32, whichever
      // holds this camera. In the remaining cases every enabled analog camera counts.
      if (!fourCards) {
        if (s617 && p >= 1 && p <= 16) counts = q >= 1 && q <= 16;
        else if (s617 && p >= 17 && p <= 32) counts = q >= 17 && q <= 32;
        else counts = true;
      } else {
        // With four cards, sharing is by blocks of four ports: 5 and 8 both give block 1, while 9
        // gives block 2. Outside S617 ports 1 to 16 nothing is counted.
        counts = s617 && p >= 1 && p <= 16 && q >= 1 && q <= 16 && (q - 1) / 4 == (p - 1) / 4;
      }
      if (counts) ++m;
    }
    // A count of zero is taken as one to avoid dividing by zero. On an S617, three cameras sharing
    // at index 1 give 30 / 3 / 2 = 5 FPS.
    fps = base / static_cast<float>(m == 0 ? 1 : m) / speed;
  }
  if (fps >= 1.0f) return plat::Format("%2.0f FPS", static_cast<double>(fps));
  // Slow rates are shown as seconds per frame: base 12, eight cameras and index 2 give 0.375,
  // whose inverse 2.67 prints as 3 SPF.
  return plat::Format("%2.0f SPF", static_cast<double>(1.0f / fps));
}

std::string BuildAccessString(std::string_view address, const std::string* type, const std::string& ini) {
  const std::string addr = plat::Truncate(address, 29);
  if (addr.empty()) return "";
  std::string text = "http://" + addr + "/";
  // A null type means none is selected and leaves the bare address; a type without a URL gives no
  // access string at all.
  if (type) {
    const std::string url = plat::Truncate(GetPrivateProfileString(kIpCam, inikey::TypeUrl(*type), "", ini), 79);
    if (url.empty()) return "";
    text += url;
  }
  return text;
}

std::unique_ptr<Sheet> DisplayCameraProperties() { return std::make_unique<CameraSheet>(); }
std::unique_ptr<Sheet> GenCamPropProc() { return std::make_unique<GenCamSheet>(); }
// Must use the same threshold as ipGroup_ in the page, or the form and its fields would disagree.
bool CameraPagesHaveIpGroup() { return HVX_MajorVersion(IniFile()) >= 12; }

}  // namespace cfg
