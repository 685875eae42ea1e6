// libFuzzer target of the PCX decoder: any bytes, as a picture file would
// bring them. A success must give exactly the pixels the header promises; a
// failure must give none and one of the decoder's codes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::PcxInfo info;
  std::vector<uint8_t> rgb;
  const int rc = plat::PcxDecode({data, size}, info, rgb);
  if (rc == plat::kPcxOk) {
    if (rgb.size() != static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 3) std::abort();
  } else {
    if (!rgb.empty()) std::abort();
    if (rc != plat::kPcxNoMemory && rc != plat::kPcxTruncated && rc != plat::kPcxNotPcx && rc != plat::kPcxBadSize &&
        rc != plat::kPcxUnsupported && rc != plat::kPcxNoPalette)
      std::abort();
  }
  plat::PcxInfo header;
  if (plat::PcxReadInfo({data, size}, header) == plat::kPcxOk && rc != plat::kPcxOk &&
      rc != plat::kPcxTruncated && rc != plat::kPcxNoMemory)
    std::abort();  // a header that reads fails later only on its pixels
  return 0;
}
