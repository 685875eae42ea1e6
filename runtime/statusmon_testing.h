// Test answers in place of the status monitor's calls, while they are not
// built. Set while no link connection runs; {} restores the module's own.
#pragma once

#include <cstdint>
#include <functional>

struct StatusMonForTesting {
  std::function<bool(uint16_t*, int)> GetCamStatus;
};
void SetStatusMonForTesting(StatusMonForTesting answers);
