// Test answers in place of the timed diagnostics' calls, while they are not
// built. Set while no link connection runs; {} restores the module's own.
#pragma once

#include <functional>

#include "common/types.h"

struct DiagTaskForTesting {
  std::function<bool(HWND, int, bool, int)> GenDebugInfo;
};
void SetDiagTaskForTesting(DiagTaskForTesting answers);
