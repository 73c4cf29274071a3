#pragma once
// Waitable kernel objects and the handle table behind HANDLE values.
//
// All waitable state is guarded by one process-wide kernel lock. A waiting
// thread registers a Waiter with every object it waits on; whoever changes an
// object's signal state (with the lock held) wakes the registered waiters,
// which then re-check their whole wait condition. The wake-ups are given when
// the lock is released, so a woken thread does not run only to block on the
// lock its waker still holds. A wait with a time-out also
// registers with the clock, which wakes it when the tick source is advanced or
// replaced (see libs/platform/time.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/time.h"
#include "libs/platform/types.h"

namespace qx {

// One per thread (kept for the next thread when it ends, never freed): what a
// waiting thread sleeps on. A wake-up that reaches a thread after its wait
// ended, or a later thread that got the same object, only makes that
// thread's next wait look again.
class ThreadWake;

struct Waiter {
  ThreadWake* wake = nullptr;
  DWORD threadId = 0;  // the waiting thread
  // Kernel lock: the wait is blocked with a time-out and has read the clock
  // since the last TickSourceAdvanced or SetTickSource.
  bool blockedOnClock = false;
};

class QX_API KernelObject {
 public:
  virtual ~KernelObject();

  // Called with the kernel lock held.
  virtual bool IsWaitable() const { return true; }
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Consumes the signal of a satisfied wait (auto-reset events, mutexes).
  // Returns true when the object is a mutex whose last owner ended without
  // releasing it: the wait then reports WAIT_ABANDONED.
  virtual bool OnAcquired(DWORD threadId) { return false; }
  // Called when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}

  void AddWaiter(Waiter* w);
  void RemoveWaiter(Waiter* w);
  // Wakes every thread waiting on this object. Kernel lock held.
  void WakeWaiters();

  // Name in the process-wide namespace of named objects, or empty.
  std::string name;
  std::atomic<int> handleCount{0};

 protected:
  const std::vector<Waiter*>& Waiters() const { return m_waiters; }

 private:
  std::vector<Waiter*> m_waiters;  // kernel lock
};

// The process-wide kernel lock. Wake-ups asked for while it is held
// (KernelObject::WakeWaiters) are given by whoever releases it, after the
// release.
class QX_API KernelMutex {
 public:
  KernelMutex();
  KernelMutex(const KernelMutex&) = delete;
  KernelMutex& operator=(const KernelMutex&) = delete;

  void lock() {
    m_mutex.lock();
    NoteOwner();
  }
  bool try_lock() {
    if (!m_mutex.try_lock()) return false;
    NoteOwner();
    return true;
  }
  void unlock();
  // Held: `wake` is woken once the lock is released.
  void WakeAfterUnlock(ThreadWake* wake);
  // Builds without NDEBUG end the process at once when the calling thread
  // does not hold the lock.
  void CheckHeld() const;

 private:
#ifndef NDEBUG
  void NoteOwner() {
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  std::atomic<std::thread::id> m_owner;
#else
  void NoteOwner() {}
#endif
  std::mutex m_mutex;
  std::vector<ThreadWake*> m_pending;  // guarded by m_mutex
};

QX_API KernelMutex& KernelLock();

// The calling thread's wake-up object.
QX_API ThreadWake& CurrentThreadWake();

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

// The time-out of one wait, on the platform's tick source. A wait in progress
// when the source is replaced keeps the time it had left, counted on the new
// source from then on. Used by one thread at a time.
class QX_API WaitDeadline {
 public:
  // INFINITE: never times out.
  explicit WaitDeadline(DWORD milliseconds);

  bool Infinite() const { return m_milliseconds == INFINITE; }
  // Milliseconds left: 0 once the time-out has passed, INFINITE for none.
  DWORD Remaining();
  // Releases `lock` and sleeps on `wake` until woken or, on the real clock,
  // until the time-out passes, then takes the lock again. A replacement
  // source wakes the wait through the clock instead.
  void Block(ThreadWake& wake, std::unique_lock<KernelMutex>& lock) const;

 private:
  void Start(uint64_t milliseconds);

  DWORD m_milliseconds;
  uint64_t m_left;                // at the last Remaining
  TickSource m_source = nullptr;  // the source the deadline is counted on; nullptr: the real clock
  uint64_t m_tickDeadline = 0;    // on a replacement source
  std::chrono::steady_clock::time_point m_realDeadline;  // on the real clock
};

// Waits until one object (or all of them) is signaled, or until the time-out.
// `extra`, when given, is one more condition that counts as "any" and is
// checked with the kernel lock held (message queues use it); its `object`
// is the one whose WakeWaiters reports changes of that condition.
// Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i (the mutex at i was
// abandoned; for wait-all, the first such mutex), WAIT_TIMEOUT, or
// WAIT_OBJECT_0 + count when the extra condition woke the wait.
struct ExtraWaitCondition {
  KernelObject* object = nullptr;  // woken when the condition may have changed
  bool (*check)(void* context) = nullptr;
  void* context = nullptr;
};
QX_API DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                            DWORD milliseconds, const ExtraWaitCondition* extra = nullptr);

// Identifier of the calling thread as GetCurrentThreadId gives it.
QX_API DWORD CurrentThreadId();

// The calling thread is ending: every mutex it still owns goes to its next
// waiter, which gets WAIT_ABANDONED. Platform threads call this before their
// handle is signaled; any other thread's mutexes are abandoned when its
// thread-specific data is destroyed. Kernel lock held.
QX_API void AbandonOwnedMutexesLocked();

}  // namespace qx
