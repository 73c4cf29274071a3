// The query id at the front of a host answer ("<id>&..."), read as atoi
// reads it:
// - the id matches a plain reading of the text: C blanks, an optional sign,
//   decimal digits up to the first other byte (a NUL included); no digits,
//   or a value outside signed 32 bits, is 0;
// - every 32-bit id printed in decimal reads back as itself, whatever
//   non-digit text follows it.
//
// Input: an id (4 bytes, little-endian), then the text.

#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "modules/browser/cef3_message_handler.h"

namespace {

int32_t PlainReading(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    value = value * 10 + (text[i] - '0');
    if (value > (int64_t{1} << 32)) return 0;  // out of range whatever follows
  }
  if (!any) return 0;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

std::string Shown(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qx::fuzz::FuzzInput input(data, size);
  const int32_t id = static_cast<int32_t>(input.U32());
  const std::string text = input.Rest();

  const int32_t read = qx::ParseQueryId(text);
  QX_FUZZ_CHECK(read == PlainReading(text), Shown(text) + " read as " + std::to_string(read));

  const std::string printed = std::to_string(id);
  const std::string tail = text.empty() || (text[0] >= '0' && text[0] <= '9') ? "&" + text : text;
  QX_FUZZ_CHECK(qx::ParseQueryId(printed) == id, printed);
  QX_FUZZ_CHECK(qx::ParseQueryId(printed + tail) == id, Shown(printed + tail));
  return 0;
}
