/*
 * Defines the shared flags, each false until set, and the start barrier object.
 */
#include "common/hostflags.h"

std::atomic<bool> ShutDownInProcess{false};
std::atomic<bool> StartUpTimeActive{false};
std::atomic<bool> FileCleanUpActive{false};
std::atomic<bool> AlarmEventActive{false};
std::atomic<bool> CheckingStorageFlag{false};

plat::StartBarrier SyncStart;
