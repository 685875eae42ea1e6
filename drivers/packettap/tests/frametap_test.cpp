// The capture program's frame handling: VLAN tags, retransmissions and the
// bounds of the flow table; and the capture files the tests replay.
#include "drivers/packettap/frametap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/packettap/pcapfile.h"
#include "testsupport/site_root.h"
#include "transaction/tests/net_frames.h"

namespace {

using nettest::TcpFrame;
constexpr nettest::Mac kMac = {0, 1, 2, 3, 4, 5};
constexpr nettest::Ip kIp = {10, 0, 0, 9};

bool Retransmission(packettap::FlowTable& t, const std::string& f, uint64_t now = 0) {
  return t.IsRetransmission(reinterpret_cast<const uint8_t*>(f.data()), f.size(), now);
}

TEST(FrameTap, TagIsTakenOff) {
  const std::string plain = TcpFrame(kMac, kIp, 1, 2, "DATA");
  std::string tagged = nettest::Tagged(plain);
  ASSERT_EQ(tagged.size(), plain.size() + 4);
  packettap::FlowTable t;
  const size_t n = packettap::PrepareFrame(t, reinterpret_cast<uint8_t*>(tagged.data()),
                                           tagged.size(), 0);
  EXPECT_EQ(tagged.substr(0, n), plain);
  std::string qinq = nettest::Tagged(plain);
  qinq[12] = '\x88';
  qinq[13] = '\xA8';
  EXPECT_EQ(packettap::StripVlanTag(reinterpret_cast<uint8_t*>(qinq.data()), qinq.size()),
            plain.size());
  std::string small = "\x81\x00";
  EXPECT_EQ(packettap::StripVlanTag(reinterpret_cast<uint8_t*>(small.data()), 2), 2u);
  // A frame is never longer than the snap length when it goes on.
  std::string big = TcpFrame(kMac, kIp, 1, 2, std::string(1100, 'b'));
  EXPECT_EQ(packettap::PrepareFrame(t, reinterpret_cast<uint8_t*>(big.data()), big.size(), 0),
            packettap::kSnapLength);
}

TEST(FrameTap, RetransmittedSegmentsAreDropped) {
  packettap::FlowTable t;
  const std::string a = TcpFrame(kMac, kIp, 1, 2, "0123456789", 5000);
  const std::string b = TcpFrame(kMac, kIp, 1, 2, "abcdefghij", 5010);
  EXPECT_FALSE(Retransmission(t, a));
  EXPECT_FALSE(Retransmission(t, b));
  EXPECT_TRUE(Retransmission(t, a));
  EXPECT_TRUE(Retransmission(t, b));
  // Part of it again, inside what was seen: dropped; reaching past it: kept.
  EXPECT_TRUE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "23456789ab", 5002)));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "ijKL", 5018)));
  // Another flow (other port) with the same numbers is its own.
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 3, "0123456789", 5000)));
  // No data, other protocols and short frames are never retransmissions.
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "", 5000)));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "", 5000)));
  std::string udp = a;
  udp[23] = 17;
  EXPECT_FALSE(Retransmission(t, udp));
  EXPECT_FALSE(Retransmission(t, udp));
  EXPECT_FALSE(Retransmission(t, a.substr(0, 40)));
  // A sequence number that wraps round stays in its flow.
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 7, 8, "xyz", 0xFFFFFFFEu)));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 7, 8, "uvw", 1)));
  EXPECT_TRUE(Retransmission(t, TcpFrame(kMac, kIp, 7, 8, "xyz", 0xFFFFFFFEu)));
}

TEST(FrameTap, FlowsAreForgottenAtTheirEndAndWhenIdle) {
  packettap::FlowTable t;
  const std::string a = TcpFrame(kMac, kIp, 1, 2, "hello", 100);
  EXPECT_FALSE(Retransmission(t, a, 0));
  EXPECT_TRUE(Retransmission(t, a, 1000));
  EXPECT_FALSE(Retransmission(t, a, 1000 + packettap::kFlowIdleMs + 1));  // idle: a new flow
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "", 105, 0x11), 200000));  // FIN
  EXPECT_EQ(t.Flows(), 0u);
  EXPECT_FALSE(Retransmission(t, a, 200001));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "x", 200, 0x04), 200002));  // RST
  EXPECT_EQ(t.Flows(), 0u);
}

TEST(FrameTap, TableAndRangesStayBounded) {
  packettap::FlowTable t(8, 4);
  for (uint16_t port = 1; port <= 20; ++port)
    EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, port, 2, "d", 1), port));
  EXPECT_EQ(t.Flows(), 8u);
  // The flows used last are kept; the one idle longest went first.
  EXPECT_TRUE(Retransmission(t, TcpFrame(kMac, kIp, 20, 2, "d", 1), 30));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 1, 2, "d", 1), 31));
  // Holes make ranges; at most four are kept, the lowest dropped.
  for (uint32_t i = 0; i < 10; ++i)
    EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 99, 2, "ab", 1000 + i * 10), 40));
  EXPECT_LE(t.MostRanges(), 4u);
  EXPECT_TRUE(Retransmission(t, TcpFrame(kMac, kIp, 99, 2, "ab", 1090), 41));
  EXPECT_FALSE(Retransmission(t, TcpFrame(kMac, kIp, 99, 2, "ab", 1000), 42));
}

TEST(FrameTap, CaptureFilesRoundTrip) {
  testsupport::TempSiteRoot site;
  const std::vector<std::string> frames = {TcpFrame(kMac, kIp, 1, 2, "one"), std::string(3, 'x'),
                                           TcpFrame(kMac, kIp, 1, 2, std::string(1500, 'z'))};
  ASSERT_TRUE(packettap::WritePcapFile(site.Host("f.pcap"), frames));
  EXPECT_EQ(packettap::ReadPcapFile(site.Host("f.pcap")), frames);
  EXPECT_FALSE(packettap::WritePcapFile(site.Host("no/such/folder/f.pcap"), frames));
  EXPECT_TRUE(packettap::ReadPcapFile(site.Host("missing.pcap")).empty());
}

}  // namespace
