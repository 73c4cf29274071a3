// Writes the GBK <-> Big5 tables of libs/common/code_page_tables.h as a C++ source
// file: gen_code_page_tables OUTPUT.cpp
//
// Every character is converted once by the whole-text conversions the
// library would otherwise use (through UTF-16 with the platform's code pages
// and the simplified/traditional mapping), and the result is what the table
// holds for it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libs/common/big5_through_utf16.h"
#include "libs/common/chinese_variants.h"
#include "libs/common/code_page_tables.h"

namespace {

// What each character becomes: single[b] for a byte alone, pair[DbcsIndex]
// for a lead byte with a trail byte.
struct CharResults {
  bool ok = false;
  std::string single[256];
  std::vector<std::string> pair;
};

// Converts every character in one text where each is followed by a line
// feed, and reads the results back between the line feeds. Not ok when they
// cannot be read back so.
CharResults ConvertEachCharacter(bool (*isTrail)(unsigned char), std::string (*convert)(const std::string&)) {
  CharResults results;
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
  results.pair.assign(qx::kDbcsTableSize, "?");
  size_t pos = 0;
  for (size_t slot : slots) {
    const size_t end = converted.find('\n', pos);
    if (end == std::string::npos) return results;
    std::string form = converted.substr(pos, end - pos);
    // One byte, or two of which the first is no NUL.
    if (form.size() != 1 && (form.size() != 2 || form[0] == '\0')) return results;
    if (slot < 256) {
      results.single[slot] = form;
    } else {
      results.pair[slot - 256] = form;
    }
    pos = end + 1;
  }
  if (pos != converted.size()) return results;
  results.single['\n'] = std::string(1, '\n');
  results.ok = true;
  return results;
}

class TableWriter {
 public:
  bool Encode(const std::string& form, bool pair, uint32_t* entry) {
    uint32_t count = static_cast<uint32_t>(form.size());
    uint32_t bytes = 0;
    if (count == 0 || count > 4) return false;
    if (count == 4) {
      uint32_t packed = 0;
      for (int k = 3; k >= 0; --k) packed = packed << 8 | static_cast<unsigned char>(form[k]);
      size_t index = 0;
      while (index < m_longForms.size() && m_longForms[index] != packed) ++index;
      if (index == m_longForms.size()) {
        if (index == std::size(qx::CodePageTable{}.longForms)) return false;
        m_longForms.push_back(packed);
      }
      bytes = static_cast<uint32_t>(index);
      count = qx::kCodePageLongForm;
    } else {
      for (int k = static_cast<int>(form.size()) - 1; k >= 0; --k)
        bytes = bytes << 8 | static_cast<unsigned char>(form[k]);
    }
    *entry = bytes | count << qx::kCodePageCountShift | (pair ? 1u : 0u) << qx::kCodePagePairBit;
    return true;
  }

  // Fills the entries from the character results; false when a form does not fit.
  bool Build(const CharResults& chars, bool (*isTrail)(unsigned char), bool spellOut) {
    m_ok = chars.ok;
    if (!m_ok) return true;
    m_asciiSame = true;
    for (int b = 0; b < 0x80; ++b) {
      m_asciiSame = m_asciiSame && chars.single[b] == std::string(1, static_cast<char>(b));
      if (!Encode(chars.single[b], false, &m_low[b])) return false;
    }
    m_high.assign(128 * 256, 0);
    for (int c = 0x80; c <= 0xFF; ++c) {
      for (int next = 0; next <= 0xFF; ++next) {
        const auto lead = static_cast<unsigned char>(c);
        const auto trail = static_cast<unsigned char>(next);
        uint32_t& entry = m_high[static_cast<size_t>(c - 0x80) * 256 + next];
        bool fits;
        if (!qx::IsDbcsLead(lead) || !isTrail(trail)) {
          fits = Encode(chars.single[c], false, &entry);
        } else if (spellOut && qx::IsSpelledNumber(lead, trail)) {
          fits = Encode(qx::kSpelledNumbers[trail - 0xC5], true, &entry);
        } else {
          fits = Encode(chars.pair[qx::DbcsIndex(lead, trail)], true, &entry);
        }
        if (!fits) return false;
      }
    }
    return true;
  }

  void Write(std::string& out, const char* name) const {
    char line[64];
    out += "const CodePageTable ";
    out += name;
    out += " = {\n";
    out += m_ok ? "    true,\n" : "    false,\n";
    out += m_asciiSame ? "    true,\n" : "    false,\n";
    auto list = [&](const uint32_t* entries, size_t count) {
      out += "    {";
      for (size_t i = 0; i < count; ++i) {
        if (i % 8 == 0) out += "\n        ";
        std::snprintf(line, sizeof line, "0x%08Xu,", entries[i]);
        out += line;
      }
      out += "\n    },\n";
    };
    if (!m_ok) {
      out += "    {},\n    {},\n    {},\n};\n\n";
      return;
    }
    list(m_low, 128);
    list(m_high.data(), m_high.size());
    if (m_longForms.empty()) {
      out += "    {},\n";
    } else {
      list(m_longForms.data(), m_longForms.size());
    }
    out += "};\n\n";
  }

 private:
  bool m_ok = false;
  bool m_asciiSame = false;
  uint32_t m_low[128] = {};
  std::vector<uint32_t> m_high;
  std::vector<uint32_t> m_longForms;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  TableWriter toBig5;
  TableWriter toGbk;
  if (!toBig5.Build(ConvertEachCharacter(qx::IsGbkTrail,
                                         [](const std::string& s) { return qx::GbkToBig5ThroughUtf16(s); }),
                    qx::IsGbkTrail, true) ||
      !toGbk.Build(ConvertEachCharacter(qx::IsBig5Trail, qx::Big5ToGbkThroughUtf16), qx::IsBig5Trail,
                   false)) {
    std::fprintf(stderr, "%s: a character's form does not fit a table entry\n", argv[0]);
    return 1;
  }
  std::string out =
      "// Generated while building by libs/common/tools/gen_code_page_tables.cpp. Do not edit.\n"
      "// clang-format off\n"
      "#include \"libs/common/code_page_tables.h\"\n\n"
      "namespace qx {\n\n";
  toBig5.Write(out, "kGbkToBig5Table");
  toGbk.Write(out, "kBig5ToGbkTable");
  out += "}  // namespace qx\n";

  const std::string temp = std::string(argv[1]) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size()) {
    if (f != nullptr) std::fclose(f);
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], temp.c_str());
    return 1;
  }
  if (std::fclose(f) != 0 || std::rename(temp.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
