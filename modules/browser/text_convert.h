#pragma once
// Text at the engine's edge: the system's GBK <-> the engine's UTF-8.
// JavaScript string literals: qx::JsStringLiteral (libs/common/text_utils.h).

#include <string>

namespace qx {

// Characters without a mapping become '?'.
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);

}  // namespace qx
