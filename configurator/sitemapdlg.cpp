/*
 * Builds the two one-page dialogs that edit the map and camera-name entries of SiteDef.DAT. Each
 * page shows one camera at a time, held in camera_, and reads that camera's name from the file
 * whenever it changes. Edits leave by two paths: the Update and Delete buttons go through WriteNow
 * at once, while OK gathers the rest through Collect. Placing a camera takes steps in order: show
 * the map, press Place, click in the map window, then Update. The map window and the file chooser
 * are reached through the caller's MapTool.
 */
#include "configurator/sitemapdlg.h"

#include <algorithm>

#include "configurator/ovin_config.h"
#include "configurator/sitedef.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

Message Refusal(std::string text) { return {std::move(text), "Error", Icon::kError}; }

// A write made at once (Update, Delete): asked about first when SiteDef.DAT
// is no readable settings file; a failure is shown.
bool WriteNow(const std::vector<Edit>& edits) {
  // Nothing is written when the user declines the question; false then comes back just as for a
  // failed write.
  Prompter& prompter = CurrentPrompter();
  if (!ConfirmUnreadableFiles(edits, prompter)) return false;
  const WriteResult w = WriteEdits(edits);
  if (!w.ok) prompter.Show(w.failure);
  return w.ok;
}

// --- Site Map ---

class SiteMapPage : public Page {
 public:
  SiteMapPage(std::string title, MapTool& tool) : Page(std::move(title)), tool_(tool) {
    Add(1, FieldKind::kLabel,
        "The remote user can select a view camera by it's location as displayed on this site map.");
    Add(kMapShowRemote, FieldKind::kCheck, "Display Site Map to Remote User").checked = MapShownToRemoteUser();
    const std::string name = MapPictureName(127);
    Add(kMapFileName, FieldKind::kText, "Site Map Filename").text = name.empty() ? "none" : FromLatin1(name);
    Add(kMapBrowse, FieldKind::kButton, "Browse").sameRow = true;
    Add(2, FieldKind::kLabel, "Location");
    Add(kMapNumber, FieldKind::kOutput, "Number");
    Add(kMapNext, FieldKind::kButton, "+");
    Add(kMapPrev, FieldKind::kButton, "-").sameRow = true;
    Add(kMapCameraName, FieldKind::kOutput, "Name");
    Add(kMapShow, FieldKind::kButton, "Show Map");
    Add(kMapPlace, FieldKind::kButton, "Place").sameRow = true;
    Add(kMapUpdate, FieldKind::kButton, "Update").sameRow = true;
    Add(kMapDelete, FieldKind::kButton, "Delete").sameRow = true;
    // Place and Delete wait for Show Map; Update waits further, for Place and a click on the map.
    M(kMapPlace).enabled = false;
    M(kMapDelete).enabled = false;
    M(kMapUpdate).enabled = false;
    ShowCamera(1);
    // A click in the map window while armed makes the point worth storing.
    listener_ = AddMapListener([this] { M(kMapUpdate).enabled = updateOffered_ && MapPointClicked(); });
  }
  // The listener holds a pointer to this page; left registered, a later click would call into a
  // destroyed object.
  ~SiteMapPage() override { RemoveMapListener(listener_); }

  const std::string& Browsed() const { return browsed_; }

  // Both refusals come before the first Add, so a bad name leaves neither map entry in the commit.
  // Camera positions are not gathered here, as Update and Delete write them.
  void Collect(Commit& out) const override {
    const std::string& text = F(kMapFileName).text;
    const std::optional<std::string> name = ToLatin1(text, 127);
    if (!name)
      return out.Refuse(Refusal("The map file name is longer than 127 characters or holds characters the "
                                "settings cannot store."));
    // The field's text becomes the name of the copied file, so a folder in it is refused only when
    // a picture was browsed; a name typed without browsing may carry one.
    if (!browsed_.empty() && !PlainFileName(text))
      return out.Refuse(Refusal("The map picture is copied beside SiteDef.DAT: its name must be a file name "
                                "without a folder."));
    out.Add(SiteDefFile(), "Map", "Name", *name);
    out.Add(SiteDefFile(), "Map", "File", F(kMapShowRemote).checked ? "1" : "0");
    if (!browsed_.empty() && RemoteSession()) out.notices.push_back({MapNotSentText(text), "Site Map", Icon::kInformation});
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      // The inner max keeps the upper end at 1 or more: if LastMapCamera gives 0, camera 1 steps
      // to min(2, 1) and stays where it is.
      case kMapNext: ShowCamera(std::min(camera_ + 1, std::max(1, LastMapCamera()))); break;
      case kMapPrev: ShowCamera(std::max(camera_ - 1, 1)); break;
      case kMapBrowse: {
        const std::optional<std::string> chosen = tool_.GetLocalFileName();
        if (!chosen) break;
        // The full path is kept apart from the field, which gets the file name alone and may still
        // be edited; the copy reads from the path and is named by the field.
        browsed_ = *chosen;
        M(kMapFileName).text = RemovePathFromFilename(browsed_);
        break;
      }
      case kMapShow: {
        const std::string& text = F(kMapFileName).text;
        tool_.CreateMapWin(ResolveMapPicture(text.empty() ? kBlankMapName : text, browsed_), std::nullopt);
        M(kMapPlace).enabled = true;
        M(kMapDelete).enabled = true;
        break;
      }
      case kMapPlace:
        updateOffered_ = true;
        PlaceMapIcon();
        M(kMapUpdate).enabled = MapPointClicked();
        break;
      case kMapUpdate: {
        updateOffered_ = false;
        M(kMapUpdate).enabled = false;
        // The point is read before Reopen closes the window it was clicked in.
        const MapPoint pt = GetSelMapPos();
        WriteNow({{SiteDefFile(), "Map", MapPosKey(camera_), FormatMapPos(pt)}});
        Reopen();
        break;
      }
      case kMapDelete:
        WriteNow({{SiteDefFile(), "Map", MapPosKey(camera_), ""}});
        Reopen();
        break;
      default:
        break;
    }
  }

 private:
  void ShowCamera(int n) {
    // camera_ also picks the position key that Update and Delete write, so stepping to another
    // camera redirects both.
    camera_ = n;
    M(kMapNumber).text = plat::Format("%d", n);
    M(kMapCameraName).text = CameraName(n, 127);
  }

  // The map again, from the stored picture name, where the old window was.
  void Reopen() {
    // The old window has to go first, since the tool holds one map window at a time. If none was
    // open there is no point to reuse, and the window system places the new one.
    const std::optional<MapPoint> at = tool_.CloseMapTool();
    const std::string stored = FromLatin1(MapPictureName(127));
    tool_.CreateMapWin(ResolveMapPicture(stored.empty() ? kBlankMapName : stored, browsed_), at);
  }

  MapTool& tool_;
  int camera_ = 1;
  std::string browsed_;  // cLocalFileName
  bool updateOffered_ = false;
  int listener_ = 0;
};

