#pragma once
// Code-page conversion of the system's GBK texts: GBK <-> Big5 for Hong Kong
// systems, UTF-8 and UTF-16 -> GBK. A character that the target code page
// lacks becomes '?'; a text never fails as a whole.

#include <string>

// True when the system's default language is Chinese (Hong Kong), 3076.
// Computed on the first call and kept for the module's lifetime.
bool IsHongKongLocale();

// Computes the Hong Kong flag when constructed, so that it is read at a chosen moment.
class CLocalePrimer {
 public:
  CLocalePrimer() { IsHongKongLocale(); }
};

// The Big5 form of a GBK text of `length` bytes (negative: up to the NUL).
// Numbers that Big5 lacks are spelled out ("(1)" for a parenthesised 1, "10"
// for a circled 10) and simplified characters become traditional ones. A NULL
// or empty text leaves `out` unchanged.
void GbkToBig5(const char* gbk, std::string& out, int length = -1);
// The GBK form of a Big5 text, with traditional characters made simplified.
// A NULL or empty text leaves `out` unchanged.
void Big5ToGbk(const char* big5, std::string& out, int length = -1);

// Sets `out` to the GBK form of a UTF-8 text and returns its length + 2 (the
// byte count with a terminating NUL, plus one).
int Utf8ToGbk(const std::string& utf8, std::string& out);
std::string Utf8ToGbkString(const std::string& utf8);
// NULL gives an empty text.
std::string Utf8CharsToGbkString(const char* utf8);
std::string WideToGbkString(const std::u16string& wide);

namespace qx {
// Forgets the computed Hong Kong flag (for tests that switch the language).
void ResetHongKongLocaleFlag();
}  // namespace qx
