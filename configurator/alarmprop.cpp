/*
 * Builds the alarm property sheet and turns its pages into settings edits. AlarmPages works out
 * from the equipment settings which pages exist, and AlarmSheet keeps that list for its tab titles
 * and for making a page by index. A page's constructor loads its fields from IniFile(), and its
 * Collect adds edits to a Commit without writing the file itself. When a field cannot be stored,
 * Collect refuses with a message and returns, so the keys after it are not added. Control ids are
 * unique only within a page: 182 is the exclusive recording box on the system page but the enable
 * box on an input page.
 */
#include "configurator/alarmprop.h"

#include "common/equipment.h"
#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kAlarms[] = "Alarms";

int Int(std::string_view section, std::string_view key, int def) {
  return GetPrivateProfileInt(section, key, def, IniFile());
}
const char* Flag(bool on) { return on ? "1" : "0"; }
Message AlarmError(std::string text) { return {std::move(text), "ERROR MESSAGE", Icon::kError}; }

// Leading decimal of a text, as atoi reads it (no sign: octets are unsigned).
unsigned LeadingUnsigned(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  unsigned n = 0;
  // Overflow wraps modulo 2^32, which is defined for unsigned and leaves the remainder modulo 256
  // correct, and that remainder is what LanAddressOctets uses. A text with no leading digit gives
  // 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10u + static_cast<unsigned>(s[i] - '0');
  return n;
}

// The page each unit gets, for the alarm settings that belong to no single input or relay. A
// Keplow unit hides the exclusive box and disables the sample count.
class SystemAlarmsProc : public Page {
 public:
  SystemAlarmsProc() : Page("System Alarms") {
    const std::string& ini = IniFile();
    const bool keplow = IsKeplowUnit(ini);
    const int relay = AppMajorVersion("NoticeRelay.EXE", ini);
    Add(kSysWatchdog, FieldKind::kCheck, "Enable Watchdog").checked = Int(kAlarms, "Enable Watchdog", 1) != 0;
    Field& ex = Add(kSysExclusive, FieldKind::kCheck, "Exclusive Camera Record on Alarm Inputs");
    ex.checked = Int(kAlarms, "Exclusive", 0) != 0;
    ex.visible = !keplow;
    const std::pair<int, const char*> reports[] = {
        {kSysPowerUp, "Report Power Up"}, {kSysReboot, "Report Reboot"},
        {kSysVideo, "Report Video Failures"}, {kSysMux, "Report Mux Fail"},
        {kSysDisk, "Report Disk Fail"}, {kSysIllum, "Report Illum Alarm"}};
    // Runs parallel to `reports`: label i belongs to id and key i, so a new report needs an entry
    // at the same place in both arrays and a higher loop bound.
    const char* labels[] = {"Report Power Up", "Report Reboot", "Report Video Failures",
                            "Report Mux Failures", "Report Disk Failures", "Report Illumination Alarms"};
    for (size_t i = 0; i < 6; ++i)
      Add(reports[i].first, FieldKind::kCheck, labels[i]).checked = Int(kAlarms, reports[i].second, 0) != 0;
    Add(kSysPhone, FieldKind::kCheck, "Enable Phone Report").checked = Int(kAlarms, "System Report to Phone", 0) != 0;
    Add(kSysPhoneNbr, FieldKind::kText, "Report Phone Number").text =
        FromLatin1(GetPrivateProfileString(kAlarms, "Report Phone Nbr", "", ini));
    // The LAN report works only with a version 2 alert transmitter; it is
    // visible but inert when only "LAN Alarms" is set.
    const bool lanUsable = relay >= 2;
    // Version 2 or later shows the fields whatever "LAN Alarms" says. Version 1 with "LAN Alarms"
    // 0 hides them.
    const bool lanVisible = !(Int("Global", "LAN Alarms", 0) == 0 && relay < 2);
    Field& lan = Add(kSysLan, FieldKind::kCheck, "Enable LAN Report");
    lan.checked = Int(kAlarms, "System Report to LAN", 0) != 0;
    Add(kSysLanLabel, FieldKind::kLabel, "LAN Report Address");
    const std::array<int, 4> octets =
        LanAddressOctets(GetPrivateProfileString(kAlarms, "Report LAN Addr", "", ini));
    const int ids[] = {kSysOctet1, kSysOctet2, kSysOctet3, kSysOctet4};
    for (size_t i = 0; i < 4; ++i) {
      Field& f = Add(ids[i], FieldKind::kNumber, "");
      f.text = plat::Format("%d", octets[i]);
      f.sameRow = i > 0;
    }
    // The casts give the braced list one element type, int, which the range-for needs to deduce
    // it. The loop must follow the Add calls, since it looks the fields up by id.
    for (int id : {static_cast<int>(kSysLan), static_cast<int>(kSysLanLabel), ids[0], ids[1], ids[2], ids[3]}) {
      M(id).enabled = lanUsable;
      M(id).visible = lanVisible;
    }
    Field& rep = Add(kSysARep, FieldKind::kNumber, "Number of samples for each alarm camera view.");
    rep.text = plat::Format("%d", Int("OvinVideo", "A Rep", 1));
    rep.enabled = !keplow;
    Add(kSysReportHours, FieldKind::kNumber, "Hours between auto transmission of status reports (0 is OFF)").text =
        plat::Format("%u", static_cast<unsigned>(Int("Status Report", "Report Hours", 0)));
  }

