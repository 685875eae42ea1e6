// Motion and low-light detection of the camera pictures.
//
// Both work on the small bitmap that comes with every JPEG frame (128 x 96 or
// 256 x 192 pixels, 3 bytes a pixel, bottom row first), on the image-control
// thread right after the buffer swap.
//
// Motion: the newest bitmap is compared with the camera's reference `Past`;
// a pixel has changed when the means of its three bytes differ by more than
// [Lobby] "Pixel Delta Value" and its zone is not left out ("Camera %d
// Zone"). A changed pixel counts when its neighbours in memory order (the 8
// around it with the noise filter, the 4 of the cross without) have changed
// too; a frame with at least (W x H x "Motion Amount" / 100) / 8 counted
// pixels has motion and gets flag 0x04, which the lobby selection takes.
// Only a frame with a JPEG and a bitmap (flags 0x01 and 0x100) is tested and
// becomes the reference; a frame whose bitmap differs in width or height from
// the reference, or is larger than the buffers, is motion without the test.
//
// Low light: every "Illumination Scan" seconds (every frame for 0 or less)
// the mean of all bitmap bytes is measured. "Illumination Alarm Times"
// measurements below "Illumination Alarm" in a row set status bit 0x08 and
// log "Low Light Detected on Illum Camera %d" once; the alarm stays until
// the first measurement after noon of a later day. While calibrating, the
// darkest measurement of the calibration time gives the alarm level (80 %).
#pragma once

#include <array>
#include <cstdint>

// The low-light counter of a camera.
struct IllumCameraDef {
  int32_t MaxAlarms = 4;  // dark measurements in a row that raise the alarm
  int32_t Alarms = 0;     // dark measurements counted so far
};

// Codes of ReportIllumCameraAlarm.
inline constexpr int kIllumDark = 2;
inline constexpr int kIllumBright = 3;

// Analyses the newest frame of camera index 0..31 right after the buffer
// swap: marks motion, measures the light, refreshes the reference.
void AnalyzeImage(int c);

// True when the newest bitmap of camera index c shows no motion against the
// reference.
bool IsBitmapSame(int c);
// Builds the change map of camera index c and returns the count of changed
// pixels whose neighbours changed too (painting them red when the camera
// window shows motion). The bitmaps must have the reference's size and fit
// the buffers: IsBitmapSame checks that.
int ImageDiff(int c);
// Zone 0..63 of pixel p (memory order) of camera index c's newest bitmap.
int GetZoneLinear(int c, int p);

// The low-light check of camera number n (1..32).
void CheckIllumImage(int n);
// The mean of bytes[first, end), truncated; 0 for an empty range.
int AvgIllum(const uint8_t* bytes, uint32_t first, uint32_t end);
// One calibration measurement of camera number n.
void PostNewIllumAvg(int n, int level);
// Counts a dark (2) or bright (3) measurement of camera number n (held to
// 1..32); true when the low-light alarm is to be reported now.
bool ReportIllumCameraAlarm(int n, int code);

// Engine start: the 32 counters from [OvinBank] "Ch %d Illumination Alarm
// Times" (default 4). Engine stop: the counters cleared.
void InitIllumCameras();
void CloseLightLevel();

// A copy of the counter of camera number n (1..32), for the tests.
IllumCameraDef GetIllumCamera(int n);
