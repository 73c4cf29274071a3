#pragma once
// Parameter documents: the trading client's XML parameter files, parsed and
// cached by file name by "Param.dll" (libs/interfaces/trading_client.h).
//
// - TSysParam: one file as a singleton document; reads and writes relative
//   to its root element (GetRootName; "" is the document element).
// - TMultiLangParam: drops the cached parse when the language changes
//   (WM_QX_LANGUAGE_CHANGED to its hidden window), so the next read parses
//   the file again.
// - TNodeDataList: a document of items ("item" elements) found by key.
// - TPropAccess, TNodeData: reference-counted wrappers of one node, which
//   keep the node's parser (and so the node) alive.
//
// Paths are built with XPathLiteral, so a key or value holding quotes is
// matched as it is and never changes what a path selects. Without
// "Param.dll" (or its exports) there is no parser: reads give empty texts or
// their defaults, selections give nothing, writes do nothing.
//
// Documents are used on the UI thread (their hidden windows belong to it).

#include <string>

#include "libs/interfaces/trading_client.h"
#include "libs/interfaces/trading_data.h"
#include "libs/platform/thread_checker.h"
#include "libs/trading_framework/singleton.h"

// An XPath 1.0 literal of the text: "text", 'text', or concat(...) when the
// text holds both kinds of quote.
std::string XPathLiteral(const std::string& text);
// True for an XML name usable as an attribute or element name in a path:
// a letter, '_' or a byte of a GBK character first, then also digits, '-'
// and '.'.
bool IsXmlName(const std::string& name);
// The integer a text holds (blanks around it allowed), or `def`.
int StrToIntDef(const std::string& text, int def);

// A node together with the parser that keeps it valid.
struct TParamNodeRef {
  qx::IntfRef<IParamParser> parser;
  PParamNode node = nullptr;
  explicit operator bool() const { return parser && node != nullptr; }
};

// True when the parser selects something at "@name" / `path` relative to the
// node (NULL: the document element).
bool NodeHasAttr(IParamParser* parser, PParamNode node, const std::string& name);
bool NodeHasPath(IParamParser* parser, PParamNode node, const std::string& path);

class TSysParam : public TSingleton {
 public:
  ~TSysParam() override;  // drops the library's cached parse
  // Load, once the instance is complete.
  void InitInstance() override;
  // Save, while a descendant's override can still run.
  void BeforeDestruction() override;

  // The cached parser of GetFileName (empty without one).
  virtual void GetParser(qx::IntfRef<IParamParser>& out);
  virtual std::string GetRootName() const { return std::string(); }
  virtual std::string GetFileName() const { return std::string(); }
  // True; false (with a trace) when the file is there but is not XML.
  virtual bool Load();
  virtual void Save() {}
  // The value of the root's attribute; "" when absent.
  virtual std::string ReadAttr(const std::string& name);
  virtual void WriteValue(const std::string& name, const std::string& value);
  // Drops the library's cached parse of the file.
  virtual void Unload();

  // The value at `path` relative to `node` (NULL: the root); `def` when absent.
  bool ReadValue(const std::string& path, PParamNode node, std::string& value, const std::string& def);
  // The first node at `path` relative to `base` (NULL: the root).
  TParamNodeRef SelectNode(const std::string& path, PParamNode base);
  std::string GetXML();

 protected:
  qx::ThreadChecker m_thread;  // the document's reads and writes

 private:
  std::string m_sLoadedFile;  // the file this document dropped at its end
};

class TMultiLangParam : public TSysParam {
 public:
  TMultiLangParam();
  ~TMultiLangParam() override;
  HWND NotifyWindow() const { return m_hNotifyWindow; }

 protected:
  // WM_QX_LANGUAGE_CHANGED unloads the document; other messages go to the
  // default procedure.
  virtual void LanguageWndProc(qx::vcl::TMessage& message);

 private:
  HWND m_hNotifyWindow = nullptr;  // owned; registered with the language engine
};

class TNodeData;

// The class of a document's items: its key attribute and its constructor.
struct TNodeDataClass {
  const char* keyName;
  TNodeData* (*create)(IParamParser* parser, PParamNode node);
};

// A document of items. It also offers its items as a node list (INodeList),
// so they can be copied into another node.
class TNodeDataList : public TMultiLangParam, public INodeList {
 public:
  virtual std::string ItemTag() const { return "item"; }
  virtual const TNodeDataClass& ItemClass() const;

  // The item at `path` relative to the root, wrapped in ItemClass; empty
  // when nothing is there.
  qx::IntfRef<TNodeData> SelectItem(const std::string& path);
  // The item whose key attribute is `key`; empty for an empty key.
  qx::IntfRef<TNodeData> FindItem(const std::string& key);

  // INodeList: the document's items. Not reference-counted: a singleton.
  int32_t QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  int NodeCount() override;
  PParamNode GetNode(int index) override;

 private:
  qx::IntfRef<IParamParser> m_listParser;  // the parser GetNode's nodes belong to
};

// One node of a document. Construction raises EAssertionFailed without a
// parser and qx::vcl::Exception "raise Error: No XMLNode" without a node.
class TPropAccess : public qx::InterfacedObject, public INodeIntf, public IPropAccess {
 public:
  TPropAccess(IParamParser* parser, PParamNode node);
  QX_IMPLEMENT_INTERFACED

  PParamNode GetNode() override { return m_pNode; }
  IParamParser* Parser() const { return m_parser.Get(); }
  PParamNode ParentNode() const { return m_pParent; }
  // The node's name.
  const std::string& Path() const { return m_sPath; }

  std::string ReadAttr(const std::string& name);
  void WriteAttr(const std::string& name, const std::string& value);
  std::string GetXML();
  // Put the node back under its parent, or take it out; each marks the
  // document changed and answers whether the parent took it.
  virtual bool Insert();
  virtual bool Delete();
  // From an object offering INodeIntf: the own node is replaced by a deep
  // copy of the source's node, appended to the parent (raises "Invalid
  // AItem(TPropAccess.Assign)!" when it has none; a node without a parent
  // stays); from one offering INodeList: deep copies of its nodes are
  // appended to the own node.
  void Assign(IInterface* source);

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  qx::IntfRef<IParamParser> m_parser;
  PParamNode m_pParent;  // the node's parent when made (NULL for a document element)
  PParamNode m_pNode;
  std::string m_sPath;
};

class TNodeData : public TPropAccess, public INodeDataItem {
 public:
  static const TNodeDataClass& Class();
  using TPropAccess::TPropAccess;
  QX_IMPLEMENT_INTERFACED

  // The key attribute of items of this class.
  virtual std::string KeyName() const { return "Name"; }
  std::string Name() { return ReadAttr(KeyName()); }
  // "Tag" as an integer: 0 when absent or not a number.
  int Tag();
  void SetTag(int tag);

 protected:
  void* GetInterface(const TGUID& iid) override;
};
