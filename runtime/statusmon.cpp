#include "runtime/statusmon.h"

#include <utility>

#include "platform/text.h"
#include "runtime/alertmsgs.h"
#include "runtime/statusmon_testing.h"

std::atomic<uint16_t> SystemStatus{0};
std::atomic<bool> AlertLogFileOpen{false};

namespace {

StatusMonForTesting& T() {
  static StatusMonForTesting answers;
  return answers;
}

}  // namespace

void SetStatusMonForTesting(StatusMonForTesting answers) { T() = std::move(answers); }

std::string SystemStatusStr() {
  return plat::Format("%04X", static_cast<unsigned>(SystemStatus.load()));
}

void UpdateStatus(HWND, int code, int) {
  if (code == 0) {
    AlertLogFileOpen = true;
    ReleaseHeldAlertsToList();
  } else if (code == 1) {
    AlertLogFileOpen = false;
    DropHeldAlerts();
  }
}

bool LogVideoProblem(HWND, int, bool) { return false; }

void SetStatusFlag(uint16_t) {}

void ClearStatusFlag(uint16_t) {}

bool GetCamStatus(uint16_t* status, int camera) {
  return T().GetCamStatus ? T().GetCamStatus(status, camera) : false;
}
