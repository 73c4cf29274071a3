#pragma once
// The two layout documents of the process: the user's
// "layout/diagram/DiagramLayout.xml" under the executable's folder, searched
// first, and the default layout (XML 3154 of the language module). Texts are
// GBK and pass through unchanged.
//
// Layout paths name elements below the root ("default/Public/FenShiChart");
// a layout element either names a template ("Template/<name>") or holds the
// layout's "Tab" and "DiagramLayout" elements.
//
// UI thread only. The documents are loaded by the first layout resolver and
// emptied when the last one goes (CLayoutResolver counts them).

#include <string>

#include <pugixml.hpp>

#include "libs/platform/thread_checker.h"
#include "modules/diagram/layout/layout_path.h"

class IMirelle;

// Deepest element nesting a layout document may have. Layouts are a few
// levels deep; the limit keeps every walk over a document (and the region
// tree built from it) far from the stack's end.
constexpr int kMaxLayoutDepth = 64;
// Longest chain of templates naming templates.
constexpr int kMaxTemplateChain = 16;
// Largest user layout file read (the shipped default is about 240 KB).
constexpr size_t kMaxLayoutFileBytes = size_t{8} << 20;

// Parses GBK (or any byte) text into `doc`. FALSE with `error` set for
// malformed text, no root element, or nesting deeper than kMaxLayoutDepth;
// `doc` is then empty.
bool ParseLayoutText(const char* text, size_t length, pugi::xml_document& doc, std::string* error);
// The same for a regular file of at most kMaxLayoutFileBytes; a missing
// file gives FALSE with "no file", anything else that is not such a file
// (a FIFO, a folder, a larger file) FALSE with its reason, unread.
bool LoadLayoutFile(const std::string& path, pugi::xml_document& doc, std::string* error);

class CLayoutDocuments {
 public:
  CLayoutDocuments() = default;
  CLayoutDocuments(const CLayoutDocuments&) = delete;
  CLayoutDocuments& operator=(const CLayoutDocuments&) = delete;

  // Loads the default document from `mirelle` (borrowed; NULL: none) and
  // the user document from `exeDir` + "layout/diagram/DiagramLayout.xml"
  // when that file exists. A document that fails to parse stays empty and
  // the failure is logged.
  void Load(IMirelle* mirelle, const std::string& exeDir);
  // Looks up the host objects (language object, account manager, engine)
  // and loads as above from the executable's folder.
  void LoadFromHost();
  void Clear();

  // The first element along `path` in the user document, else in the
  // default document; an empty node when neither has it.
  pugi::xml_node FindLayoutElement(const std::string& path) const;
  // A new document "<root>" holding copies of the layout's children, a
  // template followed to its element. FALSE when the path (or a template
  // of it) is missing or templates chain deeper than kMaxTemplateChain.
  bool BuildLayoutDocument(const std::string& path, pugi::xml_document& out) const;
  // The path of a layout for a security (empty: none), see layout_path.h.
  std::string GetLayoutPath(const std::string& layoutName, const CodeInfo* code) const;

  // Rights and flags used by GetLayoutPath; borrowed, NULL means no
  // account manager and no engine.
  void SetRights(ILayoutRights* rights) { m_pRights = rights; }
  ILayoutRights* GetRights() const { return m_pRights; }

  bool HasUserDocument() const { return m_userDoc.document_element(); }
  bool HasDefaultDocument() const { return m_defaultDoc.document_element(); }

 private:
  bool BuildFrom(const std::string& path, pugi::xml_document& out, int chain) const;

  pugi::xml_document m_userDoc;
  pugi::xml_document m_defaultDoc;
  ILayoutRights* m_pRights = nullptr;
  qx::ThreadChecker m_thread;
};

// The process's documents.
CLayoutDocuments& GetLayoutDocuments();
