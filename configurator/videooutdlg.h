// The video output dialogs: "Video Output Configuration" (16-port form),
// which ports the video output port scans and for how long, and "On Screen
// Captions", whether the recorder draws captions on its pictures and in
// which corner ([OvinVideo] "Enable Captions", "Caption Position").
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum CaptionControl { kCaptionsEnabled = 101, kCaptionLocation = 102 };
enum ScanVideoControl { kScanEnabled = 237, kScanTime = 106 };

// The check box of port i (1..16) of a card.
int ScanVideoCheckbox(int port);

// The 16-port form.
std::unique_ptr<Sheet> ScanVideoProc();

std::unique_ptr<Sheet> CaptionsProc();

}  // namespace cfg
