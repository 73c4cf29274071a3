/*
 * Encodes text byte by byte for URLs and form bodies, with a lossy-free escape for every byte
 * outside the kept ones.
 */
#include "modules/network/http/url_encode.h"

#include <cstring>

std::string UrlEncode(const std::string& text, const char* keptChars) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    // A plain char may be signed, and a negative value would index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    // A zero byte is excluded from the strchr test below, which would otherwise match the set's
    // terminator; it becomes %00.
    if (c == ' ') {
      out += '+';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c != '\0' && std::strchr(keptChars, c))) {
      out += c;
    } else {
      out += '%';
      // For example, byte 0xD6 gives digits D and 6, so %D6.
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void AppendFormPair(std::string& pairs, const std::string& name, const std::string& value) {
  if (!pairs.empty()) pairs += '&';
  pairs += UrlEncode(name, kFormKeptChars);
  pairs += '=';
  pairs += UrlEncode(value, kFormKeptChars);
}

std::string EscapeUrlBytes(const std::string& url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}
