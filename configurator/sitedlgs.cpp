/*
 * Builds the one-page dialogs for site name, version info, image selection and remote monitoring.
 * A factory function picks the caption, the files and a callback; OnePageDialog calls back with
 * its caption as the page title. Each page loads its fields from the settings in its constructor,
 * and Collect turns them back into stored form. Collect checks its input before adding the first
 * edit, so a refused page contributes nothing to the commit. Free text is converted from Latin-1
 * for display and back again for storing.
 */
#include "configurator/sitedlgs.h"

#include <algorithm>
#include <cstdlib>

#include "common/equipment.h"
#include "configurator/ovin_config.h"
#include "configurator/sitedef.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

Message Refusal(std::string text) { return {std::move(text), "Error", Icon::kError}; }

// A dialog of one page, filled on opening.
class OnePageDialog : public Sheet {
 public:
  // make is kept for the sheet's lifetime, so whatever it captures must live as long; the
  // factories below capture their flags by value.
  OnePageDialog(std::string caption, std::vector<std::string> files,
                std::function<std::unique_ptr<Page>(const std::string&)> make)
      : Sheet(std::move(caption)), files_(std::move(files)), make_(std::move(make)) {
    AddPageTitle(Caption());
    // Makes the page now instead of on first showing, so its values are read when the dialog is
    // built. This must stay in the constructor's body: MakePage calls make_, which is set only
    // after the Sheet base.
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return files_; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return make_(Caption()); }

 private:
  std::vector<std::string> files_;
  std::function<std::unique_ptr<Page>(const std::string&)> make_;
};

// --- Site Identification ---

class SiteIdPage : public Page {
 public:
  explicit SiteIdPage(std::string title) : Page(std::move(title)) {
    Add(1, FieldKind::kLabel, "This name wil be displayed to the remote user ");
    Add(kSiteName, FieldKind::kText, "Site Name").text =
        FromLatin1(plat::Truncate(GetPrivateProfileString("OvinBank", "Bank Name", "Unknown", IniFile()), 79));
  }
  void Collect(Commit& out) const override {
    // The file holds Latin-1, so the text is converted before it is checked and stored. The limit
    // of 79 matches the cut made on reading, and a longer name is refused, not shortened.
    std::optional<std::string> name = ToLatin1(F(kSiteName).text, 79);
    if (!name)
      return out.Refuse(Refusal("The site name is longer than 79 characters or holds characters the settings "
                                "cannot store."));
    if (!ValidSiteName(*name, false))
      return out.Refuse({"Site name cannot contain the characters ,./:*?<>|", "", Icon::kNone});
    out.Add(IniFile(), "OvinBank", "Bank Name", *name);
  }
};

// --- Version Info ---

class InquiryVerPage : public Page {
 public:
  // advanced adds the editable viewer version of SiteDef.DAT to the read-only version of this
  // software. The flag is kept because Collect must know whether kViewerVersion exists on the
  // page.
  InquiryVerPage(std::string title, bool advanced) : Page(std::move(title)), advanced_(advanced) {
    if (advanced_) {
      const std::string v = InquiryVersion();
      Add(kViewerVersion, FieldKind::kText, "OVIN Inquiry version for this install").text =
          v.empty() ? "none" : FromLatin1(v);
      Add(1, FieldKind::kLabel,
          "When an Inquiry OVIN user connects to a Bank OVIN system the Inquiry OVIN system will check this "
          "parameter to determine if a newer version of Inquiry OVIN exist. If a newer version exist then the "
          "remote user can download an updated version of Inquiry OVIN from this system.");
    }
    const std::string hvx = plat::Truncate(GetPrivateProfileString("Global", "HVX Version", "", IniFile()), 79);
    Add(kHvxVersion, FieldKind::kOutput, advanced_ ? "Bank OVIN NT Version Info" : "Bank OVIN HVX Version Information")
        .text = hvx.empty() ? "unknown" : FromLatin1(hvx);
    if (advanced_)
      Add(2, FieldKind::kLabel,
          "The Bank OVIN NT Version information list the version information for this software. This should "
          "be the the same version information contained in the About diaog box.");
  }
  void Collect(Commit& out) const override {
    if (!advanced_) return;  // the basic form shows and writes nothing of SiteDef.DAT
    std::optional<std::string> v = ToLatin1(F(kViewerVersion).text, 79);
    if (!v)
      return out.Refuse(Refusal("The Inquiry version is longer than 79 characters or holds characters the "
                                "settings cannot store."));
    out.Add(SiteDefFile(), "Viewer", "Inquiry Version", *v);
  }

