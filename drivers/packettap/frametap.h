// What the capture program does to each captured frame before it goes into
// the monitor pipe: one VLAN tag is taken off (so the IPv4 header starts at
// byte 14, where the monitor reads it), and a TCP segment whose data the
// flow has already carried (a retransmission) is dropped, so a teller or ATM
// message that crossed the wire twice is decoded once. Segments are not
// joined: each goes on as it was captured.
//
// The flow table is bounded: at most maxFlows flows (the one idle longest is
// dropped for a new one), at most maxRanges merged sequence ranges a flow
// (the lowest dropped first), a flow forgotten after idleMs without a
// segment and at its FIN or RST.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace packettap {

constexpr size_t kSnapLength = 1024;
constexpr size_t kMaxFlows = 4096;
constexpr size_t kMaxRanges = 16;
constexpr uint64_t kFlowIdleMs = 120000;

// Takes one 802.1Q (0x8100) or 802.1ad (0x88A8) tag off the frame in place;
// returns the frame's new length (the old one when it carries no tag).
size_t StripVlanTag(uint8_t* frame, size_t length);

class FlowTable {
 public:
  explicit FlowTable(size_t maxFlows = kMaxFlows, size_t maxRanges = kMaxRanges,
                     uint64_t idleMs = kFlowIdleMs);

  // True when the frame (untagged Ethernet II) is an IPv4 TCP segment all of
  // whose data its flow has carried before. Other frames, segments without
  // data and fragments are never retransmissions. The sequence range comes
  // from the IP header's lengths, so a frame cut at the snap length still
  // counts whole.
  bool IsRetransmission(const uint8_t* frame, size_t length, uint64_t nowMs);

  size_t Flows() const { return flows_.size(); }
  // The ranges held for the longest one (for tests).
  size_t MostRanges() const;

 private:
  struct Key {
    uint32_t src = 0, dst = 0;
    uint16_t sport = 0, dport = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Flow {
    uint32_t base = 0;  // sequence numbers count from here
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // [start, end) relative, sorted
    uint64_t lastMs = 0;
    std::list<Key>::iterator order;
  };
  void Forget(const Key& key);
  // Adds [start, end) to the flow; true when it was covered already.
  bool Record(Flow& f, uint32_t start, uint32_t end);

  size_t maxFlows_, maxRanges_;
  uint64_t idleMs_;
  std::unordered_map<Key, Flow, KeyHash> flows_;
  std::list<Key> lru_;  // most recently used first
};

// The whole treatment of one captured frame: the tag taken off, a
// retransmission dropped. Returns the length to send (at most kSnapLength),
// 0 to drop the frame.
size_t PrepareFrame(FlowTable& flows, uint8_t* frame, size_t length, uint64_t nowMs);

}  // namespace packettap
