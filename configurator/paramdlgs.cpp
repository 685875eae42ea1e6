/*
 * Builds three one-page dialogs over the edited settings file: the video image size and sync
 * times, the days of activity log to keep, and the size limit of the status log. Each page fills
 * its fields from IniFile() when it is constructed and turns them back into profile entries in
 * Collect, so InitConfigShell must have run before. Collect checks its values before adding any
 * entry, so a refused page contributes nothing to the Commit.
 */
#include "configurator/paramdlgs.h"

#include "configurator/ovin_config.h"
#include "configurator/sitedlgs.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kVideo[] = "OvinVideo";
constexpr char kOvinFile[] = "OvinFile";

// The stored text passes through an integer, so a field starts with a plain decimal number, or
// with the default when the key is missing.
std::string StoredInt(const char* section, const char* key, int def) {
  return plat::Format("%d", GetPrivateProfileInt(section, key, def, IniFile()));
}
// A field read as a signed number: 0 for a text that is no number.
int Signed(const std::string& text) { return ParseNumber(text, true).value_or(0); }

// --- Video Parameters ---

class VideoPage : public Page {
 public:
  // The Advanced switch is read once here, so the fields that can be edited and the values that
  // Collect stores follow the same state even if the switch changes while the page is open.
  VideoPage(std::string title, bool s617) : Page(std::move(title)), s617_(s617), advanced_(AdvancedMenuSet()) {
    if (!s617) {
      Add(1, FieldKind::kLabel, "When camera sources are changed the system must sync to the new video signal.");
      Add(2, FieldKind::kLabel,
          "The video sync time is the ammount of time in milliseconds that the system will wait after a new "
          "camera is selected.");
      // Without the advanced menu they are not stored: shown, not editable.
      Field& sync = Add(kVideoSync, FieldKind::kNumber, "Video Sync Time");
      sync.text = StoredInt(kVideo, "Video Sync Time", 200);
      sync.enabled = advanced_;
      Field& bad = Add(kVideoBadSync, FieldKind::kNumber, "Video Recovery Time");
      bad.text = StoredInt(kVideo, "Bad Video Sync Time", 2500);
      bad.enabled = advanced_;
      Add(3, FieldKind::kLabel, "Value is used to recover from a no video condition.");
    } else {
      Add(kVideoResGroup, FieldKind::kLabel, "Resolution");
    }
    // The defaults 320 and 243 are the same pair that the Std. Size button sets; keep them in
    // step.
    Add(kVideoX, FieldKind::kNumber, "X Resolution").text = StoredInt(kVideo, "Image X Size", 320);
    Add(kVideoY, FieldKind::kNumber, "Y Resolution").text = StoredInt(kVideo, "Image Y Size", 243);
    Add(kVideoStdSize, FieldKind::kButton, "Std. Size");
    Add(kVideoFullSize, FieldKind::kButton, "Full Size").sameRow = true;
    if (s617) Add(kVideoDebugGroup, FieldKind::kLabel, "Debug").visible = advanced_;
    Add(kVideoDebugText, FieldKind::kLabel, "When set, the system includes video debug information in the log")
        .visible = advanced_;
    Field& show = Add(kVideoShowRes, FieldKind::kCheck, "Show Video Resolution");
    // Only one bit of the stored number belongs to this box; Collect has to leave the others
    // alone.
    show.checked = (GetPrivateProfileInt(kVideo, "Video Debug", 0, IniFile()) & kShowVideoResolutionBit) != 0;
    show.visible = advanced_;
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    const std::optional<int> x = ParseNumber(F(kVideoX).text, false);
    const std::optional<int> y = ParseNumber(F(kVideoY).text, false);
    // Both sizes must be numbers other than 0. The test stands before the first Add, so a bad size
    // also holds back the sync times and the debug bit.
    if (!x || *x == 0 || !y || *y == 0) return out.Refuse({"Resolution Not Valid", "Error", Icon::kError});
    if (advanced_) {
      // The S617 form has no sync fields, so they may be read only on the other form.
      if (!s617_) {
        out.Add(ini, kVideo, "Video Sync Time", plat::Format("%d", Signed(F(kVideoSync).text)));
        out.Add(ini, kVideo, "Bad Video Sync Time", plat::Format("%d", Signed(F(kVideoBadSync).text)));
      }
      // The other bits are the capture program's own: kept as stored.
      int debug = GetPrivateProfileInt(kVideo, "Video Debug", 0, ini);
      if (F(kVideoShowRes).checked) debug |= kShowVideoResolutionBit;
      else debug &= ~kShowVideoResolutionBit;
      out.Add(ini, kVideo, "Video Debug", plat::Format("%d", debug));
    }
    // The sizes are stored with or without the advanced menu, since their fields can be edited in
    // both.
    out.Add(ini, kVideo, "Image X Size", plat::Format("%d", *x));
    out.Add(ini, kVideo, "Image Y Size", plat::Format("%d", *y));
  }