 private:
  bool advanced_;
};

// --- Image Selection ---

constexpr float kDeltaScale = 255.0f;
constexpr float kChangedScale = 95200.0f;

// The default delta of 30 on a scale of 255 shows as 3000 / 255 = "11.76"; a stored 10000 on 95200
// shows as "10.50".
std::string Percent(int stored, float scale) {
  const float p = static_cast<float>(stored) * 100.0f / scale;
  return plat::Format("%1.2f", static_cast<double>(p));
}

// A typed percentage 0..100 (blanks around allowed); nullopt otherwise.
std::optional<float> ParsePercent(const std::string& text) {
  const char* s = text.c_str();
  char* end = nullptr;
  const float v = std::strtof(s, &end);
  // end has not moved, so the text is empty or does not start with a number; without this test an
  // empty field would pass as 0.
  if (end == s) return std::nullopt;
  while (*end == ' ') ++end;
  // Written as a negated range so that "nan", which strtof accepts, is refused: it fails both
  // comparisons. Text left after the blanks, as in "12%", is refused too.
  if (*end != '\0' || !(v >= 0.0f && v <= 100.0f)) return std::nullopt;
  return v;
}

class ImageSelectionPage : public Page {
 public:
  explicit ImageSelectionPage(std::string title) : Page(std::move(title)) {
    const std::string& ini = IniFile();
    // The factor is stored negative and shown positive: -6 appears as 6, and Collect turns a typed
    // 9 into -9.
    compression_ = GetPrivateProfileInt("OvinVideo", "Compression Factor", -6, ini);
    delta_ = GetPrivateProfileInt("Lobby", "Pixel Delta Value", 30, ini);
    changed_ = GetPrivateProfileInt("Lobby", "Pixels Changed", 10000, ini);
    Field& c = Add(kImgCompression, FieldKind::kNumber, "Compression Factor");
    c.text = plat::Format("%d", -compression_);
    c.enabled = !IsKeplowUnit(ini);
    Add(1, FieldKind::kLabel, "Compression Factor determines the image size vs image quality.");
    Add(2, FieldKind::kLabel, "Analog cameras only");
    Add(kImgPixelDelta, FieldKind::kText, "Pixel Delta. Percentage change for each pixel.").text =
        Percent(delta_, kDeltaScale);
    Add(kImgPixelsChanged, FieldKind::kText, "Pixels Changed. Percentage of image that changed.").text =
        Percent(changed_, kChangedScale);
    Add(3, FieldKind::kLabel,
        "The Pixel Delta and Pixels Changed values are used to determine the percentage change that occured "
        "between pictures.");
    Add(kImgSRep, FieldKind::kNumber, "Surveillance Image Repetition").text =
        plat::Format("%d", GetPrivateProfileInt("OvinVideo", "S Rep", 1, ini));
    Add(4, FieldKind::kLabel, "Number of samples for surveillance images.");
    Add(kImgLumin, FieldKind::kCheck, "Lumin Compensation. Auto adjustment for gradual light level changes.")
        .checked = GetPrivateProfileInt("OvinVideo", "Lumin Compensation", 0, ini) != 0;
    Add(kImgGlobal, FieldKind::kCheck, "Global Contrast and Illumination Settings").checked =
        GetPrivateProfileInt("OvinVideo", "Global Settings", 1, ini) != 0;
    // Taken only after both fields are filled; Collect treats text that differs from these as
    // newly typed.
    deltaShown_ = F(kImgPixelDelta).text;
    changedShown_ = F(kImgPixelsChanged).text;
  }

