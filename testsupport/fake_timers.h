// A host whose timers the test ticks by hand: installs the timer hooks of
// common/hosthooks for the life of the object (the other hooks stay empty)
// and records every set and kill.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "common/hosthooks.h"

namespace testsupport {

class FakeHostTimers {
 public:
  FakeHostTimers() {
    Reset();
    HostHooks h;
    h.setTimer = [](HWND w, uint32_t id, uint32_t ms, HostTimerProc proc) {
      State& s = S();
      std::lock_guard lk(s.mu);
      if (s.failSets > 0) {
        --s.failSets;
        return false;
      }
      s.running[id] = {w, ms, proc};
      ++s.sets[id];
      return true;
    };
    h.killTimer = [](HWND, uint32_t id) {
      State& s = S();
      std::lock_guard lk(s.mu);
      s.running.erase(id);
      ++s.kills[id];
    };
    SetHostHooks(h);
  }
  ~FakeHostTimers() {
    SetHostHooks({});
    Reset();
  }
  FakeHostTimers(const FakeHostTimers&) = delete;
  FakeHostTimers& operator=(const FakeHostTimers&) = delete;

  bool Running(uint32_t id) const {
    std::lock_guard lk(S().mu);
    return S().running.count(id) != 0;
  }
  uint32_t PeriodOf(uint32_t id) const {
    std::lock_guard lk(S().mu);
    auto it = S().running.find(id);
    return it == S().running.end() ? 0 : it->second.ms;
  }
  int Sets(uint32_t id) const {
    std::lock_guard lk(S().mu);
    return S().sets.count(id) ? S().sets.at(id) : 0;
  }
  int Kills(uint32_t id) const {
    std::lock_guard lk(S().mu);
    return S().kills.count(id) ? S().kills.at(id) : 0;
  }
  // One tick of a running timer (false when it does not run); or of any id,
  // as a stray tick would come, with Fire.
  bool Tick(uint32_t id) {
    Timer t;
    {
      std::lock_guard lk(S().mu);
      auto it = S().running.find(id);
      if (it == S().running.end()) return false;
      t = it->second;
    }
    t.proc(t.window, id);
    return true;
  }
  void Fire(HostTimerProc proc, uint32_t id) { proc(nullptr, id); }
  // The next n sets fail.
  void FailSets(int n) {
    std::lock_guard lk(S().mu);
    S().failSets = n;
  }

 private:
  struct Timer {
    HWND window = nullptr;
    uint32_t ms = 0;
    HostTimerProc proc = nullptr;
  };
  struct State {
    std::mutex mu;
    std::map<uint32_t, Timer> running;
    std::map<uint32_t, int> sets;
    std::map<uint32_t, int> kills;
    int failSets = 0;
  };
  static State& S() {
    static State s;
    return s;
  }
  static void Reset() {
    std::lock_guard lk(S().mu);
    S().running.clear();
    S().sets.clear();
    S().kills.clear();
    S().failSets = 0;
  }
};

}  // namespace testsupport
