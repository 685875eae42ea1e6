#include "configurator/videooutdlg.h"

#include "configurator/ovin_config.h"
#include "configurator/sitedlgs.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

const std::vector<std::string> kCorners = {"Upper Left Corner", "Upper Right Corner", "Lower Left Corner",
                                           "Lower Right Corner"};

// The first corner that begins with the stored text (any case), the first
// corner for an empty one, -1 for none.
int CaptionLoc(const std::string& stored) {
  if (stored.empty()) return 0;
  for (size_t i = 0; i < kCorners.size(); ++i)
    if (kCorners[i].size() >= stored.size() && plat::EqualNoCase(kCorners[i].substr(0, stored.size()), stored))
      return static_cast<int>(i);
  return -1;
}

class CaptionsPage : public Page {
 public:
  explicit CaptionsPage(std::string title) : Page(std::move(title)) {
    const std::string& ini = IniFile();
    Add(kCaptionsEnabled, FieldKind::kCheck, "Enable Captions").checked =
        GetPrivateProfileInt("OvinVideo", "Enable Captions", 0, ini) != 0;
    Field& loc = Add(kCaptionLocation, FieldKind::kCombo, "Location of Caption");
    loc.items = kCorners;
    const std::string stored = plat::Truncate(GetPrivateProfileString("OvinVideo", "Caption Position", "", ini), 79);
    loc.selection = CaptionLoc(stored);
    loc.text = loc.selection >= 0 ? kCorners[static_cast<size_t>(loc.selection)] : FromLatin1(stored);
    // The list stays enabled on opening whatever the box says; clicks then tie them.
  }
  void Collect(Commit& out) const override {
    const Field& loc = F(kCaptionLocation);
    int sel = loc.selection;
    if (sel < 0)  // typed: a corner's exact name (any case) counts as picking it
      for (size_t i = 0; i < kCorners.size(); ++i)
        if (plat::EqualNoCase(kCorners[i], loc.text)) sel = static_cast<int>(i);
    if (sel < 0) return out.Refuse({"Caption Location Invalid.", "", Icon::kNone});
    out.Add(IniFile(), "OvinVideo", "Enable Captions", F(kCaptionsEnabled).checked ? "1" : "0");
    out.Add(IniFile(), "OvinVideo", "Caption Position", kCorners[static_cast<size_t>(sel)]);
  }

 protected:
  void OnChange(int id) override {
    if (id == kCaptionsEnabled) M(kCaptionLocation).enabled = F(kCaptionsEnabled).checked;
  }
};

}  // namespace

std::unique_ptr<Sheet> CaptionsProc() {
  return OnePageSheet("On Screen Captions", {IniFile()},
                      [](const std::string& t) { return std::make_unique<CaptionsPage>(t); });
}

}  // namespace cfg
