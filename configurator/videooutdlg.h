// "On Screen Captions": whether the recorder draws captions on its pictures
// and in which corner ([OvinVideo] "Enable Captions", "Caption Position").
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum CaptionControl { kCaptionsEnabled = 101, kCaptionLocation = 102 };

std::unique_ptr<Sheet> CaptionsProc();

}  // namespace cfg
