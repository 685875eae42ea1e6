#include "platform/modemline.h"

#include <mutex>

namespace plat {

namespace {

struct Factory {
  std::mutex mu;
  std::function<std::unique_ptr<ModemLine>()> make;
  ModemLineTimings timings;
};

Factory& F() {
  static Factory f;
  return f;
}

}  // namespace

void SetModemLineTimingsForTesting(const ModemLineTimings& t) {
  std::lock_guard lk(F().mu);
  F().timings = t;
}

void SetModemLineFactoryForTesting(std::function<std::unique_ptr<ModemLine>()> factory) {
  std::lock_guard lk(F().mu);
  F().make = std::move(factory);
}

std::unique_ptr<ModemLine> NewModemLine() {
  std::function<std::unique_ptr<ModemLine>()> make;
  {
    std::lock_guard lk(F().mu);
    make = F().make;
  }
  if (make) return make();
  return nullptr;
}

}  // namespace plat
