// Calls of the multiplexer ports into modules that are not built yet. Each
// does nothing until its module takes it over; none pretends to have done
// its work.
//
//   MuxSaveData         one entry of the multiplexer capture log
//                       "CAPTURE.DAT" (written while capture logging is on);
//                       built with the capture logs (SaveData)
//   MuxShowNoOpWarning  the warning page shown when the primary multiplexer
//                       cannot be opened, which then ends the windowed
//                       recorder; built with the restart actions
//                       (ShowNoOpWarning)
#pragma once

#include <string_view>

#include "common/types.h"

void MuxSaveData(std::string_view data);
void MuxShowNoOpWarning(HWND window);
