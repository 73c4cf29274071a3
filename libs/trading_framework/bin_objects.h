#pragma once
// Answer data sets: one unpacked answer section (packet.h) becomes an XML
// document of a free-standing parser ("Param.dll"),
//
//   <?xml version="1.0" encoding="GB2312"?><root>
//     <Columns><Column Index="0" Name="stock_code" DispName="证券代码" Visible="1"
//                      SortIndex="0" ConvertTable=""/>...</Columns>
//     <Data><Item stock_code="600000" entrust_bs="1" entrust_bs_disvalue="买入"/>...</Data>
//   </root>
//
// with the column definitions of the request's function number from the
// table list (column_intf.h), and queried by row index, by attribute values
// and by enumeration (libs/interfaces/trading_data.h).
//
// Loading: each value has its control bytes and " & < > replaced by blanks
// (both bytes of a GBK character kept); texts from the configuration are
// escaped. Column names must be XML names and distinct (with the display
// columns they add), else the answer is refused.
//
// The columns go into the document at once. The rows are kept as a table of
// their values and read from there, until something needs them as nodes
// (their XML, a change, a search by path, a new row): then they are put into
// the document, as one text loaded by the parser, and every row made before
// takes its node. A text over 3,145,728 bytes is written, as it is made, to
// a new file of AppTempPath (mkstemp) and loaded from there; the file is
// removed whatever happens. The values of an answer whose rows make more
// than that are kept in such a file too (mapped, removed at once), so that
// the process holds one copy of them.
//
// Rows hold the document (not the data set), so a row stays usable when its
// data set is gone. Loading another section into a data set starts a new
// document; rows of the old one keep it.
//
// Data sets and rows are used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/interfaces/trading_data.h"
#include "libs/trading_framework/contnr_list.h"
#include "libs/trading_framework/data_document.h"
#include "libs/trading_framework/packet.h"

class TDataItem;

// The class of a data set's rows: over a node, or over a kept row of the
// document's table (0..row count-1).
struct TDataItemClass {
  TDataItem* (*create)(const TDataDocumentPtr& document, PParamNode node);
  TDataItem* (*createRow)(const TDataDocumentPtr& document, int row);
};

// One row. Construction raises "TDataItem raise Error: No XMLNode" without a
// node (or a kept row). It also offers IDataItemBase when its class says so.
class TDataItem : public qx::InterfacedObject, public IDataItemBase, public INodeIntf {
 public:
  static const TDataItemClass& Class();
  // The class of rows of type T (constructible as TDataItem is).
  template <typename T>
  static TDataItemClass ClassOf() {
    return {[](const TDataDocumentPtr& document, PParamNode node) -> TDataItem* {
              TDataItem* item = new T(document, node);
              item->Created();
              return item;
            },
            [](const TDataDocumentPtr& document, int row) -> TDataItem* {
              TDataItem* item = new T(document, row);
              item->Created();
              return item;
            }};
  }
  TDataItem(TDataDocumentPtr document, PParamNode node);
  TDataItem(TDataDocumentPtr document, int row);
  QX_IMPLEMENT_INTERFACED

  // Names that are not XML names read as "" and are not written.
  std::string ReadAttr(const std::string& name) override;
  void WriteAttr(const std::string& name, const std::string& value) override;
  void GetXML(std::string& text) override;
  bool Insert() override;
  bool Delete() override;
  // Raises "Invalid IDataItem(TDataItem.Assign)!" for a source without a node.
  void Assign(IInterface* source) override;
  std::string Value(int column) override;
  void SetValue(int column, const std::string& value) override;
  std::string DisplayValue(int column) override;
  void SetDisplayValue(int column, const std::string& value) override;
  std::string ErrorNo() override { return ReadAttr("error_no"); }
  std::string ErrorInfo() override { return ReadAttr("error_info"); }

  std::string TempData() override { return ReadAttr("_TempData_"); }
  void SetTempData(const std::string& value) override { WriteAttr("_TempData_", value); }
  int UserIndex() override;
  void SetUserIndex(int value) override { WriteAttr("_UserIndex_", std::to_string(value)); }
  void SetErrorNo(const std::string& value) override { WriteAttr("error_no", value); }
  void SetErrorInfo(const std::string& value) override { WriteAttr("error_info", value); }

  // Puts a kept row into the document first.
  PParamNode GetNode() override { return Node(); }
  const std::string& NodeName() const { return m_sNodeName; }

 protected:
  void* GetInterface(const TGUID& iid) override;
  // Whether the row offers IDataItemBase.
  virtual bool OffersItemBase() const { return false; }
  // Runs at the end of construction (through Class().create).
  virtual void Created() {}

 private:
  std::string ColumnName(int column);
  // The row's node, putting the document's kept rows into it first.
  PParamNode Node();
  // The row of the table while the rows are kept there, else -1.
  int KeptRow() const { return m_pNode == nullptr && m_document->Rows() != nullptr ? m_nRow : -1; }

  TDataDocumentPtr m_document;
  PParamNode m_pParent = nullptr;  // "Data" when made (or put in the document)
  PParamNode m_pNode = nullptr;    // NULL while the row is kept in the table
  int m_nRow = -1;                 // the kept row, when made over one
  std::string m_sNodeName;
};