 protected:
  // The two buttons only fill in the size fields; nothing reaches the file until Collect, and the
  // user can still change the numbers.
  void OnChange(int id) override {
    if (id == kVideoFullSize) {
      M(kVideoX).text = "640";
      M(kVideoY).text = "480";
    } else if (id == kVideoStdSize) {
      M(kVideoX).text = "320";
      M(kVideoY).text = "243";
    }
  }

 private:
  bool s617_;
  bool advanced_;
};

// --- The two log dialogs ---

class ActivityLogPage : public Page {
 public:
  explicit ActivityLogPage(std::string title) : Page(std::move(title)) {
    Add(1, FieldKind::kLabel, "The Activity Log is used to monitor all users that access this Video Server");
    Add(kActivityDays, FieldKind::kNumber, "Number of days to save Activity Log data.").text =
        StoredInt(kOvinFile, "Activity Log Storage", 30);
  }
  void Collect(Commit& out) const override {
    const int days = Signed(F(kActivityDays).text);
    // Text that is no number was read as 0, so this one test refuses it along with 0 and negative
    // values. There is no upper limit.
    if (days < 1) return out.Refuse({"Minimum Value is 1 Day", "Error - Value out of Range", Icon::kError});
    out.Add(IniFile(), kOvinFile, "Activity Log Storage", plat::Format("%d", days));
  }
};

class StatusLogPage : public Page {
 public:
  explicit StatusLogPage(std::string title) : Page(std::move(title)) {
    Add(1, FieldKind::kLabel, "The Status Log is used to record all status and error conditions.");
    Add(kStatusLogSize, FieldKind::kNumber, "Maximum Status Log file size (Kbytes)").text =
        StoredInt(kOvinFile, "Status Log Size", 100);
  }
  void Collect(Commit& out) const override {
    const int kb = Signed(F(kStatusLogSize).text);
    // Accepts 1 to 20000 inclusive, in Kbytes: 0 and unreadable text stop here, and 20001 stops at
    // the next test.
    if (kb < 1) return out.Refuse({"Minimum Value is 1 (1KB)", "Error - Value out of Range", Icon::kError});
    if (kb > 20000)
      return out.Refuse({"Maximum Value is 20,000 (20MB)", "Error - Value out of Range", Icon::kError});
    out.Add(IniFile(), kOvinFile, "Status Log Size", plat::Format("%d", kb));
  }
};

}  // namespace

// The flag is captured by value, so the page can be built after this function has returned. The
// caller decides the form; the image card is not looked up here.
std::unique_ptr<Sheet> VideoCfgProc(bool s617) {
  return OnePageSheet("Video Parameters", {IniFile()},
                      [s617](const std::string& t) { return std::make_unique<VideoPage>(t, s617); });
}

std::unique_ptr<Sheet> ActivityLogProc() {
  return OnePageSheet("Activity Log Setup", {IniFile()},
                      [](const std::string& t) { return std::make_unique<ActivityLogPage>(t); });
}

std::unique_ptr<Sheet> StatusLogProc() {
  return OnePageSheet("Status Log Setup", {IniFile()},
                      [](const std::string& t) { return std::make_unique<StatusLogPage>(t); });
}

}  // namespace cfg
