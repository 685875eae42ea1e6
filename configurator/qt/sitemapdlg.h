// The Site Map dialog on Qt: the model of configurator/sitemapdlg.h drawn by
// the sheet dialog, its map tool being the map window of mapwindow.h (owned
// by the dialog, closed with it) and the open-file dialog "Map File".
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "configurator/qt/sheetdialog.h"
#include "configurator/sitemapdlg.h"

namespace cfgqt {

class QtMapTool : public cfg::MapTool {
 public:
  void SetOwner(QWidget* owner) { owner_ = owner; }
  bool CreateMapWin(const cfg::MapPicture& picture, const std::optional<cfg::MapPoint>& at) override;
  std::optional<cfg::MapPoint> CloseMapTool() override;
  std::optional<std::string> GetLocalFileName() override;

  // Stands in for the open-file dialog (tests); {} restores it.
  static void SetFileChooser(std::function<std::optional<std::string>()> chooser);

 private:
  QPointer<QWidget> owner_;
};

// One run of the dialog: the tool, the model and the window; the map window
// closes with the dialog.
class SiteMapView {
 public:
  explicit SiteMapView(QWidget* owner);
  ~SiteMapView();
  SheetDialog& Dialog() { return *dialog_; }
  cfg::Sheet& Sheet() { return *sheet_; }

 private:
  QtMapTool tool_;
  std::unique_ptr<cfg::Sheet> sheet_;
  std::unique_ptr<SheetDialog> dialog_;
  int listener_ = 0;
};

// The menu commands: Site Map, and Camera Name Assignment.
void RunSiteMap(QWidget* owner);
void RunCameraNames(QWidget* owner);

}  // namespace cfgqt
