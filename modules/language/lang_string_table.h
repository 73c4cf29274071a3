#pragma once
// The string overrides that a deployment edits: "config/LangString.xml"
// under the executable's folder, GBK text.
//
//   <root>                              the root element may have any name
//     <StringTable>                     the first one counts
//       <Item id="4828" str="关闭"/>    later Items replace earlier ones
//     </StringTable>
//   </root>
//
// An Item without "str" overrides with the empty text. An Item whose id is
// not a decimal number from 0 to 65535 (string ids are 16-bit) is skipped.
// A missing, unreadable, malformed or over-large file gives an empty table,
// without a report: the file is read while the module loads, before its
// logger may be bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class CLangStringTable {
 public:
  // Files above this size are refused whole.
  static constexpr size_t kMaxFileSize = size_t{4} << 20;

  // Replaces the table with the Items of the file (path in GBK, '\' or '/').
  void LoadFile(const std::string& path);
  // Replaces the table with the Items of a document held in memory.
  void LoadText(const char* text, size_t size);

  // The override of `id`, or NULL. Valid until the next load.
  const std::string* Find(uint32_t id) const;
  size_t size() const { return m_texts.size(); }

 private:
  std::unordered_map<uint32_t, std::string> m_texts;
};
