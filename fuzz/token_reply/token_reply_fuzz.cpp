// The text of a quote server's answer to the session-token check: key=value
// lines and [key]{length}value blocks. Parsing reads nothing outside the
// input (the copy has no byte to spare), every value found lies within it,
// and the pass rule agrees with the fields.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/session_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<char> text(data, data + size);
  const char* p = text.empty() ? nullptr : text.data();
  const int length = static_cast<int>(text.size());
  TokenReplyFields fields;
  const bool parsed = ParseTokenFields(p, length, fields);
  size_t total = 0;
  for (const auto& [key, values] : fields) {
    QX_FUZZ_CHECK(!key.empty(), "an empty key was stored");
    QX_FUZZ_CHECK(!values.empty(), key);
    total += key.size();
    for (const std::string& value : values) total += value.size();
  }
  QX_FUZZ_CHECK(total <= size, std::to_string(total));
  const bool passes = parsed && fields.count("errno") && fields["errno"].front() == "0";
  QX_FUZZ_CHECK(ParseTokenReply(p, length) == passes, std::to_string(passes));
  return 0;
}
