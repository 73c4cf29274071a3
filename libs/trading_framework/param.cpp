/*
 * Reads and writes XML parameter documents through IParamParser, from whole files down to single
 * nodes. TSysParam asks ParamEntry for its file's parser on each access instead of keeping it, so
 * after Unload the next access simply asks again. TMultiLangParam relies on this when the language
 * changes. TNodeDataList finds or counts nodes below the root and wraps a found one in a
 * TNodeData. That object holds its own reference to the parser and works on its node without going
 * back to the list.
 */
#include "libs/trading_framework/param.h"

#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/res_entry.h"
#include "libs/trading_framework/vcl/hidden_window.h"
#include "libs/trading_framework/vcl/variant.h"

// XPath literals have no escape character, so the quote has to be one the text does not contain. A
// text with both, such as a"b'c, becomes concat("a",'"',"b'c").
std::string XPathLiteral(const std::string& text) {
  if (text.find('"') == std::string::npos) return "\"" + text + "\"";
  if (text.find('\'') == std::string::npos) return "'" + text + "'";
  // Both quotes: the pieces between double quotes, each double quote single-quoted.
  std::string out = "concat(";
  size_t from = 0;
  for (;;) {
    const size_t quote = text.find('"', from);
    out += '"';
    // Without a further quote this count is huge, and append stops at the end of the text. The
    // last piece is therefore written, even when empty, before the loop ends.
    out.append(text, from, quote - from);
    out += '"';
    if (quote == std::string::npos) break;
    out += ",'\"',";
    from = quote + 1;
  }
  return out + ")";
}

bool IsXmlName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    // The trail byte must not be judged alone: it can be 0x5C, a backslash in ASCII, which would
    // refuse a valid name.
    if (c >= 0x81 && c <= 0xFE && i + 1 < name.size()) {
      const auto trail = static_cast<unsigned char>(name[i + 1]);
      if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
        ++i;  // both bytes of a GBK character
        continue;
      }
    }
    // Bytes from 0x80 up that form no pair are accepted as well.
    if (letter || c >= 0x80) continue;
    // Digits, "-" and "." may follow but not begin a name: "a1" passes and "1a" does not. A colon
    // is refused everywhere.
    if (i > 0 && ((c >= '0' && c <= '9') || c == '-' || c == '.')) continue;
    return false;
  }
  return true;
}

int StrToIntDef(const std::string& text, int def) {
  try {
    const int64_t v = qx::vcl::TextToInt(text);
    // A number outside 32 bits gives the default rather than a cut-off value, so 3000000000 yields
    // `def`.
    return v >= INT32_MIN && v <= INT32_MAX ? static_cast<int>(v) : def;
  } catch (const qx::vcl::Exception&) {
    return def;
  }
}

bool NodeHasAttr(IParamParser* parser, PParamNode node, const std::string& name) {
  return NodeHasPath(parser, node, "@" + name);
}

bool NodeHasPath(IParamParser* parser, PParamNode node, const std::string& path) {
  std::string value;
  return parser != nullptr && parser->ReadValue(path.c_str(), node, nullptr, value, nullptr);
}

// ---------------------------------------------------------------------------
// TSysParam

TSysParam::~TSysParam() {
  // Uses the name stored by InitInstance, so the parser removed is the one loaded then. An empty
  // name means there was no file or InitInstance never ran.
  if (!m_sLoadedFile.empty()) ParamEntry()->RemoveDLLParser(m_sLoadedFile, 0);
}

void TSysParam::BeforeDestruction() {
  // Saving has to happen here, since the destructor removes the parser that holds the data.
  Save();
  TSingleton::BeforeDestruction();
}

void TSysParam::InitInstance() {
  m_sLoadedFile = GetFileName();
  Load();
}

void TSysParam::GetParser(qx::IntfRef<IParamParser>& out) {
  QX_CHECK_THREAD(m_thread);
  const std::string file = GetFileName();
  // Without a file name `out` is emptied, and the callers treat that as a document without data.
  if (file.empty()) {
    out.Reset();
    return;
  }
  ParamEntry()->DLLParser(file, out);
}

bool TSysParam::Load() {
  QX_CHECK_THREAD(m_thread);
  qx::IntfRef<IParamParser> parser;
  GetParser(parser);
  // Having no parser counts as success; only an error text reported by a parser makes Load fail,
  // and that text is traced.
  if (!parser) return true;
  std::string error;
  parser->GetError(error);
  if (error.empty()) return true;
  DebugTrace(GetFileName(), error);
  return false;
}

std::string TSysParam::ReadAttr(const std::string& name) {
  QX_CHECK_THREAD(m_thread);
  std::string value;
  ReadValue("@" + name, nullptr, value, "");
  return value;
}

