// Video Parameters (the camera sync times, the picture size and the debug
// bit that logs the video resolution, [OvinVideo]), Activity Log Setup (the
// days of activity records kept) and Status Log Setup (the size limit of the
// error log), over the edited file.
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum ParamControl {
  kVideoSync = 199,
  kVideoBadSync = 205,
  kVideoShowRes = 182,
  kVideoDebugText = 400,
  kVideoDebugGroup = 101,
  kVideoResGroup = 102,
  kVideoX = 173,
  kVideoY = 174,
  kVideoStdSize = 107,
  kVideoFullSize = 105,
  kActivityDays = 172,
  kStatusLogSize = 233,
};

// The bit of [OvinVideo] "Video Debug" that the dialog edits.
inline constexpr int kShowVideoResolutionBit = 2;

// s617: the form of the S617 card, without the sync times.
std::unique_ptr<Sheet> VideoCfgProc(bool s617);
std::unique_ptr<Sheet> ActivityLogProc();
std::unique_ptr<Sheet> StatusLogProc();

}  // namespace cfg
