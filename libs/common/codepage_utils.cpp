#include "libs/common/codepage_utils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "libs/common/big5_through_utf16.h"
#include "libs/common/chinese_variants.h"
#include "libs/common/code_page_tables.h"
#include "libs/platform/codepage.h"
#include "libs/platform/locale.h"

namespace {

constexpr LANGID kLangChineseHongKong = 3076;

// -1: not computed yet; otherwise 0 or 1. Two first calls at once compute the same value.
std::atomic<int> g_hongKong{-1};

size_t TextLength(const char* text, int length) {
  return length < 0 ? strlen(text) : static_cast<size_t>(length);
}

// Replaces the number symbols, walking the text character by character.
std::string SpellOutNumbers(const char* text, size_t length) {
  std::string out;
  out.reserve(length + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  size_t copied = 0;
  while (i < length) {
    if (!qx::IsDbcsLead(p[i]) || i + 1 == length || !qx::IsGbkTrail(p[i + 1])) {
      ++i;  // a single byte, or a lead byte without its trail byte
      continue;
    }
    if (qx::IsSpelledNumber(p[i], p[i + 1])) {
      out.append(text + copied, i - copied);
      out += qx::kSpelledNumbers[p[i + 1] - 0xC5];
      copied = i + 2;
    }
    i += 2;
  }
  out.append(text + copied, length - copied);
  return out;
}

// Input bytes converted between two checks of the output's room. No input
// byte gives more than two output bytes (a character of two bytes at most
// four), and a chunk may end inside a character, taking one byte more.
constexpr size_t kChunk = size_t{1} << 15;
constexpr size_t kSlack = 8;

// Makes out at least `size` bytes, keeping its first `used` bytes. Only what
// lies beyond out's current size is filled (a reused string has its room
// already); growing past the capacity reserves `bound` bytes at once.
void MakeRoom(std::string& out, size_t used, size_t size, size_t bound) {
  if (out.size() >= size) return;
  if (out.capacity() < size) {
    out.resize(used);
    out.reserve(bound);
  }
  out.resize(size);
}

// Converts a text of n bytes into out in one pass through the table: each
// character is a single look-up, the entry giving both its output bytes and
// its length. The table is a template argument so that each direction gets
// a loop of its own with the table's address built in.
template <const qx::CodePageTable& kTable>
void ConvertByTable(const unsigned char* p, size_t n, std::string& out) {
  static_assert(std::endian::native == std::endian::little, "entries are stored as little-endian words");
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    const size_t chunkEnd = std::min(n, i + kChunk);
    MakeRoom(out, o, o + 2 * (chunkEnd - i) + kSlack, o + 2 * (n - i) + kSlack);
    auto* const base = reinterpret_cast<unsigned char*>(out.data());
    // Whole characters while a next byte exists; the text's last byte after.
    const size_t stop = std::min(chunkEnd, n - 1);
    while (i < stop) {
      const unsigned c = p[i];
      uint32_t e;
      if (c < 0x80) {
        if (kTable.asciiSame) {
          // A run of ASCII: eight bytes copied, as many taken as are ASCII.
          if (i + 8 <= chunkEnd) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            std::memcpy(base + o, &word, 8);
            const uint64_t high = word & 0x8080808080808080ull;
            const size_t run = high != 0 ? static_cast<size_t>(std::countr_zero(high)) >> 3 : 8;
            o += run;
            i += run;
          } else {
            base[o++] = static_cast<unsigned char>(c);
            ++i;
          }
          continue;
        }
        e = kTable.low[c];
      } else {
        e = kTable.high[(c - 0x80) << 8 | p[i + 1]];
      }
      // A branch rather than arithmetic (the empty statement keeps the
      // compiler from turning it into arithmetic): the next character's
      // position is then predicted instead of waiting for the table.
      if (e >> qx::kCodePagePairBit) [[likely]] {
        i += 2;
      } else {
        ++i;
        __asm__ volatile("");
      }
      const uint32_t count = e >> qx::kCodePageCountShift & qx::kCodePageCountMask;
      if (count == qx::kCodePageLongForm) e = kTable.longForms[e & 0xFF];
      std::memcpy(base + o, &e, 4);  // the slack takes the bytes beyond the form
      o += count;
    }
    if (i == n - 1) {
      const unsigned c = p[i];
      uint32_t e = c < 0x80 ? kTable.low[c] : kTable.high[(c - 0x80) << 8];
      const uint32_t count = e >> qx::kCodePageCountShift & qx::kCodePageCountMask;
      std::memcpy(base + o, &e, 4);
      o += count;
      ++i;
    }
  }
  out.resize(o);
}

// Converts through the table into out, or through a private string first
// when the text lies in out's own buffer.
template <const qx::CodePageTable& kTable>
void ConvertInto(const char* text, size_t n, std::string& out) {
  const auto at = reinterpret_cast<uintptr_t>(text);
  const auto buffer = reinterpret_cast<uintptr_t>(out.data());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (at >= buffer && at < buffer + out.capacity() + 1) {
    std::string converted;
    ConvertByTable<kTable>(bytes, n, converted);
    out.swap(converted);
  } else {
    ConvertByTable<kTable>(bytes, n, out);
  }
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

// Both directions convert through UTF-16 as the code pages define it. The
// result of every character was computed while building, so that a text
// takes one pass through a table.
void GbkToBig5(const char* gbk, std::string& out, int length) {
  if (!gbk) return;
  const size_t n = TextLength(gbk, length);
  if (n == 0) return;
  if (qx::kGbkToBig5Table.ok) {
    ConvertInto<qx::kGbkToBig5Table>(gbk, n, out);
  } else {
    out = qx::GbkToBig5ThroughUtf16(memchr(gbk, 0xA2, n) ? SpellOutNumbers(gbk, n) : std::string(gbk, n));
  }
}

void Big5ToGbk(const char* big5, std::string& out, int length) {
  if (!big5) return;
  const size_t n = TextLength(big5, length);
  if (n == 0) return;
  if (qx::kBig5ToGbkTable.ok) {
    ConvertInto<qx::kBig5ToGbkTable>(big5, n, out);
  } else {
    out = qx::Big5ToGbkThroughUtf16(std::string(big5, n));
  }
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
