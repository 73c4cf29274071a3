/*
 * Keeps pointer lists behind one lock per list, with the list class chosen by a virtual method
 * that each constructor applies through MakeList.
 */
#include "libs/trading_framework/contnr_list.h"

TContnrList* ContnrList() {
  return SingletonOf<TContnrList>();
}
TContnrObjList* ContnrObjList() {
  return SingletonOf<TContnrObjList>();
}
TContnrCompList* ContnrCompList() {
  return SingletonOf<TContnrCompList>();
}

TContnrList::TContnrList() {
  MakeList();
}

TContnrList::~TContnrList() {
  // Overrides of descendants no longer run at this point, which is why BeforeDestruction makes the
  // virtual call earlier.
  TContnrList::Clear();
}

void TContnrList::BeforeDestruction() {
  Clear();
  TSingleton::BeforeDestruction();
}

void TContnrList::MakeList() {
  qx::CsLock lock(m_listLock);
  m_pList = ListClass();
}

std::unique_ptr<qx::vcl::TList> TContnrList::ListClass() const {
  return std::make_unique<qx::vcl::TList>();
}

qx::vcl::TList* TContnrList::LockList() {
  m_listLock.Enter();
  return m_pList.get();
}

void TContnrList::UnlockList() {
  m_listLock.Leave();
}

int TContnrList::Add(void* item) {
  if (item == nullptr) return -1;
  qx::CsLock lock(m_listLock);
  return m_pList->Add(item);
}

int TContnrList::Remove(void* item) {
  qx::CsLock lock(m_listLock);
  return m_pList->Remove(item);
}

void TContnrList::Clear() {
  qx::CsLock lock(m_listLock);
  m_pList->Clear();
}

TContnrObjList::TContnrObjList() {
  // While the base constructor ran, ListClass still resolved to the base version and made a plain
  // list. This second call replaces it with the owning one.
  MakeList();
}

std::unique_ptr<qx::vcl::TList> TContnrObjList::ListClass() const {
  // Owned objects are freed inside Remove and Clear, so their destructors run with the list's lock
  // held.
  return std::make_unique<qx::vcl::TObjectList>(true);
}

TContnrCompList::TContnrCompList() {
  MakeList();
}

std::unique_ptr<qx::vcl::TList> TContnrCompList::ListClass() const {
  return std::make_unique<qx::vcl::TComponentList>(false);
}
