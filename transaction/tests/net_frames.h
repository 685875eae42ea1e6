// Ethernet frames as the capture program hands them over, for the network
// monitor's tests, fuzz targets and benchmarks: Ethernet II, IPv4 and TCP
// headers at their fixed offsets (IP destination at 30, ports at 34 and 36,
// payload at 54), optionally with an 802.1Q tag.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nettest {

using Mac = std::array<uint8_t, 6>;
using Ip = std::array<uint8_t, 4>;

constexpr Mac kSrcMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr Ip kSrcIp = {10, 0, 0, 1};

inline void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}
inline void Put32(std::string& s, size_t at, uint32_t v) {
  Put16(s, at, v >> 16);
  Put16(s, at + 2, v & 0xFFFF);
}

// A TCP segment from kSrcIp:sport to ip:dport, sequence number seq, with the
// TCP flags given (0x18 PSH ACK).
inline std::string TcpFrame(const Mac& mac, const Ip& ip, uint16_t sport, uint16_t dport,
                            const std::string& payload, uint32_t seq = 1000,
                            uint8_t flags = 0x18) {
  std::string f(54, '\0');
  for (size_t i = 0; i < 6; ++i) {
    f[i] = static_cast<char>(mac[i]);
    f[6 + i] = static_cast<char>(kSrcMac[i]);
  }
  Put16(f, 12, 0x0800);
  f[14] = 0x45;
  Put16(f, 16, static_cast<uint32_t>(40 + payload.size()));
  f[22] = 64;
  f[23] = 6;
  for (size_t i = 0; i < 4; ++i) {
    f[26 + i] = static_cast<char>(kSrcIp[i]);
    f[30 + i] = static_cast<char>(ip[i]);
  }
  Put16(f, 34, sport);
  Put16(f, 36, dport);
  Put32(f, 38, seq);
  f[46] = 0x50;
  f[47] = static_cast<char>(flags);
  Put16(f, 48, 8192);
  return f + payload;
}

// The same frame with an 802.1Q tag (VLAN id) after the source MAC.
inline std::string Tagged(const std::string& frame, uint16_t vlan = 5) {
  std::string tag(4, '\0');
  Put16(tag, 0, 0x8100);
  Put16(tag, 2, vlan);
  return frame.substr(0, 12) + tag + frame.substr(12);
}

// A frame of exactly n bytes to mac: the TCP frame's bytes, cut or padded.
inline std::string FrameOfLength(const Mac& mac, const Ip& ip, size_t n, uint16_t dport = 0x87) {
  std::string f = TcpFrame(mac, ip, 1024, dport, std::string(n > 54 ? n - 54 : 0, 'x'));
  f.resize(n, 'x');
  return f;
}

}  // namespace nettest