class TDataList;

// The class of a data set: its name and its constructor.
struct TDataListClass {
  const char* name;
  TDataList* (*create)(int functionNo);
};

// One data set, made empty for a function number by its class's create
// (which also finds the function's column definitions).
class TDataList : public qx::InterfacedObject, public IDataListBase, public IDataListObject {
 public:
  static const TDataListClass& Class();
  QX_IMPLEMENT_INTERFACED

  virtual const char* ClassName() const { return "TDataList"; }
  virtual const TDataItemClass& ItemClass() const { return TDataItem::Class(); }
  // The decimal function number.
  virtual std::string GetTableName() const { return std::to_string(m_nFunctionNo); }
  // IDataList, or a descendant's interface (offered as well).
  virtual const TGUID& GetIID() const { return IDataList::IID; }
  // The section's columns and rows replace the data set's; raises when a
  // column name is refused, when the temporary file cannot be written, or
  // with the language engine's text 152 when the document does not load.
  virtual void LoadSection(TUnpackSection& section);

  void Column(int index, IColumn** out) override;
  int ColumnCount() override;
  void ItemByColumnValue(int index, const std::string& value, IDataItem** out) override;
  void Item(int index, IDataItem** out) override;
  int Count() override;
  void GetEnumerator(IDataListEnumerator** out) override;
  void Append(IInterface* source, IDataItem** out) override;
  void Insert(int index, IInterface* source, IDataItem** out) override;
  void Remove(IDataItem* item) override;
  void ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) override;
  void FindByValues(const std::vector<std::string>& names, const std::vector<std::string>& values,
                    IDataItem** out) override;
  void FindByItemValue(IDataItem* source, const std::string& name, IDataItem** out, bool create) override;
  void FindByItem(IDataItem* source, const std::vector<std::string>& names, IDataItem** out,
                  bool create) override;
  bool Exists(IDataItem* source, const std::vector<std::string>& names) override;
  bool IsSuccess() override;
  bool GetError(std::string& text) override;
  bool GetCached() override { return m_bCached; }
  void SetCached(bool cached) override;
  void ItemBase(int index, IDataItemBase** out) override;

  int FunctionNo() const { return m_nFunctionNo; }
  // The function's table, or NULL.
  ITableData* ColumnTable() const { return m_columnTable.Get(); }
  const TDataDocumentPtr& Document() const { return m_document; }

 protected:
  explicit TDataList(int functionNo) : m_nFunctionNo(functionNo) {}
  void* GetInterface(const TGUID& iid) override;
  // Loads the empty document and finds the column table; run by create.
  void Init();
  template <typename T>
  static TDataList* CreateOf(int functionNo) {
    auto* list = new T(functionNo);
    try {
      list->Init();
    } catch (...) {
      delete list;
      throw;
    }
    return list;
  }

 private:
  void GetColumnTable(qx::IntfRef<ITableData>& out);
  void RefreshCache();
  // A new row over the node (NULL: none), or over a kept row.
  void Wrap(PParamNode node, IDataItem** out);
  void WrapRow(int row, IDataItem** out);
  void ItemByPath(const std::string& path, IDataItem** out);
  // "0=0 and @n=\"v\"..." for the pairs; false when a name is refused.
  static bool Predicate(const std::vector<std::string>& names, const std::vector<std::string>& values,
                        std::string& predicate);

  int m_nFunctionNo;
  TDataDocumentPtr m_document;
  qx::IntfRef<ITableData> m_columnTable;
  bool m_bCached = false;
  std::vector<qx::IntfRef<IDataItem>> m_itemCache;  // every row while m_bCached
};

// Walks the rows a data set had when it was made.
class TDataListEnumerator final : public qx::InterfacedObject, public IDataListEnumerator {
 public:
  explicit TDataListEnumerator(IDataList* list);
  QX_IMPLEMENT_INTERFACED
  bool MoveNext() override;
  void GetCurrent(IDataItem** out) override;

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  qx::IntfRef<IDataList> m_list;
  int m_nIndex = -1;
  int m_nTotal;
};

// The registry of data-set classes (TDataList and TDataListBase are there
// from the start).
// The registry of data-set classes, as an interface.
class IDataFactory : public IInterface {
 public:
  static constexpr TGUID IID = {0xF244BAAA, 0x3664, 0x45F9, {0x81, 0xA4, 0xC4, 0xE4, 0x48, 0x7D, 0x54, 0xD3}};
  virtual int Add(const TDataListClass* cls) = 0;
  virtual int Remove(const TDataListClass* cls) = 0;

 protected:
  ~IDataFactory() = default;
};

class TDataFactory : public TContnrList, public IDataFactory {
  QX_SINGLETON_CLASS(TDataFactory)

 public:
  void InitInstance() override;
  int Add(const TDataListClass* cls) override { return TContnrList::Add(const_cast<TDataListClass*>(cls)); }
  int Remove(const TDataListClass* cls) override {
    return TContnrList::Remove(const_cast<TDataListClass*>(cls));
  }
  // IDataFactory; a singleton counts no references.
  int32_t QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  // The class of that name (ASCII case ignored), or NULL.
  const TDataListClass* Find(const std::string& name);
};

TDataFactory* DataFactory();
