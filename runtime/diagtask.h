// Timed diagnostics: a capture switched on for some seconds and off again.
//
// Not built yet. Until it is, GenDebugInfo switches nothing and answers
// false, so the link command that asks for it answers NAK.
#pragma once

#include "common/types.h"

// Switches diagnostic `kind` on or off for `seconds`; false when nothing was
// switched.
bool GenDebugInfo(HWND window, int kind, bool on, int seconds);
