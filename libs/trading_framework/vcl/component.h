#pragma once
// Named components with an owner, and a list that forgets components freed
// elsewhere.
//
// Ownership: a component created with an owner is freed by that owner (the
// owner's destructor frees its components, the newest first); one created
// without an owner belongs to whoever created it. A component freed while it
// is in another's free-notification list tells that other through
// Notification(component, opRemove) first.
//
// A component also answers IInterface's QueryInterface with the interfaces
// its class offers (GetInterface); it counts no references: AddRef and
// Release do nothing, its lifetime is its owner's business.

#include <string>
#include <vector>

#include "libs/interfaces/trading_interface.h"
#include "libs/trading_framework/vcl/lists.h"
#include "libs/trading_framework/vcl/published.h"

namespace qx::vcl {

enum TOperation { opInsert, opRemove };

class TComponent : public TPersistent, public IInterface {
  QX_VCL_PUBLISHED(TComponent)

 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  const std::string& Name() const { return m_sName; }
  // Raises EComponentError when a sibling of the same owner has that name
  // (names compare without ASCII case).
  void SetName(const std::string& name);
  intptr_t Tag() const { return m_nTag; }
  void SetTag(intptr_t tag) { m_nTag = tag; }
  TComponent* Owner() const { return m_pOwner; }
  int ComponentCount() const { return static_cast<int>(m_components.size()); }
  TComponent* Components(int index) const;
  // The owned component of that name (ASCII case ignored), or NULL.
  TComponent* FindComponent(const std::string& name) const;
  void InsertComponent(TComponent* component);
  void RemoveComponent(TComponent* component);
  // Asks to be told (Notification opRemove) when `component` is freed; the
  // link goes both ways.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);
  // True once the destructor has begun.
  bool Destroying() const { return m_bDestroying; }

  int32_t QueryInterface(const TGUID& iid, void** out) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

 protected:
  virtual void Notification(TComponent* component, TOperation operation) {}
  // The interface `iid` of this component (no reference added), or NULL.
  virtual void* GetInterface(const TGUID& iid);
  // Frees the owned components, the newest first. Destructors of classes
  // whose state the owned components still use call it first.
  void DestroyComponents();
  void MarkDestroying() { m_bDestroying = true; }

 private:
  std::string m_sName;
  intptr_t m_nTag = 0;
  TComponent* m_pOwner = nullptr;           // not owned
  std::vector<TComponent*> m_components;    // owned
  std::vector<TComponent*> m_freeNotifies;  // not owned; each also lists this one
  bool m_bDestroying = false;
};

// A list of components that drops a component freed elsewhere. It frees its
// components on removal only while OwnsObjects is set.
class TComponentList : public TObjectList {
 public:
  explicit TComponentList(bool ownsObjects = true);
  ~TComponentList() override;

  TComponent* Items(int index) const { return static_cast<TComponent*>(TList::Items(index)); }
  int Add(TComponent* item) { return TList::Add(item); }
  int Remove(TComponent* item) { return TList::Remove(item); }
  int IndexOf(const TComponent* item) const { return TList::IndexOf(item); }

 protected:
  void Notify(void* item, TListNotification action) override;

 private:
  class Nexus;
  Nexus* m_pNexus;  // owned; watches the listed components
};

}  // namespace qx::vcl
