/*
 * Keeps one instance per class name and hands it out on request. GetSingleton, FreeSingleton and
 * FreeAllSingletons all go through SingletonRegistry, whose mode picks the path: look up or build,
 * remove one, or tear down the list. The list pairs a sorted name index, used for lookup, with an
 * owning vector in creation order, used for teardown. Two locks are involved: g_registryLock
 * covers the pointer to the list, and the list's own lock covers its contents.
 */
#include "libs/trading_framework/singleton.h"

#include <algorithm>
#include <mutex>

#include "libs/platform/path.h"

namespace {

// The module's registry, made on the first request (again after mode 2).
std::mutex g_registryLock;
TSingletonList* g_pRegistry = nullptr;  // guarded by g_registryLock (mode 2 excepted)

// The lock is released on return, so it guards the creation of the list and not its later use.
// With create false the result may be NULL.
TSingletonList* Registry(bool create) {
  std::lock_guard<std::mutex> guard(g_registryLock);
  if (g_pRegistry == nullptr && create) g_pRegistry = new TSingletonList;
  return g_pRegistry;
}

// Holds the registry's lock for one scope.
class ListLock {
 public:
  explicit ListLock(TSingletonList* list) : m_pList(list) { m_pList->LockList(); }
  ~ListLock() { m_pList->UnlockList(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  TSingletonList* m_pList;
};

}  // namespace

TSingletonList::~TSingletonList() {
  Clear();
}

// Binary search: lower_bound gives the first name not below the wanted one, so a second compare
// must confirm equality. With "A" and "C" listed, "B" stops at "C" and yields -1. Add must sort
// with this same comparison.
int TSingletonList::IndexOf(const std::string& name) const {
  auto it = std::lower_bound(m_names.begin(), m_names.end(), name, [](const Entry& e, const std::string& n) {
    return qx::CompareNoCase(e.name, n) < 0;
  });
  if (it == m_names.end() || qx::CompareNoCase(it->name, name) != 0) return -1;
  return static_cast<int>(it - m_names.begin());
}

// When the name is already listed, the new instance is still owned but gets no entry, and the
// index returned is that of the earlier instance.
int TSingletonList::Add(TSingleton* instance, const char* name) {
  m_objects.emplace_back(instance);
  const std::string key = name != nullptr ? name : "";
  const int found = IndexOf(key);
  if (found >= 0) return found;  // a name is listed once
  auto it = std::lower_bound(m_names.begin(), m_names.end(), key, [](const Entry& e, const std::string& n) {
    return qx::CompareNoCase(e.name, n) < 0;
  });
  it = m_names.insert(it, Entry{key, instance});
  return static_cast<int>(it - m_names.begin());
}

TSingleton* TSingletonList::Find(const TSingletonClass* cls) const {
  if (cls == nullptr) return nullptr;
  return GetItem(IndexOf(cls->name));
}

TSingleton* TSingletonList::GetItem(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return m_names[static_cast<size_t>(index)].instance;
}

void TSingletonList::Remove(const TSingletonClass* cls) {
  if (cls != nullptr) RemoveByName(cls->name);
}

void TSingletonList::RemoveByName(const std::string& name) {
  Delete(IndexOf(name));
}

// Accepts the -1 of a failed IndexOf, which makes removing an unknown name a no-op.
void TSingletonList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  TSingleton* instance = m_names[static_cast<size_t>(index)].instance;
  m_names.erase(m_names.begin() + index);
  if (instance == nullptr) return;
  auto it = std::find_if(m_objects.begin(), m_objects.end(),
                         [instance](const std::unique_ptr<TSingleton>& p) { return p.get() == instance; });
  if (it == m_objects.end()) return;
  // Both lists are consistent before the destructor runs: it may ask the
  // registry for other singletons, or free them.
  std::unique_ptr<TSingleton> owned = std::move(*it);
  m_objects.erase(it);
  // release() gives up ownership first, so the object is destroyed once, by FreeObject.
  qx::vcl::FreeObject(owned.release());
}

void TSingletonList::Clear() {
  // The last element is read afresh on each pass because a destructor may add or remove instances
  // meanwhile.
  while (!m_objects.empty()) {
    TSingleton* last = m_objects.back().get();
    auto it =
        std::find_if(m_names.begin(), m_names.end(), [last](const Entry& e) { return e.instance == last; });
    if (it != m_names.end()) {
      Delete(static_cast<int>(it - m_names.begin()));
    } else {
      // An instance without an entry, left by an Add under a taken name, is freed here directly.
      std::unique_ptr<TSingleton> owned = std::move(m_objects.back());
      m_objects.pop_back();
      qx::vcl::FreeObject(owned.release());
    }
  }
}

TSingleton* SingletonRegistry(const TSingletonClass* cls, BYTE mode) {
  switch (mode) {
    case 0: {
      if (cls == nullptr) return nullptr;
      TSingletonList* list = Registry(true);
      // Held through create and InitInstance, so another thread asking for the class waits until
      // the instance is initialised.
      ListLock lock(list);
      if (TSingleton* found = list->Find(cls)) return found;
      TSingleton* instance = cls->create();  // nothing is added when this raises
      list->Add(instance, cls->name);
      instance->InitInstance();
      return instance;
    }
    case 1: {
      TSingletonList* list = Registry(false);
      if (list == nullptr) return nullptr;
      ListLock lock(list);
      list->Remove(cls);
      return nullptr;
    }
    case 2: {
      TSingletonList* list = Registry(false);
      if (list == nullptr) return nullptr;
      // Instances freed here may still reach the registry (mode 1 of another
      // class): it stays the module's registry until it is gone.
      delete list;
      // Taken only after the delete: destructors that reach the registry lock this mutex in
      // Registry, and it is not recursive.
      std::lock_guard<std::mutex> guard(g_registryLock);
      if (g_pRegistry == list) g_pRegistry = nullptr;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

TSingleton* GetSingleton(const TSingletonClass& cls) {
  return SingletonRegistry(&cls, 0);
}

void FreeSingleton(const TSingletonClass& cls) {
  SingletonRegistry(&cls, 1);
}

void FreeAllSingletons() {
  SingletonRegistry(nullptr, 2);
}
