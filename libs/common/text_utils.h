#pragma once
// Splitting texts, random strings and numbers from texts.

#include <ctime>
#include <string>
#include <vector>

// Clears `out` and appends the pieces of `text` between any of the delimiter
// bytes; empty pieces are skipped. The two bytes of a GBK character are never
// taken for delimiters. Returns the number of pieces.
int SplitString(const std::string& text, const char* delimiters, std::vector<std::string>& out);

// A string of minLen characters, or, when minLen < maxLen, of minLen to maxLen
// characters, at most 255; empty when minLen <= 0. Digits only, or digits and
// letters. The generator is seeded with the current second, so two calls in
// the same second give the same string: never use it for anything secret.
std::string MakeRandomString(int minLen, int maxLen, bool digitsOnly);

// atol; NULL gives 0.
long TextToLong(const char* text);

namespace qx {
// MakeRandomString with the seed it would take from the clock at `now`.
std::string MakeRandomStringAt(time_t now, int minLen, int maxLen, bool digitsOnly);
// A single-quoted JavaScript literal whose value is the UTF-8 text: quotes,
// backslashes, control characters and the line separators U+2028/U+2029
// escaped, so no text can end the literal or the line.
std::string JsStringLiteral(const std::string& utf8);
}  // namespace qx
