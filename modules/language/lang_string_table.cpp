#include "modules/language/lang_string_table.h"

#include <cstdio>
#include <memory>
#include <pugixml.hpp>
#include <vector>

#include "libs/platform/file.h"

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

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

}  // namespace

void CLangStringTable::LoadFile(const std::string& path) {
  m_texts.clear();
  std::unique_ptr<FILE, FileCloser> file(qx::OpenFile(path.c_str(), "rb"));
  if (!file) return;
  // Reads one byte past the limit, so that a larger file (or an endless
  // device) is told from one of exactly the limit.
  std::vector<char> bytes;
  char chunk[65536];
  for (;;) {
    const size_t n = fread(chunk, 1, sizeof chunk, file.get());
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (bytes.size() > kMaxFileSize) return;
  }
  if (ferror(file.get())) return;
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
