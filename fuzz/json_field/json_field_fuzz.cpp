// The search for a named scalar in a server's JSON answer (what
// IHttpMessage::GetJsonField returns): any text, however deep or damaged,
// gives a value or nothing in a bounded time, never an exception or a
// crash; and the same text gives the same value each time.
//
// Input: a name (a length byte and the bytes), then the JSON text.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/network/http/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const std::string name = input.ShortText();
  const std::string json = input.Rest();
  const std::string found = FindJsonField(json, name);
  QX_FUZZ_CHECK(FindJsonField(json, name) == found, "a second search found something else");
  return 0;
}