  void Collect(Commit& out) const override {
    const std::string& ini = IniFile();
    // All four numbers are parsed before the first Add, so a bad one keeps the others out of the
    // commit as well.
    const std::optional<int> srep = ParseNumber(F(kImgSRep).text, false);
    if (!srep || *srep < 1)
      return out.Refuse(Refusal("Surveillance Image Repetition must be a number of at least 1."));
    const std::optional<int> comp = ParseNumber(F(kImgCompression).text, true);
    if (!comp || *comp < 1 || *comp > 9) return out.Refuse(Refusal("Compression Factor must be a number from 1 to 9."));
    std::string delta, changed;
    if (!Scaled(F(kImgPixelDelta).text, deltaShown_, delta_, kDeltaScale, delta) ||
        !Scaled(F(kImgPixelsChanged).text, changedShown_, changed_, kChangedScale, changed))
      return out.Refuse(Refusal("Pixel Delta and Pixels Changed must be percentages from 0 to 100."));
    out.Add(ini, "OvinVideo", "S Rep", plat::Format("%d", *srep));
    out.Add(ini, "OvinVideo", "Compression Factor", plat::Format("%d", -*comp));
    out.Add(ini, "OvinVideo", "Global Settings", F(kImgGlobal).checked ? "1" : "0");
    out.Add(ini, "OvinVideo", "Lumin Compensation", F(kImgLumin).checked ? "1" : "0");
    out.Add(ini, "Lobby", "Pixel Delta Value", delta);
    out.Add(ini, "Lobby", "Pixels Changed", changed);
  }

 private:
  // A percentage left as shown keeps the stored value (two decimals do not
  // carry it back exactly); a typed one is scaled and rounded.
  static bool Scaled(const std::string& text, const std::string& shown, int stored, float scale, std::string& out) {
    // A stored 10000 shows as "10.50", which scales back to 9996, so pressing OK without touching
    // the field would otherwise change the setting.
    if (text == shown) {
      out = plat::Format("%d", stored);
      return true;
    }
    const std::optional<float> p = ParsePercent(text);
    if (!p) return false;
    // "%1.0f" rounds to a whole number: 20 on a scale of 255 becomes 20 * 255 * 0.01 = "51".
    out = plat::Format("%1.0f", static_cast<double>(*p * scale * 0.01f));
    return true;
  }

  int compression_ = -6;
  int delta_ = 30;
  int changed_ = 10000;
  std::string deltaShown_;
  std::string changedShown_;
};

// --- Remote Status Monitoring ---

class RmtMonitorPage : public Page {
 public:
  // qz takes the port limits from the settings; otherwise they are 32 video and 38 data ports.
  RmtMonitorPage(std::string title, bool qz) : Page(std::move(title)) {
    const std::string& ini = IniFile();
    maxVideo_ = qz ? NbrQzCameras(ini) : 32;
    maxData_ = qz ? NbrQzDataPorts(ini) : 38;
    // The second lookup is the default of the first: without "Last Monitored Video" the last
    // remote view camera counts, and without that, 1.
    video_ = GetPrivateProfileInt("OvinBank", "Last Monitored Video",
                                  GetPrivateProfileInt("OvinBank", "Last Remote View Lobby Camera", 1, ini), ini);
    data_ = GetPrivateProfileInt("OvinBank", "Last Monitored Data", 38, ini);
    // Only the qz form lowers a stored count to its limit. The other keeps a larger one, and the
    // buttons allow for that.
    if (qz) {
      video_ = std::min(video_, maxVideo_);
      data_ = std::min(data_, maxData_);
    }
    Add(1, FieldKind::kLabel,
        "This unit is monitored remotely for video and data quality. This screen chooses the ports to be "
        "monitored.");
    Add(kMonVideo, FieldKind::kOutput, "Number of Video Ports Monitored");
    Add(kMonVideoUp, FieldKind::kButton, "+");
    Add(kMonVideoDown, FieldKind::kButton, "-").sameRow = true;
    Add(kMonData, FieldKind::kOutput, "Number of Data Ports Monitored");
    Add(kMonDataUp, FieldKind::kButton, "+");
    Add(kMonDataDown, FieldKind::kButton, "-").sameRow = true;
    Add(kMonReportHours, FieldKind::kNumber, "Hours between auto transmission of status reports (0 is OFF)").text =
        plat::Format("%d", GetPrivateProfileInt("Status Report", "Report Hours", 0, ini));
    Show();
  }

