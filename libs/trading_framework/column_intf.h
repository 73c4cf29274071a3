#pragma once
// Typed access to the parameter file "Tables": the table list (root
// "Tables"), whose tables hold "column", "sumcolumn" and "hzcolumn" elements
// and may name another table in "LinkTable", and the request configurations
// (root "ReqParam"), whose items hold "param" elements (Name, SetType, Value).
// One file holds both roots, the second under the first:
//
//   <Tables>
//     <item Name="3028" LinkTable=""><column Name="stock_code" DispName="..."/></item>
//     <ReqParam><item Name="3028"><param Name="entrust_bs" SetType="1" Value="'1'"/></item></ReqParam>
//   </Tables>
//
// Missing items or attributes give NULL, empty texts or the defaults.

#include <string>

#include "libs/interfaces/trading_data.h"
#include "libs/trading_framework/param.h"

// One column element: a wrapper of its node that keeps the node's parser.
class TColumnIntf final : public qx::InterfacedObject, public IColumn {
 public:
  // Without a parser it takes a free-standing one; when there is none either
  // it raises EAssertionFailed "TColumnIntf: GetXMLParser Failed". Without a
  // node it raises "TColumnIntf raise Error: No XMLNode".
  TColumnIntf(IParamParser* parser, PParamNode node);
  QX_IMPLEMENT_INTERFACED

  std::string Name() override { return Read("Name"); }
  void SetName(const std::string& value) override { Write("Name", value); }
  std::string DispName() override { return Read("DispName"); }
  void SetDispName(const std::string& value) override { Write("DispName", value); }
  int Index() override { return StrToIntDef(Read("Index"), 0); }
  void SetIndex(int value) override { Write("Index", std::to_string(value)); }
  bool Visible() override { return StrToIntDef(Read("Visible"), 1) == 1; }
  void SetVisible(bool value) override { Write("Visible", value ? "1" : "0"); }
  int SortIndex() override { return StrToIntDef(Read("SortIndex"), -1); }
  void SetSortIndex(int value) override { Write("SortIndex", std::to_string(value)); }
  std::string ConvertTable() override { return Read("ConvertTable"); }
  void SetConvertTable(const std::string& value) override { Write("ConvertTable", value); }
  std::string AmountIndex() override { return Read("AmountIndex"); }
  std::string HLAmountIndex() override { return Read("HLAmountIndex"); }
  std::string HLColIndex() override { return Read("HLColIndex"); }
  std::string HLType() override { return Read("HLType"); }
  std::string HZIndex() override { return Read("HZIndex"); }
  void ConvertTableData(ITableData** out) override;
  void GetXML(std::string& text) override;

  PParamNode Node() const { return m_pNode; }

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  std::string Read(const char* name);
  void Write(const char* name, const std::string& value);

  qx::IntfRef<IParamParser> m_parser;
  PParamNode m_pNode;
  qx::IntfRef<ITableData> m_convertTable;  // found on first use, then kept
};

// One table of the table list.
class TTableData final : public TNodeData, public ITableData {
 public:
  static const TNodeDataClass& Class();
  using TNodeData::TNodeData;
  QX_IMPLEMENT_INTERFACED

  int ColumnCount() override { return Count("column"); }
  int SumColumnCount() override { return Count("sumcolumn"); }
  int HzColumnCount() override { return Count("hzcolumn"); }
  void Column(int index, IColumn** out) override { Element("column", index, out); }
  void SumColumn(int index, IColumn** out) override { Element("sumcolumn", index, out); }
  void HzColumn(int index, IColumn** out) override { Element("hzcolumn", index, out); }
  void ColumnByName(const std::string& name, IColumn** out) override;
  int DefaultSortDirction() override { return StrToIntDef(ReadAttr("DefaultSortDirction"), 0); }
  int DefaultSortIndex() override { return StrToIntDef(ReadAttr("DefaultSortIndex"), -1) + 1; }
  std::string LinkTable() override { return ReadAttr("LinkTable"); }

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  int Count(const char* tag);
  void Element(const char* tag, int index, IColumn** out);
};

class TTableList : public TNodeDataList {
  QX_SINGLETON_CLASS(TTableList)

 public:
  std::string GetFileName() const override { return "Tables"; }
  std::string GetRootName() const override { return "Tables"; }
  const TNodeDataClass& ItemClass() const override { return TTableData::Class(); }

  // The table of that name; a table naming a "LinkTable" answers with that
  // table, to the end of the chain. NULL when a table is missing, and when
  // the chain comes back to a table it passed.
  void TableByName(const std::string& name, qx::IntfRef<ITableData>& out);
};

TTableList* TableList();

// One parameter definition of a request configuration: the "param" node
// copied into a free-standing document of its own.
class TReqParamConfig final : public qx::InterfacedObject, public INodeIntf, public IReqParamConfig {
 public:
  // Raises "TColumnIntf raise Error: No XMLNode" without a node, and
  // EAssertionFailed without a free-standing parser.
  TReqParamConfig(IParamParser* from, PParamNode node);
  QX_IMPLEMENT_INTERFACED

  std::string Name() override { return Read("Name"); }
  void SetName(const std::string& value) override { Write("Name", value); }
  // True for an odd "SetType": the definition's value overrides the caller's.
  bool SetType() override { return StrToIntDef(Read("SetType"), 0) % 2 != 0; }
  void SetSetType(bool value) override { Write("SetType", value ? "1" : "0"); }
  // An expression of the request parameters (libs/trading_framework/rm_parser.h).
  std::string Value() override { return Read("Value"); }
  void SetValue(const std::string& value) override { Write("Value", value); }
  std::string GetXML();
  PParamNode GetNode() override;

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  std::string Read(const char* name);
  void Write(const char* name, const std::string& value);

  qx::IntfRef<IParamParser> m_parser;  // the copy's own document
};

// The configuration of one request (function number): its "param" elements.
class TReqConfig final : public TNodeData, public IReqConfig {
 public:
  static const TNodeDataClass& Class();
  using TNodeData::TNodeData;
  QX_IMPLEMENT_INTERFACED

  int ParamCount() override;
  // NULL outside the range, for an empty name, or for none of that name.
  qx::IntfRef<TReqParamConfig> Param(int index);
  qx::IntfRef<TReqParamConfig> ParamByName(const std::string& name);
  void Param(int index, IReqParamConfig** out) override { Hand(Param(index), out); }
  void ParamByName(const std::string& name, IReqParamConfig** out) override { Hand(ParamByName(name), out); }

 protected:
  void* GetInterface(const TGUID& iid) override;

 private:
  static void Hand(qx::IntfRef<TReqParamConfig> param, IReqParamConfig** out) {
    if (out != nullptr) *out = param ? static_cast<IReqParamConfig*>(param.Detach()) : nullptr;
  }
};

class TReqConfigs : public TNodeDataList {
  QX_SINGLETON_CLASS(TReqConfigs)

 public:
  std::string GetFileName() const override { return "Tables"; }
  std::string GetRootName() const override { return "ReqParam"; }
  const TNodeDataClass& ItemClass() const override { return TReqConfig::Class(); }
  qx::IntfRef<TReqConfig> ConfigByName(const std::string& name);
};

TReqConfigs* ReqConfigs();
