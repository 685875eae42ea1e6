#include "runtime/statusmon.h"

#include "platform/text.h"

std::atomic<uint16_t> SystemStatus{0};

std::string SystemStatusStr() {
  return plat::Format("%04X", static_cast<unsigned>(SystemStatus.load()));
}

void UpdateStatus(HWND, int, int) {}

bool LogVideoProblem(HWND, int, bool) { return false; }

void SetStatusFlag(uint16_t) {}

void ClearStatusFlag(uint16_t) {}
