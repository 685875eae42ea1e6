// The trace window and the capture logs.
#pragma once

#include <atomic>

// Multiplexer capture logging ("CAPTURE.DAT") on or off; off at engine start.
extern std::atomic<bool> bCaptureData;
