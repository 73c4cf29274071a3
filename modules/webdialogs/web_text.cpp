/*
 * Walks GBK text character by character so that a cut never splits a double-byte character, and
 * converts it to and from UTF-8. The walk must start at byte 0, because a trail byte can have a
 * lead byte's value.
 */
#include "modules/webdialogs/web_text.h"

#include "libs/common/codepage_utils.h"
#include "libs/platform/codepage.h"

namespace {

bool IsLeadByte(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

// The byte length of the character starting at `i`.
size_t CharLength(const std::string& text, size_t i) {
  if (IsLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size()) return 2;
  return 1;
}

}  // namespace

std::string GbkPrefixChars(const std::string& text, size_t maxChars, bool* cut) {
  size_t i = 0;
  size_t chars = 0;
  while (i < text.size() && chars < maxChars) {
    const size_t len = CharLength(text, i);
    if (len == 1 && IsLeadByte(static_cast<unsigned char>(text[i]))) break;  // a lone lead byte at the end
    i += len;
    ++chars;
  }
  // With maxChars 8, nine characters set the flag and eight do not; stopping at a lone lead byte
  // before the eighth does not either.
  if (cut) *cut = i < text.size() && chars >= maxChars;
  return text.substr(0, i);
}

std::string GbkPrefixBytes(const std::string& text, size_t maxBytes) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = CharLength(text, i);
    if (len == 1 && IsLeadByte(static_cast<unsigned char>(text[i]))) break;
    // Three double-byte characters with maxBytes 5 keep 4 bytes.
    if (i + len > maxBytes) break;
    i += len;
  }
  return text.substr(0, i);
}

std::string TabText(const std::string& text) {
  bool cut = false;
  std::string shown = GbkPrefixChars(text, 8, &cut);
  if (cut) shown += "...";
  return shown;
}

std::string WebGbkToUtf8(const std::string& gbk) {
  return qx::Utf16ToMultiByte(CP_UTF8, qx::MultiByteToUtf16(936, gbk));
}

std::string WebUtf8ToGbk(const std::string& utf8) {
  return Utf8ToGbkString(utf8);
}
