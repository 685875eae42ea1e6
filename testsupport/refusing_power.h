// A power interface that refuses every request with a system error code, for
// the tests of the error boxes of the programs that restart or power off.
// Header only.
#pragma once

#include <cerrno>
#include <string_view>

#include "platform/power.h"

namespace testsupport {

class RefusingPower : public plat::Power {
 public:
  // Refused with EPERM.
  bool Reboot(std::string_view) override {
    ++calls;
    errno = EPERM;
    return false;
  }
  // Refused with EACCES.
  bool PowerOff(std::string_view) override {
    ++calls;
    errno = EACCES;
    return false;
  }
  int calls = 0;
};

}  // namespace testsupport
