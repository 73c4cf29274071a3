#pragma once
// Waitable kernel objects and the handle table behind HANDLE values.
//
// All waitable state is guarded by one process-wide kernel lock. A waiting
// thread registers a Waiter with every object it waits on; whoever changes an
// object's signal state (with the lock held) wakes the registered waiters,
// which then re-check their whole wait condition.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qx {

struct Waiter {
  std::condition_variable cv;
};

class QX_API KernelObject {
 public:
  virtual ~KernelObject();

  // Called with the kernel lock held.
  virtual bool IsWaitable() const { return true; }
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Consumes the signal of a satisfied wait (auto-reset events, mutexes).
  virtual void OnAcquired(DWORD threadId) {}
  // Called when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}

  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);
  // Wakes every thread waiting on this object. Kernel lock held.
  void WakeWaiters();

  // Name in the process-wide namespace of named objects, or empty.
  std::string name;
  std::atomic<int> handleCount{0};

 private:
  std::vector<Waiter*> waiters_;
};

QX_API std::mutex& KernelLock();

// Handle table. Handles are small non-zero values distinct from
// INVALID_HANDLE_VALUE; closing the last handle drops the table's reference.
QX_API HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
QX_API std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
QX_API HANDLE DuplicateObjectHandle(HANDLE handle);

// Named objects (events, mutexes) within this process.
QX_API std::shared_ptr<KernelObject> FindNamedObject(const std::string& name);
QX_API void RegisterNamedObject(const std::string& name, const std::shared_ptr<KernelObject>& obj);

// Waits until one object (or all of them) is signaled, or until the time-out.
// `extra`, when given, is one more condition that counts as "any" and is
// checked with the kernel lock held (message queues use it); `extraObject`
// is the object whose WakeWaiters reports changes of that condition.
// Returns WAIT_OBJECT_0 + i, WAIT_TIMEOUT, or WAIT_OBJECT_0 + count when the
// extra condition woke the wait.
struct ExtraWaitCondition {
  KernelObject* object = nullptr;  // woken when the condition may have changed
  bool (*check)(void* context) = nullptr;
  void* context = nullptr;
};
QX_API DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                            DWORD milliseconds, const ExtraWaitCondition* extra = nullptr);

// Identifier of the calling thread as GetCurrentThreadId gives it.
QX_API DWORD CurrentThreadId();

}  // namespace qx