  // Hidden and disabled fields are collected as well. They still carry what the constructor
  // loaded, so a save keeps their on or off state, though a stored flag of 5 comes back as 1.
  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    const std::pair<int, const char*> flags[] = {
        {kSysExclusive, "Exclusive"}, {kSysVideo, "Report Video Failures"}, {kSysMux, "Report Mux Fail"},
        {kSysWatchdog, "Enable Watchdog"}, {kSysDisk, "Report Disk Fail"}, {kSysPowerUp, "Report Power Up"},
        {kSysReboot, "Report Reboot"}, {kSysPhone, "System Report to Phone"},
        {kSysLan, "System Report to LAN"}, {kSysIllum, "Report Illum Alarm"}};
    for (const auto& [id, key] : flags) out.Add(ini, kAlarms, key, Flag(F(id).checked));
    const std::optional<int> hours = ParseNumber(F(kSysReportHours).text, false);
    if (!hours)
      return out.Refuse({"The hours between status reports must be a number of up to 9 digits.\n"
                         "Value was not saved!", "Error", Icon::kError});
    out.Add(ini, "Status Report", "Report Hours", plat::Format("%d", *hours));
    const std::optional<int> rep = ParseNumber(F(kSysARep).text, true);
    if (!rep)
      return out.Refuse({"The number of samples for each alarm camera view must be a number of up to 9 "
                         "digits.\nValue was not saved!", "Error", Icon::kError});
    out.Add(ini, "OvinVideo", "A Rep", plat::Format("%d", *rep));
    const std::optional<std::string> phone = ToLatin1(F(kSysPhoneNbr).text, 79);
    if (!phone)
      return out.Refuse({"The report phone number is longer than 79 characters or holds characters the "
                         "settings cannot store.\nValue was not saved!", "Error", Icon::kError});
    out.Add(ini, kAlarms, "Report Phone Nbr", *phone);
    int octet[4];
    const int ids[] = {kSysOctet1, kSysOctet2, kSysOctet3, kSysOctet4};
    // All four octets are parsed before the address is added, so it is stored whole or not at all.
    // Typing 300 is refused here, whereas a stored 300 is shown as 44.
    for (size_t i = 0; i < 4; ++i) {
      const std::optional<int> v = ParseNumber(F(ids[i]).text, false);
      if (!v || *v > 255)
        return out.Refuse({"TCPIP address invalid. Address not saved.", "Error", Icon::kError});
      octet[i] = *v;
    }
    out.Add(ini, kAlarms, "Report LAN Addr",
            plat::Format("%d.%d.%d.%d", octet[0], octet[1], octet[2], octet[3]));
  }
};

