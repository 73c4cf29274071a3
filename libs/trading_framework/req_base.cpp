/*
 * Holds the class descriptors, each a function-local static made on the first call, and the
 * request's interface lookup.
 */
#include "libs/trading_framework/req_base.h"

const TDataItemClass& TDataItemBase::Class() {
  static const TDataItemClass c = TDataItem::ClassOf<TDataItemBase>();
  return c;
}

const TDataListClass& TDataListBase::Class() {
  static const TDataListClass c{"TDataListBase", &TDataList::CreateOf<TDataListBase>};
  return c;
}

const TTradingClass& TReqBase::Class() {
  static const TTradingClass c{"TReqBase", &TTradingBase::CreateOf<TReqBase>};
  return c;
}

void* TReqBase::GetInterface(const TGUID& iid) {
  // The cast picks the IReqBase part of the object before it becomes void*; `this` itself would be
  // another address.
  if (iid == IReqBase::IID) return static_cast<IReqBase*>(this);
  return TTradingBin::GetInterface(iid);
}

void TReqBase::ResultList(IDataListBase** out) {
  AnswerAs(IDataListBase::IID, reinterpret_cast<void**>(out));
}
