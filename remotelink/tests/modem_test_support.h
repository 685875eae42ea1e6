// Modem carrier tests: a call on a fake line whose data port is one end of a
// socket pair, and a viewer on the other end that speaks in packets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/calldata.h"
#include "remotelink/tapimain.h"
#include "remotelink/tests/fake_modemline.h"
#include "testsupport/site_root.h"
#include "testsupport/wait.h"

namespace modemtest {

using Bytes = std::vector<uint8_t>;

// A packet as the wire carries it.
inline Bytes Packet(uint8_t seq, std::string_view data, bool last = true) {
  Bytes p = {kModemStx, seq, static_cast<uint8_t>(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(last ? kModemEtx : kModemEtb);
  p.push_back(0);
  AddCS(p);
  return p;
}
inline Bytes AckPacket(uint8_t seq) { return Packet(seq, std::string(1, '\x06')); }

// The far end of a call's data port.
class Viewer {
 public:
  explicit Viewer(std::shared_ptr<plat::CallDataPort> port) : port_(std::move(port)) {}
  bool Write(const Bytes& b) {
    int err = 0;
    return port_->Write(b, 2000, &err);
  }
  // The next whole packet, {} when none came within waitMs.
  Bytes NextPacket(uint32_t waitMs = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
      if (Bytes p = TakePacket(); !p.empty()) return p;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      if (!(port_->Wait(static_cast<uint32_t>(left.count()), true, {}) & plat::kPortReadable))
        continue;
      uint8_t buf[512];
      int err = 0;
      const long n = port_->Read(buf, &err);
      if (n == 0) return {};
      if (n > 0) pending_.insert(pending_.end(), buf, buf + n);
    }
  }
  // Sends a request packet and takes its ACK; then reads the reply's packets,
  // acknowledging each, and returns their data joined.
  std::string Request(uint8_t seq, std::string_view data) {
    if (!Write(Packet(seq, data))) return "<write failed>";
    Bytes ack = NextPacket();
    if (ack != AckPacket(seq)) return "<no ack>";
    std::string reply;
    for (;;) {
      Bytes p = NextPacket();
      if (p.size() < 5) return reply + "<no reply>";
      reply.append(p.begin() + 3, p.end() - 2);
      Write(AckPacket(p[1]));
      if (p[p.size() - 2] == kModemEtx) return reply;
    }
  }
  plat::CallDataPort& Port() { return *port_; }

 private:
  Bytes TakePacket() {
    while (!pending_.empty() && pending_[0] != kModemStx) pending_.erase(pending_.begin());
    if (pending_.size() < 3) return {};
    const size_t len = pending_[2] + 5u;
    if (pending_.size() < len) return {};
    Bytes p(pending_.begin(), pending_.begin() + len);
    pending_.erase(pending_.begin(), pending_.begin() + len);
    return p;
  }
  std::shared_ptr<plat::CallDataPort> port_;
  Bytes pending_;
};

}  // namespace modemtest
