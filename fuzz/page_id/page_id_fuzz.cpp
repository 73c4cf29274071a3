// The page's query ids as the page's script hands them over (a JavaScript
// number): a whole number from 1 to 2^53-1 is that id, anything else
// (fractions, zero, negatives, infinities, NaN, numbers past the exact
// integers) is -1.
//
// Input: doubles of 8 bytes each, little-endian.

#include <cmath>
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/browser/qt/qt_page_bridge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  do {
    const double id = input.Double();
    const qint64 page = qx::PageIdFromNumber(id);
    const bool whole = std::isfinite(id) && id >= 1 && id <= 9007199254740991.0 && std::trunc(id) == id;
    QX_FUZZ_CHECK(page == (whole ? static_cast<qint64>(id) : -1), std::to_string(id));
    if (whole) QX_FUZZ_CHECK(static_cast<double>(page) == id, std::to_string(id));
  } while (!input.Empty());
  return 0;
}