void TSysParam::WriteValue(const std::string& name, const std::string& value) {
  QX_CHECK_THREAD(m_thread);
  qx::IntfRef<IParamParser> parser;
  GetParser(parser);
  // `name` goes to the parser as given, whereas ReadAttr puts "@" in front. Without a parser the
  // value is dropped silently.
  if (parser) parser->WriteValue(GetRootName().c_str(), nullptr, name.c_str(), value.c_str());
}

void TSysParam::Unload() {
  QX_CHECK_THREAD(m_thread);
  ParamEntry()->RemoveDLLParser(GetFileName(), 0);
}

bool TSysParam::ReadValue(const std::string& path, PParamNode node, std::string& value,
                          const std::string& def) {
  QX_CHECK_THREAD(m_thread);
  qx::IntfRef<IParamParser> parser;
  GetParser(parser);
  if (!parser) {
    value = def;
    return false;
  }
  return parser->ReadValue(path.c_str(), node, GetRootName().c_str(), value, def.c_str());
}

TParamNodeRef TSysParam::SelectNode(const std::string& path, PParamNode base) {
  QX_CHECK_THREAD(m_thread);
  TParamNodeRef ref;
  GetParser(ref.parser);
  if (ref.parser) ref.node = ref.parser->SelectNode(path.c_str(), base, GetRootName().c_str());
  // The result holds both parser and node or neither. Keeping the parser in it holds a reference
  // for as long as the node is in use.
  if (ref.node == nullptr) ref.parser.Reset();
  return ref;
}

std::string TSysParam::GetXML() {
  QX_CHECK_THREAD(m_thread);
  std::string text;
  qx::IntfRef<IParamParser> parser;
  GetParser(parser);
  if (parser) parser->GetXML(nullptr, text);
  return text;
}

// ---------------------------------------------------------------------------
// TMultiLangParam

TMultiLangParam::TMultiLangParam() {
  // The window procedure captures `this`, so the window must not outlive the object; the
  // destructor takes care of that.
  m_hNotifyWindow = qx::vcl::AllocateHWnd([this](qx::vcl::TMessage& m) { LanguageWndProc(m); });
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  if (language && m_hNotifyWindow != nullptr) language->AddLanguageWindow(m_hNotifyWindow);
}

TMultiLangParam::~TMultiLangParam() {
  if (m_hNotifyWindow == nullptr) return;
  qx::IntfRef<ILingvane> language;
  GetLanguageEngine(language);
  // Deregistered before the window is destroyed, so the language engine is not left with a dead
  // handle.
  if (language) language->RemoveLanguageWindow(m_hNotifyWindow);
  qx::vcl::DeallocateHWnd(m_hNotifyWindow);
}

void TMultiLangParam::LanguageWndProc(qx::vcl::TMessage& message) {
  if (message.Msg == WM_QX_LANGUAGE_CHANGED) {
    // Nothing is reloaded here: the next access fetches the parser again. Objects that already
    // hold a parser reference keep theirs.
    Unload();
    message.Result = 0;
    return;
  }
  qx::vcl::DefaultWindowMessage(m_hNotifyWindow, message);
}

// ---------------------------------------------------------------------------
// TNodeDataList

const TNodeDataClass& TNodeDataList::ItemClass() const {
  return TNodeData::Class();
}

qx::IntfRef<TNodeData> TNodeDataList::SelectItem(const std::string& path) {
  QX_CHECK_THREAD(m_thread);
  TParamNodeRef ref = SelectNode(path, nullptr);
  // Tested first because TPropAccess raises on a null parser or node. A path without a match thus
  // gives an empty reference instead of an exception.
  if (!ref) return qx::IntfRef<TNodeData>();
  return qx::IntfRef<TNodeData>::Share(ItemClass().create(ref.parser.Get(), ref.node));
}

qx::IntfRef<TNodeData> TNodeDataList::FindItem(const std::string& key) {
  QX_CHECK_THREAD(m_thread);
  if (key.empty()) return qx::IntfRef<TNodeData>();
  // For the key abc and the key attribute Name this selects tag[@Name="abc"]. XPathLiteral keeps
  // quotes inside a key from ending the literal early.
  return SelectItem(ItemTag() + "[@" + ItemClass().keyName + "=" + XPathLiteral(key) + "]");
}

