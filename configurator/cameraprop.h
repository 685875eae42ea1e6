// The camera property sheet ("Camera Properties", one page per camera) and
// the system parameters dialog ("Surveillance Camera System Parameters").
#pragma once

#include <memory>
#include <string>

#include "configurator/cfgmodel.h"

namespace cfg {

// Control ids of a camera page.
enum CameraControl {
  kCamEnabled = 182, kCamPort = 174, kCamName = 173, kCamMotion = 215, kCamPercent = 180,
  kCamRate = 101, kCamFps = 402, kCamIllum = 198, kCamIllumCal = 203, kCamIllumLevel = 176,
  kCamAnalog = 104, kCamIp = 105, kCamType = 106, kCamAddress = 243, kCamAccess = 239,
  kCamUser = 236, kCamPassword = 242,
};
// Control ids of the system parameters dialog.
enum GenCamControl { kGenLastView = 172, kGenColor = 197, kGenMono = 202 };

inline constexpr const char* CAPTURE_RATE_TEXT[6] = {"Full Speed", "1/2 Speed", "1/4 Speed",
                                                     "1/8 Speed", "1/16 Speed", "1/32 Speed"};

// "Lobby Camera %d On" is "YES" and "... IP" is not; both "YES" (without
// regard to case, defaults "NO").
bool AnalogCameraEnabled(int camera, const std::string& iniFile);
bool IPCameraEnabled(int camera, const std::string& iniFile);

// The frame-rate estimate of camera c at rate index r (0..5): "%2.0f FPS",
// or "%2.0f SPF" below one frame a second.
std::string ComputeFPS(int camera, int rate, const std::string& iniFile);

// "http://" + address (at most 29 characters) + "/" + the URL of the type
// ("" for none selected); "" when the address is empty, or a type is
// selected and has no URL.
std::string BuildAccessString(std::string_view address, const std::string* type,
                              const std::string& iniFile);

// The camera sheet, built from the files: the page count and what the first
// apply switches off (basic menu).
std::unique_ptr<Sheet> DisplayCameraProperties();
// The system parameters dialog.
std::unique_ptr<Sheet> GenCamPropProc();

// Pages with the larger form (the IP group) from major version 12 on.
bool CameraPagesHaveIpGroup();

}  // namespace cfg
