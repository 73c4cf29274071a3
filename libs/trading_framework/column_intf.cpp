/*
 * Finds tables and request configurations by name and wraps their XML elements in objects that
 * read and write attributes on demand. A table lookup follows its links to the last table of the
 * chain, which then makes a column wrapper for each request. Column wrappers work on the node they
 * were given, through its parser, so a write changes the document that the node belongs to.
 * Parameter wrappers first copy their node into a document of their own, so writes to them stay
 * out of the configuration.
 */
#include "libs/trading_framework/column_intf.h"

#include <set>

#include "libs/trading_framework/param_entry.h"

// ---------------------------------------------------------------------------
// TColumnIntf

TColumnIntf::TColumnIntf(IParamParser* parser, PParamNode node) {
  if (parser != nullptr) {
    m_parser = qx::IntfRef<IParamParser>::Share(parser);
  } else {
    ParamEntry()->XMLParser(m_parser);
    if (!m_parser) {
      throw qx::vcl::EAssertionFailed(
          "TColumnIntf: GetXMLParser Failed (Source\\Nucleo\\uColumnIntf, line 301)");
    }
  }
  if (node == nullptr) throw qx::vcl::Exception("TColumnIntf raise Error: No XMLNode");
  m_pNode = node;
}

void* TColumnIntf::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IColumn::IID) return static_cast<IColumn*>(this);
  return nullptr;
}

std::string TColumnIntf::Read(const char* name) {
  std::string value;
  m_parser->ReadValue((std::string("@") + name).c_str(), m_pNode, nullptr, value, nullptr);
  return value;
}

void TColumnIntf::Write(const char* name, const std::string& value) {
  std::string nodeName;
  // The parser's write call takes the element's name along with its node, so the name is read back
  // first.
  m_parser->NodeName(m_pNode, nodeName);
  m_parser->WriteValue(nodeName.c_str(), m_pNode, (std::string("@") + name).c_str(), value.c_str());
}

void TColumnIntf::ConvertTableData(ITableData** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // Only a table that was found is kept. After a miss the field stays empty, and the next call
  // reads the attribute and searches again.
  if (!m_convertTable) {
    const std::string name = ConvertTable();
    if (name.empty()) return;
    TableList()->TableByName(name, m_convertTable);
  }
  if (m_convertTable) {
    // The caller receives a reference of its own and has to release it; the field keeps another
    // for later calls.
    m_convertTable->AddRef();
    *out = m_convertTable.Get();
  }
}

void TColumnIntf::GetXML(std::string& text) {
  m_parser->GetXML(m_pNode, text);
}

// ---------------------------------------------------------------------------
// TTableData, TTableList

const TNodeDataClass& TTableData::Class() {
  static const TNodeDataClass c{"Name", [](IParamParser* parser, PParamNode node) -> TNodeData* {
                                  return new TTableData(parser, node);
                                }};
  return c;
}

void* TTableData::GetInterface(const TGUID& iid) {
  if (iid == ITableData::IID) return static_cast<ITableData*>(this);
  return TNodeData::GetInterface(iid);
}

int TTableData::Count(const char* tag) {
  return Parser()->ChildCount(GetNode(), tag);
}

void TTableData::Element(const char* tag, int index, IColumn** out) {
  if (out == nullptr) return;
  *out = nullptr;
  PParamNode node = Parser()->Child(GetNode(), index, tag);
  if (node == nullptr) return;
  // Two calls for the same index give two wrappers over one node, so a value written through one
  // is read through the other.
  auto* column = new TColumnIntf(Parser(), node);
  column->AddRef();
  *out = column;
}

void TTableData::ColumnByName(const std::string& name, IColumn** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (name.empty()) return;
  // The search starts at this table's node and matches "column" elements only, not "sumcolumn" or
  // "hzcolumn". The name goes through XPathLiteral because a quote in it would otherwise end the
  // literal early.
  PParamNode node =
      Parser()->SelectNode(("column[@Name=" + XPathLiteral(name) + "]").c_str(), GetNode(), nullptr);
  if (node == nullptr) return;
  auto* column = new TColumnIntf(Parser(), node);
  column->AddRef();
  *out = column;
}

TTableList* TableList() {
  return SingletonOf<TTableList>();
}

