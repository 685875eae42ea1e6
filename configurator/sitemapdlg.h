// The site-map tools over SiteDef.DAT: "Site Map" (whether the remote user
// sees the map, the map picture, and each camera's place on it, set by a
// click in the map window) and "Camera Name Assignment" (the names the remote
// user sees). Update and Delete of the Site Map and Update of the names write
// at once; OK writes the rest; Cancel leaves what they wrote.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "configurator/cfgmodel.h"
#include "configurator/mapmgmt.h"

namespace cfg {

enum SiteMapControl {
  kMapShowRemote = 188,
  kMapFileName = 161,
  kMapNext = 101,
  kMapPrev = 103,
  kMapNumber = 194,
  kMapCameraName = 162,
  kMapPlace = 104,
  kMapDelete = 107,
  kMapUpdate = 211,
  kMapShow = 105,
  kMapBrowse = 102,
};

enum CameraNameControl {
  kNamesNext = 101,
  kNamesPrev = 103,
  kNamesNumber = 194,
  kNamesName = 162,
  kNamesUpdate = 105,
};

// What the Site Map dialog asks of the window system: the map window (one
// at a time, owned by the dialog) and the open-file dialog.
class MapTool {
 public:
  virtual ~MapTool() = default;
  // Opens the map window for the picture, its top-left at a screen point or
  // where the window system puts it; false when none was opened (a window
  // was already open, or the picture could not be read: the tool says so).
  virtual bool CreateMapWin(const MapPicture& picture, const std::optional<MapPoint>& at) = 0;
  // Closes the map window; the screen point of its top-left when one was open.
  virtual std::optional<MapPoint> CloseMapTool() = 0;
  // "Map File": the full path of an existing file chosen, or nothing.
  virtual std::optional<std::string> GetLocalFileName() = 0;
};

// The tool lives as long as the dialog.
std::unique_ptr<Sheet> SiteMapProc(MapTool& tool);
std::unique_ptr<Sheet> LobbyNmProc();

// The message of a remote session's OK with a browsed picture, which stays
// on this computer.
std::string MapNotSentText(const std::string& name);

}  // namespace cfg
