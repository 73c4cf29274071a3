#pragma once
// Thread-safe list singletons: TContnrList (pointers), TContnrObjList
// (objects it owns and frees) and TContnrCompList (components, dropped from
// the list when they are freed elsewhere; not owned).
//
// Every operation holds the list's lock for its duration; LockList and
// UnlockList let a caller walk the list under the same lock:
//
//   qx::vcl::TList* list = ContnrList()->LockList();
//   ... list->Items(i) ...
//   ContnrList()->UnlockList();

#include <memory>

#include "libs/platform/sync.h"
#include "libs/trading_framework/singleton.h"
#include "libs/trading_framework/vcl/component.h"

class TContnrList : public TSingleton {
  QX_SINGLETON_CLASS(TContnrList)

 public:
  TContnrList();
  ~TContnrList() override;
  // Clear, a descendant's included.
  void BeforeDestruction() override;

  // The list, with the lock held until UnlockList.
  qx::vcl::TList* LockList();
  void UnlockList();
  // -1 for NULL; else the new item's index.
  int Add(void* item);
  // The removed item's former index, or -1.
  int Remove(void* item);
  virtual void Clear();

 protected:
  // The list class, made by the constructor of the most derived class.
  virtual std::unique_ptr<qx::vcl::TList> ListClass() const;
  void MakeList();

 private:
  std::unique_ptr<qx::vcl::TList> m_pList;  // guarded by m_listLock
  qx::CriticalSection m_listLock;
};

class TContnrObjList : public TContnrList {
  QX_SINGLETON_CLASS(TContnrObjList)

 public:
  TContnrObjList();
  int Add(qx::vcl::TObject* item) { return TContnrList::Add(item); }
  int Add(void* item) = delete;
  // Frees the object.
  int Remove(qx::vcl::TObject* item) { return TContnrList::Remove(item); }
  int Remove(void* item) = delete;
  virtual int RemoveObject(qx::vcl::TObject* item) { return Remove(item); }

 protected:
  std::unique_ptr<qx::vcl::TList> ListClass() const override;
};

class TContnrCompList : public TContnrList {
  QX_SINGLETON_CLASS(TContnrCompList)

 public:
  TContnrCompList();
  int Add(qx::vcl::TComponent* item) { return TContnrList::Add(item); }
  int Add(void* item) = delete;
  int Remove(qx::vcl::TComponent* item) { return TContnrList::Remove(item); }
  int Remove(void* item) = delete;

 protected:
  std::unique_ptr<qx::vcl::TList> ListClass() const override;
};

TContnrList* ContnrList();
TContnrObjList* ContnrObjList();
TContnrCompList* ContnrCompList();
