// Test control of the restart actions: tests of the link put their own
// answer in place of RestartPC, so a viewer's restart request is seen without
// any restart being asked for; a test may name the folder that stands for
// the recorder's own when the watchdog program is looked for. Set while no
// link connection runs and no watchdog link is open; {} restores the
// module's own.
#pragma once

#include <functional>
#include <string>

#include "common/types.h"

struct SysSentinelForTesting {
  std::function<void(HWND, int)> RestartPC;
  std::string programFolder = {};
};
void SetSysSentinelForTesting(SysSentinelForTesting answers);
