#include "modules/language/lang_string_table.h"

#include <pugixml.hpp>

#include "libs/common/file_utils.h"

namespace {

// A decimal string id: digits only, at most 65535.
bool ParseStringId(const char* text, uint32_t* id) {
  uint32_t value = 0;
  size_t digits = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    if (value > 0xFFFF) return false;
    ++digits;
  }
  if (digits == 0) return false;
  *id = value;
  return true;
}

}  // namespace

void CLangStringTable::LoadFile(const std::string& path) {
  m_texts.clear();
  // Only a regular file within the bound: a FIFO or device in its place
  // must not hold up the module's load.
  std::string bytes;
  if (ReadRegularFile(path, kMaxFileSize, &bytes) != ReadFileResult::Ok) return;
  LoadText(bytes.data(), bytes.size());
}

void CLangStringTable::LoadText(const char* text, size_t size) {
  m_texts.clear();
  if (!text || size == 0 || size > kMaxFileSize) return;
  pugi::xml_document doc;
  // UTF-8 mode passes GBK bytes through unchanged: no GBK trail byte is an
  // XML delimiter.
  if (!doc.load_buffer(text, size, pugi::parse_default, pugi::encoding_utf8)) return;
  const pugi::xml_node table = doc.document_element().child("StringTable");
  for (pugi::xml_node item = table.child("Item"); item; item = item.next_sibling("Item")) {
    uint32_t id = 0;
    if (!ParseStringId(item.attribute("id").value(), &id)) continue;
    m_texts[id] = item.attribute("str").value();
  }
}

const std::string* CLangStringTable::Find(uint32_t id) const {
  auto it = m_texts.find(id);
  return it == m_texts.end() ? nullptr : &it->second;
}
