// Fuzzes the multiplexer text road of the decoders: byDecodeFIMsg under
// every bank protocol and "Cust Size", each text decoder and pattern check on
// its own, and the number readers.
// Input: byte 0 the bank protocol (signed, -12..12), byte 1 the position
// given to the pattern checks, byte 2 the unit, the rest the text (of any
// length, NULs included). "Cust Size" is the same for a whole run: the
// environment's OVIN_FUZZ_CUST_SIZE, else 3 (an INI write per input would
// slow the run down a hundredfold).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "runtime/debugview.h"
#include "transaction/bankproto.h"
#include "transaction/fuzz/fuzz_check.h"
#include "transaction/fuzz/fuzz_site.h"
#include "transaction/ovincomm.h"

namespace {

using fuzzsite::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool prepared = [] {
    const char* custSize = std::getenv("OVIN_FUZZ_CUST_SIZE");
    fuzzsite::Prepare({{"Global", "Branch", "42"},
                       {"Transaction", "Cust Size", custSize ? custSize : "3"}});
    return true;
  }();
  (void)prepared;
  if (size < 3) return 0;
  const int protocol = static_cast<int8_t>(data[0]) % 13;
  const int unit = static_cast<int8_t>(data[2]);
  BankProtocol = protocol;
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view cut = text.substr(0, text.find('\0'));

  uint32_t b = 0, t = 0, s = 0, a = 7;
  const uint8_t status = byDecodeFIMsg(text, &b, &t, &s, &a, unit);
  Check(status <= 15);
  if (cut.substr(0, 2) == "L:") {
    Check(status == kMsgReceiptLine);
    Check(b == 0 && t == 0 && s == 0 && a == 7);
  } else {
    // (15 is also the status of a text without any marker.)
    // "ACCT #" sets the account to 0 and nothing else writes it.
    Check(a == (cut.find("ACCT #") == std::string_view::npos ? 7u : 0u));
  }

  byDecodeXBMsg(text, b, t, s);
  byDecodeXB_P2_Msg(text, b, t, s);
  byDecodeMardaleMsg(text, b, t, s);
  byDecodeTorrinMsg(text, b, t, s);
  byDecodePellowMsg(text, b, t, s);
  byDecodeEdgebyMsg(text, b, t, s);
  byDecodeHarvellMsg(text, b, t, s);
  byDecodeOstrandMsg(text, b, t, s);
  byDecodePendrickMsg(text, b, t, s);
  byDecodeLidmoreMsg(text, b, t, s);

  const size_t pos = data[1] % (text.size() + 2);
  byValidXBMsg(text, pos);
  byValidEdgebyMsg(text, pos);
  byValidHarvellMsg(text, pos);
  ReadTextNumber(text, pos);
  etoi(text);
  GetAlphaTeller(text, t, a);
  Check((t & 0x80000000u) != 0);
  size_t after = 0;
  if (StrExist(text, "TR:", true, &after)) Check(after >= 3 && after <= text.size());
  return 0;
}
