// The rights notice a quote-SDK server sends (a JSON text, or "ALL"): any
// text, however deep or damaged, gives a decision in a bounded time, never
// an exception or a crash; and the same text gives the same decision.
//
// Input: the notice's text.

#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/network/k8sdk_connector.h"
#include "standins/dlls/k8sdk/k8_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto* message = new qx::k8::Message(K8_FUNCTION_RIGHTS_NOTICE);
  message->Body()->Field(K8_FIELD_RIGHTS)->SetString(text.c_str());
  const bool stays = K8RightsAllowStay(message);
  QX_FUZZ_CHECK(K8RightsAllowStay(message) == stays, "a second check decided otherwise");
  message->Release();
  return 0;
}
