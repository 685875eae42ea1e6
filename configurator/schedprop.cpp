/*
 * Builds the sheet that edits the [Schedule] section of the settings file: page 0 holds the
 * general options, pages 1 to 7 the hours of Sunday to Saturday. A page reads its values when it
 * is constructed and puts them into the commit in Collect, using the same key and control id both
 * times. A missing hour key reads as OFF.
 */
#include "configurator/schedprop.h"

#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kSchedule[] = "Schedule";
constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
// Indexed by hour, with no formula behind it: hour 1 is control 234 and hour 2 is 103. The ids 101
// and 234 also occur on the Properties page, so an id identifies a field only together with its
// page.
constexpr int kHourIds[24] = {101, 234, 103, 104, 105, 106, 238, 237, 241, 110, 244, 112,
                              247, 114, 115, 116, 117, 118, 119, 120, 121, 122, 255, 124};

class SchedPropProc : public Page {
 public:
  SchedPropProc() : Page("Properties") {
    const std::string& ini = IniFile();
    Add(kSchedEnabled, FieldKind::kCheck, "Enable schedule for all surveillance cameras").checked =
        GetPrivateProfileInt(kSchedule, "Enabled", 0, ini) != 0;
    Add(kSchedMdWhenOff, FieldKind::kCheck, "Save motion detection images during OFF periods").checked =
        GetPrivateProfileInt(kSchedule, "MD When Off", 1, ini) != 0;
    Add(1, FieldKind::kLabel,
        "The schedule defines ON and OFF periods for all surveillance cameras.");
    Add(2, FieldKind::kLabel,
        "During ON periods every picture is saved, or only pictures with motion for a camera "
        "with motion detection.");
    Add(3, FieldKind::kLabel,
        "During OFF periods pictures are saved only when the OFF-period option is set.");
    Add(4, FieldKind::kLabel,
        "Then only pictures with motion are saved, whether or not the camera has motion detection.");
  }
  void Collect(Commit& out) const override {
    out.Add(IniFile(), kSchedule, "Enabled", F(kSchedEnabled).checked ? "1" : "0");
    out.Add(IniFile(), kSchedule, "MD When Off", F(kSchedMdWhenOff).checked ? "1" : "0");
  }
};

class SchedProc : public Page {
 public:
  // day runs from 1 (Sunday) to 7 (Saturday); the same number goes into ScheduleHour, so it must
  // not become zero-based.
  explicit SchedProc(int day) : Page(kDayNames[day - 1]), day_(day) {
    for (int h = 0; h < 24; ++h) {
      Field& f = Add(kHourIds[h], FieldKind::kCheck, HourLabel(h));
      f.checked = GetPrivateProfileInt(kSchedule, inikey::ScheduleHour(day, h), 0, IniFile()) != 0;
      f.column = h / 12;  // morning and afternoon side by side
    }
  }
  void Collect(Commit& out) const override {
    for (int h = 0; h < 24; ++h)
      out.Add(IniFile(), kSchedule, inikey::ScheduleHour(day_, h), F(kHourIds[h]).checked ? "1" : "0");
  }

 private:
  int day_;
};

class SchedSheet : public Sheet {
 public:
  SchedSheet() : Sheet("Surveillance Schedule for All Cameras") {
    AddPageTitle("Properties");
    for (const char* d : kDayNames) AddPageTitle(d);
  }
  std::vector<std::string> Files() const override { return {IniFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t i) override {
    if (i == 0) return std::make_unique<SchedPropProc>();
    // Page 0 is Properties, so the page index is already the 1-based day: i = 3 gives Tuesday.
    return std::make_unique<SchedProc>(static_cast<int>(i));
  }
};

}  // namespace

int HourToCheckBox(int hour) { return kHourIds[hour % 24]; }

std::string HourLabel(int hour) {
  // Hour 0 gives "12:00 - 12:59 AM", 12 gives the same with PM, and 15 gives "3:00 - 3:59 PM".
  const int h12 = hour % 12 == 0 ? 12 : hour % 12;
  return plat::Format("%d:00 - %d:59 %s", h12, h12, hour < 12 ? "AM" : "PM");
}

std::unique_ptr<Sheet> DisplaySchedProperties() { return std::make_unique<SchedSheet>(); }

}  // namespace cfg
