// libFuzzer target of the expression parser: any bytes as an expression and
// as a postfix code, with callbacks that answer numbers, texts, empty and
// null values, and one that asks the parser again. Only the parser's own
// errors may come out.

#include <cstddef>
#include <cstdint>
#include <string>

#include "libs/trading_framework/rm_parser.h"

namespace qx::fuzz {

int ExpressionOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TRMParser parser;
  parser.OnGetValue = [&parser](const std::string& name, qx::vcl::Variant& value) {
    if (name.empty()) return;
    switch (static_cast<unsigned char>(name[0]) % 6) {
      case 0:
        value = qx::vcl::Variant(static_cast<int64_t>(name.size()) - 3);
        break;
      case 1:
        value = qx::vcl::Variant(name);
        break;
      case 2:
        value = qx::vcl::Variant(1.5e300);
        break;
      case 3:
        value = qx::vcl::Variant::Null();
        break;
      case 4:
        value = parser.Calc(name);  // the parser again, on the name's text
        break;
      default:
        break;
    }
  };
  parser.OnFunction = [](const std::string& name, const TRMParser::TArgs& args, qx::vcl::Variant& value) {
    value = args[0];
  };
  try {
    parser.Calc(text);
  } catch (const qx::vcl::Exception&) {
  }
  try {
    parser.Evaluate(text);
  } catch (const qx::vcl::Exception&) {
  }
  return 0;
}

}  // namespace qx::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qx::fuzz::ExpressionOneInput(data, size);
}