  void Collect(Commit& out) const override {
    const std::optional<int> hours = ParseNumber(F(kMonReportHours).text, false);
    if (!hours)
      return out.Refuse(Refusal("The hours between status reports must be a number of up to 9 digits.\n"
                                "Value was not saved!"));
    // The counts come from the members the buttons change; the output fields only mirror them.
    out.Add(IniFile(), "OvinBank", "Last Monitored Video", plat::Format("%d", video_));
    out.Add(IniFile(), "OvinBank", "Last Monitored Data", plat::Format("%d", data_));
    out.Add(IniFile(), "Status Report", "Report Hours", plat::Format("%d", *hours));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      // The inner max and min keep a button from jumping when the count starts outside the limits.
      // With a limit of 32, 32 stays 32, and a stored 40 gives min(41, 40) = 40, not 32. Going
      // down, 1 stays 1 and a stored 0 stays 0. Data ports may go down to 0.
      case kMonVideoUp: video_ = std::min(video_ + 1, std::max(video_, maxVideo_)); break;
      case kMonVideoDown: video_ = std::max(video_ - 1, std::min(video_, 1)); break;
      case kMonDataUp: data_ = std::min(data_ + 1, std::max(data_, maxData_)); break;
      case kMonDataDown: data_ = std::max(data_ - 1, std::min(data_, 0)); break;
      default: return;
    }
    Show();
  }

 private:
  void Show() {
    M(kMonVideo).text = plat::Format("%d", video_);
    M(kMonData).text = plat::Format("%d", data_);
  }

  int maxVideo_ = 32;
  int maxData_ = 38;
  int video_ = 1;
  int data_ = 38;
};

}  // namespace

std::unique_ptr<Sheet> RmtMonitorProc(bool qz) {
  return OnePageSheet("Remote Status Monitoring", {IniFile()},
                      [qz](const std::string& t) { return std::make_unique<RmtMonitorPage>(t, qz); });
}

// The way in for callers elsewhere, as OnePageDialog is local to this file. make runs before this
// returns, so what it reads must be ready by then.
std::unique_ptr<Sheet> OnePageSheet(std::string caption, std::vector<std::string> files,
                                    std::function<std::unique_ptr<Page>(const std::string&)> make) {
  return std::make_unique<OnePageDialog>(std::move(caption), std::move(files), std::move(make));
}

// remote changes the caption only; both forms edit the same "Bank Name".
std::unique_ptr<Sheet> SiteIDProc(bool remote) {
  return std::make_unique<OnePageDialog>(remote ? "Identification of Remote Site" : "Site Identification",
                                         std::vector<std::string>{IniFile()},
                                         [](const std::string& t) { return std::make_unique<SiteIdPage>(t); });
}

std::unique_ptr<Sheet> InquiryVerProc(bool advanced) {
  std::vector<std::string> files{IniFile()};
  // Listed only for the form whose page reads and writes it.
  if (advanced) files.push_back(SiteDefFile());
  return std::make_unique<OnePageDialog>(
      advanced ? "Inquiry Software Version Control" : "Software Version Information", std::move(files),
      [advanced](const std::string& t) { return std::make_unique<InquiryVerPage>(t, advanced); });
}

// The page reads and writes its settings in IniFile() alone, so no other file is listed.
std::unique_ptr<Sheet> ImageSelectionProc() {
  return std::make_unique<OnePageDialog>("Image Selection", std::vector<std::string>{IniFile()},
                                         [](const std::string& t) { return std::make_unique<ImageSelectionPage>(t); });
}

}  // namespace cfg
