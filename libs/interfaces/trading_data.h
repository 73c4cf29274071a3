#pragma once
// The trading framework's document items and answer data sets as
// interfaces: nodes of parameter documents, columns and tables of the table
// list, and the rows (IDataItem) and data sets (IDataList) that trading
// answers become. Methods are listed in slot order; "out" parameters follow
// trading_interface.h (a new reference, or NULL).
//
// Texts are GBK. Methods raise only where stated, and only the framework's
// own objects do, inside their module (qx::vcl::Exception).

#include <string>
#include <vector>

#include "libs/interfaces/trading_client.h"
#include "libs/interfaces/trading_interface.h"

// An object over one node of a parameter document (first method: the node,
// valid while the object lives).
class INodeIntf : public IInterface {
 public:
  static constexpr TGUID IID = {0x179ED646, 0x19D1, 0x4394, {0xB9, 0x86, 0x6C, 0x3A, 0x6A, 0x43, 0x3F, 0xA3}};
  virtual PParamNode GetNode() = 0;

 protected:
  ~INodeIntf() = default;
};

// An object over several nodes (valid while the object lives).
class INodeList : public IInterface {
 public:
  static constexpr TGUID IID = {0x06004F6B, 0x04B5, 0x4699, {0x94, 0x59, 0x03, 0xFE, 0xCC, 0xF8, 0xC2, 0x8F}};
  virtual int NodeCount() = 0;
  virtual PParamNode GetNode(int index) = 0;

 protected:
  ~INodeList() = default;
};

// Offered by every node object of a parameter document beside INodeIntf.
// None of its methods is called across modules; it is offered so that a
// query for it finds the object.
class IPropAccess : public IInterface {
 public:
  static constexpr TGUID IID = {0x7EBA4499, 0xC92B, 0x46EB, {0x80, 0x22, 0x2A, 0x0D, 0x37, 0x68, 0x64, 0x4C}};

 protected:
  ~IPropAccess() = default;
};

// Offered by the items of a document's item list (an element with a key
// attribute and a "Tag"); as IPropAccess, offered to be found.
class INodeDataItem : public IInterface {
 public:
  static constexpr TGUID IID = {0x86DCC5C1, 0xA6B9, 0x4876, {0xB4, 0xF5, 0x45, 0x6B, 0x1B, 0x61, 0x27, 0xB5}};

 protected:
  ~INodeDataItem() = default;
};

// One parameter definition of a request configuration.
class IReqParamConfig : public IInterface {
 public:
  static constexpr TGUID IID = {0x73DC507A, 0x13D8, 0x47AA, {0xBF, 0x39, 0xE5, 0xA3, 0x46, 0xD6, 0x00, 0x9D}};

  virtual std::string Name() = 0;
  virtual void SetName(const std::string& value) = 0;
  // True for an odd "SetType": the definition's value overrides the caller's.
  virtual bool SetType() = 0;
  virtual void SetSetType(bool value) = 0;
  // An expression of the request parameters.
  virtual std::string Value() = 0;
  virtual void SetValue(const std::string& value) = 0;

 protected:
  ~IReqParamConfig() = default;
};

// The configuration of one request (function number): its "param" elements.
class IReqConfig : public IInterface {
 public:
  static constexpr TGUID IID = {0x6D7B3B0F, 0x3033, 0x4C94, {0x94, 0xA7, 0xD5, 0xE8, 0x73, 0xA6, 0xBE, 0x1F}};

  virtual int ParamCount() = 0;
  // NULL outside the range, for an empty name, or for none of that name.
  virtual void Param(int index, IReqParamConfig** out) = 0;
  virtual void ParamByName(const std::string& name, IReqParamConfig** out) = 0;

 protected:
  ~IReqConfig() = default;
};

// One item of the function list: a function number with its caption, action
// code and time-out. Numbers read as their defaults when absent.
class IFuncItemXML : public IInterface {
 public:
  static constexpr TGUID IID = {0x46807EED, 0x191B, 0x4046, {0x8C, 0xAD, 0x4F, 0xC3, 0x38, 0x05, 0xD9, 0x87}};

  virtual std::string Caption() = 0;
  virtual int Color() = 0;  // 0
  virtual std::string Entry() = 0;
  virtual std::string Hint() = 0;
  virtual int ID() = 0;        // 0
  virtual int imgIndex() = 0;  // -1
  virtual std::string ShortCut() = 0;
  virtual int TimeOut() = 0;  // seconds; -1
  virtual int Action() = 0;   // 0
  virtual bool Visible() = 0;

