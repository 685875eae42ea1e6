// Test answers in place of the restart actions, while they are not built.
// Set while no link connection runs; {} restores the module's own.
#pragma once

#include <functional>

#include "common/types.h"

struct SysSentinelForTesting {
  std::function<void(HWND, int)> RestartPC;
};
void SetSysSentinelForTesting(SysSentinelForTesting answers);
