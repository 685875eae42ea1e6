/*
 * Readies captured Ethernet frames for sending and drops TCP data already seen. PrepareFrame takes
 * off a VLAN tag, then asks the flow table whether the segment repeats. The table keeps a hash map
 * from address and port key to flow, each direction of a connection apart, and a recency list.
 * Each flow holds the iterator of its list node, so map and list must change together.
 */
#include "drivers/packettap/frametap.h"

#include <algorithm>
#include <cstring>

namespace packettap {

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint8_t kFin = 0x01;
constexpr uint8_t kRst = 0x04;

}  // namespace

size_t StripVlanTag(uint8_t* frame, size_t length) {
  if (frame == nullptr || length < 18) return length;
  const uint16_t type = Get16(frame + 12);
  if (type != 0x8100 && type != 0x88A8) return length;
  // The tag sits between the addresses and the real type, so everything from byte 16 moves down
  // four: a 64-byte frame becomes 60.
  std::memmove(frame + 12, frame + 16, length - 16);
  return length - 4;
}

size_t FlowTable::KeyHash::operator()(const Key& k) const {
  uint64_t h = (uint64_t{k.src} << 32) ^ k.dst;
  h ^= (uint64_t{k.sport} << 16 | k.dport) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

// At least one flow is kept, since eviction takes the back of the list and needs an entry there.
FlowTable::FlowTable(size_t maxFlows, size_t maxRanges, uint64_t idleMs)
    : maxFlows_(std::max<size_t>(maxFlows, 1)),
      maxRanges_(std::max<size_t>(maxRanges, 1)),
      idleMs_(idleMs) {}

size_t FlowTable::MostRanges() const {
  size_t most = 0;
  for (const auto& [k, f] : flows_) most = std::max(most, f.ranges.size());
  return most;
}

void FlowTable::Forget(const Key& key) {
  const auto it = flows_.find(key);
  if (it == flows_.end()) return;
  // The list node goes first, because its iterator is stored in the map entry.
  lru_.erase(it->second.order);
  flows_.erase(it);
}

bool FlowTable::Record(Flow& f, uint32_t start, uint32_t end) {
  auto& r = f.ranges;
  for (const auto& [a, b] : r)
    if (a <= start && end <= b) return true;
  // Touching ranges merge too, so one range can cover data that came in pieces: with [0,100) and
  // [200,300) held, [100,200) gives [0,300), and a later [50,250) counts as seen.
  r.emplace_back(start, end);
  std::sort(r.begin(), r.end());
  std::vector<std::pair<uint32_t, uint32_t>> merged;
  for (const auto& range : r) {
    if (!merged.empty() && range.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, range.second);
    else
      merged.push_back(range);
  }
  // Too many holes: the lowest ranges, the oldest data, go first.
  if (merged.size() > maxRanges_)
    merged.erase(merged.begin(), merged.begin() + static_cast<long>(merged.size() - maxRanges_));
  r = std::move(merged);
  return false;
}

bool FlowTable::IsRetransmission(const uint8_t* frame, size_t length, uint64_t nowMs) {
  if (frame == nullptr || length < 14 + 20) return false;
  if (Get16(frame + 12) != 0x0800) return false;
  const uint8_t* ip = frame + 14;
  if ((ip[0] >> 4) != 4) return false;
  const size_t ihl = size_t{ip[0] & 0x0Fu} * 4;
  if (ihl < 20 || ip[9] != 6) return false;
  // The mask takes in the more-fragments bit and the offset but not don't-fragment, which whole
  // packets may carry.
  if ((Get16(ip + 6) & 0x3FFF) != 0) return false;  // a fragment
  if (length < 14 + ihl + 20) return false;
  const uint8_t* tcp = ip + ihl;
  const size_t doff = size_t{static_cast<uint8_t>(tcp[12] >> 4)} * 4;
  const size_t total = Get16(ip + 2);
  const uint8_t flags = tcp[13];
  Key key;
  key.src = Get32(ip + 12);
  key.dst = Get32(ip + 16);
  key.sport = Get16(tcp);
  key.dport = Get16(tcp + 2);
  const bool ends = (flags & (kFin | kRst)) != 0;

  if (doff < 20 || total < ihl + doff) {
    if (ends) Forget(key);
    return false;
  }
  const uint32_t dataLen = static_cast<uint32_t>(total - ihl - doff);
  const uint32_t seq = Get32(tcp + 4);

  auto it = flows_.find(key);
  // The difference is unsigned, so nowMs must not run backwards, or a live flow would look idle.
  if (it != flows_.end() && nowMs - it->second.lastMs > idleMs_) {
    Forget(key);
    it = flows_.end();
  }
  if (dataLen == 0) {
    if (ends) Forget(key);
    return false;
  }
  if (it == flows_.end()) {
    if (flows_.size() >= maxFlows_) {
      const Key victim = lru_.back();
      Forget(victim);
    }
    lru_.push_front(key);
    Flow f;
    f.base = seq;
    f.order = lru_.begin();
    it = flows_.emplace(key, std::move(f)).first;
  } else {
    lru_.splice(lru_.begin(), lru_, it->second.order);
  }
  Flow& f = it->second;
  f.lastMs = nowMs;
  // Unsigned subtraction carries over the wrap of sequence numbers: base 0xFFFFFF00 and seq 0x10
  // give 272.
  const uint32_t rel = seq - f.base;
  bool seen = false;
  // Data from before the first segment seen cannot be judged: it goes on.
  if (static_cast<int32_t>(rel) >= 0 && rel + dataLen >= rel) seen = Record(f, rel, rel + dataLen);
  if (ends) Forget(key);
  return seen;
}

size_t PrepareFrame(FlowTable& flows, uint8_t* frame, size_t length, uint64_t nowMs) {
  length = StripVlanTag(frame, length);
  // The tag must be off first, as the check reads the type at byte 12.
  if (flows.IsRetransmission(frame, length, nowMs)) return 0;
  return std::min(length, kSnapLength);
}

}  // namespace packettap
