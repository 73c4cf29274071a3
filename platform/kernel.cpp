// Last error, ticks, handle table, events, mutexes, semaphores, waits and
// critical sections.

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "platform/kernel_object.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {
// Keeps the per-thread last error, the tick clock, a process-wide handle table and the waitable
// objects behind the handles, with critical sections as thin pthread wrappers. A creation call
// builds an object and puts it in a table slot; later calls turn the handle back into a shared
// pointer and then work on the object. The table has its own mutex, while object state and waiter
// lists change under the single kernel lock. A wait tests its objects, sleeps on its own condition
// variable and tests again when a state change wakes it.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
  return t_lastError;
}
void SetLastError(DWORD code) {
  t_lastError = code;
}

namespace qx {

// Several errno values share one Win32 code, so the mapping cannot be reversed. A value without a
// case gives ERROR_INVALID_FUNCTION, never success.
DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

// ---------------------------------------------------------------- ticks

uint64_t RealTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut, not rounded: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {
// Null selects the monotonic clock.
std::atomic<TickSource> g_tickSource{nullptr};
}

void SetTickSource(TickSource source) {
  g_tickSource.store(source);
}

}  // namespace qx

ULONGLONG GetTickCount64() {
  // Loaded once, so the pointer tested is the pointer called even if another thread changes the
  // source in between.
  qx::TickSource source = qx::g_tickSource.load();
  return source ? source() : qx::RealTickCount();
}

DWORD GetTickCount() {
  // Keeps the low 32 bits, so the value wraps after about 49.7 days: 4294967301 becomes 5.
  // Unsigned subtraction of two readings still gives the right interval across one wrap.
  return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // The loop makes the sleep endless; the thread never returns from here.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace qx {

// ---------------------------------------------------------------- objects

KernelObject::~KernelObject() = default;

// The list holds bare pointers to waiters living on the waiting threads' stacks, so each must be
// removed before its wait returns. Adding and removing happen under the kernel lock.
void KernelObject::AddWaiter(Waiter* w) {
  waiters_.push_back(w);
}

// Removes one entry only. An object listed twice in a wait is added twice and so needs two
// removals, which the loop in WaitForObjects makes.
void KernelObject::RemoveWaiter(Waiter* w) {
  auto it = std::find(waiters_.begin(), waiters_.end(), w);
  if (it != waiters_.end()) waiters_.erase(it);
}

// Wakes every waiting thread but hands the object to none of them. Each one retests under the
// kernel lock, and those that find nothing to take sleep again. Call with that lock held.
void KernelObject::WakeWaiters() {
  for (Waiter* w : waiters_) w->cv.notify_one();
}

std::mutex& KernelLock() {
  static std::mutex* lock = new std::mutex;  // never destroyed: used by threads at exit
  return *lock;
}

namespace {

// Event whose state stays set until Reset, or, when not manual, until one wait takes it. A Set
// without waiters is remembered for the next wait.
class EventObject : public KernelObject {
 public:
  EventObject(bool manual, bool state) : manual_(manual), state_(state) {}
  bool IsSignaled(DWORD) const override { return state_; }
  void OnAcquired(DWORD) override {
    // Runs under the same lock as the test, so one Set of an auto-reset event releases a single
    // wait although all waiters wake.
    if (!manual_) state_ = false;
  }
  void Set() {
    state_ = true;
    WakeWaiters();
  }
  void Reset() { state_ = false; }

 private:
  bool manual_;
  bool state_;
};

// Recursive mutex owned by thread id. Owner 0 means free, which works because thread ids start
// above 0. The owner finds it signaled and can take it again without blocking.
class MutexObject : public KernelObject {
 public:
  bool IsSignaled(DWORD tid) const override { return owner_ == 0 || owner_ == tid; }
  void OnAcquired(DWORD tid) override {
    owner_ = tid;
    ++count_;
  }
  bool Release(DWORD tid) {
    if (owner_ != tid || count_ == 0) return false;
    // Only the release that matches the first acquisition frees the mutex. After two acquisitions,
    // the first release leaves count 1 and the owner in place; the second clears the owner and
    // wakes waiters.
    if (--count_ == 0) {
      owner_ = 0;
      WakeWaiters();
    }
    return true;
  }

 private:
  DWORD owner_ = 0;
  unsigned count_ = 0;
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : count_(count), max_(maximum) {}
  bool IsSignaled(DWORD) const override { return count_ > 0; }
  void OnAcquired(DWORD) override { --count_; }
  bool Release(LONG n, LONG* previous) {
    // A release is all or nothing. With count 2 and maximum 5, releasing 3 gives 5 and reports 2
    // as previous; releasing 4 is refused and leaves both the count and *previous untouched.
    if (n <= 0 || count_ + n > max_) return false;
    if (previous) *previous = count_;
    count_ += n;
    WakeWaiters();
    return true;
  }

 private:
  LONG count_;
  LONG max_;
};

struct HandleTable {
  std::mutex lock;
  // A null entry is a closed handle whose index is in freeSlots; the vector never shrinks, so open
  // handles keep their slots.
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<size_t> freeSlots;
  // Weak references: a name does not keep its object alive once the handles and other users are
  // gone.
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> named;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive statics
  return *table;
}

// Handle values are (slot + 1) * 4, as Windows handles are multiples of 4.
size_t SlotOf(HANDLE h) {
  // Handle 4 is slot 0 and handle 12 is slot 2. Values that cannot be handles give SIZE_MAX, which
  // the callers' range check against the slot count then rejects.
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v == 0 || (v & 3) != 0 || h == INVALID_HANDLE_VALUE) return SIZE_MAX;
  return v / 4 - 1;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Counts open handles, separately from the shared pointer's references, so that CloseHandle can
  // tell when the last handle goes while a wait still holds the object.
  object->handleCount.fetch_add(1);
  size_t slot;
  if (!t.freeSlots.empty()) {
    // The most recently freed slot is reused first, so a closed handle's value may soon name a
    // different object.
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

// The returned shared pointer keeps the object alive even if another thread closes the handle
// meanwhile. Null for an invalid or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  size_t slot = SlotOf(handle);
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (slot >= t.slots.size()) return nullptr;
  return t.slots[slot];
}

HANDLE DuplicateObjectHandle(HANDLE handle) {
  auto obj = LookupHandle(handle);
  if (!obj) return nullptr;
  return InsertHandle(obj);
}

std::shared_ptr<KernelObject> FindNamedObject(const std::string& name) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.named.find(name);
  if (it == t.named.end()) return nullptr;
  auto obj = it->second.lock();
  // The object has died since it was registered, so its stale name is dropped here.
  if (!obj) t.named.erase(it);
  return obj;
}

void RegisterNamedObject(const std::string& name, const std::shared_ptr<KernelObject>& obj) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  obj->name = name;
  t.named[name] = obj;
}