void TTableList::TableByName(const std::string& name, qx::IntfRef<ITableData>& out) {
  out.Reset();
  std::set<std::string> passed;
  std::string next = name;
  // The insert fails for a name already passed, which ends the loop with out still empty. With A
  // linking to B and B linking nowhere, the second round returns B. With A linking to B and B back
  // to A, the third round finds A in the set and stops.
  while (passed.insert(next).second) {
    qx::IntfRef<TNodeData> item = FindItem(next);
    auto* table = dynamic_cast<TTableData*>(item.Get());
    if (table == nullptr) return;
    next = table->LinkTable();
    if (next.empty()) {
      // The shared reference is taken while item still holds the table, since item goes out of
      // scope with this round of the loop.
      out = qx::IntfRef<ITableData>::Share(table);
      return;
    }
  }
  // A chain that comes back to a table it passed has no end.
}

// ---------------------------------------------------------------------------
// TReqParamConfig, TReqConfig, TReqConfigs

TReqParamConfig::TReqParamConfig(IParamParser* from, PParamNode node) {
  // The source parser is only checked for presence; the reads and writes of this object go through
  // the parser obtained below.
  if (node == nullptr || from == nullptr) throw qx::vcl::Exception("TColumnIntf raise Error: No XMLNode");
  ParamEntry()->XMLParser(m_parser);
  if (!m_parser) throw qx::vcl::EAssertionFailed("TReqParamConfig: GetXMLParser Failed");
  m_parser->CopyNode(nullptr, node);
}

void* TReqParamConfig::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == INodeIntf::IID) return static_cast<INodeIntf*>(this);
  if (iid == IReqParamConfig::IID) return static_cast<IReqParamConfig*>(this);
  return nullptr;
}

PParamNode TReqParamConfig::GetNode() {
  return m_parser->DocumentElement();
}

std::string TReqParamConfig::Read(const char* name) {
  std::string value;
  // No node is passed here, unlike in TColumnIntf::Read, because the document was made from the
  // one copied element.
  m_parser->ReadValue((std::string("@") + name).c_str(), nullptr, nullptr, value, nullptr);
  return value;
}

void TReqParamConfig::Write(const char* name, const std::string& value) {
  std::string root;
  if (PParamNode element = m_parser->DocumentElement()) m_parser->NodeName(element, root);
  m_parser->WriteValue(root.c_str(), nullptr, (std::string("@") + name).c_str(), value.c_str());
}

std::string TReqParamConfig::GetXML() {
  std::string text;
  m_parser->GetXML(nullptr, text);
  return text;
}

const TNodeDataClass& TReqConfig::Class() {
  static const TNodeDataClass c{"Name", [](IParamParser* parser, PParamNode node) -> TNodeData* {
                                  return new TReqConfig(parser, node);
                                }};
  return c;
}

void* TReqConfig::GetInterface(const TGUID& iid) {
  if (iid == IReqConfig::IID) return static_cast<IReqConfig*>(this);
  return TNodeData::GetInterface(iid);
}

int TReqConfig::ParamCount() {
  return Parser()->ChildCount(GetNode(), "param");
}

qx::IntfRef<TReqParamConfig> TReqConfig::Param(int index) {
  PParamNode node = Parser()->Child(GetNode(), index, "param");
  if (node == nullptr) return qx::IntfRef<TReqParamConfig>();
  // Every call copies the element anew, so a change made to one returned object is not seen in the
  // next one for the same index.
  return qx::IntfRef<TReqParamConfig>::Share(new TReqParamConfig(Parser(), node));
}

qx::IntfRef<TReqParamConfig> TReqConfig::ParamByName(const std::string& name) {
  if (name.empty()) return qx::IntfRef<TReqParamConfig>();
  PParamNode node =
      Parser()->SelectNode(("param[@Name=" + XPathLiteral(name) + "]").c_str(), GetNode(), nullptr);
  if (node == nullptr) return qx::IntfRef<TReqParamConfig>();
  return qx::IntfRef<TReqParamConfig>::Share(new TReqParamConfig(Parser(), node));
}

TReqConfigs* ReqConfigs() {
  return SingletonOf<TReqConfigs>();
}

qx::IntfRef<TReqConfig> TReqConfigs::ConfigByName(const std::string& name) {
  qx::IntfRef<TNodeData> item = FindItem(name);
  // The cast gives NULL for a missing item, so the caller has to test the result before using it.
  return qx::IntfRef<TReqConfig>::Share(dynamic_cast<TReqConfig*>(item.Get()));
}
