// The site definitions file "SiteDef.DAT" in the working folder: the camera
// names and the [Cameras Enabled] mirror that the remote viewer reads. The
// site-map keys and the dialogs that own them build on this.
#pragma once

#include <string>

#include "configurator/cfgmodel.h"

namespace cfg {

inline constexpr char kSiteDefName[] = "SiteDef.DAT";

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

}  // namespace cfg
