/*
 * Holds the records of an answer as a list whose items read and write attributes of an XML
 * document. LoadSection puts the columns into a new document but keeps the rows in a compact table
 * beside it. Reading by row index works on that table; path searches, writes and structural
 * changes first call PutRowsInDocument and then work on nodes. Items share ownership of their
 * document, so a reload replaces the list's document without pulling the old one from under items
 * already handed out. An optional cache of item objects has to be kept in step with the document.
 */
#include "libs/trading_framework/bin_objects.h"

#include <cstdio>
#include <limits>
#include <set>
#include <unordered_map>

#include "libs/interfaces/trading_account.h"
#include "libs/platform/path.h"
#include "libs/trading_framework/answer_values.h"
#include "libs/trading_framework/column_intf.h"
#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/framework_clock.h"
#include "libs/trading_framework/nucleo_entry.h"
#include "libs/trading_framework/param.h"
#include "libs/trading_framework/param_entry.h"
#include "libs/trading_framework/req_base.h"
#include "libs/trading_framework/system_const.h"
#include "libs/trading_framework/vcl/variant.h"

namespace {

using qx::answer::AppendEscaped;
using qx::answer::AppendValue;
using qx::answer::LoadAnswerText;
using qx::answer::Printable;

const char kEmptyDocument[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><Columns/><Data/></root>";

// Time of day from milliseconds, wrapping at 24 hours: 34200005 gives 09:30:00.005. The 12
// characters and the terminating zero fit the buffer.
std::string ClockText(uint32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// Finds the column by its Index attribute, not by its position, and appends a new one when none
// matches. Asking for an unknown index therefore changes the document, and the new column has an
// Index but no Name. NULL comes back without a parser or when the append fails.
PParamNode ColumnNodeOf(TDataDocument& document, int index) {
  IParamParser* parser = document.parser.Get();
  if (parser == nullptr) return nullptr;
  const std::string path = "Columns/Column[@Index=\"" + std::to_string(index) + "\"]";
  if (PParamNode node = parser->SelectNode(path.c_str(), nullptr, nullptr)) return node;
  PParamNode node = parser->AppendElement(document.columns, "Column");
  if (node != nullptr) parser->WriteValue(nullptr, node, "@Index", std::to_string(index).c_str());
  return node;
}

std::string ColumnNameOf(TDataDocument& document, int index) {
  std::string name;
  if (PParamNode node = ColumnNodeOf(document, index)) {
    document.parser->ReadValue("@Name", node, nullptr, name, nullptr);
  }
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataItem

const TDataItemClass& TDataItem::Class() {
  static const TDataItemClass c = ClassOf<TDataItem>();
  return c;
}

TDataItem::TDataItem(TDataDocumentPtr document, PParamNode node) : m_document(std::move(document)) {
  if (node == nullptr || !m_document || !m_document->parser) {
    throw qx::vcl::Exception("TDataItem raise Error: No XMLNode");
  }
  m_pNode = node;
  m_pParent = m_document->parser->ParentNode(node);
  m_document->parser->NodeName(node, m_sNodeName);
}

// Makes an item over a row of the table without creating a node; the range check here is what lets
// later reads use m_nRow directly. m_pNode stays NULL until Node() is called.
TDataItem::TDataItem(TDataDocumentPtr document, int row) : m_document(std::move(document)), m_nRow(row) {
  if (!m_document || !m_document->parser || m_document->Rows() == nullptr || row < 0 ||
      row >= m_document->Rows()->rowCount) {
    throw qx::vcl::Exception("TDataItem raise Error: No XMLNode");
  }
  m_pParent = m_document->data;
  m_sNodeName = "Item";
}

// The step from table row to XML node, taken on the first call that needs a node. It moves the
// document's rows as a whole, not just this one, and then remembers the node so later calls return
// it at once.
PParamNode TDataItem::Node() {
  if (m_pNode == nullptr && m_nRow >= 0) {
    m_document->PutRowsInDocument();
    m_pNode = m_document->RowNode(m_nRow);
    m_pParent = m_document->data;
  }
  return m_pNode;
}

// The casts matter: the object has several interface bases, and the caller gets the pointer as
// void*, so it must already point to the base that was asked for. IDataItemBase is offered only
// when OffersItemBase agrees.
void* TDataItem::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IDataItem::IID) return static_cast<IDataItem*>(this);
  if (iid == IDataItemBase::IID && OffersItemBase()) return static_cast<IDataItemBase*>(this);
  if (iid == INodeIntf::IID) return static_cast<INodeIntf*>(this);
  return nullptr;
}

// A row still in the table is read there, which leaves the document untouched. Otherwise the name
// becomes part of an attribute path, so one that is no XML name is not looked up and the result is
// empty.
std::string TDataItem::ReadAttr(const std::string& name) {
  std::string value;
  if (const int row = KeptRow(); row >= 0) {
    m_document->Rows()->Read(row, name, value);
  } else if (IsXmlName(name)) {
    m_document->parser->ReadValue(("@" + name).c_str(), Node(), nullptr, value, nullptr);
  }
  return value;
}

// Writing needs a node, so the first write to a kept row puts the rows into the document. A name
// that is no XML name is ignored without an error.
void TDataItem::WriteAttr(const std::string& name, const std::string& value) {
  if (IsXmlName(name)) m_document->parser->WriteValue(nullptr, Node(), ("@" + name).c_str(), value.c_str());
}

void TDataItem::GetXML(std::string& text) {
  m_document->parser->GetXML(Node(), text);
}

bool TDataItem::Insert() {
  // Node() comes before the test of m_pParent because for a kept row it also sets the parent.
  PParamNode node = Node();
  return m_pParent != nullptr && m_document->parser->AppendNode(m_pParent, node);
}

bool TDataItem::Delete() {
  PParamNode node = Node();
  return m_pParent != nullptr && m_document->parser->RemoveNode(m_pParent, node);
}

// Replaces this item's node with a copy of the source's node. The source is checked before
// anything is removed: one without INodeIntf changes nothing, one with a NULL node raises. m_pNode
// must then move to the copy, or the item would go on working on the node just removed.
void TDataItem::Assign(IInterface* source) {
  auto item = qx::QueryIntf<INodeIntf>(source);
  if (!item) return;
  PParamNode from = item->GetNode();
  if (from == nullptr) throw qx::vcl::Exception("Invalid IDataItem(TDataItem.Assign)!");
  PParamNode node = Node();
  if (m_pParent == nullptr) return;
  IParamParser* parser = m_document->parser.Get();
  parser->RemoveNode(m_pParent, node);
  if (PParamNode copy = parser->CopyNode(m_pParent, from)) {
    m_pNode = copy;
    parser->NodeName(copy, m_sNodeName);
  }
}

std::string TDataItem::ColumnName(int column) {
  return ColumnNameOf(*m_document, column);
}

std::string TDataItem::Value(int column) {
  return ReadAttr(ColumnName(column));
}

void TDataItem::SetValue(int column, const std::string& value) {
  WriteAttr(ColumnName(column), value);
}

// Prefers the attribute with the suffix "_disvalue" and falls back to the plain value when there
// is none. A display value that exists but is empty is returned as empty, since its presence
// decides and not its content.
std::string TDataItem::DisplayValue(int column) {
  const std::string name = ColumnName(column);
  if (!IsXmlName(name)) return std::string();
  if (const int row = KeptRow(); row >= 0) {
    std::string value;
    if (!m_document->Rows()->Read(row, name + "_disvalue", value)) m_document->Rows()->Read(row, name, value);
    return value;
  }
  if (NodeHasAttr(m_document->parser.Get(), Node(), name + "_disvalue")) return ReadAttr(name + "_disvalue");
  return ReadAttr(name);
}

void TDataItem::SetDisplayValue(int column, const std::string& value) {
  const std::string name = ColumnName(column);
  if (!name.empty()) WriteAttr(name + "_disvalue", value);
}

int TDataItem::UserIndex() {
  return StrToIntDef(ReadAttr("_UserIndex_"), -1);
}

// ---------------------------------------------------------------------------
// TDataList

const TDataListClass& TDataList::Class() {
  static const TDataListClass c{"TDataList", &TDataList::CreateOf<TDataList>};
  return c;
}

void* TDataList::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IDataList::IID) return static_cast<IDataList*>(this);
  if (iid == GetIID()) return static_cast<IDataListBase*>(this);
  if (iid == IDataListObject::IID) return static_cast<IDataListObject*>(this);
  return nullptr;
}

