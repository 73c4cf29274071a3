/*
 * Keeps the registry of request classes, creates requests from it and supplies their reply
 * windows. InitInstance registers the built-in classes, Find looks one up by name, and
 * CreateRequest runs its constructor function with the factory itself as the allocater.
 */
#include "libs/trading_framework/trading_factory.h"

#include "libs/platform/path.h"
#include "libs/trading_framework/req_base.h"

TTradingFactory* TradingFactory() {
  return SingletonOf<TTradingFactory>();
}

int32_t TTradingFactory::QueryInterface(const TGUID& iid, void** out) {
  // Success hands out the pointer without counting a reference.
  if (out == nullptr) return qx::kIntfNotSupported;
  *out = nullptr;
  if (iid == IInterface::IID || iid == IHandleAllocater::IID) {
    *out = static_cast<IHandleAllocater*>(this);
  } else if (iid == ITradingFactory::IID) {
    *out = static_cast<ITradingFactory*>(this);
  }
  return *out != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

void TTradingFactory::InitInstance() {
  Add(&TTradingBase::Class());
  Add(&TTradingBin::Class());
  Add(&TReqBase::Class());
}

const TTradingClass* TTradingFactory::Find(const std::string& name) {
  const TTradingClass* found = nullptr;
  qx::vcl::TList* list = LockList();
  // The loop ends on a match instead of returning, so UnlockList is reached either way.
  for (int i = 0; i < list->Count() && found == nullptr; ++i) {
    auto* cls = static_cast<const TTradingClass*>(list->Items(i));
    if (qx::CompareNoCase(cls->name, name) == 0) found = cls;
  }
  UnlockList();
  return found;
}

qx::IntfRef<ITradingReq> TTradingFactory::CreateRequest(const TTradingClass& cls, int functionNo) {
  TTradingBase* request = cls.create(this, functionNo);
  return qx::IntfRef<ITradingReq>::Share(static_cast<ITradingReq*>(request));
}

HWND TTradingFactory::AllocateHWnd(qx::vcl::TWndMethod method) {
  // One lock covers making and freeing, so requests on different threads take turns.
  qx::CsLock lock(m_handleLock);
  return qx::vcl::AllocateHWnd(std::move(method));
}

void TTradingFactory::DeallocateHWnd(HWND hwnd) {
  qx::CsLock lock(m_handleLock);
  qx::vcl::DeallocateHWnd(hwnd);
}
