#include "runtime/syssentinel.h"

#include <utility>

#include "runtime/syssentinel_testing.h"

namespace {

SysSentinelForTesting& T() {
  static SysSentinelForTesting answers;
  return answers;
}

}  // namespace

void SetSysSentinelForTesting(SysSentinelForTesting answers) { T() = std::move(answers); }

void NotifySysSentinel(HWND, int) {}

void RestartPC(HWND window, int reason) {
  if (T().RestartPC) T().RestartPC(window, reason);
}

void ShowNoOpWarning(HWND) {}