// One contact input. The number n is part of every key the page reads or writes, so one class
// serves all inputs.
class InputAlarmsProc : public Page {
 public:
  explicit InputAlarmsProc(int n) : Page(plat::Format("Alarm #%d", n)), n_(n) {
    const std::string& ini = IniFile();
    Add(kInEnabled, FieldKind::kCheck, "Alarm Enabled").checked = Int(kAlarms, inikey::Ch(n, "Enabled"), 0) != 0;
    // One key drives both radio buttons: nonzero selects Open and 0 or a missing key selects
    // Closed. Collect therefore needs to read only the Open button.
    const bool open = Int(kAlarms, inikey::Ch(n, "Active High"), 0) != 0;
    Add(kInStateGroup, FieldKind::kLabel, "Active State for Input Contact");
    Add(kInClosed, FieldKind::kRadio, "Closed", 1).checked = !open;
    Add(kInOpen, FieldKind::kRadio, "Open", 1).checked = open;
    Add(kInReportGroup, FieldKind::kLabel, "Report Alarm");
    Add(kInLog, FieldKind::kCheck, "Log File").checked = Int(kAlarms, inikey::Ch(n, "Report to Log"), 0) != 0;
    Add(kInPhone, FieldKind::kCheck, "Phone").checked = Int(kAlarms, inikey::Ch(n, "Report to Phone"), 0) != 0;
    Add(kInLan, FieldKind::kCheck, "Network").checked = Int(kAlarms, inikey::Ch(n, "Report to LAN"), 0) != 0;
    Add(kInDuration, FieldKind::kNumber, "Record Time in Seconds").text = plat::Format(
        "%d", Int(kAlarms, inikey::Ch(n, "Duration"), inikey::RecorderDefaults::kAlarmDuration));
    Add(kInPorts, FieldKind::kText, "Record Surveillance Cameras (Number 1-32)").text =
        FromLatin1(GetPrivateProfileString(kAlarms, inikey::Ch(n, "Ports"), "", ini));
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    out.Add(ini, kAlarms, inikey::Ch(n_, "Enabled"), Flag(F(kInEnabled).checked));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Active High"), Flag(F(kInOpen).checked));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Report to Log"), Flag(F(kInLog).checked));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Report to Phone"), Flag(F(kInPhone).checked));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Report to LAN"), Flag(F(kInLan).checked));
    const std::optional<int> d = ParseNumber(F(kInDuration).text, true);
    if (!d) return out.Refuse(AlarmError("Alarm time must be a number of up to 9 digits. Alarm time was not saved!"));
    // Zero is accepted. Only a value below it gets this separate message.
    if (*d < 0) return out.Refuse(AlarmError("Negative number in Alarm time. Alarm time was not saved!"));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Duration"), plat::Format("%d", *d));
    // A caution, not a refusal: the duration was already added and stays. 600 passes silently, 601
    // brings the notice.
    if (*d > 600)
      out.notices.push_back({"Durations more than 10 minutes may not be possible depending on disk usage!",
                             "CAUTION MESSAGE", Icon::kWarning});
    const std::optional<std::string> ports = ToLatin1(F(kInPorts).text, 79);
    if (!ports)
      return out.Refuse(AlarmError("The cameras to record are longer than 79 characters or hold characters "
                                   "the settings cannot store. Value was not saved!"));
    out.Add(ini, kAlarms, inikey::Ch(n_, "Ports"), *ports);
  }

 private:
  int n_;
};

