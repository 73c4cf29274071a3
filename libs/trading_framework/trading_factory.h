#pragma once
// The registry of request classes (TTradingBase, TTradingBin and TReqBase
// are there from the start), which also makes the requests' reply windows
// under one lock, as requests may be made from several places.

#include <string>

#include "libs/platform/sync.h"
#include "libs/trading_framework/contnr_list.h"
#include "libs/trading_framework/trading.h"

class TTradingFactory : public TContnrList, public IHandleAllocater, public ITradingFactory {
  QX_SINGLETON_CLASS(TTradingFactory)

 public:
  void InitInstance() override;
  int Add(const TTradingClass* cls) override { return TContnrList::Add(const_cast<TTradingClass*>(cls)); }
  int Remove(const TTradingClass* cls) override {
    return TContnrList::Remove(const_cast<TTradingClass*>(cls));
  }
  // IHandleAllocater and ITradingFactory; a singleton counts no references.
  int32_t QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  // The class of that name (ASCII case ignored), or NULL.
  const TTradingClass* Find(const std::string& name);
  // A new request of the class for the function number, with this factory
  // as its allocater (one reference for the caller). Raises as the request's
  // construction does (no packer: EAssertionFailed).
  qx::IntfRef<ITradingReq> CreateRequest(const TTradingClass& cls, int functionNo);

  HWND AllocateHWnd(qx::vcl::TWndMethod method) override;
  void DeallocateHWnd(HWND hwnd) override;

 private:
  qx::CriticalSection m_handleLock;  // serialises making and freeing reply windows
};

TTradingFactory* TradingFactory();
