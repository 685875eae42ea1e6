// The video output dialogs: "Video Output Configuration" (16-port and
// 32-channel forms), which ports the video output port scans and for how
// long, and "On Screen Captions", whether the recorder draws captions on its
// pictures and in which corner ([OvinVideo] "Enable Captions", "Caption Position").
#pragma once

#include <memory>

#include "configurator/cfgmodel.h"

namespace cfg {

enum CaptionControl { kCaptionsEnabled = 101, kCaptionLocation = 102 };
enum ScanVideoControl {
  kScanEnabled = 237,
  kScanTime = 106,
  kScanPortGroup = 105,  // the title over the port boxes
  kScanBankGroup = 120,
  kScanCard1 = 253,
  kScanCard2 = 254,
  kScanSave = 123,
};

// The check box of port i (1..16) of a card.
int ScanVideoCheckbox(int port);

// The 16-port form.
std::unique_ptr<Sheet> ScanVideoProc();
// The 32-channel form: on an S617 unit with 32 video channels it shows one
// of the two cards at a time; Save writes the shown card and stays open.
std::unique_ptr<Sheet> ScanVideoProc32();

std::unique_ptr<Sheet> CaptionsProc();

}  // namespace cfg
