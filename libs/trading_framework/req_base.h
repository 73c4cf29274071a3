#pragma once
// The requests the trading frames make (TReqBase), whose answers become
// TDataListBase data sets with TDataItemBase rows: rows that also carry a
// value of the caller's own ("_TempData_"), an index ("_UserIndex_") and
// setters of "error_no" and "error_info" (IDataItemBase).

#include "libs/trading_framework/bin_objects.h"
#include "libs/trading_framework/trading.h"

class TDataItemBase final : public TDataItem {
 public:
  static const TDataItemClass& Class();
  using TDataItem::TDataItem;

 protected:
  bool OffersItemBase() const override { return true; }
};

class TDataListBase final : public TDataList {
 public:
  static const TDataListClass& Class();
  const char* ClassName() const override { return "TDataListBase"; }
  const TDataItemClass& ItemClass() const override { return TDataItemBase::Class(); }
  const TGUID& GetIID() const override { return IDataListBase::IID; }

 private:
  friend class TDataList;
  using TDataList::TDataList;
};

class TReqBase final : public TTradingBin, public IReqBase {
 public:
  static const TTradingClass& Class();
  QX_IMPLEMENT_INTERFACED
  const char* ClassName() const override { return "TReqBase"; }

  void ResultList(IDataListBase** out) override;

 protected:
  void* GetInterface(const TGUID& iid) override;
  const TDataListClass& DataListClass() const override { return TDataListBase::Class(); }

 private:
  friend class TTradingBase;
  using TTradingBin::TTradingBin;
};