// Starts the list with an empty document and looks up the column table that LoadSection later
// takes its definitions from. Without a parser the document is still set, so m_document can be
// dereferenced and the methods test its parser instead.
void TDataList::Init() {
  auto document = std::make_shared<TDataDocument>();
  ParamEntry()->XMLParser(document->parser);
  if (document->parser) {
    document->parser->LoadXML(kEmptyDocument, sizeof kEmptyDocument - 1);
    document->columns = document->parser->SelectNode("Columns", nullptr, nullptr);
    document->data = document->parser->SelectNode("Data", nullptr, nullptr);
  }
  m_document = std::move(document);
  GetColumnTable(m_columnTable);
}

void TDataList::GetColumnTable(qx::IntfRef<ITableData>& out) {
  DebugTrace(ClassName(), "GetColumnIntf");
  TableList()->TableByName(GetTableName(), out);
  if (out) {
    // The link name is copied before the second lookup because that lookup writes into the same
    // holder. When a link is named, its table replaces the list's own as the source of
    // definitions.
    const std::string link = out->LinkTable();
    if (!link.empty()) TableList()->TableByName(link, out);
  }
  DebugTrace(ClassName(), "GetColumnIntf Done");
}

// Builds columns, row table and document apart from the current ones and assigns m_document near
// the end, so an exception on a bad column name or an oversized answer leaves the old document in
// place. The steps depend on their order: the columns fix the attribute texts and display indexes
// that the row loop uses, and the rows are finished before they are handed to the document.
void TDataList::LoadSection(TUnpackSection& section) {
  IFrameworkClock* clock = FrameworkClock();
  const uint32_t begin = clock->TimeOfDayMs();
  const uint64_t beginTick = clock->TickMs();
  RefreshCache();

  // The columns, with their definitions, as the document's text.
  const int columnCount = section.ColCount();
  auto rows = std::make_unique<TDataRows>();
  rows->columns.resize(static_cast<size_t>(columnCount));
  std::vector<std::unordered_map<std::string, int32_t>> displayIndex(static_cast<size_t>(columnCount));
  std::vector<std::vector<size_t>> displaySizes(static_cast<size_t>(columnCount));
  std::set<std::string> names;
  TAnswerText text;
  std::string& out = text.Buffer();
  out = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><Columns>";
  for (int i = 0; i < columnCount; ++i) {
    const std::string name = section.ColumnName(i);
    // The names become attributes of one Item element, where XML allows no duplicates. The set
    // also takes the generated "_disvalue" names, so a real column called "a_disvalue" clashes
    // with the display column of "a".
    if (!IsXmlName(name) || !names.insert(name).second) {
      throw qx::vcl::Exception("应答数据列名无效：" + Printable(name));
    }
    qx::IntfRef<IColumn> definition;
    if (m_columnTable) m_columnTable->ColumnByName(name, definition.Out());
    TDataRows::Column& column = rows->columns[static_cast<size_t>(i)];
    column.attribute = " " + name + "=\"";
    // Even numbers stand for plain values and odd ones for display values: column 3 is entered as
    // 6, and its display name as 7.
    rows->names.emplace(name, 2 * i);
    out += "<Column Index=\"" + std::to_string(i) + "\" Name=\"" + name + "\" DispName=\"";
    if (definition) {
      AppendEscaped(out, definition->DispName());
      out += std::string("\" Visible=\"") + kBoolCodes[definition->Visible() ? 1 : 0] + "\" SortIndex=\"" +
             std::to_string(definition->Index()) + "\" ConvertTable=\"";
      AppendEscaped(out, definition->ConvertTable());
      out += "\"/>";
      qx::IntfRef<ITableData> convert;
      definition->ConvertTableData(convert.Out());
      // The columns of the conversion table serve as pairs: the name of an entry is the value
      // found in the answer, its DispName the text shown for it.
      if (convert) {
        const std::string displayName = name + "_disvalue";
        if (!names.insert(displayName).second) {
          throw qx::vcl::Exception("应答数据列名无效：" + Printable(displayName));
        }
        column.displayAttribute = " " + displayName + "=\"";
        rows->names.emplace(displayName, 2 * i + 1);
        const int count = convert->ColumnCount();
        for (int c = 0; c < count; ++c) {
          qx::IntfRef<IColumn> entry;
          convert->Column(c, entry.Out());
          if (!entry) continue;
          // The first entry of a value counts.
          if (displayIndex[static_cast<size_t>(i)]
                  .emplace(entry->Name(), static_cast<int32_t>(column.displays.size()))
                  .second) {
            std::string escaped;
            AppendEscaped(escaped, entry->DispName());
            column.displays.push_back(entry->DispName());
            // Bytes this display attribute would take in the document, closing quote included. For
            // column "bz" the opening part is 14 bytes, so a three-letter text counts 14 + 3 + 1 =
            // 18.
            displaySizes[static_cast<size_t>(i)].push_back(column.displayAttribute.size() + escaped.size() +
                                                           1);
          }
        }
      }
    } else {
      AppendEscaped(out, name);
      out += "\" Visible=\"0\" SortIndex=\"-1\" ConvertTable=\"\"/>";
    }
  }
  out += "</Columns><Data></Data></root>";

  // The rows, kept as a table of cleaned values; their size as text counts
  // as the document's would.
  size_t rowText = 0;  // each row's text without its values and display attributes
  // Fixed text of a row. With a single column "zqdm" it is 8 for the element and 7 + 1 for the
  // attribute, 16 in total, the length of an Item element with that attribute empty.
  rowText += sizeof "<Item" - 1 + sizeof " />" - 1;
  for (const TDataRows::Column& column : rows->columns) rowText += column.attribute.size() + 1;
  bool inFile = false;  // the values go to the temporary file
  std::vector<uint32_t>& offsets = rows->offsets;
  offsets.reserve(static_cast<size_t>(section.RowCount()) * static_cast<size_t>(columnCount) + 1);
  // The leading 0 gives the first value a start too: value k runs from offsets[k] to offsets[k +
  // 1], where k is row * columnCount + column. With 3 columns, column 1 of row 2 is value 7,
  // between offsets[7] and offsets[8].
  offsets.push_back(0);
  size_t displayText = 0;
  std::string value;
  for (section.First(); !section.Eof(); section.Next()) {
    std::string& values = rows->values;
    for (int i = 0; i < columnCount; ++i) {
      const size_t start = values.size();
      AppendValue(values, section.FieldByIndex(i).Text());
      const size_t end = rows->Size();
      // Offsets are stored in 32 bits; the test comes before the cast, which would otherwise wrap
      // without notice.
      if (end > std::numeric_limits<uint32_t>::max()) throw qx::vcl::Exception("应答数据过大");
      offsets.push_back(static_cast<uint32_t>(end));
      TDataRows::Column& column = rows->columns[static_cast<size_t>(i)];
      if (!column.displayAttribute.empty()) {
        // The lookup uses the cleaned value just appended, cut from the buffer at start. A
        // converting column gets one displayOf entry per row, -1 when the value has no display
        // text, so that the entries stay aligned with the row numbers.
        value.assign(values, start, values.size() - start);
        const auto& index = displayIndex[static_cast<size_t>(i)];
        const auto it = index.find(value);
        const int32_t display = it != index.end() ? it->second : -1;
        column.displayOf.push_back(display);
        if (display >= 0) displayText += displaySizes[static_cast<size_t>(i)][static_cast<size_t>(display)];
      }
    }
    ++rows->rowCount;
    // Estimates the size of the whole document as text: columns, fixed row text, values and
    // display attributes. Once it passes the limit the values move to a file, and inFile makes
    // sure that StartFile runs a single time.
    if (!inFile && out.size() + static_cast<size_t>(rows->rowCount) * rowText + rows->Size() + displayText >
                       kAnswerTextInMemory) {
      rows->StartFile();
      inFile = true;
    }
    rows->Written();
  }
  rows->Finish();
  // Has to follow the row loop: the size estimate reads out.size(), and Finish may write the
  // column text to a file and empty that buffer.
  text.Finish();

  // The new document, with the columns; the rows stay in the table.
  auto document = std::make_shared<TDataDocument>();
  ParamEntry()->XMLParser(document->parser);
  if (document->parser) {
    LoadAnswerText(document->parser.Get(), text);
    document->columns = document->parser->SelectNode("Columns", nullptr, nullptr);
    document->data = document->parser->SelectNode("Data", nullptr, nullptr);
    // An empty table is not attached, so an answer without rows is counted through the document
    // and gives 0.
    if (rows->rowCount > 0) document->rows = std::move(rows);
  }
  m_document = std::move(document);
  // Cached items still refer to the previous document; they are rebuilt over the new one.
  RefreshCache();

  char timing[96];
  // The clock times are for reading, while the duration comes from the tick count, since the time
  // of day starts again at midnight.
  std::snprintf(timing, sizeof timing, "Begin: %s; End: %s; Time Use: %.3f", ClockText(begin).c_str(),
                ClockText(clock->TimeOfDayMs()).c_str(),
                static_cast<double>(clock->TickMs() - beginTick) / 1000);
  DebugTrace(std::string("uBinObjects ReflashData ") + ClassName(), timing);
}

