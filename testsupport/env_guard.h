// Scoped changes of the environment for a test: whatever a test sets, the
// old value (or its absence) is back at the end of the scope, however the
// test ends.
#pragma once

#include <string>

namespace testsupport {

// Restores an environment variable at the end of a scope, and re-reads the
// time zone rules then (for TZ; harmless for any other variable).
class EnvGuard {
 public:
  explicit EnvGuard(const char* name);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string value_;
};

// Sets TZ (and re-reads the zone rules) for the life of the object.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz);

 private:
  EnvGuard guard_{"TZ"};
};

}  // namespace testsupport
