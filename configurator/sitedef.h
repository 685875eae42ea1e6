// The site definitions file "SiteDef.DAT" in the working folder, which the
// remote viewer reads: the camera names, the [Cameras Enabled] mirror, the
// site map ([Map]: whether it is shown, the picture's name, each camera's
// place on it) and the viewer version offered to remote users ([Viewer]).
#pragma once

#include <string>
#include <string_view>

#include "configurator/cfgmodel.h"

namespace cfg {

inline constexpr char kSiteDefName[] = "SiteDef.DAT";
// The blank map picture, beside the configurator; shown when no map is named.
inline constexpr char kBlankMapName[] = "BLANK.FRM";

// cFileDir() followed by "SiteDef.DAT".
std::string SiteDefFile();

// Seeds [Cameras Enabled] when "Initilized" (so spelled) reads 0: cameras 1
// to 32 get "ON" when "Lobby Camera %d On" of the edited file is "YES" (as
// the commit will leave it), else "OFF", then "Initilized" = "1". The edits
// go into the commit, so opening a dialog writes nothing.
void SeedCamerasEnabled(Commit& out);

// [Camera Names] of the camera (at most maxChars), "none" when empty; in
// UTF-8 for display.
std::string CameraName(int camera, size_t maxChars);

// --- [Map] ---

struct MapPoint {
  int x = 0;
  int y = 0;
  bool operator==(const MapPoint&) const = default;
};

// [Map] "File": the map is shown to the remote user (default 0).
bool MapShownToRemoteUser();
// [Map] "Name" as stored (Latin-1, at most maxChars), "" when missing.
std::string MapPictureName(size_t maxChars);
// The key of a camera's place: "%d".
std::string MapPosKey(int camera);
// A place as stored: "%d,%d".
std::string FormatMapPos(MapPoint pt);
// The camera's place on the map: [Map] n read as at most 19 characters,
// split at commas (empty fields skipped), the first two fields taken as
// decimal numbers as atoi reads them ("a,b" is 0,0). False when the value
// is empty or has no second field.
bool GetMapPos(int camera, MapPoint& pt);
// The same rule on a value.
bool ParseMapPos(std::string_view value, MapPoint& pt);

// --- [Viewer] ---

// [Viewer] "Inquiry Version" (Latin-1, at most 79 characters), "" when missing.
std::string InquiryVersion();

}  // namespace cfg
