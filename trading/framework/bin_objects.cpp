/*
 * Keeps answer data as an XML document with a Columns and a Data part, and hands out its rows and
 * columns as reference-counted objects. Loading writes a section's columns and rows as XML text,
 * in memory or through a temporary file, and parses it into a new document that replaces the old
 * one. Row objects are views on nodes of the document they share, so reads and writes go straight
 * to the XML, and look-ups by value become XPath expressions. An optional cache of row objects
 * mirrors the Item nodes in order and must follow each change to the rows.
 */
#include "trading/framework/bin_objects.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

#include "interfaces/trading_account.h"
#include "platform/path.h"
#include "trading/framework/column_intf.h"
#include "trading/framework/debug_entry.h"
#include "trading/framework/framework_clock.h"
#include "trading/framework/nucleo_entry.h"
#include "trading/framework/param.h"
#include "trading/framework/param_entry.h"
#include "trading/framework/req_base.h"
#include "trading/framework/res_entry.h"
#include "trading/framework/system_const.h"
#include "trading/framework/vcl/variant.h"

namespace {

// Init parses this and then selects Columns and Data by name, so both elements must stay in it.
const char kEmptyDocument[] = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><Columns/><Data/></root>";
// 1 << 20 is 1,048,576 bytes: the buffer size from which Appended calls Flush, and the least that
// goes to the file before the last write.
constexpr size_t kFileChunk = 1 << 20;

// Byte classes of a value: 1 becomes a blank, 2 may lead a GBK character.
struct ValueBytes {
  unsigned char kind[256] = {};
  constexpr ValueBytes() {
    for (int c = 0; c < 0x20; ++c) kind[c] = 1;
    kind[static_cast<unsigned char>('"')] = 1;
    kind[static_cast<unsigned char>('&')] = 1;
    kind[static_cast<unsigned char>('<')] = 1;
    kind[static_cast<unsigned char>('>')] = 1;
    // 0x80 and 0xFF lie outside the range and keep kind 0, so they are copied unchanged.
    for (int c = 0x81; c <= 0xFE; ++c) kind[c] = 2;
  }
};
constexpr ValueBytes kValueBytes;

// Control bytes and the four markup characters lie below 0x40, so stepping over a pair can never
// step over one of them.
bool IsGbkTrail(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

// Appends a zero-terminated value with its control bytes and " & < >
// replaced by blanks; both bytes of a GBK character stay (a lead byte
// without its trail byte is a byte of its own).
void AppendValue(std::string& out, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // Start of the stretch not copied yet. Unchanged bytes are appended in one piece: for A<B, "A"
  // goes out at the <, then a blank, and "B" after the loop.
  const unsigned char* run = s;
  for (unsigned char c; (c = *s) != 0;) {
    const unsigned char kind = kValueBytes.kind[c];
    if (kind == 0) {
      ++s;
    } else if (kind == 2) {
      // Reading s[1] stays inside the text: after a lead byte at the very end it is the closing
      // zero, which is no trail byte, so the step is 1 and the loop ends there.
      s += IsGbkTrail(s[1]) ? 2 : 1;
    } else {
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
      out.push_back(' ');
      run = ++s;
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(s - run));
}

// Appends a text of the configuration as an attribute value: escaped, with
// control bytes as blanks.
void AppendEscaped(std::string& out, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A lead byte at the end of the string has no partner; the bound check sends it to the switch,
    // which copies it alone.
    if (kValueBytes.kind[c] == 2 && i + 1 < text.size() &&
        IsGbkTrail(static_cast<unsigned char>(text[i + 1]))) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c < 0x20 ? ' ' : static_cast<char>(c));
        break;
    }
  }
}

// 3,723,004 ms becomes 01:02:03.004. The hours wrap at 24, so the text is 12 characters and fits
// the buffer with its closing zero.
std::string ClockText(uint32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000 % 24, ms / 60000 % 60, ms / 1000 % 60,
                ms % 1000);
  return text;
}