void TDataList::Column(int index, IColumn** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (PParamNode node = ColumnNodeOf(*m_document, index)) {
    auto* column = new TColumnIntf(m_document->parser.Get(), node);
    // The reference passes to the caller, who releases it. Wrap and WrapRow hand out their items
    // in the same way.
    column->AddRef();
    *out = column;
  }
}

int TDataList::ColumnCount() {
  IParamParser* parser = m_document->parser.Get();
  return parser != nullptr ? parser->ChildCount(m_document->columns, "Column") : 0;
}

void TDataList::Wrap(PParamNode node, IDataItem** out) {
  *out = nullptr;
  if (node == nullptr) return;
  TDataItem* item = ItemClass().create(m_document, node);
  item->AddRef();
  *out = static_cast<IDataItem*>(item);
}

// Used for rows still in the table. When the class has no createRow, the rows are first put into
// the document, which ends the benefit of the table for the whole list.
void TDataList::WrapRow(int row, IDataItem** out) {
  // A row class made only over nodes takes the row's node.
  if (ItemClass().createRow == nullptr) {
    m_document->PutRowsInDocument();
    Wrap(m_document->RowNode(row), out);
    return;
  }
  TDataItem* item = ItemClass().createRow(m_document, row);
  item->AddRef();
  *out = static_cast<IDataItem*>(item);
}

