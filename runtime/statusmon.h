// The system status word: one bit per condition (image storage error,
// multiplexer reply time-out, alarm input, low light, video lost). It is 0
// until the status monitor sets bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern std::atomic<uint16_t> SystemStatus;

// The status word as four upper-case hexadecimal digits, e.g. "0011".
std::string SystemStatusStr();
