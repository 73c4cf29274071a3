#pragma once
// Per-character tables of the GBK <-> Big5 conversions. They are generated
// while building (libs/common/tools/gen_code_page_tables.cpp) from the platform's
// whole-text conversions, so a text then takes one pass through a table and
// nothing is built at run time.

#include <cstdint>

namespace qx {

// An entry says what one character becomes and how many bytes it takes:
//   bits 0..23   up to three output bytes, the first in bits 0..7;
//   bits 24..26  their count, 1 to 3; 4 for a form of four bytes, kept in
//                longForms at the index in bits 0..7;
//   bit 31       set when the character takes two input bytes (a lead byte
//                and its trail byte), clear when it takes one.
inline constexpr uint32_t kCodePageCountShift = 24;
inline constexpr uint32_t kCodePageCountMask = 7;
inline constexpr uint32_t kCodePageLongForm = 4;
inline constexpr uint32_t kCodePagePairBit = 31;

struct CodePageTable {
  // False when the conversion could not be read back character by character:
  // then whole texts are converted instead and no entry is meaningful.
  bool ok;
  // True when every byte below 0x80 stays as it is.
  bool asciiSame;
  // Entries of the bytes below 0x80.
  uint32_t low[128];
  // Entries of a byte from 0x80 on, indexed by (byte - 0x80) * 256 + the
  // byte after it (0 for the last byte of a text). A lead byte whose next
  // byte is no trail byte is a character of one byte.
  uint32_t high[128 * 256];
  // The four-byte forms, each with its first byte in bits 0..7.
  uint32_t longForms[32];
};

// GBK -> Big5: number symbols that Big5 lacks spelled out ("(1)", "10"),
// simplified characters made traditional, '?' for what Big5 lacks.
extern const CodePageTable kGbkToBig5Table;
// Big5 -> GBK: traditional characters made simplified, '?' for what GBK lacks.
extern const CodePageTable kBig5ToGbkTable;

}  // namespace qx