// One output relay driven by a choice of failure reports. The choices share one number in the
// settings, the sum of the Bit values of the ticked boxes.
class CondOutputAlarmsProc : public Page {
 public:
  explicit CondOutputAlarmsProc(int n) : Page(plat::Format("Output Alarm #%d", n)), n_(n) {
    Add(kRelayEnabled, FieldKind::kCheck, "Output Alarm Enabled").checked =
        Int(kAlarms, inikey::Relay("Alarm Relay Enabled", n), inikey::RecorderDefaults::kAlarmRelayEnabled) != 0;
    const int mask = Int(kAlarms, inikey::Relay("Alarm Output Mask", n), inikey::RecorderDefaults::kAlarmOutputMask);
    const std::pair<int, const char*> bits[] = {{kRelayDisk, "Report Disk Failures"},
                                                {kRelayMux, "Report Mux Failures"},
                                                {kRelayIllum, "Report Illumination Alarms"},
                                                {kRelayVideo, "Report Video Failures"}};
    // A stored mask of 9 is 1 + 8, so the disk and illumination boxes are ticked and the other two
    // are clear.
    for (const auto& [id, label] : bits) Add(id, FieldKind::kCheck, label).checked = (mask & Bit(id)) != 0;
    // Relays 1 and 2 sit on the primary multiplexer, and later ones are counted afresh on the
    // slave, so n = 3 is shown as its relay #1.
    Add(kRelayText, FieldKind::kLabel,
        n <= 2 ? plat::Format("Controls output relay #%d on the %s", n, "primary multiplexer.")
               : plat::Format("Controls output relay #%d on the %s", n - 2, "slave multiplexer."));
  }
  // Loading and saving both go through this mapping, so the two cannot disagree. The values are
  // the stored format: changing one would alter the meaning of masks already saved. An id without
  // a bit gives 0 and leaves the mask as it is.
  static int Bit(int id) {
    switch (id) {
      case kRelayDisk: return 1;
      case kRelayMux: return 2;
      case kRelayIllum: return 8;
      case kRelayVideo: return 16;
      default: return 0;
    }
  }
  void Collect(Commit& out) const override {
    out.Add(IniFile(), kAlarms, inikey::Relay("Alarm Relay Enabled", n_), Flag(F(kRelayEnabled).checked));
    // Built from zero instead of from the stored mask, so only the four known bits survive a save:
    // a stored 13 (1 + 4 + 8) is written back as 9.
    int mask = 0;
    for (int id : {kRelayDisk, kRelayMux, kRelayIllum, kRelayVideo})
      if (F(id).checked) mask += Bit(id);
    out.Add(IniFile(), kAlarms, inikey::Relay("Alarm Output Mask", n_), plat::Format("%d", mask));
  }

 private:
  int n_;
};

// The page for equipment with one output relay. Its keys carry no relay number, unlike those of
// CondOutputAlarmsProc.
class OutputAlarmsProc : public Page {
 public:
  OutputAlarmsProc() : Page("Output Alarm") {
    Add(kOutEnabled, FieldKind::kCheck, "Output Alarm Enabled").checked = Int(kAlarms, "Alarm Relay Enabled", 1) != 0;
    Add(kOutChannel, FieldKind::kNumber, "Output Alarm Channel").text =
        plat::Format("%d", Int(kAlarms, "Alarm Relay Channel", 2));
    Add(kOutText, FieldKind::kLabel, "Output Alarm: Latched ON when any alarm is active.");
  }
  void Collect(Commit& out) const override {
    out.Add(IniFile(), kAlarms, "Alarm Relay Enabled", Flag(F(kOutEnabled).checked));
    const std::optional<int> ch = ParseNumber(F(kOutChannel).text, true);
    // Channels 1 to 32 are accepted, both ends included. A text that does not parse gets the same
    // message.
    if (!ch || *ch < 1 || *ch > 32)
      return out.Refuse(AlarmError("Invalid Alarm Channel Number. Value was not saved!"));
    out.Add(IniFile(), kAlarms, "Alarm Relay Channel", plat::Format("%d", *ch));
  }
};

enum class AlarmPageKind { kSystem, kInput, kRelay, kSingleRelay };
// One page of the sheet. `n` counts from 1 for input and relay pages; the other two kinds ignore
// it and hold 0.
struct AlarmPageDesc {
  AlarmPageKind kind;
  int n;
};

