#pragma once
// Text at the engine's edge: the system's GBK <-> the engine's UTF-8, and
// JavaScript string literals.

#include <string>

namespace qx {

// Characters without a mapping become '?'.
std::string GbkToUtf8(const std::string& gbk);
std::string Utf8ToGbk(const std::string& utf8);
// A single-quoted JavaScript literal whose value is the UTF-8 text: quotes,
// backslashes, control characters and the line separators U+2028/U+2029
// escaped, so no text can end the literal or the line.
std::string JsStringLiteral(const std::string& utf8);

}  // namespace qx
