// Texts of the telephony layer: the names of its error codes, the debug
// description of a callback message, and message boxes that only log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The name of a LINEERR_ code; "Unknown LINEERR_ code: 0x..." for others.
std::string FormatLineError(int32_t code);
// The debug description of a callback message (what "TAPI Message: " shows).
std::string FormatLineCallback(uint32_t device, uint32_t message, uint32_t instance,
                               uintptr_t param1, uintptr_t param2, uintptr_t param3);
// Appends the names of the set flags (names[0] is the text for 0, names[i]
// the name of bit i-1; an empty or missing name counts as unnamed); returns
// the characters appended.
size_t strBinaryArrayAppend(std::string& text, uint32_t flags, const char* const* names,
                            size_t count);
// Logs the text at level 3 (no window, no box).
void myMessageBox(const char* text);
