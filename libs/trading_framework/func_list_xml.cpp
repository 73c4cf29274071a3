/*
 * Looks up function entries of a parameter file by number and reads their attributes. FuncByID
 * builds an XPath, traces it and selects the node, which the factory in Class() wraps as a
 * TFuncItemXML.
 */
#include "libs/trading_framework/func_list_xml.h"

#include "libs/platform/path.h"
#include "libs/trading_framework/debug_entry.h"
#include "libs/trading_framework/vcl/variant.h"

const TNodeDataClass& TFuncItemXML::Class() {
  static const TNodeDataClass c{"ID", [](IParamParser* parser, PParamNode node) -> TNodeData* {
                                  return new TFuncItemXML(parser, node);
                                }};
  return c;
}

void* TFuncItemXML::GetInterface(const TGUID& iid) {
  if (iid == IFuncItemXML::IID) return static_cast<IFuncItemXML*>(this);
  return TNodeData::GetInterface(iid);
}

bool TFuncItemXML::Visible() {
  const std::string text = ReadAttr("Visible");
  if (qx::CompareNoCase(text, "True") == 0) return true;
  if (qx::CompareNoCase(text, "False") == 0) return false;
  qx::vcl::Variant number;
  // Blank or unreadable text, such as a missing attribute, counts as visible; "0" hides the item
  // and "2" shows it.
  if (text.find_first_not_of(" \t") == std::string::npos || !qx::vcl::ParseNumber(text, &number)) return true;
  return number.AsFloat() != 0;
}

TFuncListXML* FuncListXML() {
  return SingletonOf<TFuncListXML>();
}

qx::IntfRef<TFuncItemXML> TFuncListXML::FuncByID(int id) {
  const std::string path = ItemTag() + "[@ID=\"" + std::to_string(id) + "\"]";
  DebugTrace("TFuncListXML", path);
  qx::IntfRef<TNodeData> item = SelectItem(path);
  return qx::IntfRef<TFuncItemXML>::Share(dynamic_cast<TFuncItemXML*>(item.Get()));
}

int TFuncListXML::ActionOf(int id) {
  qx::IntfRef<TFuncItemXML> item = FuncByID(id);
  // -1 means there is no such item; an item without a readable Action gives 0.
  return item ? item->Action() : -1;
}
