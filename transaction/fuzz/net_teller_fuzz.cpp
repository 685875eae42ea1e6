// Fuzzes the network payload decoders: the two layout decoders with any
// layout (negative and huge locations included) and the text decoders of
// DecodeNetTellerMsg.
// Input: nine 32-bit little-endian layout fields (TextLoc, SeqLoc, SeqLen,
// Teller, TellerLen, Branch, HeaderOffset, RawTellerLoc, Process), a byte
// with the length of "Seq Str" (mod 21), a byte with the EBCDIC flag (bit 0)
// and the unit (the rest, mod 41), a byte with the bank protocol, the "Seq
// Str" characters, then the payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "transaction/bankproto.h"
#include "transaction/fuzz/fuzz_check.h"
#include "transaction/fuzz/fuzz_site.h"
#include "transaction/ovincomm.h"

namespace {

using fuzzsite::Check;

int32_t Int32At(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                              (uint32_t{p[3]} << 24));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = (fuzzsite::Prepare({}), true);
  (void)prepared;
  constexpr size_t kHead = 39;
  if (size < kHead) return 0;
  unitTransCfg layout;
  layout.TextLoc = Int32At(data);
  layout.SeqLoc = Int32At(data + 4);
  layout.SeqLen = Int32At(data + 8);
  layout.Teller = Int32At(data + 12);
  layout.TellerLen = Int32At(data + 16);
  layout.Branch = Int32At(data + 20);
  layout.HeaderOffset = Int32At(data + 24);
  layout.RawTellerLoc = Int32At(data + 28);
  layout.Process = Int32At(data + 32);
  const size_t seqStrLen = data[36] % 21;
  const bool ebcdic = data[37] & 1;
  const int unit = (data[37] >> 1) % 41;
  const int protocol = data[38] % 12;
  const std::string_view rest(reinterpret_cast<const char*>(data) + kHead, size - kHead);
  layout.SeqStr = std::string(rest.substr(0, seqStrLen));
  const std::string_view payload = rest.substr(std::min(seqStrLen, rest.size()));

  uint32_t b = 0, t = 0, s = 0, a = 0;
  byCustomNetFileLayout(layout, unit, ebcdic, payload, b, t, s);

  for (int32_t process : {layout.Process, 1, 2}) {
    unitTransCfg l = layout;
    l.Process = process;
    if (byDecodeHarvellNetMsgLayout(l, unit, payload, b, t, s, a)) Check(t != 0 && s != 0);
  }

  MonDevTransFields fields;
  fields.TextLoc = layout.TextLoc;
  fields.SeqLoc = layout.SeqLoc;
  fields.TellerLoc = layout.Teller;
  fields.SeqStr = layout.SeqStr;
  const unitTransCfg rebased = TransCfgFromMonDev(fields);
  Check(rebased.RawTellerLoc == layout.Teller);

  BankProtocol = protocol;
  const int result = DecodeNetTellerMsg(static_cast<int>(data[38]), payload, b, t, s, a);
  Check(result == kNetDecoded || result == kNetNotDecoded);
  return 0;
}
