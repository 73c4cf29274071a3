/*
 * Converts text between the system code page and UTF-8 and builds JavaScript literals from UTF-8.
 */
#include "plugins/browser/text_convert.h"

#include <cstdio>

#include "common/codepage_utils.h"
#include "platform/codepage.h"

namespace qx {

std::string GbkToUtf8(const std::string& gbk) {
  if (gbk.empty()) return {};
  const int n = static_cast<int>(gbk.size());
  // There is no direct conversion, so the text goes through UTF-16. Each step first asks for the
  // length and then fills a buffer of that size. Passing explicit lengths keeps embedded zeros and
  // adds no terminator.
  const int wideLen = MultiByteToWideChar(CP_ACP, 0, gbk.data(), n, nullptr, 0);
  if (wideLen <= 0) return {};
  std::u16string wide(static_cast<size_t>(wideLen), u'\0');
  MultiByteToWideChar(CP_ACP, 0, gbk.data(), n, wide.data(), wideLen);
  const int len = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return {};
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, out.data(), len, nullptr, nullptr);
  return out;
}

std::string Utf8ToGbk(const std::string& utf8) {
  return Utf8ToGbkString(utf8);
}

std::string JsStringLiteral(const std::string& utf8) {
  std::string out = "'";
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == '\'' || c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      // The line separators are the UTF-8 bytes E2 80 A8 and E2 80 A9. The bounds test lets a
      // sequence cut off at the end pass through as plain bytes.
      out += buf;
    } else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return out;
}

}  // namespace qx
