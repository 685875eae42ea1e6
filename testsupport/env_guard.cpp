/*
 * Saves environment variables and restores them at scope end; ScopedTz's guard member is built
 * first, so it saves TZ before the body overwrites it.
 */
#include "testsupport/env_guard.h"

#include <cstdlib>
#include <ctime>

namespace testsupport {

EnvGuard::EnvGuard(const char* name) : name_(name) {
  if (const char* v = std::getenv(name)) {
    had_ = true;
    value_ = v;
  }
}

EnvGuard::~EnvGuard() {
  if (had_) {
    setenv(name_.c_str(), value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
  tzset();
}

ScopedTz::ScopedTz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

}  // namespace testsupport