namespace {
std::atomic<DWORD> g_nextThreadId{1000};
thread_local DWORD t_threadId = 0;
}  // namespace

DWORD CurrentThreadId() {
  // Ids are given on first use, in steps of 4 (1000, 1004, ...); 0 marks a thread without one.
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(4);
  return t_threadId;
}

// Used by thread start-up to give a new thread the id its creator reported.
void SetCurrentThreadIdForNewThread(DWORD id) {
  // Must run before the new thread first asks for its id, or that call would allocate a different
  // one.
  t_threadId = id;
}
DWORD AllocateThreadId() {
  return g_nextThreadId.fetch_add(4);
}

// Returns WAIT_OBJECT_0 plus the index of the object taken, plus `count` when the extra condition
// holds, or WAIT_TIMEOUT. Testing, acquiring and registering share one hold of the kernel lock, so
// no wake-up is lost between the test and the sleep. The caller must not hold that lock.
DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                     DWORD milliseconds, const ExtraWaitCondition* extra) {
  const DWORD tid = CurrentThreadId();
  // A fixed deadline, so wake-ups that lead to nothing do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter waiter;
  std::unique_lock<std::mutex> lock(KernelLock());
  bool registered = false;
  auto unregister = [&] {
    if (!registered) return;
    for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiter(&waiter);
    if (extra && extra->object) extra->object->RemoveWaiter(&waiter);
    registered = false;
  };
  for (;;) {
    // Without the count test, an empty wait-all would succeed at once instead of waiting for the
    // extra condition.
    if (waitAll && count > 0) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignaled(tid);
      if (all) {
        // Nothing is acquired until all objects are signaled together, so a waiting thread never
        // holds part of the set.
        for (DWORD i = 0; i < count; ++i) objects[i]->OnAcquired(tid);
        unregister();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signaled index wins, and only that object is acquired.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(tid)) {
          objects[i]->OnAcquired(tid);
          unregister();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    // Tested after the objects, which therefore take precedence, and enough by itself even for a
    // wait-all. The callback runs under the kernel lock and must not take it again.
    if (extra && extra->check && extra->check(extra->context)) {
      unregister();
      return WAIT_OBJECT_0 + count;
    }
    if (milliseconds == 0) {
      unregister();
      return WAIT_TIMEOUT;
    }
    // Registered once and kept across wake-ups until the wait returns; a zero timeout returns
    // before reaching this.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiter(&waiter);
      if (extra && extra->object) extra->object->AddWaiter(&waiter);
      registered = true;
    }
    if (milliseconds == INFINITE) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Check once more: the state may have changed just at the deadline.
      milliseconds = 0;
    }
  }
}

}  // namespace qx

