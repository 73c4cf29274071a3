/*
 * Keeps two parsed XML documents and answers path lookups from them, the user's before the default
 * one. LoadFromHost fetches the host objects, binds the rights adapter and calls Load, which
 * empties both documents before parsing either text. BuildLayoutDocument finds an element, follows
 * its template references and copies the content into the caller's document, while GetLayoutPath
 * lends the same lookup to ResolveLayoutPath as its existence test. Nodes returned by
 * FindLayoutElement point into these documents, so the next Load or Clear makes them invalid.
 */
#include "modules/diagram/layout/layout_documents.h"

#include <cstring>
#include <sstream>
#include <vector>

#include "libs/common/file_utils.h"
#include "libs/common/host_lookup.h"
#include "libs/common/install_paths.h"
#include "libs/common/module_logger.h"
#include "libs/interfaces/account_manager.h"
#include "libs/interfaces/language.h"
#include "libs/interfaces/qxfv_engine.h"
#include "libs/interfaces/trade_core.h"

namespace {

constexpr UINT kDefaultLayoutXml = 3154;
constexpr const char* kEmptyLayout = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<root>\r\n</root>";

// The depth of the deepest element, counted without recursion; stops
// counting once past `limit`.
int ElementDepth(const pugi::xml_node& top, int limit) {
  int deepest = 0;
  // The top element counts as depth 1. With a limit of 64 the walk stops at the first element on
  // level 65 and returns 65, which is enough for the caller's comparison but need not be the true
  // depth.
  std::vector<std::pair<pugi::xml_node, int>> stack = {{top, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) stack.push_back({child, depth + 1});
    }
  }
  return deepest;
}

// Empty pieces are dropped, so "/default//Public/" gives "default" and "Public".
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> pieces;
  std::istringstream in(path);
  std::string piece;
  while (std::getline(in, piece, '/')) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

// Takes the first child of each name and does not go back to try a later sibling of the same name.
// An empty document gives an empty node at once; no pieces at all would give the root itself.
pugi::xml_node FindIn(const pugi::xml_document& doc, const std::vector<std::string>& pieces) {
  pugi::xml_node node = doc.document_element();
  for (const std::string& piece : pieces) {
    if (!node) break;
    node = node.child(piece.c_str());
  }
  return node;
}

}  // namespace

bool ParseLayoutText(const char* text, size_t length, pugi::xml_document& doc, std::string* error) {
  doc.reset();
  // Bytes are taken as they are: GBK text must not be converted.
  const pugi::xml_parse_result result =
      doc.load_buffer(text, length, pugi::parse_default, pugi::encoding_utf8);
  std::string why;
  if (!result) {
    why = std::string("malformed XML at byte ") + std::to_string(result.offset) + ": " + result.description();
  } else if (!doc.document_element()) {
    why = "no root element";
  } else if (ElementDepth(doc.document_element(), kMaxLayoutDepth) > kMaxLayoutDepth) {
    why = "elements nested deeper than " + std::to_string(kMaxLayoutDepth) + " levels";
  }
  if (why.empty()) return true;
  // pugixml keeps what it parsed before an error, and a tree that is too deep parsed completely,
  // so both are thrown away here.
  doc.reset();
  if (error) *error = why;
  return false;
}

bool LoadLayoutFile(const std::string& path, pugi::xml_document& doc, std::string* error) {
  doc.reset();
  // Only a regular file within the bound: a FIFO in its place would hold up
  // the view, and a huge one the memory.
  std::string text;
  const ReadFileResult read = ReadRegularFile(path, kMaxLayoutFileBytes, &text);
  if (read != ReadFileResult::Ok) {
    if (error) *error = ReadFileResultText(read);
    return false;
  }
  return ParseLayoutText(text.data(), text.size(), doc, error);
}

void CLayoutDocuments::Clear() {
  QX_CHECK_THREAD(m_thread);
  m_userDoc.reset();
  m_defaultDoc.reset();
}

void CLayoutDocuments::Load(IMirelle* mirelle, const std::string& exeDir) {
  QX_CHECK_THREAD(m_thread);
  // Emptying first means that a failed load leaves no content from an earlier one.
  Clear();
  std::string error;
  if (mirelle != nullptr) {
    if (char* text = mirelle->LoadXml(kDefaultLayoutXml)) {
      if (!ParseLayoutText(text, std::strlen(text), m_defaultDoc, &error)) {
        QXLOG(LOG_LEVEL_ERROR, "default layout %u: %s", kDefaultLayoutXml, error.c_str());
      }
      // The text goes back to its giver whether or not it parsed. The document does not need it
      // any more, as load_buffer works on its own copy.
      mirelle->FreeBuffer(text, true);
    }
  }
  std::string dir = exeDir;
  // "/app" and "/app/" lead to the same file. An empty folder gets no slash, so the file is then
  // sought relative to the current directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string userFile = dir + "layout/diagram/DiagramLayout.xml";
  // A missing user file is normal and not logged; the exact text "no file" tells it from real
  // failures, so it must match what LoadLayoutFile reports.
  if (!LoadLayoutFile(userFile, m_userDoc, &error) && error != "no file") {
    QXLOG(LOG_LEVEL_ERROR, "user layout %s: %s", userFile.c_str(), error.c_str());
  }
}

