#include "common/codepage_utils.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "common/chinese_variants.h"
#include "platform/codepage.h"
#include "platform/locale.h"

namespace {

constexpr LANGID kLangChineseHongKong = 3076;

// -1: not computed yet; otherwise 0 or 1. Two first calls at once compute the same value.
std::atomic<int> g_hongKong{-1};

size_t TextLength(const char* text, int length) {
  return length < 0 ? strlen(text) : static_cast<size_t>(length);
}

// Replaces the GBK number symbols that Big5 lacks with plain digits, walking
// the text character by character.
std::string SpellOutNumbers(const char* text, size_t length) {
  static const char* const kSpelled[] = {"(1)",  "(2)",  "(3)",  "(4)",  "(5)",  "(6)",  "(7)",  "(8)",
                                         "(9)",  "(10)", "(11)", "(12)", "(13)", "(14)", "(15)", "(16)",
                                         "(17)", "(18)", "(19)", "(20)", "1",    "2",    "3",    "4",
                                         "5",    "6",    "7",    "8",    "9",    "10"};  // A2C5 .. A2E2
  std::string out;
  out.reserve(length + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = p[i];
    const bool pair =
        c >= 0x81 && c <= 0xFE && i + 1 < length && p[i + 1] >= 0x40 && p[i + 1] <= 0xFE && p[i + 1] != 0x7F;
    if (!pair) {  // a single-byte character, or a lead byte without its trail byte
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const unsigned char trail = p[i + 1];
    if (c == 0xA2 && trail >= 0xC5 && trail <= 0xE2) {
      out += kSpelled[trail - 0xC5];
    } else {
      out += static_cast<char>(c);
      out += static_cast<char>(trail);
    }
    i += 2;
  }
  return out;
}

}  // namespace

namespace qx {
void ResetHongKongLocaleFlag() {
  g_hongKong.store(-1);
}
}  // namespace qx

bool IsHongKongLocale() {
  int flag = g_hongKong.load(std::memory_order_relaxed);
  if (flag < 0) {
    flag = GetSystemDefaultLangID() == kLangChineseHongKong ? 1 : 0;
    g_hongKong.store(flag, std::memory_order_relaxed);
  }
  return flag != 0;
}

void GbkToBig5(const char* gbk, std::string& out, int length) {
  if (!gbk) return;
  const size_t n = TextLength(gbk, length);
  if (n == 0) return;
  // Only a text holding the byte 0xA2 can hold a number symbol.
  std::string text = memchr(gbk, 0xA2, n) ? SpellOutNumbers(gbk, n) : std::string(gbk, n);
  qx::MapGbkToTraditional(text);
  out = qx::Utf16ToMultiByte(CP_BIG5, qx::MultiByteToUtf16(CP_GBK, text));
}

void Big5ToGbk(const char* big5, std::string& out, int length) {
  if (!big5) return;
  const size_t n = TextLength(big5, length);
  if (n == 0) return;
  std::string text = qx::Utf16ToMultiByte(CP_GBK, qx::MultiByteToUtf16(CP_BIG5, std::string(big5, n)));
  qx::MapGbkToSimplified(text);
  out = std::move(text);
}

int Utf8ToGbk(const std::string& utf8, std::string& out) {
  out = qx::Utf16ToMultiByte(CP_GBK, qx::MultiByteToUtf16(CP_UTF8, utf8));
  return static_cast<int>(out.size()) + 2;
}

std::string Utf8ToGbkString(const std::string& utf8) {
  std::string out;
  Utf8ToGbk(utf8, out);
  return out;
}

std::string Utf8CharsToGbkString(const char* utf8) {
  return utf8 ? Utf8ToGbkString(utf8) : std::string();
}

std::string WideToGbkString(const std::u16string& wide) {
  return qx::Utf16ToMultiByte(CP_GBK, wide);
}
