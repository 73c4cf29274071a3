// A quote-SDK server's data item as the quote-SDK connector reads it: the
// request id of its header, the code of a single-security push (which
// decides whether the push is filtered by subscription), the registry's key
// of that code, and, for a rights notice, whether the account may stay. Any
// message the SDK makes of the bytes gives answers without a crash or an
// exception, and the same answers when read again.
//
// Input: the bytes of one message as the SDK's model serialises it.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/network/k8sdk_connector.h"
#include "modules/network/k8sdk_subscription.h"
#include "standins/dlls/k8sdk/k8_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  qx::k8::Message* message = qx::k8::Message::Parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  const int requestId = GetK8RequestId(message);
  std::string code;
  const bool single = K8SinglePushCode(message, code);
  QX_FUZZ_CHECK(single || code.empty(), code);
  const std::string key = K8CodeKey(code);
  QX_FUZZ_CHECK(key.size() <= code.size() || code.empty(), key);
  QX_FUZZ_CHECK(K8CodeKey(key) == key, "a key is not its own key: " + key);
  std::string again;
  QX_FUZZ_CHECK(K8SinglePushCode(message, again) == single && again == code, "a second read differed");
  QX_FUZZ_CHECK(GetK8RequestId(message) == requestId, "a second read gave another request id");
  if (message->FunctionId() == K8_FUNCTION_RIGHTS_NOTICE) {
    const bool stays = K8RightsAllowStay(message);
    QX_FUZZ_CHECK(K8RightsAllowStay(message) == stays, "a second check decided otherwise");
  }
  message->Release();
  return 0;
}