pugi::xml_node CLayoutDocuments::FindLayoutElement(const std::string& path) const {
  QX_CHECK_THREAD(m_thread);
  const std::vector<std::string> pieces = SplitPath(path);
  // A path without names, such as "" or "/", finds nothing rather than the root element.
  if (pieces.empty()) return {};
  // The whole path is tried in one document before the other. An element found in the user
  // document replaces the default one entirely; their children are not merged.
  if (pugi::xml_node node = FindIn(m_userDoc, pieces)) return node;
  return FindIn(m_defaultDoc, pieces);
}

bool CLayoutDocuments::BuildLayoutDocument(const std::string& path, pugi::xml_document& out) const {
  QX_CHECK_THREAD(m_thread);
  return BuildFrom(path, out, 0);
}

// Calls itself once for each template reference, with `chain` counting those already followed. The
// elements live in the member documents, so resetting `out` at each step leaves `element` and its
// attribute text valid.
bool CLayoutDocuments::BuildFrom(const std::string& path, pugi::xml_document& out, int chain) const {
  const pugi::xml_node element = FindLayoutElement(path);
  if (!element) return false;
  out.reset();
  out.load_string(kEmptyLayout, pugi::parse_default | pugi::parse_declaration);
  const char* templateName = element.attribute("template").value();
  // A missing attribute reads as an empty string. When a template is named, the element's own
  // children are ignored.
  if (*templateName != '\0') {
    // The layout itself has chain 0, so 16 references can be followed and a 17th fails. This also
    // ends templates that name each other in a circle.
    if (chain >= kMaxTemplateChain) {
      QXLOG(LOG_LEVEL_ERROR, "layout %s: templates chain deeper than %d", path.c_str(), kMaxTemplateChain);
      out.reset();
      return false;
    }
    return BuildFrom(std::string("Template/") + templateName, out, chain + 1);
  }
  pugi::xml_node root = out.document_element();
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    // Copies whole subtrees, so the result outlives a later Clear; text and comments directly
    // below the layout element are left out.
    if (child.type() == pugi::node_element) root.append_copy(child);
  }
  return true;
}

std::string CLayoutDocuments::GetLayoutPath(const std::string& layoutName, const CodeInfo* code) const {
  QX_CHECK_THREAD(m_thread);
  // Without an account manager or an engine every right is missing and
  // every flag is 0.
  struct NoRights : ILayoutRights {
    bool GetAccountState(int, LayoutAccountState*) override { return false; }
    int GetSecurityFlags(const CodeInfo&) override { return 0; }
    int GetSecurityKind(const CodeInfo&) override { return 0; }
  } none;
  ILayoutRights& rights = m_pRights != nullptr ? *m_pRights : none;
  return ResolveLayoutPath(layoutName, code, rights,
                           [this](const std::string& path) { return bool(FindLayoutElement(path)); });
}

namespace {

// Rights and flags as the host gives them: the accounts of the host's
// account manager and the engine's flags of a security.
class CHostLayoutRights : public ILayoutRights {
 public:
  IAccountManager* m_pAccounts = nullptr;  // borrowed host object, NULL when absent
  IQXFVEngine* m_pEngine = nullptr;        // borrowed host object, NULL when absent

  bool GetAccountState(int accountId, LayoutAccountState* out) override {
    IBrandixAccount* account = m_pAccounts != nullptr ? m_pAccounts->GetAccount(accountId) : nullptr;
    // `out` is written only when TRUE is returned.
    if (account == nullptr || out == nullptr) return false;
    out->valid = account->IsValid() != FALSE;
    out->loggedIn = account->IsLoggedIn() != FALSE;
    out->shLevel2State = account->GetSHLevel2State();
    out->szLevel2State = account->GetSZLevel2State();
    return true;
  }
  int GetSecurityFlags(const CodeInfo& code) override {
    return m_pEngine != nullptr ? m_pEngine->GetSecurityFlags(&code) : 0;
  }
  int GetSecurityKind(const CodeInfo& code) override {
    return m_pEngine != nullptr ? m_pEngine->GetSecurityKind(&code) : 0;
  }
};

// Has static storage because SetRights keeps only its address. Each LoadFromHost refreshes the two
// pointers in it; Clear leaves them and the binding alone.
CHostLayoutRights g_hostRights;

}  // namespace

void CLayoutDocuments::LoadFromHost() {
  QX_CHECK_THREAD(m_thread);
  auto* core = HostGetObjectAs<IBrandixObj>("Brandix.BrandixObj");
  g_hostRights.m_pAccounts = core != nullptr ? core->GetAccountManager() : nullptr;
  g_hostRights.m_pEngine = HostGetObjectAs<IQXFVEngine>("Folvane.QXFVEngine");
  SetRights(&g_hostRights);
  Load(HostGetObjectAs<IMirelle>("Mirelle.CMirelle"), GetExeDir());
}

CLayoutDocuments& GetLayoutDocuments() {
  static CLayoutDocuments documents;
  return documents;
}