 protected:
  ~IFuncItemXML() = default;
};

class ITableData;

// One column definition of the table list ("Tables"), or one column of a
// data set. Numbers read as their defaults when absent or not numbers.
class IColumn : public IInterface {
 public:
  static constexpr TGUID IID = {0x2F61C0B4, 0x7A3E, 0x4C1D, {0x9E, 0x52, 0x18, 0x6B, 0xD0, 0x3A, 0x75, 0xC9}};

  virtual std::string Name() = 0;
  virtual void SetName(const std::string& value) = 0;
  virtual std::string DispName() = 0;
  virtual void SetDispName(const std::string& value) = 0;
  virtual int Index() = 0;  // 0 by default
  virtual void SetIndex(int value) = 0;
  virtual bool Visible() = 0;  // true unless the value is not 1; written as 0 or 1
  virtual void SetVisible(bool value) = 0;
  virtual int SortIndex() = 0;  // -1 by default
  virtual void SetSortIndex(int value) = 0;
  // The name of the table that converts this column's values to display texts.
  virtual std::string ConvertTable() = 0;
  virtual void SetConvertTable(const std::string& value) = 0;
  virtual std::string AmountIndex() = 0;
  virtual std::string HLAmountIndex() = 0;
  virtual std::string HLColIndex() = 0;
  virtual std::string HLType() = 0;
  virtual std::string HZIndex() = 0;
  // The ConvertTable's table (found once, then kept); NULL without one.
  virtual void ConvertTableData(ITableData** out) = 0;
  virtual void GetXML(std::string& text) = 0;

 protected:
  ~IColumn() = default;
};

// One table of the table list: its "column", "sumcolumn" and "hzcolumn"
// elements.
class ITableData : public IInterface {
 public:
  static constexpr TGUID IID = {0x539D77C7, 0x823B, 0x4B7B, {0xA1, 0xD5, 0xE0, 0x1F, 0x13, 0x74, 0x96, 0x75}};

  virtual int ColumnCount() = 0;
  virtual int SumColumnCount() = 0;
  virtual int HzColumnCount() = 0;
  // The index-th element of that kind; NULL outside the range.
  virtual void Column(int index, IColumn** out) = 0;
  virtual void SumColumn(int index, IColumn** out) = 0;
  virtual void HzColumn(int index, IColumn** out) = 0;
  // The column of that name; NULL for an empty name or none.
  virtual void ColumnByName(const std::string& name, IColumn** out) = 0;
  virtual int DefaultSortDirction() = 0;  // 0 by default
  virtual int DefaultSortIndex() = 0;     // the attribute plus one (0 when absent)
  virtual std::string LinkTable() = 0;

 protected:
  ~ITableData() = default;
};

// One row of a data set: its values are the attributes of its node, one per
// column name, plus "<name>_disvalue" for a converted column's display text.
class IDataItem : public IInterface {
 public:
  static constexpr TGUID IID = {0x44FB79D4, 0x9FE4, 0x4B3F, {0xA9, 0x6E, 0xCA, 0x86, 0x79, 0xDF, 0x52, 0xC1}};

  // "" when absent.
  virtual std::string ReadAttr(const std::string& name) = 0;
  virtual void WriteAttr(const std::string& name, const std::string& value) = 0;
  virtual void GetXML(std::string& text) = 0;
  // Put the row back at the end of its data set, or take it out.
  virtual bool Insert() = 0;
  virtual bool Delete() = 0;
  // The row becomes a deep copy of the source's node (a source offering
  // INodeIntf; others change nothing). Raises for a source without a node.
  virtual void Assign(IInterface* source) = 0;
  // By column index: the value of that column's name ("" without the column).
  virtual std::string Value(int column) = 0;
  virtual void SetValue(int column, const std::string& value) = 0;
  // The display text when the row has one, else the value.
  virtual std::string DisplayValue(int column) = 0;
  virtual void SetDisplayValue(int column, const std::string& value) = 0;
  virtual std::string ErrorNo() = 0;    // "error_no"
  virtual std::string ErrorInfo() = 0;  // "error_info"

 protected:
  ~IDataItem() = default;
};

// Walks the rows a data set had when the enumerator was made.
class IDataListEnumerator : public IInterface {
 public:
  static constexpr TGUID IID = {0x8B1E5D27, 0x3C94, 0x4F0A, {0xB6, 0x7D, 0x21, 0xE8, 0x4A, 0x9C, 0x03, 0x5F}};
  virtual bool MoveNext() = 0;
  virtual void GetCurrent(IDataItem** out) = 0;

