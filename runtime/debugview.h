// The trace window and the capture logs.
#pragma once

#include <atomic>
#include <string_view>

// Multiplexer capture logging ("CAPTURE.DAT") on or off; off at engine start.
extern std::atomic<bool> bCaptureData;

// Adds one trace line of a kind (0 "From Mux:", 1 "To Mux:", 2 "To Debug:",
// 3 "Net Data:", 4 "Net Transaction:", 5 a continuation line), with the value
// when showValue is set. The trace window and file are not built yet: until
// they are, a line goes nowhere.
void DebugView(int kind, std::string_view text, long value = 0, bool showValue = false);
