// Test answers in place of the status monitor's camera table, for tests of
// the link that need cameras of a given verdict without counting pictures.
// Set while no link connection runs; {} restores the module's own.
#pragma once

#include <functional>

struct CameraStats;

struct StatusMonForTesting {
  std::function<bool(CameraStats*, int)> GetCamStatus;
};
void SetStatusMonForTesting(StatusMonForTesting answers);
