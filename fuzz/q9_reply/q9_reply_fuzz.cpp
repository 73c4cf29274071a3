// A middleware server's message bytes as the middleware connector reads
// them through the SDK's message: its function id (for the receive
// callbacks) and the answer to the session check. Any bytes give an answer
// without reading outside the input, and the same bytes the same answer;
// bytes that are no message give -1 and refuse the session.
//
// Input: the bytes of one message as the SDK delivers them.

#include <vector>

#include "fuzz/fuzz_support.h"
#include "modules/network/q9_connector.h"
#include "standins/dlls/sdk/q9_model.h"

namespace {

// A fresh message of the SDK, held for the call.
template <class Call>
auto WithMessage(Call call) {
  auto* message = new qx::q9::Message;
  message->AddRef();
  auto result = call(message);
  message->Release();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  // A copy of exactly the input's size: a read past it is caught.
  const std::vector<uint8_t> bytes(data, data + size);
  const void* p = bytes.empty() ? nullptr : bytes.data();
  const int length = static_cast<int>(bytes.size());
  const int id = WithMessage([&](IQ9Message* m) { return Q9FunctionIdOf(m, p, length); });
  const bool accepted = WithMessage([&](IQ9Message* m) { return Q9TokenReplyAccepted(m, p, length); });
  const bool isMessage =
      WithMessage([&](IQ9Message* m) { return p && length > 0 && m->SetBuff(p, length) == 0; });
  QX_FUZZ_CHECK(isMessage || id == -1,
                "bytes that are no message gave the function id " + std::to_string(id));
  QX_FUZZ_CHECK(!accepted || isMessage, "bytes that are no message accepted the session");
  QX_FUZZ_CHECK(WithMessage([&](IQ9Message* m) { return Q9FunctionIdOf(m, p, length); }) == id,
                "a second read gave another function id");
  QX_FUZZ_CHECK(WithMessage([&](IQ9Message* m) { return Q9TokenReplyAccepted(m, p, length); }) == accepted,
                "a second read decided otherwise");
  return 0;
}