class SiteMapSheet : public Sheet {
 public:
  // tool_ is set before the body asks for the page, because MakePage passes it on.
  explicit SiteMapSheet(MapTool& tool) : Sheet("Site Map"), tool_(tool) {
    AddPageTitle(Caption());
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return {IniFile(), SiteDefFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<SiteMapPage>(Caption(), tool_); }

  // The browsed picture goes beside SiteDef.DAT before its name is stored.
  bool BeforeWrite(const Commit&, Prompter& prompter) override {
    // The cast holds because MakePage makes no other type of page.
    const auto& page = static_cast<const SiteMapPage&>(PageAt(0));
    if (page.Browsed().empty()) return true;
    Message failure;
    if (CopyMapPicture(page.Browsed(), page.F(kMapFileName).text, &failure)) return true;
    prompter.Show(failure);
    return false;
  }

 private:
  MapTool& tool_;
};

// --- Camera Name Assignment ---

class CameraNamesPage : public Page {
 public:
  explicit CameraNamesPage(std::string title) : Page(std::move(title)) {
    Add(1, FieldKind::kLabel, "Surveilance Camera Number");
    Add(kNamesNumber, FieldKind::kOutput, "");
    Add(kNamesNext, FieldKind::kButton, "+");
    Add(kNamesPrev, FieldKind::kButton, "-").sameRow = true;
    Add(kNamesName, FieldKind::kText, "Camera Name");
    Add(kNamesUpdate, FieldKind::kButton, "Update");
    Add(2, FieldKind::kLabel, "This is the camera name that will be displayed to the remote user.");
    ShowCamera(1);
  }

  // Gives the name of the shown camera alone. A name typed for another camera is kept only if
  // Update wrote it before stepping on, because ShowCamera reloads the field from the file.
  void Collect(Commit& out) const override {
    std::optional<Edit> e = NameEdit();
    if (!e)
      return out.Refuse(Refusal("The camera name is longer than 79 characters or holds characters the "
                                "settings cannot store."));
    out.edits.push_back(std::move(*e));
  }

 protected:
  void OnChange(int id) override {
    switch (id) {
      // Cameras run from 1 to 32 here and the ends hold: + at 32 shows 32 again, which also puts
      // its stored name back over unsaved typing.
      case kNamesNext: ShowCamera(std::min(camera_ + 1, 32)); break;
      case kNamesPrev: ShowCamera(std::max(camera_ - 1, 1)); break;
      case kNamesUpdate: {
        std::optional<Edit> e = NameEdit();
        if (!e) {
          CurrentPrompter().Show(Refusal("The camera name is longer than 79 characters or holds characters the "
                                         "settings cannot store."));
          break;
        }
        WriteNow({*e});
        break;
      }
      default:
        break;
    }
  }

 private:
  // Update and OK share this edit, so both keep the same limit and key: camera 7 is stored under
  // the key 7. No value means the text cannot be stored.
  std::optional<Edit> NameEdit() const {
    const std::optional<std::string> name = ToLatin1(F(kNamesName).text, 79);
    if (!name) return std::nullopt;
    return Edit{SiteDefFile(), "Camera Names", plat::Format("%d", camera_), *name};
  }
  void ShowCamera(int n) {
    camera_ = n;
    M(kNamesNumber).text = plat::Format("%d", n);
    M(kNamesName).text = CameraName(n, 79);
  }

  int camera_ = 1;
};

class CameraNamesSheet : public Sheet {
 public:
  CameraNamesSheet() : Sheet("Camera Name Assignment") {
    AddPageTitle(Caption());
    PageAt(0);
  }
  std::vector<std::string> Files() const override { return {SiteDefFile()}; }

 protected:
  std::unique_ptr<Page> MakePage(size_t) override { return std::make_unique<CameraNamesPage>(Caption()); }
};

}  // namespace

std::unique_ptr<Sheet> SiteMapProc(MapTool& tool) { return std::make_unique<SiteMapSheet>(tool); }
std::unique_ptr<Sheet> LobbyNmProc() { return std::make_unique<CameraNamesSheet>(); }

std::string MapNotSentText(const std::string& name) {
  return plat::Format("The map picture is not sent to the recorder: place %s beside its SiteDef.DAT.", name.c_str());
}

}  // namespace cfg
