// A tone of the PC speaker, the stand-in for the Windows Beep call.
#pragma once

#include <cstdint>

namespace plat {

// Sounds `frequency` Hz for `ms` milliseconds and returns when it is over.
// The tone goes to the PC speaker's input device when the machine has one
// ("/dev/input/by-path/platform-pcspkr-event-spkr"), else to the console's
// speaker; without either, the call only takes its time. False when no
// speaker could be reached.
bool Beep(uint32_t frequency, uint32_t ms);

}  // namespace plat
