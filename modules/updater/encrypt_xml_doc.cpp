#include "modules/updater/encrypt_xml_doc.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "libs/interfaces/squashel.h"
#include "libs/platform/file.h"
#include "libs/platform/module.h"
#include "modules/updater/update_helper.h"

namespace {

// The outside library's exports, bound for one read or write and let go after it.
class CEncryptSquashel {
 public:
  CEncryptSquashel() {
    const std::string path = CUpdateHelper::GetCurrentDir() + "/attachmodules/Squashel.dll";
    m_hModule = LoadLibraryA(path.c_str());
    if (!m_hModule) return;
    m_pfnSquashel = reinterpret_cast<PFN_Squashel>(GetProcAddress(m_hModule, "Squashel"));
    m_pfnFileDecompress = reinterpret_cast<PFN_FileDecompress>(GetProcAddress(m_hModule, "FileDecompress"));
    m_pfnToStr =
        reinterpret_cast<PFN_FileDecompressToStrEx>(GetProcAddress(m_hModule, "FileDecompressToStrEx"));
    m_pfnToFile = reinterpret_cast<PFN_StrCompressToFile>(GetProcAddress(m_hModule, "StrCompressToFile"));
  }
  ~CEncryptSquashel() {
    if (m_hModule) FreeLibrary(m_hModule);
  }
  CEncryptSquashel(const CEncryptSquashel&) = delete;
  CEncryptSquashel& operator=(const CEncryptSquashel&) = delete;

  bool Bound() const { return m_hModule != nullptr; }
  PFN_FileDecompressToStrEx m_pfnToStr = nullptr;
  PFN_StrCompressToFile m_pfnToFile = nullptr;

 private:
  HMODULE m_hModule = nullptr;
  PFN_Squashel m_pfnSquashel = nullptr;
  PFN_FileDecompress m_pfnFileDecompress = nullptr;
};

std::string Print(const pugi::xml_document& doc, const char* indent, unsigned flags) {
  std::ostringstream out;
  doc.save(out, indent, flags | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Writes text as the whole file, through a renamed temporary file.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".saving";
  FILE* f = qx::CreateFileForWrite(temp);
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = (fclose(f) == 0) && ok;
  ok = ok && MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) qx::RemoveFile(temp);
  return ok;
}

}  // namespace

bool CEncryptXMLDoc::ParseText(const char* text, size_t length) {
  reset();
  // XML starts with markup (after a UTF-8 byte-order mark and blanks);
  // anything else, such as a file of another format, is no document.
  size_t start = length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
  while (start < length &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
    ++start;
  if (start == length || text[start] != '<') return false;
  pugi::xml_parse_result result = load_buffer(text, length, pugi::parse_default, pugi::encoding_utf8);
  // Markup without an element (a declaration, a comment) reads as a
  // document without a root.
  if (result || result.status == pugi::status_no_document_element) return true;
  reset();  // nothing of a damaged document is kept
  return false;
}

int CEncryptXMLDoc::LoadDocument(const char* path, int enciphered) {
  if (!path) return 0;
  reset();
  m_strValue = path;
  bool bound = false;
  if (enciphered) {
    CEncryptSquashel squashel;
    bound = squashel.Bound();
    if (bound && squashel.m_pfnToStr) {
      int length = 0;
      if (squashel.m_pfnToStr(path, nullptr, &length) == 0) {
        if (length < 0 || static_cast<size_t>(length) > kMaxDocumentBytes) return 0;
        std::vector<char> buffer(static_cast<size_t>(length) + 1, '\0');
        int capacity = length;
        if (squashel.m_pfnToStr(path, buffer.data(), &capacity) != 0 || capacity < 0 || capacity > length)
          return 0;
        return ParseText(buffer.data(), static_cast<size_t>(capacity)) ? 1 : 0;
      }
    }
  }
  std::string text;
  if (!qx::ReadWholeFile(path, text) || !ParseText(text.data(), text.size())) return 0;
  // A plain file is stored enciphered from now on; the save replaces the
  // file only as a whole, so a failed save leaves the plain file readable.
  if (enciphered && bound) SaveDocument(path, enciphered);
  return 1;
}

int CEncryptXMLDoc::SaveDocument(const char* path, int enciphered) {
  if (!path) return 0;
  if (enciphered) {
    CEncryptSquashel squashel;
    if (squashel.Bound()) {
      if (!squashel.m_pfnToFile) return 0;
      const std::string text = Print(*this, "", pugi::format_raw);
      return squashel.m_pfnToFile(text.c_str(), path) == 0 ? 1 : 0;
    }
  }
  return WriteFileAtomically(path, Print(*this, "    ", pugi::format_indent)) ? 1 : 0;
}
