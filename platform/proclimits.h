// Limits of the recorder's own process.
#pragma once

#include <cstdint>

namespace plat {

// Raises the soft limit of open files to the hard limit, so that viewers,
// ports and pipes never take the last descriptors the store and the log need
// (a default soft limit of 1024, or less under some service managers, is
// far below what a recorder may hold). Returns the soft limit in force
// afterwards, 0 when it cannot be read.
uint64_t RaiseOpenFileLimit();

}  // namespace plat