// The document text as it is made: in memory up to kAnswerTextInMemory
// bytes; beyond, in a new file of the temporary folder, written a chunk at a
// time, which goes with this object.
class TAnswerText {
 public:
  TAnswerText() = default;
  ~TAnswerText() { Discard(); }
  TAnswerText(const TAnswerText&) = delete;
  TAnswerText& operator=(const TAnswerText&) = delete;

  // The same string for the object's whole life. Flush empties it in place, so a reference to it
  // stays good, but an offset into it does not outlast a call of Appended.
  std::string& Buffer() { return m_buffer; }
  // Call after appending to Buffer.
  void Appended() {
    if (m_buffer.size() >= kFileChunk) Flush(false);
  }
  // Writes what is left to the file, if there is one, and closes it.
  void Finish() {
    Flush(true);
    if (m_fd >= 0) {
      const int fd = m_fd;
      // Cleared before the close, so that Discard, which Refuse calls when the close fails, does
      // not close the descriptor a second time.
      m_fd = -1;
      if (close(fd) != 0) Refuse(errno);
    }
  }
  // Goes by m_sPath, which Discard leaves set, so the answer stays true after the file is gone.
  bool InFile() const { return !m_sPath.empty(); }
  const std::string& Path() const { return m_sPath; }
  // May run repeatedly: the descriptor and the name are reset here, so the destructor finds
  // nothing left to do after an earlier call.
  void Discard() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (!m_sNative.empty()) unlink(m_sNative.c_str());
    m_sNative.clear();
  }

 private:
  void Flush(bool last) {
    // Below the memory limit the buffer is kept from call to call, so only its growth is added:
    // with 1,100,000 bytes counted and 1,100,400 present, the total rises by 400.
    m_nTotal += m_buffer.size() - m_nCounted;
    m_nCounted = m_buffer.size();
    if (!InFile()) {
      if (m_nTotal <= kAnswerTextInMemory) return;
      // Reached once, when the total first passes the limit. The buffer then still holds the text
      // from its beginning, so the file starts with the whole of it.
      Open();
    }
    if (!last && m_buffer.size() < kFileChunk) return;
    // A write may take fewer bytes than asked, so the loop goes on from `done`. An interrupted
    // write is repeated, and one that takes nothing is reported as a full disk.
    for (size_t done = 0; done < m_buffer.size();) {
      const ssize_t n = write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Refuse(n < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(n);
    }
    m_buffer.clear();
    m_nCounted = 0;
  }
  void Open() {
    const std::string folder = SystemConst()->AppTempPath();
    std::string native;
    if (folder.size() <= 1 || qx::ToNativePath(folder.c_str(), native) != 0) Refuse(ENOENT, folder);
    std::string pattern = native + (native.back() == '/' ? "" : "/") + "answer.XXXXXX";
    // mkstemp creates the file and puts its unique name into `pattern` in place, so the final name
    // is known only after this call.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) Refuse(errno, folder);
    m_fd = fd;
    m_sNative = pattern;
    // Two names for one file: the native one for unlink, this one for the parser's LoadFile. No
    // separator is added here, so the folder has to end with one.
    m_sPath = folder + qx::PathFileName(pattern);
  }
  [[noreturn]] void Refuse(int error, const std::string& where = std::string()) {
    const std::string path = where.empty() ? m_sPath : where;
    // The partial file is removed before the throw. The error number was passed in by value, so
    // close and unlink may change errno without spoiling the message.
    Discard();
    throw qx::vcl::Exception("应答数据无法写入临时文件 " + path + ": " + std::strerror(error));
  }

  std::string m_buffer;   // the text not written yet
  size_t m_nCounted = 0;  // bytes of m_buffer already in m_nTotal
  size_t m_nTotal = 0;    // bytes made so far
  int m_fd = -1;          // the file, while open
  std::string m_sNative;  // its file-system name, while it exists
  std::string m_sPath;    // its path, once made
};

