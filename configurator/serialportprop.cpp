/*
 * Edits which camera each TDI port belongs to, one page per port, in the [TDI Port] section.
 * TdiSheet works out how many cameras may be offered and hands that number to each page as it is
 * made; the page lists them, shows the name of the chosen one, and writes its switch and camera
 * number in Collect. Names come from the site definitions file, so the sheet lists that file too
 * and seeds it on first showing.
 */
#include "configurator/serialportprop.h"

#include <algorithm>

#include "common/inikeys.h"
#include "configurator/ovin_config.h"
#include "configurator/sitedef.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

constexpr char kTdi[] = "TDI Port";

class SerialPortPropProc : public Page {
 public:
  SerialPortPropProc(int port, int cameras) : Page(plat::Format("TDI Port %02d", port)), n_(port) {
    const std::string& ini = IniFile();
    Add(kTdiEnabled, FieldKind::kCheck, "Enable TDI Port").checked =
        GetPrivateProfileInt(kTdi, inikey::TdiPort(port, "Enabled"), 0, ini) != 0;
    Field& list = Add(kTdiCamera, FieldKind::kList, "Use\nCamera");
    for (int c = 1; c <= cameras; ++c) list.items.push_back(plat::Format("%d", c));
    stored_ = GetPrivateProfileInt(kTdi, inikey::TdiPort(port, "Camera"), 1, ini);
    // The selection is zero-based and cameras count from 1: a stored 5 selects row 4. With 16
    // cameras a stored 20 selects nothing (-1), and stored_ keeps the 20 for Collect.
    list.selection = stored_ >= 1 && stored_ <= cameras ? stored_ - 1 : -1;
    Add(kTdiName, FieldKind::kOutput, "Camera Name");
    ShowCameraName(stored_);
    Add(1, FieldKind::kLabel, "Assigns a Transaction Interface Data (TDI) port to a specific camera.");
    Add(2, FieldKind::kLabel, "Transactions on this port will be associated with this camera.");
  }
  void Collect(Commit& out) const override {
    out.Add(IniFile(), kTdi, inikey::TdiPort(n_, "Enabled"), F(kTdiEnabled).checked ? "1" : "0");
    // A stored camera the list does not offer stays as it is.
    const int sel = F(kTdiCamera).selection;
    out.Add(IniFile(), kTdi, inikey::TdiPort(n_, "Camera"), plat::Format("%d", sel >= 0 ? sel + 1 : stored_));
  }

 protected:
  void OnChange(int id) override {
    // Without a selection the name shown before stays on display.
    if (id == kTdiCamera && F(kTdiCamera).selection >= 0) ShowCameraName(F(kTdiCamera).selection + 1);
  }

 private:
  void ShowCameraName(int camera) { M(kTdiName).text = CameraName(camera, 23); }

  int n_;
  int stored_ = 1;
};

class TdiSheet : public Sheet {
 public:
  TdiSheet() : Sheet("TID Port Properties") {
    const std::string& ini = IniFile();
    cameras_ = AdvancedMenuSet() ? GetPrivateProfileInt("Global", "Video Channels", 32, ini)
                                 : GetPrivateProfileInt("OvinBank", "Last Remote View Lobby Camera",
                                                        inikey::RecorderDefaults::kLastRemoteViewCamera, ini);
    // Keeps a stray setting from giving a negative count or more than 32 cameras. At 0 the list is
    // empty, so no row can replace the stored camera.
    cameras_ = std::clamp(cameras_, 0, 32);
    for (int p = 1; p <= TdiPageCount(); ++p) AddPageTitle(plat::Format("TDI Port %02d", p));
  }
  std::vector<std::string> Files() const override { return {IniFile(), SiteDefFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t i) override {
    return std::make_unique<SerialPortPropProc>(static_cast<int>(i) + 1, cameras_);
  }
  // The names shown come from SiteDef.DAT, which the first showing seeds.
  void CollectFirst(Commit& out) const override { SeedCamerasEnabled(out); }

 private:
  int cameras_ = 0;
};

}  // namespace

int TdiPageCount() {
  // No card still gives 4 pages, two give 8, and three give 12, cut to 8.
  const int n = 4 * GetPrivateProfileInt("Global", "Nbr Image Card", 0, IniFile());
  return std::clamp(n, 4, 8);
}

std::unique_ptr<Sheet> DisplaySerialPortProperties() { return std::make_unique<TdiSheet>(); }

}  // namespace cfg
