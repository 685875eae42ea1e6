// A telephony line for tests of the modem carrier: devices with the caps a
// test gives, open results it scripts, and every request recorded. The test
// plays the line's event thread: Emit calls the callback on the calling
// thread, one message at a time.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/modemline.h"

namespace modemtest {

// Stands in for the platform's line by keeping its whole state in a Shared block that the test
// holds too. Requests from the carrier read the scripted values there and most leave a text entry
// behind, while messages go the other way, through the callback stored by Initialize. The block
// outlives each line object, so a test can still inspect it after the carrier has destroyed its
// line.
class FakeLine : public plat::ModemLine {
 public:
  // The mutex guards the members below it, since the carrier and the test may run on different
  // threads.
  struct Shared {
    std::mutex mu;
    std::vector<plat::LineDevCaps> devices;
    std::deque<int32_t> openResults;  // then 0
    std::vector<std::string> requests;
    std::shared_ptr<plat::CallDataPort> nextPort;
    plat::LineCallback callback;
    uint32_t devStatusFlags = plat::tapi::LINEDEVSTATUSFLAGS_CONNECTED;
    int32_t devStatusResult = 0;
    bool shutdown = false;
    // Never cleared, so a call number stays answered even for a later line built on the same
    // block.
    std::set<uint32_t> answered;
  };

  explicit FakeLine(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  int32_t Initialize(plat::LineCallback cb, const std::string& app, uint32_t* numDevs) override {
    std::lock_guard lk(s_->mu);
    s_->callback = std::move(cb);
    s_->requests.push_back("Initialize " + app);
    *numDevs = static_cast<uint32_t>(s_->devices.size());
    return 0;
  }
  int32_t NegotiateApiVersion(uint32_t device, uint32_t version) override {
    std::lock_guard lk(s_->mu);
    if (device >= s_->devices.size()) return plat::tapi::LINEERR_BADDEVICEID;
    return version == plat::tapi::kApiVersion20 ? 0 : plat::tapi::LINEERR_INCOMPATIBLEAPIVERSION;
  }
  int32_t GetDevCaps(uint32_t device, plat::LineDevCaps* caps) override {
    std::lock_guard lk(s_->mu);
    if (device >= s_->devices.size()) return plat::tapi::LINEERR_BADDEVICEID;
    *caps = s_->devices[device];
    return 0;
  }
  int32_t Open(uint32_t device, uint32_t, uint32_t) override {
    std::lock_guard lk(s_->mu);
    s_->requests.push_back("Open " + std::to_string(device));
    // Each Open uses up one scripted result: with {-1, 0} queued, the first fails with -1, and the
    // second and all later ones return 0.
    if (s_->openResults.empty()) return 0;
    const int32_t r = s_->openResults.front();
    s_->openResults.pop_front();
    return r;
  }
  int32_t SetStatusMessages(uint32_t, uint32_t) override { return 0; }
  int32_t GetDevStatus(plat::LineDevStatus* st) override {
    std::lock_guard lk(s_->mu);
    st->devStatusFlags = s_->devStatusFlags;
    return s_->devStatusResult;
  }
  // A call is answered once: the line refuses the answers after the first.
  int32_t Answer(uint32_t call) override {
    // Record takes the mutex itself and std::mutex is not recursive, so the lock below must come
    // after this call. A refused second answer is therefore still recorded.
    const int32_t r = Record("Answer", call, 1);
    std::lock_guard lk(s_->mu);
    return s_->answered.insert(call).second ? r : plat::tapi::LINEERR_INVALCALLSTATE;
  }
  // In TAPI a positive result is the id of a request that completes later; the fake sends no
  // completion by itself, so a test has to Emit it.
  int32_t Drop(uint32_t call) override { return Record("Drop", call, 2); }
  int32_t Deallocate(uint32_t call) override { return Record("Deallocate", call, 0); }
  int32_t GetCallDataPort(uint32_t, std::shared_ptr<plat::CallDataPort>* port,
                          std::string* name) override {
    std::lock_guard lk(s_->mu);
    // The port is moved out on success, so it is handed over once; the next call fails until the
    // test sets another.
    if (!s_->nextPort) return plat::tapi::LINEERR_OPERATIONFAILED;
    *port = std::move(s_->nextPort);
    *name = "fake modem";
    return 0;
  }
  int32_t GetCallInfo(uint32_t, plat::LineCallInfo*) override { return 0; }
  int32_t GetCallStatus(uint32_t, plat::LineCallStatus*) override { return 0; }
  int32_t Close() override { return Record("Close", 0, 0); }
  int32_t Shutdown() override {
    std::lock_guard lk(s_->mu);
    s_->shutdown = true;
    // From here on Emit finds no callback and does nothing.
    s_->callback = nullptr;
    return 0;
  }

 private:
  int32_t Record(const char* what, uint32_t call, int32_t result) {
    std::lock_guard lk(s_->mu);
    s_->requests.push_back(std::string(what) + " " + std::to_string(call));
    return result;
  }
  std::shared_ptr<Shared> s_;
};

// Installs a fake line factory for the life of the object.
class FakeLineInstall {
 public:
  FakeLineInstall() : shared(std::make_shared<FakeLine::Shared>()) {
    plat::SetModemLineFactoryForTesting(
        [s = shared] { return std::make_unique<FakeLine>(s); });
  }
  ~FakeLineInstall() { plat::SetModemLineFactoryForTesting({}); }

  void Emit(uint32_t device, uint32_t message, uintptr_t p1, uintptr_t p2 = 0,
            uintptr_t p3 = 0) {
    plat::LineCallback cb;
    {
      // Copied under the lock but called after its release, because a callback that makes a
      // request on the line would otherwise deadlock.
      std::lock_guard lk(shared->mu);
      cb = shared->callback;
    }
    if (cb) cb(device, message, 1, p1, p2, p3);
  }
  std::vector<std::string> Requests() {
    std::lock_guard lk(shared->mu);
    return shared->requests;
  }
  int Count(const std::string& request) {
    int n = 0;
    // Matches the whole entry, number included, as in "Drop 7".
    for (const auto& r : Requests()) n += r == request;
    return n;
  }

  std::shared_ptr<FakeLine::Shared> shared;
};

}  // namespace modemtest
