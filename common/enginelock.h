// The engine lock: the windowed recorder and the recorder service each hold it
// from their engine start to their engine stop, so the two can never record
// at the same time, even when one starts between the other's check of the
// service state and its start. It is an flock on "$OVIN_ROOT/run/engine.lock";
// the kernel releases it when the holder ends, however it ends.
#pragma once

#include <string>

// The lock file's Linux path.
std::string EngineLockPath();
// Takes the lock without waiting; true when this process holds it now (also
// when it held it already). False when another holder has it or the run
// folder cannot be used.
bool AcquireEngineLock();
// Releases the lock when this process holds it.
void ReleaseEngineLock();
bool EngineLockIsHeld();
