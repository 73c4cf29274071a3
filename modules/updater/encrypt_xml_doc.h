#pragma once
// An XML document that can be stored compressed and enciphered through the
// outside library "attachmodules/Squashel.dll" (in the executable's
// folder). Reading with encipherment on takes an enciphered file, or else a
// plain one, which is then stored enciphered; without the library (or with
// encipherment off) files are plain XML. GBK text passes through unchanged.

#include <pugixml.hpp>

#include <string>

#include "libs/platform/types.h"

class QX_API CEncryptXMLDoc : public pugi::xml_document {
 public:
  CEncryptXMLDoc() = default;
  virtual ~CEncryptXMLDoc() = default;

  // 1 when the file was read and parsed into this document (which replaces
  // what it held); 0 otherwise.
  virtual int LoadDocument(const char* path, int enciphered);
  // 1 when the document was written to the file (as a whole: a failed save
  // leaves the old file).
  virtual int SaveDocument(const char* path, int enciphered);

  // The first element of the document, or an empty node.
  pugi::xml_node RootElement() const { return document_element(); }
  // The path the document was last read from.
  const std::string& Value() const { return m_strValue; }
  // Reads XML text into this document; false on a parse error or an empty
  // text. Markup without any element reads as a document without a root.
  bool ParseText(const char* text, size_t length);

  // Documents enciphered by the library are refused above this size.
  static constexpr size_t kMaxDocumentBytes = 64u << 20;

 private:
  std::string m_strValue;
};
