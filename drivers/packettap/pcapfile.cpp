/*
 * Writes Ethernet frames to capture files and reads capture files back through libpcap. Writing
 * needs a handle without a live source, which gives the dump its link type and snap length.
 * Reading goes into a list or to a callback, and a read error ends it just as the end of the file
 * does.
 */
#include "drivers/packettap/pcapfile.h"

#include <pcap/pcap.h>

namespace packettap {

bool WritePcapFile(const std::string& path, const std::vector<std::string>& frames) {
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  if (dead == nullptr) return false;
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  if (dumper == nullptr) {
    pcap_close(dead);
    return false;
  }
  long usec = 0;
  for (const std::string& f : frames) {
    pcap_pkthdr h{};
    // Frames are stamped a millisecond apart; at usec 1000000 the split gives one more second and
    // 0 microseconds.
    h.ts.tv_sec = 1134000000 + usec / 1000000;
    h.ts.tv_usec = usec % 1000000;
    usec += 1000;
    h.caplen = static_cast<bpf_u_int32>(f.size());
    h.len = static_cast<bpf_u_int32>(f.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper), &h, reinterpret_cast<const u_char*>(f.data()));
  }
  // pcap_dump returns no result, so a failed write can only show here, before the close.
  const bool ok = pcap_dump_flush(dumper) == 0;
  pcap_dump_close(dumper);
  pcap_close(dead);
  return ok;
}

std::vector<std::string> ReadPcapFile(const std::string& path) {
  std::vector<std::string> out;
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_open_offline(path.c_str(), err);
  if (p == nullptr) return out;
  pcap_pkthdr* h = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(p, &h, &data) == 1)
    out.emplace_back(reinterpret_cast<const char*>(data), h->caplen);
  pcap_close(p);
  return out;
}

long ForEachPcapFrame(const std::string& path,
                      const std::function<void(const uint8_t*, size_t)>& frame) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p = pcap_open_offline(path.c_str(), err);
  if (p == nullptr) return -1;
  long n = 0;
  pcap_pkthdr* h = nullptr;
  const u_char* data = nullptr;
  while (pcap_next_ex(p, &h, &data) == 1) {
    // The bytes last only until the next read, so the callback must copy what it keeps.
    frame(data, h->caplen);
    ++n;
  }
  pcap_close(p);
  return n;
}

}  // namespace packettap