// A text for a message: control bytes as blanks.
std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return out;
}

// Finds the column by its Index attribute, not by its position. A missing one is appended with its
// index but no name, so merely asking for a column, even through ColumnNameOf, can change the
// document.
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
  // Created runs after the constructor has finished. The item is returned without a reference of
  // its own; Wrap takes the first one.
  static const TDataItemClass c{[](const TDataDocumentPtr& document, PParamNode node) -> TDataItem* {
    auto* item = new TDataItem(document, node);
    item->Created();
    return item;
  }};
  return c;
}

// The shared pointer keeps the parser and its nodes alive for as long as the item lives, even
// after the list has moved on to another document.
TDataItem::TDataItem(TDataDocumentPtr document, PParamNode node) : m_document(std::move(document)) {
  if (node == nullptr || !m_document || !m_document->parser) {
    throw qx::vcl::Exception("TDataItem raise Error: No XMLNode");
  }
  m_pNode = node;
  m_pParent = m_document->parser->ParentNode(node);
  m_document->parser->NodeName(node, m_sNodeName);
}

void* TDataItem::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IDataItem::IID) return static_cast<IDataItem*>(this);
  // Offered on condition: an item whose OffersItemBase says no answers nullptr here, and
  // TDataList::ItemBase then gives null.
  if (iid == IDataItemBase::IID && OffersItemBase()) return static_cast<IDataItemBase*>(this);
  if (iid == INodeIntf::IID) return static_cast<INodeIntf*>(this);
  return nullptr;
}

std::string TDataItem::ReadAttr(const std::string& name) {
  std::string value;
  // The name becomes part of a path expression, so one that is no XML name is not looked up and
  // the result stays empty.
  if (IsXmlName(name)) m_document->parser->ReadValue(("@" + name).c_str(), m_pNode, nullptr, value, nullptr);
  return value;
}

void TDataItem::WriteAttr(const std::string& name, const std::string& value) {
  if (IsXmlName(name)) m_document->parser->WriteValue(nullptr, m_pNode, ("@" + name).c_str(), value.c_str());
}

void TDataItem::GetXML(std::string& text) {
  m_document->parser->GetXML(m_pNode, text);
}

// Uses the parent remembered at construction, so an item taken out by Delete can be put back. A
// node without a parent gives false.
bool TDataItem::Insert() {
  return m_pParent != nullptr && m_document->parser->AppendNode(m_pParent, m_pNode);
}

bool TDataItem::Delete() {
  return m_pParent != nullptr && m_document->parser->RemoveNode(m_pParent, m_pNode);
}

// Replaces the whole node instead of copying attribute by attribute: the old one leaves the parent
// and m_pNode moves to a copy of the source's. A node pointer fetched from this item earlier is
// therefore out of date. A source that does not offer INodeIntf changes nothing.
void TDataItem::Assign(IInterface* source) {
  auto item = qx::QueryIntf<INodeIntf>(source);
  if (!item) return;
  PParamNode from = item->GetNode();
  if (from == nullptr) throw qx::vcl::Exception("Invalid IDataItem(TDataItem.Assign)!");
  if (m_pParent == nullptr) return;
  IParamParser* parser = m_document->parser.Get();
  parser->RemoveNode(m_pParent, m_pNode);
  if (PParamNode copy = parser->CopyNode(m_pParent, from)) {
    m_pNode = copy;
    parser->NodeName(copy, m_sNodeName);
  }
}

std::string TDataItem::ColumnName(int column) {
  return ColumnNameOf(*m_document, column);
}

std::string TDataItem::Value(int column) {
  // Rows know names, not numbers: if column 2 is named price, this reads the row's attribute
  // price.
  return ReadAttr(ColumnName(column));
}

void TDataItem::SetValue(int column, const std::string& value) {
  WriteAttr(ColumnName(column), value);
}

