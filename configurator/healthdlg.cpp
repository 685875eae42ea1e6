/*
 * Edits the watchdog's reboot, check and maintenance-time settings on a single page. The
 * constructor loads the file into the fields, OnChange keeps dependent fields in step while the
 * user edits, and Collect checks the ranges and adds the edits. The hour is the delicate part: the
 * file holds it in 24-hour form, while the field may show it in 12-hour form, and format12_
 * records which one applies. The text of the hour field, the AM and PM marks and format12_ have to
 * change together, or the hour is saved wrongly.
 */
#include "configurator/healthdlg.h"

#include <algorithm>
#include <initializer_list>

#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kStatus[] = "Status Report";
// Two separate radio groups, so that the choice of mode and the choice of time format do not share
// one selection.
enum { kGroupMode = 1, kGroupFormat = 2 };

// A field read as an unsigned number: 0 for a text that is no number or a
// negative one.
int Unsigned(const std::string& text) {
  const std::optional<int> n = ParseNumber(text, true);
  return n && *n > 0 ? *n : 0;
}
// Keeps a negative number and turns a text that is no number into 0, so the range checks in
// Collect, which start at 1, refuse both.
int Signed(const std::string& text) { return ParseNumber(text, true).value_or(0); }

class HealthPage : public Page {
 public:
  HealthPage() : Page("Monitor System Health") {
    const std::string& ini = IniFile();
    Add(104, FieldKind::kLabel, "Video Multiplexer Health");
    Field& reboot = Add(kHealthMuxReboot, FieldKind::kCheck, "Reboot on Mux Timeout");
    Field& max = Add(kHealthMaxTimeouts, FieldKind::kNumber, "Maximum number of timeouts");
    // A negative stored count is treated as 0, which means that the reboot is off.
    const int timeouts = std::max(0, GetPrivateProfileInt("OvinComm", "Max Timeouts", 0, ini));
    max.text = plat::Format("%d", timeouts);
    // The file has no key of its own for the check box: a count of 1 or more means checked, and 0
    // means unchecked with the number field disabled.
    if (timeouts < 1) max.enabled = false;
    else reboot.checked = true;
    // Only changing the box is barred; its loaded state still goes out through Collect.
    if (IsKeplowUnit(ini)) reboot.enabled = false;
    Add(103, FieldKind::kLabel, "SYSSENTINEL Process");
    Add(kHealthDirtyHours, FieldKind::kNumber, "Hours Between Each Check of Disk File Structure").text =
        plat::Format("%d", GetPrivateProfileInt(kStatus, "Check Dirty Bit Hours", 1, ini));
    Add(kHealthSmTime, FieldKind::kNumber, "Minutes of Error Condition Before System Reboot.").text =
        plat::Format("%d", GetPrivateProfileInt("Global", "SM Time", 5, ini));
    Add(kHealthDebug, FieldKind::kCheck, "Enable SYSSENTINEL Debug Messages").checked =
        GetPrivateProfileInt(kStatus, "Debug SYSSENTINEL Task", 0, ini) != 0;

    Add(101, FieldKind::kLabel, "Perform System Maintnance", 0).column = 1;
    const int mode = GetPrivateProfileInt(kStatus, "Op Mode", 1, ini);
    // Any stored mode other than 2 or 3 shows as this choice. A stored 7 is therefore saved as 1,
    // since Collect writes "1" when neither of the other two is checked.
    Add(kHealthOnError, FieldKind::kRadio, "When Error Condition Detected", kGroupMode).checked = mode != 2 && mode != 3;
    Add(kHealthAsNeeded, FieldKind::kRadio, "As Needed at Specified Time", kGroupMode).checked = mode == 2;
    Add(kHealthEveryDay, FieldKind::kRadio, "Every Day at Specified Time", kGroupMode).checked = mode == 3;
    int hour = GetPrivateProfileInt(kStatus, "PM Hour", 1, ini);
    // Collect refuses hours above 23, so a 24 left in the field would block saving the 24-hour
    // form even if nothing was touched.
    if (hour == 24) hour = 0;  // the watchdog's midnight
    Add(kHealthHour, FieldKind::kNumber, "HOUR").text = plat::Format("%d", hour);
    // Kept as text so that the leading zero of a minute such as "05" stays visible; Collect reads
    // it as a number and writes two digits again.
    Add(kHealthMin, FieldKind::kNumber, "MIN").text =
        FromLatin1(plat::Truncate(GetPrivateProfileString(kStatus, "PM Min", "00", ini), 38));
    Add(107, FieldKind::kLabel, "Time Format");
    format12_ = GetPrivateProfileInt(kStatus, "PM Format", 24, ini) == 12;
    Add(kHealth12, FieldKind::kRadio, "12 Hour", kGroupFormat).checked = format12_;
    Add(kHealth24, FieldKind::kRadio, "24 Hour", kGroupFormat).checked = !format12_;
    Add(kHealthAm, FieldKind::kCheck, "AM");
    Add(kHealthPm, FieldKind::kCheck, "PM");
    Add(kHealth24Text, FieldKind::kOutput, "").text = "24 Hour Format";
    // The element type is spelled out because the list mixes plain integers with enumerators, from
    // which the compiler cannot deduce one type.
    for (int id : std::initializer_list<int>{101, kHealthOnError, kHealthAsNeeded, kHealthEveryDay, kHealthHour, kHealthMin, 107, kHealth12,
                   kHealth24, kHealthAm, kHealthPm, kHealth24Text})
      M(id).column = 1;
    // The hour field holds the 24-hour value up to here and is rewritten only when the stored
    // format is 12.
    if (format12_) ShowAs12(hour);
    ShowFormat();
    // The time matters to modes 2 and 3 only, so its fields start disabled for the error mode.
    EnablePmTime(mode == 2 || mode == 3);
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    const int dirty = Signed(F(kHealthDirtyHours).text);
    if (dirty < 1 || dirty > 24)
      return out.Refuse({"Time Range for Check of Disk Structure Not Valid. Valid range 1-24", "Error Message",
                         Icon::kError});
    const int sm = Signed(F(kHealthSmTime).text);
    if (sm < 1 || sm > 60)
      return out.Refuse({"Time Range for Minutes of Error Condition Not Valid. Valid range 1-60", "Error Message",
                         Icon::kError});
    int hour = Unsigned(F(kHealthHour).text);
    // Brings the field back to the form the file uses: 11 with PM gives 23, and 12 without PM
    // gives 0. The range check must follow this step, since it is meant for 24-hour values.
    if (format12_) hour = Change12to24(hour, F(kHealthPm).checked);
    // The watchdog compares the hour and minute exactly: 24 or 60 would never come.
    if (hour > 23) return out.Refuse({"Hour Value for Perform System Maintenance Out of Range", "", Icon::kError});
    const int minute = Unsigned(F(kHealthMin).text);
    if (minute > 59)
      return out.Refuse({"Minute Value for Perform System Maintenance Out of Range", "", Icon::kError});
    out.Add(ini, kStatus, "Check Dirty Bit Hours", plat::Format("%d", dirty));
    out.Add(ini, "Global", "SM Time", plat::Format("%d", sm));
    // An unchecked box is stored as a count of 0, whatever the number field still shows.
    out.Add(ini, "OvinComm", "Max Timeouts",
            plat::Format("%d", F(kHealthMuxReboot).checked ? Unsigned(F(kHealthMaxTimeouts).text) : 0));
    out.Add(ini, kStatus, "Debug SYSSENTINEL Task", F(kHealthDebug).checked ? "1" : "0");
    const char* mode = F(kHealthAsNeeded).checked ? "2" : F(kHealthEveryDay).checked ? "3" : "1";
    out.Add(ini, kStatus, "Op Mode", mode);
    out.Add(ini, kStatus, "PM Format", format12_ ? "12" : "24");
    out.Add(ini, kStatus, "PM Hour", plat::Format("%d", hour));
    out.Add(ini, kStatus, "PM Min", plat::Format("%02d", minute));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kHealthMuxReboot:
        M(kHealthMaxTimeouts).enabled = F(kHealthMuxReboot).checked;
        // A checked box with a count of 0 would be saved as 0 and load as unchecked next time, so
        // switching it on supplies 32.
        if (F(kHealthMuxReboot).checked && Unsigned(F(kHealthMaxTimeouts).text) == 0) M(kHealthMaxTimeouts).text = "32";
        break;
      case kHealthOnError:
        EnablePmTime(false);
        break;
      case kHealthAsNeeded:
      case kHealthEveryDay:
        EnablePmTime(true);
        break;
      case kHealth12: {
        if (format12_) break;  // converting twice would corrupt the hour
        const int hour = Unsigned(F(kHealthHour).text);
        // 24 is let through because Change24to12 takes it as midnight. Above that, the radio marks
        // are put back and format12_ stays false, so the hour remains as typed.
        if (hour > 24) {
          CurrentPrompter().Show({"Hour Value Out of Range", "", Icon::kError});
          M(kHealth12).checked = false;
          M(kHealth24).checked = true;
          break;
        }
        format12_ = true;
        ShowAs12(hour);
        ShowFormat();
        break;
      }
      case kHealth24:
        if (!format12_) break;
        // The field and the PM mark are still in 12-hour form here: 3 with PM becomes 15.
        M(kHealthHour).text = plat::Format("%d", Change12to24(Unsigned(F(kHealthHour).text), F(kHealthPm).checked));
        format12_ = false;
        ShowFormat();
        break;
      case kHealthAm:
      case kHealthPm:
        // The two check boxes act as a pair: the one clicked ends up checked and the other
        // cleared, even if the clicked one was already on. They are visible in the 12-hour form
        // only, so the hour needs no conversion.
        M(kHealthAm).checked = id == kHealthAm;
        M(kHealthPm).checked = id == kHealthPm;
        M(kHealth12).checked = true;
        M(kHealth24).checked = false;
        format12_ = true;
        ShowFormat();
        break;
      default:
        break;
    }
  }

 private:
  // Expects the hour in 24-hour form and sets the field and both marks. The callers see to
  // format12_ and the visibility.
  void ShowAs12(int hour) {
    const Hour12 h = Change24to12(hour);
    M(kHealthHour).text = plat::Format("%d", h.hour);
    M(kHealthAm).checked = !h.pm;
    M(kHealthPm).checked = h.pm;
  }
  void ShowFormat() {
    M(kHealthAm).visible = format12_;
    M(kHealthPm).visible = format12_;
    M(kHealth24Text).visible = !format12_;
  }
  void EnablePmTime(bool on) {
    for (int id : {kHealthHour, kHealthMin, kHealth12, kHealth24}) M(id).enabled = on;
  }

  // Whether the hour field now holds a 12-hour value. Set it only along with the matching
  // conversion of that field.
  bool format12_ = false;
};

class HealthSheet : public Sheet {
 public:
  HealthSheet() : Sheet("Monitor System Health") {
    AddPageTitle(Caption());
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<HealthPage>(); }
};

}  // namespace

// Noon is the case to watch: 11 gives 11 AM, 12 gives 12 PM and 15 gives 3 PM.
Hour12 Change24to12(int hour) {
  if (hour == 0 || hour == 24) return {12, false};
  if (hour < 12) return {hour, false};
  if (hour == 12) return {12, true};
  return {hour - 12, true};
}

// Hours 13 to 23 pass through unchanged with either mark, so a 24-hour value typed into the
// 12-hour form keeps its meaning.
int Change12to24(int hour, bool pm) {
  if (!pm) return hour == 12 ? 0 : hour;
  return hour < 12 ? hour + 12 : hour;
}

std::unique_ptr<Sheet> SystemHealthProc() { return std::make_unique<HealthSheet>(); }

}  // namespace cfg
