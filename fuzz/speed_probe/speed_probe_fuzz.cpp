// A quote server's answer to the speed test's probe: a packet of type 259
// whose load figures lie at offsets 60 and 68. Nothing outside the input is
// read (the copy has no byte to spare); an answer too short or of another
// type is refused; a read ratio is a number.

#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/server_speed_test.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<uint8_t> reply(data, data + size);
  float ratio = -1.0f;
  const bool read =
      ReadQuoteProbeLoad(reply.empty() ? nullptr : reply.data(), static_cast<int>(reply.size()), ratio);
  uint16_t type = 0;
  if (size >= 2) memcpy(&type, data, 2);
  QX_FUZZ_CHECK(read == (size >= 72 && type == kQuoteProbeType), std::to_string(size));
  if (read) QX_FUZZ_CHECK(std::isfinite(ratio), std::to_string(ratio));
  return 0;
}