std::string TDataItem::DisplayValue(int column) {
  const std::string name = ColumnName(column);
  if (!IsXmlName(name)) return std::string();
  // Tests for the attribute's presence, not for text in it, so a display value set to empty is
  // shown as empty and does not fall back to the raw value.
  if (NodeHasAttr(m_document->parser.Get(), m_pNode, name + "_disvalue")) return ReadAttr(name + "_disvalue");
  return ReadAttr(name);
}

void TDataItem::SetDisplayValue(int column, const std::string& value) {
  const std::string name = ColumnName(column);
  if (!name.empty()) WriteAttr(name + "_disvalue", value);
}

int TDataItem::UserIndex() {
  // -1 stands for a row without a usable index.
  return StrToIntDef(ReadAttr("_UserIndex_"), -1);
}

// ---------------------------------------------------------------------------
// TDataList

const TDataListClass& TDataList::Class() {
  // The name is what TDataFactory::Find compares. The descriptor is static, so its address can be
  // kept.
  static const TDataListClass c{"TDataList", &TDataList::CreateOf<TDataList>};
  return c;
}

void* TDataList::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID || iid == IDataList::IID) return static_cast<IDataList*>(this);
  if (iid == GetIID()) return static_cast<IDataListBase*>(this);
  return nullptr;
}

// Gives the list an empty document with both main nodes. Without a parser the document is still
// set, and the methods that read rows test the parser for null.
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
    // The link's name is copied first because the next call writes to `out`. One link is followed;
    // a link of the linked table is not.
    const std::string link = out->LinkTable();
    if (!link.empty()) TableList()->TableByName(link, out);
  }
  DebugTrace(ClassName(), "GetColumnIntf Done");
}

