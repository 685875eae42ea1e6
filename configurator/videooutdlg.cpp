#include "configurator/videooutdlg.h"

#include "common/equipment.h"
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

constexpr int kPortBoxes[16] = {101, 234, 103, 104, 189, 110, 244, 112, 241, 247, 114, 115, 116, 117, 118, 119};

// Both forms of "Video Output Configuration". The 32-channel form shows one
// of two cards at a time (iBank_): on an S617 unit with 32 channels the card
// buttons and Save are offered, and switching cards drops unsaved ticks.
class ScanVideoPage : public Page {
 public:
  ScanVideoPage(std::string title, bool form32) : Page(std::move(title)), form32_(form32) {
    const std::string& ini = IniFile();
    const bool s617 = IsS617Card(ini);
    ports_ = s617 ? 16 : 4;
    const bool twoCards = form32_ && s617 && GetPrivateProfileInt("Global", "Video Channels", 0, ini) == 32;
    Add(1, FieldKind::kLabel,
        "This screen selects the video ports that will be provided to the video output port. (Analog cameras "
        "only.)");
    // Laid out so that both columns of port boxes start on one row: the
    // 16-port form has the switch and the time beside the explanation, the
    // 32-channel form the card buttons and Save beside all three.
    const int time = GetPrivateProfileInt("OvinVideo", "Video Out Time", 10, ini);
    const int timeColumn = form32_ ? 0 : 1;
    Field& enable = Add(kScanEnabled, FieldKind::kCheck, "Enable Video Output");
    enable.checked = time != 0;
    enable.column = timeColumn;
    Field& scanTime = Add(kScanTime, FieldKind::kNumber, "Scan Time (100mS increments)");
    scanTime.text = plat::Format("%d", time != 0 ? time : 10);
    scanTime.column = timeColumn;
    if (form32_) {
      Field& bank = Add(kScanBankGroup, FieldKind::kLabel, "Video Bank");
      bank.visible = twoCards;
      bank.column = 1;
      Field& card1 = Add(kScanCard1, FieldKind::kRadio, "Video Card #1", 1);
      card1.visible = twoCards;
      card1.checked = true;
      card1.column = 1;
      Field& card2 = Add(kScanCard2, FieldKind::kRadio, "Video Card #2", 1);
      card2.visible = twoCards;
      card2.column = 1;
      Field& save = Add(kScanSave, FieldKind::kButton, "Save");
      save.visible = twoCards;
      save.column = 1;
    }
    Add(kScanPortGroup, FieldKind::kOutput, "").text = "Enable Video Output";
    for (int i = 1; i <= 16; ++i) {
      Field& box = Add(kPortBoxes[i - 1], FieldKind::kCheck,
                       plat::Format(twoCards ? "Video Port %d" : "Camera Port %d", i));
      box.column = i > 8 ? 1 : 0;
      box.visible = i <= ports_;
    }
    if (time != 0) EnableScanVideo();
    else DisableScanVideo();
    ShowScanVideo(1);
  }

  void Collect(Commit& out) const override {
    int time = 0;
    if (F(kScanEnabled).checked) {
      const std::optional<int> t = ParseNumber(F(kScanTime).text, false);
      if (!t) return out.Refuse({"The scan time must be a number.", "Error", Icon::kError});
      if (*t > 6000)
        return out.Refuse({"Scan time to long. Maximum time is 10 minutes (6000).", "Error", Icon::kError});
      time = *t;
    }
    for (int i = 1; i <= ports_; ++i)
      out.Add(IniFile(), "OvinVideo", plat::Format("Camera Scan %d On", (iBank_ - 1) * 16 + i),
              F(kPortBoxes[i - 1]).checked ? "YES" : "NO");
    out.Add(IniFile(), "OvinVideo", "Video Out Time", plat::Format("%d", time));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      case kScanEnabled:
        if (F(kScanEnabled).checked) EnableScanVideo();
        else DisableScanVideo();
        break;
      case kScanCard1: ShowScanVideo(1); break;
      case kScanCard2: ShowScanVideo(2); break;
      case kScanSave: {
        Commit c;
        Collect(c);
        WriteNow(c, CurrentPrompter());
        break;
      }
      default: break;
    }
  }

 private:
  // The scan time and the port boxes of the card follow "Enable Video Output".
  void EnableScanVideo() { ScanVideoEnabled(true); }
  void DisableScanVideo() { ScanVideoEnabled(false); }
  void ScanVideoEnabled(bool on) {
    M(kScanTime).enabled = on;
    for (int i = 1; i <= ports_; ++i) M(kPortBoxes[i - 1]).enabled = on;
  }

  // The stored scan flags of card c (ports (c - 1) * 16 + i).
  void ShowScanVideo(int c) {
    iBank_ = c;
    for (int i = 1; i <= 16; ++i)
      M(kPortBoxes[i - 1]).checked =
          i <= ports_ && plat::EqualNoCase(GetPrivateProfileString("OvinVideo",
                                                                   plat::Format("Camera Scan %d On", (c - 1) * 16 + i),
                                                                   "NO", IniFile()),
                                           "YES");
    if (form32_)
      M(kScanPortGroup).text = c == 1 ? "Enable Video Out - Video Card #1" : "Enable Video Out - Video Card #2";
  }

  bool form32_;
  int ports_ = 4;
  int iBank_ = 1;
};

}  // namespace

int ScanVideoCheckbox(int port) { return port >= 1 && port <= 16 ? kPortBoxes[port - 1] : 0; }

std::unique_ptr<Sheet> ScanVideoProc() {
  return OnePageSheet("Video Output Configuration", {IniFile()},
                      [](const std::string& t) { return std::make_unique<ScanVideoPage>(t, false); });
}

std::unique_ptr<Sheet> ScanVideoProc32() {
  return OnePageSheet("Video Output Configuration", {IniFile()},
                      [](const std::string& t) { return std::make_unique<ScanVideoPage>(t, true); });
}

std::unique_ptr<Sheet> CaptionsProc() {
  return OnePageSheet("On Screen Captions", {IniFile()},
                      [](const std::string& t) { return std::make_unique<CaptionsPage>(t); });
}

}  // namespace cfg