void TDataList::ItemByPath(const std::string& path, IDataItem** out) {
  *out = nullptr;
  IParamParser* parser = m_document->parser.Get();
  if (parser == nullptr) return;
  // The search sees nodes alone, so kept rows must be in the document first or they would not be
  // found.
  m_document->PutRowsInDocument();
  Wrap(parser->SelectNode(path.c_str(), nullptr, nullptr), out);
}

void TDataList::ItemByColumnValue(int index, const std::string& value, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  const std::string name = ColumnNameOf(*m_document, index);
  if (IsXmlName(name)) ItemByPath("Data/Item[@" + name + "=" + XPathLiteral(value) + "]", out);
}

// Behaves differently past the end depending on the cache. With it, the result is NULL; without
// it, a blank Item is appended and returned: with 3 items, Item(9) adds a fourth and Count becomes
// 4. Callers that just want to read should check Count first, as IsSuccess does.
void TDataList::Item(int index, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (m_bCached) {
    if (index >= 0 && static_cast<size_t>(index) < m_itemCache.size()) {
      *out = m_itemCache[static_cast<size_t>(index)].Get();
      (*out)->AddRef();
    }
    return;
  }
  IParamParser* parser = m_document->parser.Get();
  if (parser == nullptr) return;
  if (const TDataRows* rows = m_document->Rows()) {
    if (index >= 0 && index < rows->rowCount) {
      WrapRow(index, out);
      return;
    }
    m_document->PutRowsInDocument();
  }
  PParamNode node = parser->Child(m_document->data, index, "Item");
  if (node == nullptr) node = parser->AppendElement(m_document->data, "Item");
  Wrap(node, out);
}