int32_t TNodeDataList::QueryInterface(const TGUID& iid, void** out) {
  void* p = (iid == IInterface::IID || iid == INodeList::IID) ? static_cast<INodeList*>(this) : nullptr;
  // `out` may be null when only the answer matters. No reference is added here.
  if (out != nullptr) *out = p;
  return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

int TNodeDataList::NodeCount() {
  QX_CHECK_THREAD(m_thread);
  // Stored in a member, not a local, so the parser stays referenced after the return while the
  // caller walks the nodes by index.
  GetParser(m_listParser);
  if (!m_listParser) return 0;
  PParamNode root = m_listParser->SelectNode(".", nullptr, GetRootName().c_str());
  return root != nullptr ? m_listParser->ChildCount(root, ItemTag().c_str()) : 0;
}

PParamNode TNodeDataList::GetNode(int index) {
  QX_CHECK_THREAD(m_thread);
  GetParser(m_listParser);
  if (!m_listParser) return nullptr;
  PParamNode root = m_listParser->SelectNode(".", nullptr, GetRootName().c_str());
  return root != nullptr ? m_listParser->Child(root, index, ItemTag().c_str()) : nullptr;
}

// ---------------------------------------------------------------------------
// TPropAccess, TNodeData

TPropAccess::TPropAccess(IParamParser* parser, PParamNode node) {
  if (parser == nullptr)
    throw qx::vcl::EAssertionFailed("Assertion failed (Source\\Common\\uParam, line 1346)");
  if (node == nullptr) throw qx::vcl::Exception("raise Error: No XMLNode");
  m_parser = qx::IntfRef<IParamParser>::Share(parser);
  m_pNode = node;
  // The parent is remembered now because Insert and Delete need it even while the node is out of
  // the tree. It is null for a document element, and both then return false.
  m_pParent = parser->ParentNode(node);
  parser->NodeName(node, m_sPath);
}

void* TPropAccess::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == INodeIntf::IID) return static_cast<INodeIntf*>(this);
  if (iid == IPropAccess::IID) return static_cast<IPropAccess*>(this);
  return nullptr;
}

void* TNodeData::GetInterface(const TGUID& iid) {
  if (iid == INodeDataItem::IID) return static_cast<INodeDataItem*>(this);
  return TPropAccess::GetInterface(iid);
}

std::string TPropAccess::ReadAttr(const std::string& name) {
  std::string value;
  m_parser->ReadValue(("@" + name).c_str(), m_pNode, nullptr, value, nullptr);
  return value;
}

void TPropAccess::WriteAttr(const std::string& name, const std::string& value) {
  m_parser->WriteValue(nullptr, m_pNode, ("@" + name).c_str(), value.c_str());
}

std::string TPropAccess::GetXML() {
  std::string text;
  m_parser->GetXML(m_pNode, text);
  return text;
}

bool TPropAccess::Insert() {
  const bool taken = m_pParent != nullptr && m_parser->AppendNode(m_pParent, m_pNode);
  // The document is marked as changed whether or not the node was taken; Delete does the same.
  m_parser->SetChanged();
  return taken;
}

bool TPropAccess::Delete() {
  const bool taken = m_pParent != nullptr && m_parser->RemoveNode(m_pParent, m_pNode);
  m_parser->SetChanged();
  return taken;
}

// The two parts are independent, so a source supporting both interfaces first replaces this node
// and then adds its list's nodes below the replacement.
void TPropAccess::Assign(IInterface* source) {
  if (auto item = qx::QueryIntf<INodeIntf>(source)) {
    PParamNode from = item->GetNode();
    if (from == nullptr) throw qx::vcl::Exception("Invalid AItem(TPropAccess.Assign)!");
    // A document element is not replaced: other objects still hold nodes of
    // its document.
    if (m_pParent != nullptr) {
      m_parser->RemoveNode(m_pParent, m_pNode);
      if (PParamNode copy = m_parser->CopyNode(m_pParent, from)) {
        m_pNode = copy;
        // The copy may have another element name than the node it replaces, so the stored name is
        // read again.
        m_parser->NodeName(copy, m_sPath);
      }
    }
  }
  if (auto list = qx::QueryIntf<INodeList>(source)) {
    // The count is taken once before the loop, so nodes added during the copying do not lengthen
    // it.
    const int count = list->NodeCount();
    for (int i = 0; i < count; ++i) {
      if (PParamNode from = list->GetNode(i)) m_parser->CopyNode(m_pNode, from);
    }
  }
}

const TNodeDataClass& TNodeData::Class() {
  // Pairs the attribute that FindItem matches keys against with the function that SelectItem calls
  // to make an item. The static is built on first use and shared afterwards.
  static const TNodeDataClass c{"Name", [](IParamParser* parser, PParamNode node) -> TNodeData* {
                                  return new TNodeData(parser, node);
                                }};
  return c;
}

int TNodeData::Tag() {
  // Text that is not a number, or is outside the int range, reads as 0, so 0 does not prove that
  // the attribute is there.
  return StrToIntDef(ReadAttr("Tag"), 0);
}

void TNodeData::SetTag(int tag) {
  WriteAttr("Tag", std::to_string(tag));
}
