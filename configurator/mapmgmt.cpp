/*
 * Holds the map's click-to-place state in one shared object and finds, sizes and copies the map's
 * pictures. Placement runs in three steps: PlaceMapIcon arms it, MapClick records a point while it
 * is armed, and GetSelMapPos disarms it and hands the point back; each change is passed to the
 * listeners. Camera buttons combine a camera count from the edited file with the stored positions.
 * Picture lookup and copying both pass a bare name through InWorkingFolder before they use it as a
 * path.
 */
#include "configurator/mapmgmt.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "configurator/ovin_config.h"
#include "platform/fileio.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace cfg {

namespace {

struct MapState {
  bool armed = false;           // PlaceCamIcon
  bool clickedSinceArmed = false;
  MapPoint last;                // xPos, yPos
  std::map<int, std::function<void()>> listeners;
  int nextListener = 1;
  std::string programFolder;
};

MapState& S() {
  static MapState s;
  return s;
}

// Ids only grow and the map is sorted by id, so listeners run in the order they were added. One
// added during a round is first called in the next.
void Notify() {
  // A listener may remove itself; go over a copy.
  const auto listeners = S().listeners;
  for (const auto& [id, fn] : listeners)
    if (fn) fn();
}

}  // namespace

void PlaceMapIcon() {
  MapState& s = S();
  // Arming again while armed keeps a click already recorded; the flag is cleared on the step from
  // disarmed to armed.
  if (!s.armed) s.clickedSinceArmed = false;
  s.armed = true;
  Notify();
}

MapPoint GetSelMapPos() {
  MapState& s = S();
  s.armed = false;
  s.clickedSinceArmed = false;
  Notify();
  // The point outlives disarming, so with no click since arming this is the earlier point.
  return s.last;
}

bool MapPlacementArmed() { return S().armed; }
bool MapPointClicked() { return S().armed && S().clickedSinceArmed; }

bool MapClick(MapPoint pt) {
  MapState& s = S();
  if (!s.armed) return false;
  s.last = pt;
  s.clickedSinceArmed = true;
  Notify();
  return true;
}

int AddMapListener(std::function<void()> listener) {
  const int id = S().nextListener++;
  S().listeners[id] = std::move(listener);
  return id;
}

void RemoveMapListener(int id) { S().listeners.erase(id); }

// Listeners and the program folder stay, and no listener is called.
void ResetMapPlacement() {
  MapState& s = S();
  s.armed = false;
  s.clickedSinceArmed = false;
  s.last = {};
}

MapSize MapOuterSize(int pictureWidth, int pictureHeight) {
  return {pictureWidth, pictureHeight + kMapTitleRoom};
}

MapSize MapClientSize(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight) {
  const MapSize outer = MapOuterSize(pictureWidth, pictureHeight);
  // A 640 x 480 picture has an outer size of 640 x 506; with a frame of 8 x 34 the client area is
  // 632 x 472.
  return {std::max(1, outer.width - frameWidth), std::max(1, outer.height - frameHeight)};
}

int LastMapCamera() {
  return std::min(32, GetPrivateProfileInt("OvinBank", "Last Remote View Lobby Camera", 1, IniFile()));
}

std::vector<CameraButton> CameraButtons() {
  std::vector<CameraButton> out;
  const int last = LastMapCamera();
  for (int n = 1; n <= last; ++n) {
    MapPoint pt;
    // Cameras without a position are skipped, so a button's index is not its camera number.
    if (GetMapPos(n, pt)) out.push_back({n, pt});
  }
  return out;
}

void SetMapProgramFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  S().programFolder = std::move(folder);
}
const std::string& MapProgramFolder() { return S().programFolder; }

bool PlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

// The Linux path of a plain name in the working folder; code 1, or why not.
int InWorkingFolder(const std::string& name, std::string& hostPath) {
  if (!PlainFileName(name)) return -8;  // "Invalid filename specified"
  const plat::ConfinedPath p = plat::ResolveConfined(cFileDir(), name, true);
  switch (p.error) {
    case plat::ConfineError::kNone: hostPath = p.hostPath; return 1;
    case plat::ConfineError::kNotFound: return -10;
    case plat::ConfineError::kNotRegular: return -14;
    default: return -8;
  }
}

}  // namespace

MapPicture ResolveMapPicture(const std::string& name, const std::string& browsedPath) {
  MapPicture pic;
  pic.name = name;
  // The browsed path counts only while the name is still that file's; another name typed
  // afterwards is looked up in the working folder.
  if (!browsedPath.empty() && name == RemovePathFromFilename(browsedPath)) {
    pic.hostPath = browsedPath;
    return pic;
  }
  pic.code = InWorkingFolder(name, pic.hostPath);
  // Code 1 alone does not prove that the file exists, so the file is tested before the blank map
  // is given up for the program's own.
  const bool inFolder = pic.code == 1 && plat::IsRegularFile(pic.hostPath);
  if (!inFolder && plat::EqualNoCase(name, kBlankMapName) && !MapProgramFolder().empty()) {
    pic.hostPath = MapProgramFolder() + "/" + kBlankMapName;
    pic.code = 1;
  }
  return pic;
}

bool CopyMapPicture(const std::string& browsedPath, const std::string& name, Message* failure) {
  const std::string shown = cFileDir() + name;
  const auto fail = [&] {
    if (failure) *failure = {plat::Format("The map picture could not be copied to %s.", shown.c_str()), "Error",
                             Icon::kError};
    return false;
  };
  std::string target;
  if (InWorkingFolder(name, target) != 1) return fail();
  std::error_code ec;
  // The working folder's own file, browsed: copying it onto itself would
  // only risk it.
  if (std::filesystem::exists(target, ec) && std::filesystem::equivalent(browsedPath, target, ec) && !ec)
    return true;
  const std::optional<std::string> bytes = plat::ReadWholeFile(browsedPath);
  // The source is read in full before the target is touched, so an unreadable picture leaves the
  // old file as it was.
  if (!bytes) return fail();
  if (!plat::WriteFileAtomic(target, *bytes)) return fail();
  return true;
}

}  // namespace cfg