int TDataList::Count() {
  if (const TDataRows* rows = m_document->Rows()) return rows->rowCount;
  IParamParser* parser = m_document->parser.Get();
  return parser != nullptr ? parser->ChildCount(m_document->data, "Item") : 0;
}

void TDataList::GetEnumerator(IDataListEnumerator** out) {
  if (out == nullptr) return;
  auto* enumerator = new TDataListEnumerator(this);
  enumerator->AddRef();
  *out = enumerator;
}

// Adds a blank Item and lets Assign replace it with a copy of the source. The cache takes the same
// object that is returned, after Assign, so both refer to the final node.
void TDataList::Append(IInterface* source, IDataItem** out) {
  qx::IntfRef<IDataItem> item;
  IParamParser* parser = m_document->parser.Get();
  if (parser != nullptr) {
    m_document->PutRowsInDocument();
    Wrap(parser->AppendElement(m_document->data, "Item"), item.Out());
  }
  if (item) {
    item->Assign(source);
    if (m_bCached) m_itemCache.push_back(item);
  }
  if (out != nullptr) *out = item.Detach();
}

// Appends first and then moves the new node forward. With 4 items, Insert(1) makes 5, so last is 4
// and the node goes before child 1; the cache repeats the move by taking its last entry out and
// inserting it at 1. A negative index, or one at or past last, leaves the item at the end.
void TDataList::Insert(int index, IInterface* source, IDataItem** out) {
  qx::IntfRef<IDataItem> item;
  Append(source, item.Out());
  IParamParser* parser = m_document->parser.Get();
  if (item && parser != nullptr && index >= 0) {
    const int last = Count() - 1;
    PParamNode before = index < last ? parser->Child(m_document->data, index, "Item") : nullptr;
    auto node = qx::QueryIntf<INodeIntf>(item.Get());
    if (before != nullptr && node && parser->InsertBefore(m_document->data, node->GetNode(), before) &&
        m_bCached && static_cast<size_t>(index) < m_itemCache.size()) {
      m_itemCache.pop_back();
      m_itemCache.insert(m_itemCache.begin() + index, item);
    }
  }
  if (out != nullptr) *out = item.Detach();
}