// ---------------------------------------------------------------- API

namespace {

// Opens the object already registered under the name, ignoring the construction arguments, or
// creates a new one. A name held by another object type fails with ERROR_INVALID_HANDLE. Null and
// empty names make unnamed objects.
template <class T, class... Args>
HANDLE CreateNamed(LPCSTR name, Args&&... args) {
  if (name && *name) {
    auto existing = qx::FindNamedObject(name);
    if (existing) {
      if (!std::dynamic_pointer_cast<T>(existing)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE h = qx::InsertHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  auto obj = std::make_shared<T>(std::forward<Args>(args)...);
  if (name && *name) qx::RegisterNamedObject(name, obj);
  HANDLE h = qx::InsertHandle(obj);
  // Clears an older error, so callers can tell a new object from an opened one by
  // ERROR_ALREADY_EXISTS.
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return CreateNamed<qx::EventObject>(name, manualReset != 0, initialState != 0);
}

BOOL SetEvent(HANDLE event) {
  auto obj = qx::LookupHandleAs<qx::EventObject>(event);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::KernelLock());
  obj->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto obj = qx::LookupHandleAs<qx::EventObject>(event);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::KernelLock());
  obj->Reset();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  HANDLE h = CreateNamed<qx::MutexObject>(name);
  // Initial ownership applies only to a mutex created here; opening an existing one leaves its
  // owner alone.
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    auto obj = qx::LookupHandleAs<qx::MutexObject>(h);
    std::lock_guard<std::mutex> lock(qx::KernelLock());
    obj->OnAcquired(qx::CurrentThreadId());
  }
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto obj = qx::LookupHandleAs<qx::MutexObject>(mutex);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::KernelLock());
  if (!obj->Release(qx::CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed<qx::SemaphoreObject>(name, initialCount, maximumCount);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto obj = qx::LookupHandleAs<qx::SemaphoreObject>(semaphore);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(qx::KernelLock());
  if (!obj->Release(releaseCount, previousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<qx::KernelObject>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    // Every handle is resolved before the wait starts, so one bad handle fails the call without
    // acquiring anything, and the vector keeps the objects alive during the wait.
    objects[i] = qx::LookupHandle(handles[i]);
    if (!objects[i] || !objects[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return qx::WaitForObjects(objects.data(), count, waitAll != 0, milliseconds);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  size_t slot = qx::SlotOf(handle);
  // Declared outside the locked block so that OnLastHandleClosed, and possibly the destructor, run
  // after the table lock is released.
  std::shared_ptr<qx::KernelObject> obj;
  {
    qx::HandleTable& t = qx::Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    obj = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.freeSlots.push_back(slot);
  }
  if (obj->handleCount.fetch_sub(1) == 1) obj->OnLastHandleClosed();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  // The new handle refers to the same object and counts separately, so both must be closed.
  HANDLE h = qx::DuplicateObjectHandle(source);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (target) *target = h;
  return TRUE;
}

// ---------------------------------------------------------------- critical sections

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may enter again without deadlock and must leave as many times as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->initialized = true;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  // A repeated delete does nothing, because the flag is cleared below.
  if (!cs->initialized) return;
  pthread_mutex_destroy(&cs->mutex);
  cs->initialized = false;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_lock(&cs->mutex);
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  return pthread_mutex_trylock(&cs->mutex) == 0;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutex_unlock(&cs->mutex);
}