// Builds the complete text, parses it into a separate document and swaps that in at the end. An
// invalid column name, a file error or a failed parse throws before the swap, so the list keeps
// its former document.
void TDataList::LoadSection(TUnpackSection& section) {
  IFrameworkClock* clock = FrameworkClock();
  const uint32_t begin = clock->TimeOfDayMs();
  const uint64_t beginTick = clock->TickMs();
  RefreshCache();

  // The columns, with their definitions.
  struct ColumnOut {
    std::string attribute;                                 // ' name="'
    std::string displayAttribute;                          // ' name_disvalue="', with a conversion
    std::unordered_map<std::string, std::string> display;  // value -> display text
  };
  const int columnCount = section.ColCount();
  std::vector<ColumnOut> columns(static_cast<size_t>(columnCount));
  // The attribute names a row may carry. XML forbids the same attribute twice in one element, so a
  // repeated name is refused before a row is written.
  std::set<std::string> names;
  TAnswerText text;
  std::string& out = text.Buffer();
  out = "<?xml version=\"1.0\" encoding=\"GB2312\"?><root><Columns>";
  for (int i = 0; i < columnCount; ++i) {
    const std::string name = section.ColumnName(i);
    if (!IsXmlName(name) || !names.insert(name).second) {
      throw qx::vcl::Exception("应答数据列名无效：" + Printable(name));
    }
    qx::IntfRef<IColumn> definition;
    if (m_columnTable) m_columnTable->ColumnByName(name, definition.Out());
    ColumnOut& column = columns[static_cast<size_t>(i)];
    column.attribute = " " + name + "=\"";
    out += "<Column Index=\"" + std::to_string(i) + "\" Name=\"" + name + "\" DispName=\"";
    if (definition) {
      AppendEscaped(out, definition->DispName());
      out += std::string("\" Visible=\"") + kBoolCodes[definition->Visible() ? 1 : 0] + "\" SortIndex=\"" +
             std::to_string(definition->Index()) + "\" ConvertTable=\"";
      AppendEscaped(out, definition->ConvertTable());
      out += "\"/>";
      qx::IntfRef<ITableData> convert;
      definition->ConvertTableData(convert.Out());
      if (convert) {
        const std::string displayName = name + "_disvalue";
        // The display attribute takes part in the same check: a converted column bs claims
        // bs_disvalue, and a real column of that name, before or after it, is refused.
        if (!names.insert(displayName).second) {
          throw qx::vcl::Exception("应答数据列名无效：" + Printable(displayName));
        }
        column.displayAttribute = " " + displayName + "=\"";
        const int count = convert->ColumnCount();
        for (int c = 0; c < count; ++c) {
          qx::IntfRef<IColumn> entry;
          convert->Column(c, entry.Out());
          // The conversion table's column name is the raw value and its display name the text to
          // show. With a repeated value emplace keeps the first text.
          if (entry) column.display.emplace(entry->Name(), entry->DispName());
        }
      }
    } else {
      // A column without a definition is kept but hidden, with its own name as the display name
      // and -1 as the sort index.
      AppendEscaped(out, name);
      out += "\" Visible=\"0\" SortIndex=\"-1\" ConvertTable=\"\"/>";
    }
  }
  out += "</Columns><Data>";

  // The rows.
  std::string value;
  for (section.First(); !section.Eof(); section.Next()) {
    out += "<Item";
    for (int i = 0; i < columnCount; ++i) {
      const ColumnOut& column = columns[static_cast<size_t>(i)];
      out += column.attribute;
      const size_t start = out.size();
      AppendValue(out, section.FieldByIndex(i).Text());
      out.push_back('"');
      if (!column.display.empty()) {
        // Takes the value back out of the text, without the closing quote: for 10 the text has
        // grown by 3 since `start`, and 3 - 1 = 2 characters are copied. The look-up thus sees the
        // value with its blanks already put in.
        value.assign(out, start, out.size() - start - 1);
        auto it = column.display.find(value);
        // Without a match no display attribute is written, and DisplayValue falls back to the raw
        // value.
        if (it != column.display.end()) {
          out += column.displayAttribute;
          AppendEscaped(out, it->second);
          out.push_back('"');
        }
      }
    }
    out += " />";
    // Called between rows and not inside one, because it may empty the buffer and `start` would
    // then point nowhere.
    text.Appended();
  }
  out += "</Data></root>";
  // Writes out the rest and closes the file, which must happen before the parser opens it. For a
  // text in memory `out` stays complete.
  text.Finish();

  // The new document.
  auto document = std::make_shared<TDataDocument>();
  ParamEntry()->XMLParser(document->parser);
  if (document->parser) {
    const bool loaded = text.InFile() ? document->parser->LoadFile(text.Path().c_str())
                                      : document->parser->LoadXML(out.data(), out.size());
    // Comes before the check, so the temporary file is gone whether or not the load succeeded.
    text.Discard();
    if (!loaded) {
      std::string message;
      qx::IntfRef<ILingvane> language;
      GetLanguageEngine(language);
      if (language) language->GetText(152, message);
      // The parser's own message is used when the language engine is missing or has no text.
      if (message.empty()) document->parser->GetError(message);
      throw qx::vcl::Exception(message);
    }
    document->columns = document->parser->SelectNode("Columns", nullptr, nullptr);
    document->data = document->parser->SelectNode("Data", nullptr, nullptr);
  }
  m_document = std::move(document);
  // The cached items still refer to the former document; this makes new ones from the new rows.
  RefreshCache();

  char timing[96];
  std::snprintf(timing, sizeof timing, "Begin: %s; End: %s; Time Use: %.3f", ClockText(begin).c_str(),
                ClockText(clock->TimeOfDayMs()).c_str(),
                static_cast<double>(clock->TickMs() - beginTick) / 1000);
  DebugTrace(std::string("uBinObjects ReflashData ") + ClassName(), timing);
}

void TDataList::Column(int index, IColumn** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // An index that does not exist yet creates the column, so this is no test for existence; use
  // ColumnCount for that. The caller gets one reference and must release it.
  if (PParamNode node = ColumnNodeOf(*m_document, index)) {
    auto* column = new TColumnIntf(m_document->parser.Get(), node);
    column->AddRef();
    *out = column;
  }
}