void TDataList::Remove(IDataItem* item) {
  if (item == nullptr) return;
  item->Delete();
  // The cache is dropped, not rebuilt, and caching stays off until SetCached(true) is called
  // again.
  if (m_bCached) SetCached(false);
}

void TDataList::ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (IsXmlName(name)) ItemByPath("Data/Item[@" + name + "=" + XPathLiteral(value) + "]", out);
}

// Starts from "0=0" so that each condition can be added with " and "; with no names the predicate
// matches any Item. There must be at least as many values as names, which the callers ensure.
// False means that a name cannot stand in a path.
bool TDataList::Predicate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                          std::string& predicate) {
  predicate = "0=0";
  for (size_t i = 0; i < names.size(); ++i) {
    if (!IsXmlName(names[i])) return false;
    predicate += " and @" + names[i] + "=" + XPathLiteral(values[i]);
  }
  return true;
}

void TDataList::FindByValues(const std::vector<std::string>& names, const std::vector<std::string>& values,
                             IDataItem** out) {
  if (out != nullptr) *out = nullptr;
  // Checked before out, so lists of unequal length raise even when no result is wanted.
  if (names.size() != values.size()) {
    throw qx::vcl::EAssertionFailed("Assertion failed (Source\\Nucleo\\uBinObjects, line 660)");
  }
  std::string predicate;
  if (out != nullptr && Predicate(names, values, predicate)) ItemByPath("Data/Item[" + predicate + "]", out);
}

