/*
 * Splits GBK text, makes seeded random strings, reads numbers and quotes text for JavaScript.
 * Splitting and quoting walk the bytes once and step over multi-byte sequences they recognise. The
 * random strings draw length and characters from one local generator, so a seed and the same
 * arguments fix the whole result.
 */
#include "libs/common/text_utils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The Windows C run-time's rand sequence, kept local so that the process-wide
// rand of other code is not reseeded.
class LocalRand {
 public:
  explicit LocalRand(uint32_t seed) : m_state(seed) {}
  int Next() {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From state 1 the new
    // state is 2745024, and its upper half gives 41; results run from 0 to 32767.
    m_state = m_state * 214013u + 2531011u;
    return static_cast<int>((m_state >> 16) & 0x7FFF);
  }

 private:
  uint32_t m_state;
};

}  // namespace

int SplitString(const std::string& text, const char* delimiters, std::vector<std::string>& out) {
  out.clear();
  // Null delimiters act like none, so a non-empty text comes back as one piece.
  const std::string delims = delimiters ? delimiters : "";
  size_t start = std::string::npos;  // start of the current piece
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t width = 1;
    // Two bytes count as one character only if the second is a valid trail byte. With 0x81 0x7C
    // the '|' is stepped over, while a lead byte at the very end has width 1.
    if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
      const auto t = static_cast<unsigned char>(text[i + 1]);
      if (t >= 0x40 && t <= 0xFE && t != 0x7F) width = 2;
    }
    const bool delimiter = width == 1 && delims.find(static_cast<char>(c)) != std::string::npos;
    if (delimiter) {
      // A piece is open only while start is set, so delimiters in a row or at the front add
      // nothing.
      if (start != std::string::npos) out.emplace_back(text, start, i - start);
      start = std::string::npos;
    } else if (start == std::string::npos) {
      start = i;
    }
    i += width;
  }
  // The last piece has no delimiter after it and is added here.
  if (start != std::string::npos) out.emplace_back(text, start, n - start);
  return static_cast<int>(out.size());
}

namespace qx {

std::string MakeRandomStringAt(time_t now, int minLen, int maxLen, bool digitsOnly) {
  if (minLen <= 0) return std::string();
  LocalRand rnd(static_cast<uint32_t>(now));
  int length = minLen;
  if (minLen < maxLen) {
    // For 3 to 8 the span is 6, so the remainder 0 to 5 gives both limits a chance.
    const long long span = static_cast<long long>(maxLen) - minLen + 1;
    length = static_cast<int>(minLen + rnd.Next() % span);
  }
  // The cap follows the draw, so 300 to 400 always ends at 255.
  if (length > 255) length = 255;
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    // Mixed strings take two numbers per character, kind first; changing the order or number of
    // draws changes the text for every seed.
    const int kind = digitsOnly ? 0 : rnd.Next() % 3;
    switch (kind) {
      case 0:
        out += static_cast<char>('0' + rnd.Next() % 10);
        break;
      case 1:
        out += static_cast<char>('A' + rnd.Next() % 26);
        break;
      default:
        out += static_cast<char>('a' + rnd.Next() % 26);
        break;
    }
  }
  return out;
}

}  // namespace qx

std::string MakeRandomString(int minLen, int maxLen, bool digitsOnly) {
  return qx::MakeRandomStringAt(time(nullptr), minLen, maxLen, digitsOnly);
}

// Text without a leading number also gives 0, so callers cannot tell it from a real "0".
long TextToLong(const char* text) {
  return text ? atol(text) : 0;
}

namespace qx {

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
      out += buf;
    } else if (c == 0xE2 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
      // Both separators are three bytes, E2 80 A8 or A9; the extra step of 2 skips the rest of the
      // sequence.
      out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
  return out;
}

}  // namespace qx
