#pragma once
// The function list of the trading client, the parameter file "FuncList"
// (root "FuncList"): one "item" per function number ("ID"), with its caption,
// action code and time-out.

#include <string>

#include "libs/trading_framework/param.h"

class TFuncItemXML final : public TNodeData, public IFuncItemXML {
 public:
  static const TNodeDataClass& Class();
  using TNodeData::TNodeData;
  QX_IMPLEMENT_INTERFACED

  std::string Caption() override { return ReadAttr("Caption"); }
  int Color() override { return StrToIntDef(ReadAttr("Color"), 0); }
  std::string Entry() override { return ReadAttr("Entry"); }
  std::string Hint() override { return ReadAttr("Hint"); }
  int ID() override { return StrToIntDef(ReadAttr("ID"), 0); }
  int imgIndex() override { return StrToIntDef(ReadAttr("imgIndex"), -1); }
  std::string ShortCut() override { return ReadAttr("ShortCut"); }
  // Seconds; -1 when the list gives none.
  int TimeOut() override { return StrToIntDef(ReadAttr("TimeOut"), -1); }
  int Action() override { return StrToIntDef(ReadAttr("Action"), 0); }
  // "True"/"False" in any case, or a number (0 is false); true otherwise.
  bool Visible() override;

 protected:
  void* GetInterface(const TGUID& iid) override;
};

class TFuncListXML : public TNodeDataList {
  QX_SINGLETON_CLASS(TFuncListXML)

 public:
  std::string GetFileName() const override { return "FuncList"; }
  std::string GetRootName() const override { return "FuncList"; }
  const TNodeDataClass& ItemClass() const override { return TFuncItemXML::Class(); }

  // The item of the function number (traced with its path); empty when none.
  qx::IntfRef<TFuncItemXML> FuncByID(int id);
  // The item's Action; -1 when there is no item.
  int ActionOf(int id);
};

TFuncListXML* FuncListXML();