 protected:
  ~IDataListEnumerator() = default;
};

// Offered by the data sets of answers beside IDataList; as IPropAccess,
// offered to be found.
class IDataListObject : public IInterface {
 public:
  static constexpr TGUID IID = {0x279C7F08, 0x36A4, 0x49EE, {0x86, 0xE7, 0xD3, 0x37, 0xF0, 0x0E, 0x69, 0xCD}};

 protected:
  ~IDataListObject() = default;
};

// The data set of one answer section: column definitions and rows.
class IDataList : public IInterface {
 public:
  static constexpr TGUID IID = {0x164786E9, 0x14C2, 0x44F0, {0x85, 0xB6, 0xA9, 0xAF, 0xA9, 0x57, 0x3A, 0x1F}};

  // The column of that index; made (with only its Index) when missing.
  virtual void Column(int index, IColumn** out) = 0;
  virtual int ColumnCount() = 0;
  // The first row whose value of column `index` is `value`, or NULL.
  virtual void ItemByColumnValue(int index, const std::string& value, IDataItem** out) = 0;
  // The index-th row. Without the cache, asking for a row that does not
  // exist appends an empty row and gives it; with it, NULL.
  virtual void Item(int index, IDataItem** out) = 0;
  virtual int Count() = 0;
  virtual void GetEnumerator(IDataListEnumerator** out) = 0;
  // A new row at the end, or moved to position `index`, assigned from source.
  virtual void Append(IInterface* source, IDataItem** out) = 0;
  virtual void Insert(int index, IInterface* source, IDataItem** out) = 0;
  // Takes the row out (and drops the cache).
  virtual void Remove(IDataItem* item) = 0;
  // The first row whose attribute `name` is `value`, or NULL.
  virtual void ItemByAttr(const std::string& name, const std::string& value, IDataItem** out) = 0;
  // The first row with every name's value; raises when the lists differ in
  // length.
  virtual void FindByValues(const std::vector<std::string>& names, const std::vector<std::string>& values,
                            IDataItem** out) = 0;
  // The first row with the source's values of the names; appends the
  // source when there is none and `create` is set.
  virtual void FindByItemValue(IDataItem* source, const std::string& name, IDataItem** out, bool create) = 0;
  virtual void FindByItem(IDataItem* source, const std::vector<std::string>& names, IDataItem** out,
                          bool create) = 0;
  virtual bool Exists(IDataItem* source, const std::vector<std::string>& names) = 0;
  // Row 0's "error_no" is 0 (a positive number counts as 0 unless the
  // account's setting "ErrorNoIsZero" is "1"); false without rows.
  virtual bool IsSuccess() = 0;
  // Row 0's "error_info", and true, when it is not a success.
  virtual bool GetError(std::string& text) = 0;
  virtual bool GetCached() = 0;
  // With the cache, rows are wrapped once and kept.
  virtual void SetCached(bool cached) = 0;

 protected:
  ~IDataList() = default;
};

// Rows of trading requests' answers: a value of the caller's own and an index.
class IDataItemBase : public IDataItem {
 public:
  static constexpr TGUID IID = {0x64EB1AD5, 0x92A4, 0x4FE9, {0x9E, 0x53, 0x90, 0x5C, 0xCF, 0x51, 0x8A, 0xAE}};
  virtual std::string TempData() = 0;  // "_TempData_"
  virtual void SetTempData(const std::string& value) = 0;
  virtual int UserIndex() = 0;  // "_UserIndex_", -1 by default
  virtual void SetUserIndex(int value) = 0;
  virtual void SetErrorNo(const std::string& value) = 0;
  virtual void SetErrorInfo(const std::string& value) = 0;

 protected:
  ~IDataItemBase() = default;
};

// The data sets of trading requests' answers; their rows offer IDataItemBase.
class IDataListBase : public IDataList {
 public:
  static constexpr TGUID IID = {0x703CBCB4, 0xDF6E, 0x4EB2, {0xB8, 0x6A, 0x55, 0xBC, 0xFF, 0x47, 0xF0, 0xA9}};

  // Slot 21: the index-th row as IDataItemBase, as Item gives it (NULL when
  // Item gives none or the row does not offer it).
  virtual void ItemBase(int index, IDataItemBase** out) = 0;

 protected:
  ~IDataListBase() = default;
};