// The order here is the tab order, with the system page first. An S617 card with 32 channels gives
// 1 + 4 + 4 = 9 pages, an S617 with any other channel count 1 + 2 + 2 = 5, and another card 1 + 2
// + 1 = 4.
std::vector<AlarmPageDesc> AlarmPages() {
  const std::string& ini = IniFile();
  std::vector<AlarmPageDesc> pages{{AlarmPageKind::kSystem, 0}};
  if (IsKeplowUnit(ini)) return pages;
  // Matched as a prefix, so a card name with a suffix after S617 counts too.
  const bool s617 = plat::Truncate(GetPrivateProfileString("Global", "Image Card", "", ini), 39).starts_with("S617");
  const bool channels32 = GetPrivateProfileInt("Global", "Video Channels", 0, ini) == 32;
  const int inputs = s617 && channels32 ? 4 : 2;
  for (int n = 1; n <= inputs; ++n) pages.push_back({AlarmPageKind::kInput, n});
  if (s617) {
    for (int n = 1; n <= (channels32 ? 4 : 2); ++n) pages.push_back({AlarmPageKind::kRelay, n});
  } else {
    pages.push_back({AlarmPageKind::kSingleRelay, 0});
  }
  return pages;
}

// Gives a tab its title without making the page. The page constructors pass the same texts to
// Page, so a change must be made in both places.
std::string TitleOf(const AlarmPageDesc& d) {
  switch (d.kind) {
    case AlarmPageKind::kSystem: return "System Alarms";
    case AlarmPageKind::kInput: return plat::Format("Alarm #%d", d.n);
    case AlarmPageKind::kRelay: return plat::Format("Output Alarm #%d", d.n);
    case AlarmPageKind::kSingleRelay: return "Output Alarm";
  }
  return "";
}

// Takes the page list once, when the sheet is constructed. Titles and pages then share the same
// indexes even if the equipment settings change while the sheet is open.
class AlarmSheet : public Sheet {
 public:
  AlarmSheet() : Sheet("Alarm Properties"), pages_(AlarmPages()) {
    for (const AlarmPageDesc& d : pages_) AddPageTitle(TitleOf(d));
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  // The page reads its settings when it is made here, not when the sheet is constructed.
  std::unique_ptr<Page> MakePage(size_t i) override {
    const AlarmPageDesc& d = pages_[i];
    switch (d.kind) {
      case AlarmPageKind::kSystem: return std::make_unique<SystemAlarmsProc>();
      case AlarmPageKind::kInput: return std::make_unique<InputAlarmsProc>(d.n);
      case AlarmPageKind::kRelay: return std::make_unique<CondOutputAlarmsProc>(d.n);
      case AlarmPageKind::kSingleRelay: return std::make_unique<OutputAlarmsProc>();
    }
    return nullptr;
  }

 private:
  std::vector<AlarmPageDesc> pages_;
};

}  // namespace

// Works the list out afresh from the current settings, without building a sheet.
std::vector<std::string> AlarmPageTitles() {
  std::vector<std::string> titles;
  for (const AlarmPageDesc& d : AlarmPages()) titles.push_back(TitleOf(d));
  return titles;
}

std::array<int, 4> LanAddressOctets(std::string_view stored) {
  std::array<int, 4> out{255, 255, 255, 255};
  size_t part = 0, i = 0;
  // The empty test keeps 255 in all four places when nothing is stored. Allowing i to equal the
  // size makes a trailing dot open one more, empty part that reads as 0: "10.1." gives 10, 1, 0,
  // 255.
  while (!stored.empty() && part < 4 && i <= stored.size()) {
    // The last part has no dot after it, so the search result is clamped to the end. Otherwise
    // adding 1 to npos would wrap i to 0 and read the text from its start again.
    const size_t dot = std::min(stored.find('.', i), stored.size());
    out[part++] = static_cast<int>(LeadingUnsigned(stored.substr(i, dot - i)) % 256u);
    i = dot + 1;
  }
  return out;
}

std::unique_ptr<Sheet> DisplayAlarmProperties() { return std::make_unique<AlarmSheet>(); }

}  // namespace cfg
