/*
 * Runs the Site Map dialog on Qt and gives its model a map tool made of the map window and the
 * open-file dialog. RunSiteMap first refreshes the files through a throwaway sheet, then builds a
 * SiteMapView whose model reads the refreshed files, and blocks in exec(). Meanwhile clicks on the
 * map reach the view through a listener that redraws page 0.
 */
#include "configurator/qt/sitemapdlg.h"

#include "configurator/qt/filedialog.h"
#include "configurator/qt/mapwindow.h"

namespace cfgqt {

namespace {

std::function<std::optional<std::string>()>& Chooser() {
  static std::function<std::optional<std::string>()> chooser;
  return chooser;
}

}  // namespace

void QtMapTool::SetFileChooser(std::function<std::optional<std::string>()> chooser) {
  Chooser() = std::move(chooser);
}

bool QtMapTool::CreateMapWin(const cfg::MapPicture& picture, const std::optional<cfg::MapPoint>& at) {
  const QPoint point = at ? QPoint(at->x, at->y) : QPoint();
  return cfgqt::CreateMapWin(owner_.data(), picture, at ? &point : nullptr);
}

std::optional<cfg::MapPoint> QtMapTool::CloseMapTool() {
  if (!OpenMapWindow()) return std::nullopt;
  QRect r;
  cfgqt::CloseMapTool(&r);
  return cfg::MapPoint{r.left(), r.top()};
}

std::optional<std::string> QtMapTool::GetLocalFileName() {
  if (Chooser()) return Chooser()();
  std::string path;
  if (!cfgqt::GetLocalFileName(owner_.data(), "Map File", path, true)) return std::nullopt;
  return path;
}

SiteMapView::SiteMapView(QWidget* owner) {
  sheet_ = cfg::SiteMapProc(tool_);
  dialog_ = std::make_unique<SheetDialog>(*sheet_, true, owner);
  dialog_->setObjectName("SiteMap");
  // The sheet was given the tool first, but the tool has no owner until here, because the dialog
  // needs the sheet to exist.
  tool_.SetOwner(dialog_.get());
  // The page has taken the click first (Update offered); the widgets follow.
  listener_ = cfg::AddMapListener([this] { dialog_->ShowPage(0); });
  QObject::connect(dialog_.get(), &QDialog::finished, dialog_.get(), [] { cfgqt::CloseMapTool(nullptr); });
}

SiteMapView::~SiteMapView() {
  // The listener uses dialog_, so it goes before the members are destroyed. The map window is
  // closed here too, for a dialog that never emitted finished.
  cfg::RemoveMapListener(listener_);
  cfgqt::CloseMapTool(nullptr);
}

void RunSiteMap(QWidget* owner) {
  cfg::Message failure;
  QtMapTool probe;
  if (!cfg::RefreshFiles(cfg::SiteMapProc(probe)->Files(), &failure)) {
    cfg::CurrentPrompter().Show(failure);
    return;
  }
  SiteMapView view(owner);
  for (const cfg::Message& m : cfg::UnreadableFileMessages(view.Sheet().Files())) cfg::CurrentPrompter().Show(m);
  view.Dialog().exec();
}

void RunCameraNames(QWidget* owner) { RunSheet(cfg::LobbyNmProc, true, owner); }

}  // namespace cfgqt
