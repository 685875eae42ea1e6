/*
 * Turns the counters of bs[0] into display texts and answers each dialog command with a result
 * code. Opening and refreshing only read the counters; a reset zeroes the four error counters
 * first and reads afterwards.
 */
#include "capture/videostatus.h"

#include "capture/s617app.h"
#include "platform/clock.h"
#include "platform/text.h"

double VideoStatusFrameRate(uint32_t frames, uint32_t timer, uint32_t now) {
  // Unsigned subtraction survives a tick wrap: timer 0xFFFFFFF0 and now 0x10 give 32.
  const uint32_t elapsed = now - timer;
  // The added 1 keeps the divisor above zero when both ticks are equal; 300 frames over 9999 ms
  // give 30.0.
  return static_cast<double>(frames) * 1000.0 / (static_cast<double>(elapsed) + 1.0);
}

VideoStatusText VideoStatusRead() {
  const BoardStruct& b = bs[0];
  VideoStatusText t;
  t.board = "0";
  t.bufferFull = plat::Format("%u", b.bqfull.load());
  t.incomplete = plat::Format("%u", b.incomplete_total.load());
  t.compressionError = plat::Format("%u", b.zerror_total.load());
  t.timeout = plat::Format("%u", b.Timeouts.load());
  t.framesPerSecond = VideoStatusFrameRate(b.FrameCounter.load(), b.timer.load(),
                                           plat::GetTickCount());
  t.fps = plat::Format("%3.1f", t.framesPerSecond);
  return t;
}

void VideoStatusResetCounters() {
  BoardStruct& b = bs[0];
  // FrameCounter and timer stay untouched, so a reset does not disturb the frame rate.
  b.bqfull = 0;
  b.incomplete_total = 0;
  b.zerror_total = 0;
  b.Timeouts = 0;
}

int VideoStatusProc(int command, VideoStatusText& shown) {
  switch (command) {
    case kVideoStatusInit:
    case IDC_VS_REFRESH:
      shown = VideoStatusRead();
      return kVideoStatusStay;
    case IDC_VS_RESET:
      VideoStatusResetCounters();
      shown = VideoStatusRead();
      return kVideoStatusStay;
    case IDC_VS_OK:
      return 1;
    case IDC_VS_CANCEL:
      return 0;
    default:
      return kVideoStatusStay;
  }
}
