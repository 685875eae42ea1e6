#include "runtime/diagtask.h"

#include <utility>

#include "runtime/diagtask_testing.h"

namespace {

DiagTaskForTesting& T() {
  static DiagTaskForTesting answers;
  return answers;
}

}  // namespace

void SetDiagTaskForTesting(DiagTaskForTesting answers) { T() = std::move(answers); }

bool GenDebugInfo(HWND window, int kind, bool on, int seconds) {
  return T().GenDebugInfo ? T().GenDebugInfo(window, kind, on, seconds) : false;
}
