// The site-map window's state and rules without the window: the placement
// armed by Place and the last point clicked (both live as long as the
// program, over every window and dialog), the size rule of the window, the
// camera buttons it shows, where a map picture is looked up, and the copy of
// a browsed picture into the working folder. The window itself is drawn by
// the Qt layer (configurator/qt/mapwindow.h), which reports clicks here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/cfgmodel.h"
#include "configurator/sitedef.h"

namespace cfg {

// --- Placement ---

// Arms placement. A click in the map window while armed is recorded.
void PlaceMapIcon();
// The last point clicked; disarms placement.
MapPoint GetSelMapPos();
bool MapPlacementArmed();
// True once a click has been recorded since placement was last armed.
bool MapPointClicked();
// A click in the map window at a client point: recorded (true) while armed,
// else ignored.
bool MapClick(MapPoint pt);
// Called after every change of the placement state (arming, a recorded
// click, disarming), in the order they were added.
int AddMapListener(std::function<void()> listener);
void RemoveMapListener(int id);
// Back to the state of a program that just started (for tests).
void ResetMapPlacement();

// --- The window ---

inline constexpr int kMapTitleRoom = 26;  // added to the picture's height
inline constexpr int kMapButtonSize = 16;
inline constexpr int kMapMarkerId = 1000;
inline constexpr char kMapWindowTitle[] = "Map Image";

struct MapSize {
  int width = 0;
  int height = 0;
  bool operator==(const MapSize&) const = default;
};
// The window's outer size for a picture: its width, its height plus 26.
MapSize MapOuterSize(int pictureWidth, int pictureHeight);
// The client size that gives that outer size with the window system's frame
// (frameWidth, frameHeight: outer less client); at least 1 x 1.
MapSize MapClientSize(int pictureWidth, int pictureHeight, int frameWidth, int frameHeight);

struct CameraButton {
  int camera = 0;
  MapPoint at;
  bool operator==(const CameraButton&) const = default;
};
// The cameras 1..N with a place on the map, N the last remote-view lobby
// camera of the edited file (default 1, at most 32).
std::vector<CameraButton> CameraButtons();
// N of CameraButtons, also the last camera the Site Map dialog steps to
// (never below 1 there).
int LastMapCamera();

// --- Pictures ---

// Where the program keeps "BLANK.FRM" (a Linux folder), shown when the
// working folder has none.
void SetMapProgramFolder(std::string folder);
const std::string& MapProgramFolder();

// A plain file name: not empty, no "/" or "\", not "." or "..".
bool PlainFileName(std::string_view name);

// The file a map window opens for a picture name (as typed or stored).
struct MapPicture {
  std::string name;      // as given: the caption of the messages about it
  std::string hostPath;  // the Linux path to open, when code is 1
  int code = 1;          // 1, or the loader's code for why there is nothing to open
};
// The name in the working folder (confined to it: no folder part, no link
// leading out), "BLANK.FRM" from the program folder when the working folder
// has none; browsedPath, the full path chosen in this run of the dialog, when
// the name is that file's.
MapPicture ResolveMapPicture(const std::string& name, const std::string& browsedPath);

// Copies a browsed picture into the working folder under name (a plain
// name) through a temporary file and a rename; a picture that already is
// that file is left alone. False, with the message, when it failed.
bool CopyMapPicture(const std::string& browsedPath, const std::string& name, Message* failure);

}  // namespace cfg
