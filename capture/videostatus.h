// The video status dialog (`IDD_VIDEO_STATUS`) without its toolkit: what it
// shows about the first board, and what its buttons do. The window layer only
// draws the texts and forwards the button presses to VideoStatusProc.
#pragma once

#include <cstdint>
#include <string>

// Controls of the dialog.
constexpr int IDD_VIDEO_STATUS = 1020;
constexpr int IDC_VS_INCOMPLETE = 102;  // "Incomplete Compression"
constexpr int IDC_VS_ZERROR = 103;      // "Compression Error"
constexpr int IDC_VS_BOARD = 104;       // board number
constexpr int IDC_VS_RESET = 105;       // "Reset Counters"
constexpr int IDC_VS_TIMEOUT = 106;     // "Timeout"
constexpr int IDC_VS_FPS = 107;         // "FPS"
constexpr int IDC_VS_REFRESH = 108;     // "Refresh Counters"
constexpr int IDC_VS_BQFULL = 233;      // "Buffer Full Queue Errors"
constexpr int IDC_VS_OK = 1;            // "Done"
constexpr int IDC_VS_CANCEL = 2;

// Pseudo-command: the dialog is opening.
constexpr int kVideoStatusInit = 0;
// VideoStatusProc result: the dialog stays open.
constexpr int kVideoStatusStay = -1;

// What the dialog shows.
struct VideoStatusText {
  std::string board;
  std::string bufferFull;
  std::string incomplete;
  std::string compressionError;
  std::string timeout;
  std::string fps;       // "%3.1f"
  double framesPerSecond = 0.0;
};

// Frames a second of the first board since it was primed:
// FrameCounter x 1000 / (now - timer + 1), in floating point, with the tick
// difference taken modulo 2^32 (the tick count wraps).
double VideoStatusFrameRate(uint32_t frames, uint32_t timer, uint32_t now);

// The counters of the first board as the dialog shows them.
VideoStatusText VideoStatusRead();

// "Reset Counters": the first board's driver error totals and time-outs to 0.
void VideoStatusResetCounters();

// The dialog's procedure: kVideoStatusInit and IDC_VS_REFRESH fill `shown`,
// IDC_VS_RESET resets and fills it; those return kVideoStatusStay.
// IDC_VS_OK ends the dialog with 1, IDC_VS_CANCEL with 0; anything else
// leaves it open unchanged.
int VideoStatusProc(int command, VideoStatusText& shown);
