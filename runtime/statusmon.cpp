#include "runtime/statusmon.h"

#include "platform/text.h"

std::atomic<uint16_t> SystemStatus{0};

std::string SystemStatusStr() {
  return plat::Format("%04X", static_cast<unsigned>(SystemStatus.load()));
}
