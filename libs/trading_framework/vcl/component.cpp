/*
 * Keeps two kinds of link between components: the owner's list, which decides who frees whom, and
 * the mutual free-notification lists, which only carry news of an end. A dying component first
 * cuts and reports its notification links, then frees what it owns, then leaves its owner.
 * TComponentList builds on the notification links: a hidden watcher component registers with the
 * listed items and extracts one that is destroyed elsewhere.
 */
#include "libs/trading_framework/vcl/component.h"

#include <algorithm>

#include "libs/platform/path.h"
#include "libs/trading_framework/vcl/exceptions.h"

namespace qx::vcl {

namespace {
void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

QX_VCL_DEFINE_PUBLISHED(TComponent, TPersistent,
                        StrProp<TComponent, &TComponent::Name, &TComponent::SetName>("Name"),
                        OrdPropOf<TComponent, &TComponent::Tag, &TComponent::SetTag, intptr_t>("Tag",
                                                                                               tkInteger));

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  m_bDestroying = true;
  // Those that asked to be told learn of the end first.
  while (!m_freeNotifies.empty()) {
    TComponent* other = m_freeNotifies.back();
    m_freeNotifies.pop_back();
    // Both halves of the link are cut before the callback, so a handler that calls
    // RemoveFreeNotification for this pair finds nothing left to erase.
    Erase(other->m_freeNotifies, this);
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // The derived parts are gone by now, so the owner's Notification may use this object only as a
  // TComponent.
  if (m_pOwner != nullptr) m_pOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
  if (name == m_sName) return;
  if (m_pOwner != nullptr && !name.empty()) {
    TComponent* same = m_pOwner->FindComponent(name);
    // Finding itself is allowed, so a component named "edit" can be renamed "Edit".
    if (same != nullptr && same != this) {
      throw EComponentError("A component named " + name + " already exists");
    }
  }
  m_sName = name;
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return m_components[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  if (name.empty()) return nullptr;
  for (TComponent* c : m_components) {
    if (qx::CompareNoCase(c->m_sName, name) == 0) return c;
  }
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  if (component == nullptr || component->m_pOwner == this) return;
  if (component->m_pOwner != nullptr) component->m_pOwner->RemoveComponent(component);
  if (!component->m_sName.empty() && FindComponent(component->m_sName) != nullptr) {
    throw EComponentError("A component named " + component->m_sName + " already exists");
  }
  m_components.push_back(component);
  component->m_pOwner = this;
  // When the constructor made this call, the component is still only a TComponent without a name,
  // so an opInsert handler must not rely on its derived class.
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (component == nullptr || component->m_pOwner != this) return;
  // Told while the component is still listed and still has its owner, so a handler can look both
  // up.
  Notification(component, opRemove);
  Erase(m_components, component);
  component->m_pOwner = nullptr;
}

void TComponent::FreeNotification(TComponent* component) {
  if (component == nullptr || component == this) return;
  if (std::find(m_freeNotifies.begin(), m_freeNotifies.end(), component) != m_freeNotifies.end()) return;
  m_freeNotifies.push_back(component);
  // The mirrored entry lets whichever of the two dies first unlink the other; it also means the
  // asker's own end is reported to the component.
  component->m_freeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (component == nullptr) return;
  Erase(m_freeNotifies, component);
  Erase(component->m_freeNotifies, this);
}

void TComponent::DestroyComponents() {
  while (!m_components.empty()) {
    TComponent* last = m_components.back();
    // Unlinking first clears the owner, so the component's destructor does not call back into this
    // list.
    RemoveComponent(last);
    FreeObject(last);
  }
}

int32_t TComponent::QueryInterface(const TGUID& iid, void** out) {
  void* p = GetInterface(iid);
  if (out != nullptr) *out = p;
  return p != nullptr ? qx::kIntfFound : qx::kIntfNotSupported;
}

void* TComponent::GetInterface(const TGUID& iid) {
  if (iid == IInterface::IID) return static_cast<IInterface*>(this);
  return nullptr;
}

// Receives the end of each listed component.
class TComponentList::Nexus : public TComponent {
 public:
  explicit Nexus(TComponentList* list) : TComponent(nullptr), m_pList(list) {}

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    if (operation != opRemove) return;
    // The same component may be listed several times, so extraction repeats until none is left.
    while (m_pList->Extract(component) != nullptr) {
    }
  }

 private:
  TComponentList* m_pList;
};

TComponentList::TComponentList(bool ownsObjects) : TObjectList(ownsObjects), m_pNexus(new Nexus(this)) {}

TComponentList::~TComponentList() {
  // Must run here, while the watcher exists and Notify still reaches this class's override.
  Clear();
  delete m_pNexus;
}

void TComponentList::Notify(void* item, TListNotification action) {
  auto* component = static_cast<TComponent*>(item);
  if (action == lnAdded) {
    m_pNexus->FreeNotification(component);
  } else if (IndexOf(component) < 0) {
    // The last occurrence is gone: stop watching it.
    m_pNexus->RemoveFreeNotification(component);
  }
  // Comes last because the base may free the item, which the unlinking above still touches.
  TObjectList::Notify(item, action);
}

}  // namespace qx::vcl
