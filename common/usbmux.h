// What the recorder and the multiplexer assignment tool agree on about a USB
// multiplexer: the prefix of its HID product string.
#pragma once

#include <string_view>

// Product-string prefix of a multiplexer.
constexpr std::string_view kMuxProductString = "QZ Multiplexer HID";
