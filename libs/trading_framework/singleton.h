#pragma once
// The module's singleton registry: every service object of the framework
// exists once per module and is found by its class's name (ASCII case
// ignored). Each module that links these units has its own registry.
//
//   class TSystemConst : public TSingleton {
//     QX_SINGLETON_CLASS(TSystemConst)
//     ...
//   };
//   TSystemConst* SystemConst() { return SingletonOf<TSystemConst>(); }
//
// Modes of SingletonRegistry: 0 get-or-create (construct, add, then
// InitInstance once; the instance is reachable before InitInstance runs),
// 1 unregister and free one class's instance, 2 free every instance, the
// newest first, and the registry itself (ClearSingletons). A request after
// mode 2 starts a new registry. Instances are freed through
// qx::vcl::FreeObject: their BeforeDestruction runs first.
//
// Threads: modes 0 and 1 hold the registry's lock, which the holding thread
// may take again (a constructor may ask for other singletons). Mode 2 takes
// no lock: it must not race with other requests (it runs when the module's
// host is done with it).

#include <memory>
#include <string>
#include <vector>

#include "libs/platform/sync.h"
#include "libs/platform/types.h"
#include "libs/trading_framework/vcl/exceptions.h"
#include "libs/trading_framework/vcl/object.h"

class TSingleton;

// A class reference: the class's name and its constructor.
struct TSingletonClass {
  const char* name;
  TSingleton* (*create)();
};

class TSingleton : public qx::vcl::TObject {
 public:
  // Called once by the registry right after the new instance was added.
  virtual void InitInstance() {}
};

// In the body of a singleton class: its class reference.
#define QX_SINGLETON_CLASS(theClass)                                                         \
 public:                                                                                     \
  static const TSingletonClass& Class() {                                                    \
    static const TSingletonClass c{#theClass, []() -> TSingleton* { return new theClass; }}; \
    return c;                                                                                \
  }

// The registry's list: names (sorted, ASCII case ignored) with their
// instances, and the instances in creation order, which it owns.
class TSingletonList {
 public:
  TSingletonList() = default;
  ~TSingletonList();  // Clear
  TSingletonList(const TSingletonList&) = delete;
  TSingletonList& operator=(const TSingletonList&) = delete;

  // Takes ownership of the instance; the index of its name.
  int Add(TSingleton* instance, const char* name);
  TSingleton* Find(const TSingletonClass* cls) const;
  TSingleton* GetItem(int index) const;
  void Remove(const TSingletonClass* cls);
  void RemoveByName(const std::string& name);
  // Frees the instance at that index of the names; nothing when out of range.
  void Delete(int index);
  // Frees every instance, the newest first.
  void Clear();
  int Count() const { return static_cast<int>(m_names.size()); }
  void LockList() { m_lock.Enter(); }
  void UnlockList() { m_lock.Leave(); }

 private:
  struct Entry {
    std::string name;
    TSingleton* instance;  // owned through m_objects
  };
  int IndexOf(const std::string& name) const;

  std::vector<Entry> m_names;                          // guarded by m_lock
  std::vector<std::unique_ptr<TSingleton>> m_objects;  // guarded by m_lock; creation order
  qx::CriticalSection m_lock;
};

// Mode 0 returns the instance; modes 1 and 2 return NULL.
TSingleton* SingletonRegistry(const TSingletonClass* cls, BYTE mode);
TSingleton* GetSingleton(const TSingletonClass& cls);
void FreeSingleton(const TSingletonClass& cls);
void FreeAllSingletons();

// GetSingleton checked against T; raises qx::vcl::EInvalidCast when the
// registered object is not a T (another class with the same name).
template <typename T>
T* SingletonOf() {
  TSingleton* instance = GetSingleton(T::Class());
  T* typed = dynamic_cast<T*>(instance);
  if (typed == nullptr && instance != nullptr) throw qx::vcl::EInvalidCast("Invalid class typecast");
  return typed;
}