int TDataList::ColumnCount() {
  IParamParser* parser = m_document->parser.Get();
  return parser != nullptr ? parser->ChildCount(m_document->columns, "Column") : 0;
}

// Makes the row objects for the look-ups and for the cache. `out` must not be null; the object
// comes back with one reference, which belongs to the caller.
void TDataList::Wrap(PParamNode node, IDataItem** out) {
  *out = nullptr;
  if (node == nullptr) return;
  TDataItem* item = ItemClass().create(m_document, node);
  item->AddRef();
  *out = static_cast<IDataItem*>(item);
}

void TDataList::ItemByPath(const std::string& path, IDataItem** out) {
  *out = nullptr;
  IParamParser* parser = m_document->parser.Get();
  if (parser != nullptr) Wrap(parser->SelectNode(path.c_str(), nullptr, nullptr), out);
}

void TDataList::ItemByColumnValue(int index, const std::string& value, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  const std::string name = ColumnNameOf(*m_document, index);
  if (IsXmlName(name)) ItemByPath("Data/Item[@" + name + "=" + XPathLiteral(value) + "]", out);
}

void TDataList::Item(int index, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // The two modes differ for an index out of range: with the cache the result is null, while
  // without it a missing row is appended at the end. With 3 uncached rows, Item(10) returns a new
  // fourth one.
  if (m_bCached) {
    if (index >= 0 && static_cast<size_t>(index) < m_itemCache.size()) {
      *out = m_itemCache[static_cast<size_t>(index)].Get();
      (*out)->AddRef();
    }
    return;
  }
  IParamParser* parser = m_document->parser.Get();
  if (parser == nullptr) return;
  PParamNode node = parser->Child(m_document->data, index, "Item");
  if (node == nullptr) node = parser->AppendElement(m_document->data, "Item");
  Wrap(node, out);
}

int TDataList::Count() {
  IParamParser* parser = m_document->parser.Get();
  return parser != nullptr ? parser->ChildCount(m_document->data, "Item") : 0;
}

void TDataList::GetEnumerator(IDataListEnumerator** out) {
  if (out == nullptr) return;
  auto* enumerator = new TDataListEnumerator(this);
  enumerator->AddRef();
  *out = enumerator;
}

void TDataList::Append(IInterface* source, IDataItem** out) {
  qx::IntfRef<IDataItem> item;
  IParamParser* parser = m_document->parser.Get();
  if (parser != nullptr) Wrap(parser->AppendElement(m_document->data, "Item"), item.Out());
  if (item) {
    // Assign swaps the fresh element for a copy of the source, so the row's final node exists only
    // after this line.
    item->Assign(source);
    // The new row is the last node in the document, so the back of the cache is its matching
    // place.
    if (m_bCached) m_itemCache.push_back(item);
  }
  // Detach hands the reference to the caller. Without `out`, the reference is released when `item`
  // goes out of scope.
  if (out != nullptr) *out = item.Detach();
}

// Appends first and then moves the new row forward. With 3 rows and index 1, Count is 4 and `last`
// is 3, so the row goes before the present row 1; index 3 is not below `last`, and the row stays
// at the end. A negative index also leaves it there.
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
      // Append put the item at the back of the cache; it moves to the same index as its node, so
      // cache and document keep one order.
      m_itemCache.pop_back();
      m_itemCache.insert(m_itemCache.begin() + index, item);
    }
  }
  if (out != nullptr) *out = item.Detach();
}

void TDataList::Remove(IDataItem* item) {
  if (item == nullptr) return;
  item->Delete();
  // The cache is dropped, not rebuilt, so later calls of Item read the document until
  // SetCached(true) is called again.
  if (m_bCached) SetCached(false);
}

void TDataList::ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  if (IsXmlName(name)) ItemByPath("Data/Item[@" + name + "=" + XPathLiteral(value) + "]", out);
}

