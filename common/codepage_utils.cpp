#include "common/codepage_utils.h"

#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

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

// GBK number symbols that Big5 lacks (A2C5 .. A2E2), spelled out.
const char* const kSpelledNumbers[] = {"(1)",  "(2)",  "(3)",  "(4)",  "(5)",  "(6)",  "(7)",  "(8)",
                                       "(9)",  "(10)", "(11)", "(12)", "(13)", "(14)", "(15)", "(16)",
                                       "(17)", "(18)", "(19)", "(20)", "1",    "2",    "3",    "4",
                                       "5",    "6",    "7",    "8",    "9",    "10"};

inline bool IsSpelledNumber(unsigned char lead, unsigned char trail) {
  return lead == 0xA2 && trail >= 0xC5 && trail <= 0xE2;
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
    if (IsSpelledNumber(p[i], p[i + 1])) {
      out.append(text + copied, i - copied);
      out += kSpelledNumbers[p[i + 1] - 0xC5];
      copied = i + 2;
    }
    i += 2;
  }
  out.append(text + copied, length - copied);
  return out;
}

// What one character of a double-byte code page becomes in another: a code
// >= 0x100 is two bytes, a smaller one a single byte.
struct CharTable {
  bool ok = false;
  bool asciiSame = false;  // bytes below 0x80 stay as they are
  uint16_t single[256] = {};
  std::vector<uint16_t> pair;
};

// Converts every character once, in one text where each is followed by a line
// feed: every single byte, then every lead byte with every trail byte. Each
// entry is what `convert`, the conversion of a whole text, makes of that
// character. The table stays unusable (ok false) when the result cannot be
// read back character by character.
template <class Convert>
CharTable BuildCharTable(bool (*isTrail)(unsigned char), Convert convert) {
  CharTable table;
  std::string text;
  std::vector<size_t> slots;  // below 256: a single byte; else 256 + DbcsIndex
  for (int b = 0; b < 256; ++b) {
    if (b == '\n') continue;
    text += static_cast<char>(b);
    text += '\n';
    slots.push_back(static_cast<size_t>(b));
  }
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (!isTrail(static_cast<unsigned char>(trail))) continue;
      text += static_cast<char>(lead);
      text += static_cast<char>(trail);
      text += '\n';
      slots.push_back(256 +
                      qx::DbcsIndex(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)));
    }
  }
  const std::string converted = convert(text);
  table.pair.assign(qx::kDbcsTableSize, '?');
  size_t pos = 0;
  for (size_t slot : slots) {
    const size_t end = converted.find('\n', pos);
    if (end == std::string::npos) return table;
    const auto* c = reinterpret_cast<const unsigned char*>(converted.data() + pos);
    uint16_t code;
    if (end - pos == 1) {
      code = c[0];
    } else if (end - pos == 2 && c[0] != 0) {
      code = static_cast<uint16_t>(c[0] << 8 | c[1]);
    } else {
      return table;
    }
    if (slot < 256) {
      table.single[slot] = code;
    } else {
      table.pair[slot - 256] = code;
    }
    pos = end + 1;
  }
  if (pos != converted.size()) return table;
  table.single['\n'] = '\n';
  table.asciiSame = true;
  for (int b = 0; b < 0x80; ++b) table.asciiSame = table.asciiSame && table.single[b] == b;
  table.ok = true;
  return table;
}

// GBK -> traditional -> UTF-16 -> Big5.
std::string GbkToBig5ThroughUtf16(std::string gbk) {
  qx::MapGbkToTraditional(gbk);
  return qx::Utf16ToMultiByte(CP_BIG5, qx::MultiByteToUtf16(CP_GBK, gbk));
}

// Big5 -> UTF-16 -> GBK -> simplified.
std::string Big5ToGbkThroughUtf16(const std::string& big5) {
  std::string gbk = qx::Utf16ToMultiByte(CP_GBK, qx::MultiByteToUtf16(CP_BIG5, big5));
  qx::MapGbkToSimplified(gbk);
  return gbk;
}

const CharTable& GbkToBig5Table() {
  static const CharTable table = BuildCharTable(qx::IsGbkTrail, GbkToBig5ThroughUtf16);
  return table;
}

const CharTable& Big5ToGbkTable() {
  static const CharTable table = BuildCharTable(qx::IsBig5Trail, Big5ToGbkThroughUtf16);
  return table;
}

// Converts a text in one pass, character by character, through a table. With
// `spellOut`, GBK number symbols are spelled out first.
std::string ConvertByTable(const CharTable& table, bool (*isTrail)(unsigned char), bool spellOut,
                           const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  std::string out;
  out.resize(2 * length);  // no character grows to more than twice its bytes
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  size_t i = 0;
  while (i < length) {
    const unsigned char c = p[i];
    if (c < 0x80 && table.asciiSame) {
      // Runs of ASCII, eight bytes at a time.
      uint64_t word;
      while (i + 8 <= length && (memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
        memcpy(o, p + i, 8);
        o += 8;
        i += 8;
      }
      while (i < length && p[i] < 0x80) *o++ = p[i++];
      continue;
    }
    uint16_t code;
    if (qx::IsDbcsLead(c) && i + 1 < length && isTrail(p[i + 1])) {
      const unsigned char trail = p[i + 1];
      i += 2;
      if (spellOut && IsSpelledNumber(c, trail)) {
        const char* spelled = kSpelledNumbers[trail - 0xC5];
        const size_t n = strlen(spelled);
        memcpy(o, spelled, n);
        o += n;
        continue;
      }
      code = table.pair[qx::DbcsIndex(c, trail)];
    } else {
      code = table.single[c];  // also a lead byte without its trail byte
      ++i;
    }
    if (code >= 0x100) *o++ = static_cast<unsigned char>(code >> 8);
    *o++ = static_cast<unsigned char>(code & 0xFF);
  }
  out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out.data())));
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

// Both directions convert through UTF-16 as the code pages define it. The
// result of every character is computed once, so that a text then takes one
// pass through a table.
void GbkToBig5(const char* gbk, std::string& out, int length) {
  if (!gbk) return;
  const size_t n = TextLength(gbk, length);
  if (n == 0) return;
  const CharTable& table = GbkToBig5Table();
  if (table.ok) {
    out = ConvertByTable(table, qx::IsGbkTrail, true, gbk, n);
  } else {
    out = GbkToBig5ThroughUtf16(memchr(gbk, 0xA2, n) ? SpellOutNumbers(gbk, n) : std::string(gbk, n));
  }
}

void Big5ToGbk(const char* big5, std::string& out, int length) {
  if (!big5) return;
  const size_t n = TextLength(big5, length);
  if (n == 0) return;
  const CharTable& table = Big5ToGbkTable();
  if (table.ok) {
    out = ConvertByTable(table, qx::IsBig5Trail, false, big5, n);
  } else {
    out = Big5ToGbkThroughUtf16(std::string(big5, n));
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
