/*
 * Copies answer values and configuration texts into XML, byte by byte but with GBK pairs kept
 * together. Both appending functions share the kValueBytes table and IsGbkTrail: one blanks the
 * markup characters, the other escapes them.
 */
#include "libs/trading_framework/answer_values.h"

namespace qx::answer {
namespace {

// Byte classes of a value: 1 becomes a blank, 2 may lead a GBK character.
struct ValueBytes {
  unsigned char kind[256] = {};
  constexpr ValueBytes() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 1;
    kind[static_cast<unsigned char>('"')] = 1;
    kind[static_cast<unsigned char>('&')] = 1;
    kind[static_cast<unsigned char>('<')] = 1;
    kind[static_cast<unsigned char>('>')] = 1;
    for (int c = 0x81; c <= 0xFE; ++c) kind[c] = 2;
  }
};
constexpr ValueBytes kValueBytes;

bool IsGbkTrail(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

}  // namespace

void AppendValue(std::string& out, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* run = s;
  for (unsigned char c; (c = *s) != 0;) {
    const unsigned char kind = kValueBytes.kind[c];
    if (kind == 0) {
      ++s;
    } else if (kind == 2) {
      // A lead byte at the end of the text is followed by the terminating zero, which is no trail
      // byte, so the step is 1 and the loop stops there. Likewise a lead byte before '<' (0x3C,
      // below 0x40) steps by 1 and the '<' is still blanked.
      s += IsGbkTrail(s[1]) ? 2 : 1;
    } else {
      // Unchanged bytes are copied as one run, up to the byte being replaced; the next run starts
      // after it.
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
      out.push_back(' ');
      run = ++s;
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
}

void AppendEscaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kValueBytes.kind[c] == 2 && i + 1 < text.size() &&
        IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c < 0x20 ? ' ' : static_cast<char>(c));
        break;
    }
  }
}

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

}  // namespace qx::answer