// Starting with 0=0 lets each condition simply add its " and", and an empty name list matches
// every row. `values` must be at least as long as `names`. One invalid name fails the whole
// predicate.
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
  // Checked before `out` is looked at, so lists of unequal length throw even when no result is
  // wanted.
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
  // With `create`, a miss appends a copy of the whole source row, not just its key attributes.
  if (*out == nullptr && create) Append(source, out);
}

bool TDataList::Exists(IDataItem* source, const std::vector<std::string>& names) {
  if (source == nullptr) return false;
  std::vector<std::string> values;
  // One value is read per name, which gives Predicate the equal lengths it relies on.
  for (const std::string& name : names) values.push_back(source->ReadAttr(name));
  std::string predicate;
  IParamParser* parser = m_document->parser.Get();
  return parser != nullptr && Predicate(names, values, predicate) &&
         parser->SelectNode(("Data/Item[" + predicate + "]").c_str(), nullptr, nullptr) != nullptr;
}

// Judges by the first row's error number. 0 or a text that is no number succeeds, and a negative
// number fails. A positive one, say 5, also succeeds unless the current account's setting
// ErrorNoIsZero is 1. An empty list is no success.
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

// True means there is an error. The text is filled even when the result is false, so test the
// result and not the text. An empty list gives false here although IsSuccess is false for it too.
bool TDataList::GetError(std::string& text) {
  text.clear();
  if (Count() == 0) return false;
  qx::IntfRef<IDataItem> first;
  Item(0, first.Out());
  if (!first) return false;
  text = first->ErrorInfo();
  return !IsSuccess();
}

void TDataList::SetCached(bool cached) {
  if (cached == m_bCached) return;
  if (!cached) {
    m_itemCache.clear();
    m_bCached = false;
    return;
  }
  const int count = Count();
  // Filled aside and moved in at the end, so if making an item throws, the list simply stays
  // uncached.
  std::vector<qx::IntfRef<IDataItem>> items;
  items.reserve(static_cast<size_t>(count));
  IParamParser* parser = m_document->parser.Get();
  for (int i = 0; i < count; ++i) {
    qx::IntfRef<IDataItem> item;
    Wrap(parser->Child(m_document->data, i, "Item"), item.Out());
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
  // QueryInterface writes straight to `out` and takes its own reference, so the row outlives the
  // local `item`.
  if (item) item->QueryInterface(IDataItemBase::IID, reinterpret_cast<void**>(out));
}

void TDataList::RefreshCache() {
  if (!m_bCached) return;
  // Turned off first because SetCached(true) returns at once on a list that is already cached.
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

// The row count was taken at construction, so rows appended during the walk are not visited. With
// 3 rows the index stops at 2.
bool TDataListEnumerator::MoveNext() {
  if (m_nIndex >= m_nTotal - 1) return false;
  ++m_nIndex;
  return true;
}

void TDataListEnumerator::GetCurrent(IDataItem** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // Goes through the list again, so a list that has changed since the enumerator was made gives
  // the row that is now at this index.
  if (m_list) m_list->Item(m_nIndex, out);
}

TDataFactory* DataFactory() {
  return SingletonOf<TDataFactory>();
}

void TDataFactory::InitInstance() {
  Add(&TDataList::Class());
  Add(&TDataListBase::Class());
}

const TDataListClass* TDataFactory::Find(const std::string& name) {
  const TDataListClass* found = nullptr;
  qx::vcl::TList* list = LockList();
  // Stops at the first match and has no return inside, so UnlockList is always reached after the
  // loop. Upper and lower case count as equal; an unknown name gives null.
  for (int i = 0; i < list->Count() && found == nullptr; ++i) {
    auto* cls = static_cast<const TDataListClass*>(list->Items(i));
    if (qx::CompareNoCase(cls->name, name) == 0) found = cls;
  }
  UnlockList();
  return found;
}