void TDataList::FindByItemValue(IDataItem* source, const std::string& name, IDataItem** out, bool create) {
  FindByItem(source, std::vector<std::string>{name}, out, create);
}

void TDataList::FindByItem(IDataItem* source, const std::vector<std::string>& names, IDataItem** out,
                           bool create) {
  if (out == nullptr) return;
  *out = nullptr;
  if (source == nullptr) return;
  std::vector<std::string> values;
  for (const std::string& name : names) values.push_back(source->ReadAttr(name));
  FindByValues(names, values, out);
  // With create, a miss appends a copy of source. A name that Predicate rejects also counts as a
  // miss and leads to an append.
  if (*out == nullptr && create) Append(source, out);
}

bool TDataList::Exists(IDataItem* source, const std::vector<std::string>& names) {
  if (source == nullptr) return false;
  std::vector<std::string> values;
  for (const std::string& name : names) values.push_back(source->ReadAttr(name));
  std::string predicate;
  IParamParser* parser = m_document->parser.Get();
  if (parser == nullptr || !Predicate(names, values, predicate)) return false;
  m_document->PutRowsInDocument();
  return parser->SelectNode(("Data/Item[" + predicate + "]").c_str(), nullptr, nullptr) != nullptr;
}

// Judges the answer by the error number of its first item. Text that is no number counts as 0, a
// negative number is a failure, and a positive one is a failure only when the account's setting
// ErrorNoIsZero is "1". So -5 gives false, while 12 gives true without the setting and false with
// it. An empty list is no success.
bool TDataList::IsSuccess() {
  if (Count() == 0) return false;
  qx::IntfRef<IDataItem> first;
  Item(0, first.Out());
  if (!first) return false;
  int64_t number = 0;
  try {
    number = qx::vcl::TextToInt(first->ErrorNo());
  } catch (const qx::vcl::Exception&) {
    number = 0;
  }
  if (number > 0) {
    std::string setting;
    qx::IntfRef<IInterface> manager;
    NucleonEntry()->AccountMngIntf(manager);
    if (auto accounts = qx::QueryIntf<IAccountMng>(manager.Get())) {
      qx::IntfRef<IAccount> account;
      accounts->CurrentAccount(account.Out());
      qx::IntfRef<IAccountData> data;
      if (account) account->AccountData(data.Out());
      if (data) data->GetSetting("ErrorNoIsZero", setting);
    }
    if (setting != "1") number = 0;
  }
  return number == 0;
}

