// Fuzzes the report frames of the multiplexers through ProcessMsg: the
// classification, the transaction road and its answer. Every "MR" frame
// must be answered by exactly one 8-byte "ME" command.
// Input: byte 0 the port (bits 0-1), slave addressing (bit 2) and
// "Trevanta" (bit 3); the rest is the frame as the transport hands it over.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "transaction/fuzz/fuzz_check.h"
#include "transaction/fuzz/fuzz_site.h"
#include "transaction/muxproto.h"
#include "transaction/ovincomm.h"

namespace {

using fuzzsite::Check;

std::vector<std::string>& Written() {
  static std::vector<std::string> written;
  return written;
}

// The type of a frame as the protocol reads it, or empty.
std::string_view TypeOf(std::string_view frame) {
  size_t soh = 0;
  while (soh < frame.size() && frame[soh] != '\x01' && frame[soh] != '\x03') ++soh;
  if (soh >= frame.size() || frame[soh] == '\x03') return {};
  const size_t etx = frame.find('\x03', soh);
  const std::string_view f = frame.substr(0, etx == std::string_view::npos ? frame.size() : etx + 1);
  return soh + 3 <= f.size() ? f.substr(soh + 1, 2) : std::string_view();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    fuzzsite::Prepare({{"OvinFile", "Status Log Size", "64"}});
    for (_comm_port_def& p : ComPort) p.MuxValid = true;
    SetMuxPortWriterForTesting([](int, std::string_view frame) {
      Written().emplace_back(frame);
      return true;
    });
    return true;
  }();
  (void)prepared;
  if (size < 1) return 0;
  const int port = data[0] & 3;
  MuxSlavesOn = (data[0] >> 2) & 1;
  static int lastTrevanta = -1;
  const int trevanta = (data[0] >> 3) & 1;
  if (trevanta != lastTrevanta) {
    WritePrivateProfileString("Global", "Trevanta", trevanta ? "16" : "0", "REDURE.INI");
    lastTrevanta = trevanta;
  }
  const std::string_view frame(reinterpret_cast<const char*>(data) + 1, size - 1);

  Written().clear();
  ProcessMsg(nullptr, frame, port);
  if (TypeOf(frame) == "MR") {
    Check(Written().size() == 1);
    const std::string& me = Written()[0];
    Check(me.size() == 8 && me.compare(0, 3, "\x01ME") == 0 && me.compare(5, 3, "\x03\r\n") == 0);
    const int channel = (me[3] - '0') * 10 + (me[4] - '0');
    Check(channel >= 1 && channel <= (trevanta ? 12 : 8));
  } else {
    Check(Written().empty());
  }
  return 0;
}