// The text is filled from the first item even when the answer succeeded; the result tells whether
// it is an error. For an empty list both this and IsSuccess return false, so one is not simply the
// opposite of the other.
bool TDataList::GetError(std::string& text) {
  text.clear();
  if (Count() == 0) return false;
  qx::IntfRef<IDataItem> first;
  Item(0, first.Out());
  if (!first) return false;
  text = first->ErrorInfo();
  return !IsSuccess();
}

// Builds the items in a local vector and sets m_bCached last, so an exception on the way leaves
// the list uncached and usable.
void TDataList::SetCached(bool cached) {
  if (cached == m_bCached) return;
  if (!cached) {
    m_itemCache.clear();
    m_bCached = false;
    return;
  }
  const int count = Count();
  std::vector<qx::IntfRef<IDataItem>> items;
  items.reserve(static_cast<size_t>(count));
  IParamParser* parser = m_document->parser.Get();
  // Read once before the loop, because WrapRow may move the rows into the document during it, and
  // the remaining items should still be made by row number.
  const bool kept = m_document->Rows() != nullptr;
  for (int i = 0; i < count; ++i) {
    qx::IntfRef<IDataItem> item;
    if (kept) {
      WrapRow(i, item.Out());
    } else {
      Wrap(parser->Child(m_document->data, i, "Item"), item.Out());
    }
    if (item) items.push_back(std::move(item));
  }
  m_itemCache = std::move(items);
  m_bCached = true;
}

void TDataList::ItemBase(int index, IDataItemBase** out) {
  if (out == nullptr) return;
  *out = nullptr;
  qx::IntfRef<IDataItem> item;
  Item(index, item.Out());
  if (item) item->QueryInterface(IDataItemBase::IID, reinterpret_cast<void**>(out));
}

// SetCached returns early when the state is unchanged, so the cache has to be switched off and on
// again to be rebuilt.
void TDataList::RefreshCache() {
  if (!m_bCached) return;
  SetCached(false);
  SetCached(true);
}

// ---------------------------------------------------------------------------
// TDataListEnumerator, TDataFactory

TDataListEnumerator::TDataListEnumerator(IDataList* list)
    : m_list(qx::IntfRef<IDataList>::Share(list)), m_nTotal(list != nullptr ? list->Count() : 0) {}

void* TDataListEnumerator::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IDataListEnumerator::IID)
    return static_cast<IDataListEnumerator*>(this);
  return nullptr;
}

// The total was taken when the enumerator was made: with 3 items the last index reached is 2, and
// items appended during the walk are not visited.
bool TDataListEnumerator::MoveNext() {
  if (m_nIndex >= m_nTotal - 1) return false;
  ++m_nIndex;
  return true;
}

void TDataListEnumerator::GetCurrent(IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (m_list) m_list->Item(m_nIndex, out);
}

TDataFactory* DataFactory() {
  return SingletonOf<TDataFactory>();
}

// Hands out the singleton itself without adding a reference.
int32_t TDataFactory::QueryInterface(const TGUID& iid, void** out) {
  if (out == nullptr) return qx::kIntfNotSupported;
  *out = iid == IInterface::IID || iid == IDataFactory::IID ? static_cast<IDataFactory*>(this) : nullptr;
  return *out != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

void TDataFactory::InitInstance() {
  Add(&TDataList::Class());
  Add(&TDataListBase::Class());
}

// Returns the first registered class whose name matches, ignoring case, or NULL. A match ends the
// loop through its condition instead of a return, so UnlockList is reached either way.
const TDataListClass* TDataFactory::Find(const std::string& name) {
  const TDataListClass* found = nullptr;
  qx::vcl::TList* list = LockList();
  for (int i = 0; i < list->Count() && found == nullptr; ++i) {
    auto* cls = static_cast<const TDataListClass*>(list->Items(i));
    if (qx::CompareNoCase(cls->name, name) == 0) found = cls;
  }
  UnlockList();
  return found;
}
