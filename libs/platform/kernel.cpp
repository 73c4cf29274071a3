// Last error, ticks, handle table, events, mutexes, semaphores, waits and
// critical sections.

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

#include "libs/platform/kernel_object.h"
#include "libs/platform/sync.h"
#include "libs/platform/thread.h"
#include "libs/platform/thread_checker.h"
#include "libs/platform/time.h"

namespace {
// Gives Win32 handles, waits, ticks and critical sections on top of Linux threads and futexes. A
// handle is a slot in one table of shared objects; an API call looks the object up, then changes
// or tests it under KernelLock(). A change that may satisfy a wait queues the waiters' ThreadWake
// in the lock, and unlock() wakes them once the mutex is free. WaitForObjects looks at its
// objects, sleeps, and looks again after a wake-up, so a wake-up is a hint and not a grant.
// Critical sections stand apart: recursive pthread mutexes, with a lock-order check in debug
// builds.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
  return t_lastError;
}
void SetLastError(DWORD code) {
  t_lastError = code;
}

namespace qx {

// Several errno values share one result, so the mapping cannot be turned back: EACCES, EPERM and
// EROFS give ERROR_ACCESS_DENIED. Values not listed give ERROR_INVALID_FUNCTION.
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

// ---------------------------------------------------------------- wake-ups

// What a thread sleeps on between its looks at the kernel objects: a futex
// word, 0 nothing since Arm, 1 woken, 2 the owner sleeps (so a waker makes a
// system call only then).
class ThreadWake {
 public:
  // Owner, kernel lock held, before it releases the lock to sleep.
  void Arm() { m_state.store(kIdle, std::memory_order_relaxed); }

  // Any thread, kernel lock free.
  void Wake() {
    // When the owner has armed but not yet slept, the old value is kIdle: the word becomes kWoken,
    // no system call is made, and the owner's compare-exchange in Sleep fails, so it returns at
    // once.
    if (m_state.exchange(kWoken, std::memory_order_release) == kSleeping) {
      syscall(SYS_futex, &m_state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  }

  // Owner: returns once woken since Arm or when `deadline` (steady clock,
  // which is CLOCK_MONOTONIC) passes; nullptr sleeps without a time-out.
  void Sleep(const std::chrono::steady_clock::time_point* deadline) {
    timespec until{};
    if (deadline) {
      const auto ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count();
      // 1,500,000,000 ns becomes 1 s and 500,000,000 ns, as tv_nsec must stay below one second.
      until.tv_sec = static_cast<time_t>(ns / 1000000000);
      until.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    uint32_t expected = kIdle;
    if (m_state.compare_exchange_strong(expected, kSleeping, std::memory_order_acquire)) {
      // A signal or a spurious return leaves the word at kSleeping, and the loop waits again.
      while (m_state.load(std::memory_order_acquire) == kSleeping) {
        // Absolute time-out on CLOCK_MONOTONIC; EAGAIN when woken meanwhile.
        const long r = syscall(SYS_futex, &m_state, FUTEX_WAIT_BITSET_PRIVATE, kSleeping,
                               deadline ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
        if (r == -1 && errno == ETIMEDOUT) break;
      }
    }
    // A wake-up that comes after this is for a change made before the owner
    // takes the lock again, which its next look sees.
    m_state.store(kIdle, std::memory_order_relaxed);
  }

 private:
  static constexpr uint32_t kIdle = 0;
  static constexpr uint32_t kWoken = 1;
  static constexpr uint32_t kSleeping = 2;
  std::atomic<uint32_t> m_state{kIdle};
};

namespace {

// Every ThreadWake ever made; those of ended threads wait in `free` for the
// next thread. Never destroyed: a waker may still hold one of them.
struct WakePool {
  std::mutex lock;
  // A deque, since adding at its end leaves the addresses of earlier elements valid; `free` and
  // the threads hold pointers to them.
  std::deque<ThreadWake> all;
  std::vector<ThreadWake*> free;
};

WakePool& Wakes() {
  static auto* pool = new WakePool;
  return *pool;
}

thread_local ThreadWake* t_wake = nullptr;

// Destructor of the thread-specific key made in CurrentThreadWake; pthread runs it in the ending
// thread, so it clears that thread's own t_wake.
void ReturnThreadWake(void* data) {
  WakePool& pool = Wakes();
  std::lock_guard<std::mutex> guard(pool.lock);
  pool.free.push_back(static_cast<ThreadWake*>(data));
  t_wake = nullptr;  // a wait later in the thread's end takes another
}

}  // namespace

// A thread takes an object at its first call and keeps it until it ends, so later calls do without
// the pool's lock.
ThreadWake& CurrentThreadWake() {
  if (t_wake) return *t_wake;
  static const std::pair<bool, pthread_key_t> key = [] {
    pthread_key_t k{};
    const bool made = pthread_key_create(&k, &ReturnThreadWake) == 0;
    return std::make_pair(made, k);
  }();
  WakePool& pool = Wakes();
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    if (!pool.free.empty()) {
      t_wake = pool.free.back();
      pool.free.pop_back();
    } else {
      t_wake = &pool.all.emplace_back();
    }
  }
  // Without a key the object stays with the ended thread (never reused).
  if (key.first) pthread_setspecific(key.second, t_wake);
  return *t_wake;
}

// ---------------------------------------------------------------- ticks

uint64_t RealTickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Whole milliseconds, rounded down: 12 s and 345,678,901 ns give 12345.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

namespace {

std::atomic<TickSource> g_tickSource{nullptr};

// Every wait with a time-out registers here while it blocks; advancing or
// replacing the tick source wakes them all.
class ClockSignal : public KernelObject {
 public:
  // Never signaled and refused by WaitForMultipleObjects: the object is here for its list of
  // waiters.
  bool IsWaitable() const override { return false; }
  bool IsSignaled(DWORD) const override { return false; }

  // Kernel lock held.
  void WakeForNewTime() {
    // The flag goes down before the wake-up, so AwaitTimedWait does not count a thread that has
    // yet to look at the new time; the wait raises it again when it blocks once more.
    for (Waiter* w : Waiters()) w->blockedOnClock = false;
    WakeWaiters();
  }
  bool HasBlockedWaiter(DWORD threadId) const {
    for (const Waiter* w : Waiters()) {
      if (w->threadId == threadId && w->blockedOnClock) return true;
    }
    return false;
  }
};

ClockSignal& Clock() {
  static ClockSignal* clock = new ClockSignal;  // never destroyed: used by threads at exit
  return *clock;
}

// Notified (kernel lock held) whenever a wait blocks on the clock.
std::condition_variable_any& ClockWaitBlocked() {
  static auto* cv = new std::condition_variable_any;  // never destroyed: used by threads at exit
  return *cv;
}

}  // namespace

// The source is stored before the waits are woken, so the look they take next sees it.
// WaitDeadline::Remaining then moves what is left of a wait to the new source.
void SetTickSource(TickSource source) {
  g_tickSource.store(source);
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  Clock().WakeForNewTime();
}

bool TickSourceReplaced() {
  return g_tickSource.load() != nullptr;
}

// The source must already give the new time when this is called, since woken waits read it and
// otherwise go back to sleep.
void TickSourceAdvanced() {
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  Clock().WakeForNewTime();
}

// The bound runs on real time even when the tick source is replaced. The kernel lock is free
// during the wait, so the other thread can get to its block. A thread already blocked gives true
// at once; false means that the bound passed first.
bool AwaitTimedWait(DWORD threadId, DWORD realBoundMs) {
  std::unique_lock<qx::KernelMutex> lock(KernelLock());
  return ClockWaitBlocked().wait_for(lock, std::chrono::milliseconds(realBoundMs),
                                     [&] { return Clock().HasBlockedWaiter(threadId); });
}

// INFINITE and 0 need no deadline: Remaining() answers them from m_milliseconds and m_left alone.
WaitDeadline::WaitDeadline(DWORD milliseconds) : m_milliseconds(milliseconds), m_left(milliseconds) {
  if (milliseconds != INFINITE && milliseconds != 0) Start(milliseconds);
}

void WaitDeadline::Start(uint64_t milliseconds) {
  // Kept so that Remaining() can tell a change of source, and whether the deadline to compare is
  // in ticks or real time.
  m_source = g_tickSource.load();
  if (m_source) {
    m_tickDeadline = m_source() + milliseconds;
  } else {
    m_realDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  }
}

DWORD WaitDeadline::Remaining() {
  if (m_milliseconds == INFINITE) return INFINITE;
  // Once the wait has run out, later calls give 0 whatever the clock says.
  if (m_left == 0) return 0;
  // m_left is from the previous call, so a 500 ms wait last seen with 300 ms left starts over with
  // 300 ms on the new source.
  if (g_tickSource.load() != m_source) Start(m_left);
  if (m_source) {
    const uint64_t now = m_source();
    // The comparison comes first because the subtraction is unsigned: with deadline 5200 and now
    // 5300 it would wrap to a huge value.
    m_left = now >= m_tickDeadline ? 0 : m_tickDeadline - now;
  } else {
    const auto left = m_realDeadline - std::chrono::steady_clock::now();
    // Rounded up: 0.4 ms left gives 1, so that a wait does not end before its time.
    m_left = left <= left.zero() ? 0 : std::chrono::ceil<std::chrono::milliseconds>(left).count();
  }
  return static_cast<DWORD>(m_left);
}

void WaitDeadline::Block(ThreadWake& wake, std::unique_lock<KernelMutex>& lock) const {
  // Wake-ups given from here on are for changes the caller has not seen.
  wake.Arm();
  lock.unlock();
  // On a replaced source the sleep has no real time-out: for its deadline to be noticed,
  // TickSourceAdvanced or SetTickSource has to wake the thread for another look.
  if (m_milliseconds != INFINITE && !m_source) {
    wake.Sleep(&m_realDeadline);
  } else {
    wake.Sleep(nullptr);
  }
  lock.lock();
}

}  // namespace qx

ULONGLONG GetTickCount64() {
  // Read once: a second load after the test could find null when the source is removed in between.
  qx::TickSource source = qx::g_tickSource.load();
  return source ? source() : qx::RealTickCount();
}

DWORD GetTickCount() {
  // Keeps the low 32 bits, so the value wraps to 0 after 4294967296 ms, about 49.7 days.
  return static_cast<DWORD>(GetTickCount64());
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // A wait on no objects, so a replaced tick source rules it as well. With INFINITE nothing ends
  // it.
  qx::WaitForObjects(nullptr, 0, false, milliseconds);
}

namespace qx {

// ---------------------------------------------------------------- objects

KernelObject::~KernelObject() = default;

// Adds without looking for duplicates: an object listed twice in one wait is entered twice, and
// the two RemoveWaiter calls take out one entry each.
void KernelObject::AddWaiter(Waiter* w) {
  m_waiters.push_back(w);
}

void KernelObject::RemoveWaiter(Waiter* w) {
  auto it = std::find(m_waiters.begin(), m_waiters.end(), w);
  if (it != m_waiters.end()) m_waiters.erase(it);
}

// Kernel lock held. Waiters stay in the list until they take themselves out. All are woken even if
// the object can satisfy just one, and the others find it taken and sleep again.
void KernelObject::WakeWaiters() {
  KernelMutex& lock = KernelLock();
  lock.CheckHeld();
  for (Waiter* w : m_waiters) lock.WakeAfterUnlock(w->wake);
}

KernelMutex::KernelMutex() {
  // Room for 64 wake-ups before one has to allocate with the lock held.
  m_pending.reserve(64);
}

void KernelMutex::CheckHeld() const {
#ifndef NDEBUG
  // Without the lock a wake-up could be given late or never.
  if (m_owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    std::fprintf(stderr, "kernel lock: a wake-up asked for without holding the lock\n");
    std::abort();
  }
#endif
}

void KernelMutex::WakeAfterUnlock(ThreadWake* wake) {
  // Drops a null and a direct repeat. A repeat further back stays, at the cost of one more look by
  // that thread.
  if (!wake || (!m_pending.empty() && m_pending.back() == wake)) return;
  m_pending.push_back(wake);
}

void KernelMutex::unlock() {
#ifndef NDEBUG
  // Cleared while still held; after the release it could wipe out the id of the next owner.
  m_owner.store(std::thread::id{}, std::memory_order_relaxed);
#endif
  if (m_pending.empty()) {
    m_mutex.unlock();
    return;
  }
  // Taken out while still held; the threads are woken once it is free.
  std::array<ThreadWake*, 16> few;
  std::vector<ThreadWake*> many;
  size_t count = m_pending.size();
  // Up to 16 wake-ups are copied to the stack and the vector keeps its room; a longer list is
  // swapped out whole and the vector gets new room.
  if (count <= few.size()) {
    std::copy(m_pending.begin(), m_pending.end(), few.begin());
    m_pending.clear();
  } else {
    many.swap(m_pending);
    m_pending.reserve(64);
  }
  m_mutex.unlock();
  // From here another thread may be filling m_pending, so `count` and the local copy are used.
  ThreadWake* const* wakes = count <= few.size() ? few.data() : many.data();
  // A waiter may have returned by now and its Waiter be gone, but ThreadWake objects are never
  // destroyed; a late Wake costs its owner an extra look.
  for (size_t i = 0; i < count; ++i) wakes[i]->Wake();
}

KernelMutex& KernelLock() {
  static KernelMutex* lock = new KernelMutex;  // never destroyed: used by threads at exit
  return *lock;
}

namespace {

class EventObject : public KernelObject {
 public:
  EventObject(bool manual, bool state) : m_manual(manual), m_state(state) {}
  bool IsSignaled(DWORD) const override { return m_state; }
  // An auto-reset event goes back to unset with the first wait it satisfies, while a manual one
  // stays set until Reset.
  bool OnAcquired(DWORD) override {
    if (!m_manual) m_state = false;
    return false;
  }
  void Set() {
    m_state = true;
    WakeWaiters();
  }
  void Reset() { m_state = false; }

 private:
  bool m_manual;
  bool m_state;  // kernel lock
};

class MutexObject;

// The mutexes one thread owns, kept in its thread-specific data. Only the
// owning thread changes it, with the kernel lock held.
struct OwnedMutexes {
  struct Entry {
    MutexObject* mutex;  // for finding the entry; the object may be gone
    std::weak_ptr<MutexObject> ref;
  };
  std::vector<Entry> entries;
};

OwnedMutexes* OwnedByThisThread(bool create);

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  // Signaled for its owner too, so a thread can take a mutex it already holds without blocking.
  bool IsSignaled(DWORD tid) const override { return m_owner == 0 || m_owner == tid; }
  bool OnAcquired(DWORD tid) override {
    // Must run on the thread `tid`, as the entry goes into the calling thread's list. A nested
    // entry just raises the count, so a held mutex is listed once.
    if (m_count == 0) {
      m_owner = tid;
      if (OwnedMutexes* owned = OwnedByThisThread(true)) owned->entries.push_back({this, weak_from_this()});
    }
    ++m_count;
    const bool abandoned = m_abandoned;
    m_abandoned = false;
    return abandoned;
  }
  bool Release(DWORD tid) {
    if (m_owner != tid || m_count == 0) return false;
    // After two entries the first release leaves the count at 1 and the mutex owned; the second
    // frees it, unlists it and wakes the waiters.
    if (--m_count == 0) {
      m_owner = 0;
      if (OwnedMutexes* owned = OwnedByThisThread(false)) {
        std::erase_if(owned->entries, [this](const OwnedMutexes::Entry& e) { return e.mutex == this; });
      }
      WakeWaiters();
    }
    return true;
  }
  // Its owner ended while holding it: the next wait to take it is told.
  void Abandon() {
    m_owner = 0;
    m_count = 0;
    m_abandoned = true;
    WakeWaiters();
  }

 private:
  // Kernel lock for all three.
  DWORD m_owner = 0;
  unsigned m_count = 0;
  bool m_abandoned = false;  // until a wait has reported it
};

void AbandonAllLocked(OwnedMutexes& owned) {
  std::vector<OwnedMutexes::Entry> entries;
  entries.swap(owned.entries);
  for (const OwnedMutexes::Entry& e : entries) {
    // lock() gives null for a mutex already destroyed, which has nobody left to tell.
    if (auto mutex = e.ref.lock()) mutex->Abandon();
  }
}

// Runs when a thread that ever owned a mutex ends, after its C++
// thread-local objects are gone (a mutex taken while those are destroyed is
// still seen).
void OnThreadEndWithMutexes(void* data) {
  // pthread sets the key's value to null before this call, so a mutex taken later in the thread's
  // end makes a fresh record, for which pthread calls this again within its limit of rounds.
  auto* owned = static_cast<OwnedMutexes*>(data);
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    AbandonAllLocked(*owned);
  }
  delete owned;
}

OwnedMutexes* OwnedByThisThread(bool create) {
  // Without a key (none left in the process) mutexes are never abandoned.
  static const std::pair<bool, pthread_key_t> key = [] {
    pthread_key_t k{};
    const bool made = pthread_key_create(&k, &OnThreadEndWithMutexes) == 0;
    return std::make_pair(made, k);
  }();
  if (!key.first) return nullptr;
  auto* owned = static_cast<OwnedMutexes*>(pthread_getspecific(key.second));
  if (!owned && create) {
    owned = new OwnedMutexes;
    // Without a stored record the mutex is still taken, but it will not be abandoned when the
    // thread ends.
    if (pthread_setspecific(key.second, owned) != 0) {
      delete owned;
      return nullptr;
    }
  }
  return owned;
}

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_max(maximum) {}
  bool IsSignaled(DWORD) const override { return m_count > 0; }
  bool OnAcquired(DWORD) override {
    --m_count;
    return false;
  }
  bool Release(LONG n, LONG* previous) {
    if (n <= 0 || m_count + n > m_max) return false;
    if (previous) *previous = m_count;
    m_count += n;
    WakeWaiters();
    return true;
  }

 private:
  LONG m_count;  // kernel lock
  LONG m_max;
};

// Has its own mutex, apart from the kernel lock. Names hold weak references, so a name alone does
// not keep its object alive.
struct HandleTable {
  std::mutex lock;
  std::vector<std::shared_ptr<KernelObject>> slots;
  std::vector<size_t> freeSlots;
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> named;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive statics
  return *table;
}

// Handle values are (slot + 1) * 4, as Windows handles are multiples of 4.
size_t SlotOf(HANDLE h) {
  // Handle 12 is slot 2. SIZE_MAX lies past any table size, so the callers' range checks turn it
  // down.
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v == 0 || (v & 3) != 0 || h == INVALID_HANDLE_VALUE) return SIZE_MAX;
  return v / 4 - 1;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  object->handleCount.fetch_add(1);
  size_t slot;
  // The slot freed last is used first, so a handle value can come back soon after it was closed.
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
    t.slots[slot] = std::move(object);
  } else {
    slot = t.slots.size();
    t.slots.push_back(std::move(object));
  }
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  size_t slot = SlotOf(handle);
  HandleTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (slot >= t.slots.size()) return nullptr;
  // Empty for a closed handle. The shared pointer keeps the object alive for the caller even if
  // the handle is closed meanwhile.
  return t.slots[slot];
}

// Takes a second slot for the same object and raises its handleCount, so closing one handle leaves
// the other good.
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
  // The object has died since it was registered; its stale name is dropped on the way.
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
// CurrentThreadId and AllocateThreadId draw from this one counter, which gives 1000, 1004, 1008
// and so on.
std::atomic<DWORD> g_nextThreadId{1000};
thread_local DWORD t_threadId = 0;
}  // namespace

DWORD CurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(4);
  return t_threadId;
}

// Used by thread start-up to give a new thread the id its creator reported.
void SetCurrentThreadIdForNewThread(DWORD id) {
  // Needed before the thread's first wait or mutex, since ownership is compared by id and
  // CurrentThreadId would draw another one.
  t_threadId = id;
}
DWORD AllocateThreadId() {
  return g_nextThreadId.fetch_add(4);
}

// Kernel lock held. The list is emptied but the record stays, for a mutex taken later or for the
// key's destructor.
void AbandonOwnedMutexesLocked() {
  if (OwnedMutexes* owned = OwnedByThisThread(false)) AbandonAllLocked(*owned);
}

// A wait for one object gives WAIT_OBJECT_0 + i or WAIT_ABANDONED_0 + i, the extra check
// WAIT_OBJECT_0 + count. The lock is held from the looks until Block has armed the wake-up, so a
// change cannot slip in between them unnoticed.
DWORD WaitForObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                     DWORD milliseconds, const ExtraWaitCondition* extra) {
  WaitDeadline deadline(milliseconds);
  // Lives on this stack and is linked into the objects' lists by address, so the returns below
  // unregister first.
  Waiter waiter;
  waiter.threadId = CurrentThreadId();
  waiter.wake = &CurrentThreadWake();
  const DWORD tid = waiter.threadId;
  std::unique_lock<qx::KernelMutex> lock(KernelLock());
  bool registered = false;
  auto unregister = [&] {
    if (!registered) return;
    for (DWORD i = 0; i < count; ++i) objects[i]->RemoveWaiter(&waiter);
    if (extra && extra->object) extra->object->RemoveWaiter(&waiter);
    if (!deadline.Infinite()) Clock().RemoveWaiter(&waiter);
    registered = false;
  };
  for (;;) {
    // Nothing is taken until all are signaled, and then all within one hold of the lock, so a
    // failed look leaves no object taken. An empty set goes to the other branch, where it does not
    // count as satisfied.
    if (waitAll && count > 0) {
      bool all = true;
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->IsSignaled(tid);
      if (all) {
        DWORD result = WAIT_OBJECT_0;
        for (DWORD i = 0; i < count; ++i) {
          // The first abandoned mutex sets the result and later ones are still taken: with objects
          // 1 and 2 abandoned it is WAIT_ABANDONED_0 + 1.
          if (objects[i]->OnAcquired(tid) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
        }
        unregister();
        return result;
      }
    } else {
      // The lowest signaled index wins, and the objects after it are left untouched.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignaled(tid)) {
          const bool abandoned = objects[i]->OnAcquired(tid);
          unregister();
          return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
      }
    }
    if (extra && extra->check && extra->check(extra->context)) {
      unregister();
      return WAIT_OBJECT_0 + count;
    }
    // Read after the checks: a time-out that passes while they run still
    // gives them one more look.
    if (deadline.Remaining() == 0) {
      // A time-out of 0 ends here after one look, without registering.
      unregister();
      return WAIT_TIMEOUT;
    }
    // Done once, after the first look fails; the entries stay over later rounds.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->AddWaiter(&waiter);
      if (extra && extra->object) extra->object->AddWaiter(&waiter);
      if (!deadline.Infinite()) Clock().AddWaiter(&waiter);
      registered = true;
    }
    if (!deadline.Infinite()) {
      // Raised anew in each round, since a clock wake-up lowers it. The notified thread needs the
      // lock to test it, so it goes on when Block has armed and released.
      waiter.blockedOnClock = true;
      ClockWaitBlocked().notify_all();
    }
    deadline.Block(*waiter.wake, lock);
  }
}

}  // namespace qx

// ---------------------------------------------------------------- API

namespace {

// The last error tells the caller what happened: ERROR_ALREADY_EXISTS for an object opened by
// name, whose `args` are then ignored, ERROR_SUCCESS for a new one. A null or empty name makes an
// unnamed object.
template <class T, class... Args>
HANDLE CreateNamed(LPCSTR name, Args&&... args) {
  if (name && *name) {
    auto existing = qx::FindNamedObject(name);
    if (existing) {
      // Events, mutexes and semaphores share one set of names, so a name in use for another kind
      // fails.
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
  // Declared after `obj`, so the lock is released first and a last reference is not dropped under
  // it.
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  obj->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  auto obj = qx::LookupHandleAs<qx::EventObject>(event);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  // No wake-up: an unset event cannot satisfy a wait.
  obj->Reset();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  HANDLE h = CreateNamed<qx::MutexObject>(name);
  // A mutex opened by name is not taken, whatever initialOwner says; the caller sees
  // ERROR_ALREADY_EXISTS and has to wait for it.
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS) {
    auto obj = qx::LookupHandleAs<qx::MutexObject>(h);
    std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
    obj->OnAcquired(qx::CurrentThreadId());  // a new mutex: never abandoned
  }
  return h;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto obj = qx::LookupHandleAs<qx::MutexObject>(mutex);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  if (!obj->Release(qx::CurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  // Checked before the name is looked up, so bad counts fail even when the semaphore exists.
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
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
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
  // The shared pointers keep the objects alive through the wait, even when another thread closes a
  // handle.
  std::vector<std::shared_ptr<qx::KernelObject>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = qx::LookupHandle(handles[i]);
    // One bad handle fails the call before any object is tested or taken.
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
  std::shared_ptr<qx::KernelObject> obj;
  {
    qx::HandleTable& t = qx::Table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (slot >= t.slots.size() || !t.slots[slot]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Moved out so that OnLastHandleClosed and a possible destructor run after the table lock is
    // released.
    obj = std::move(t.slots[slot]);
    t.slots[slot].reset();
    t.freeSlots.push_back(slot);
  }
  // Counts handles, not shared pointers: a waiting thread may still hold the object when its last
  // handle goes. fetch_sub gives the old value, so 1 means this was the last.
  if (obj->handleCount.fetch_sub(1) == 1) obj->OnLastHandleClosed();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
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
  // Recursive, as a thread may enter a Win32 critical section it already holds.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->initialized = true;
  // Rank 0 keeps the section out of the lock-order check until a rank is set.
  cs->rank = 0;
  cs->name = nullptr;
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs->initialized) return;
  pthread_mutex_destroy(&cs->mutex);
  cs->initialized = false;
}

#ifndef NDEBUG
namespace {

// The ranked critical sections this thread holds, with their entry counts.
struct HeldSection {
  const CRITICAL_SECTION* cs;
  int count;
};
thread_local std::vector<HeldSection> t_heldSections;

// The pointer holds until the next change of the vector.
HeldSection* FindHeld(const CRITICAL_SECTION* cs) {
  for (auto& held : t_heldSections) {
    if (held.cs == cs) return &held;
  }
  return nullptr;
}

const char* NameOf(const CRITICAL_SECTION* cs) {
  return cs->name ? cs->name : "(unnamed)";
}

// Before a blocking entry: a section not yet held must rank above every
// ranked section held.
void CheckLockOrder(const CRITICAL_SECTION* cs) {
  // Re-entry cannot block, so it is exempt; a rank of 0 or below means unranked.
  if (cs->rank <= 0 || FindHeld(cs)) return;
  for (const auto& held : t_heldSections) {
    // Equal ranks fail too: with rank 20 held, entering another section of rank 10 or 20 aborts
    // and rank 30 passes.
    if (held.cs->rank >= cs->rank) {
      std::fprintf(stderr, "lock order: %s (rank %d) entered while %s (rank %d) is held\n", NameOf(cs),
                   cs->rank, NameOf(held.cs), held.cs->rank);
      std::fflush(stderr);
      std::abort();
    }
  }
}

void NoteEntered(const CRITICAL_SECTION* cs) {
  if (cs->rank <= 0) return;
  if (HeldSection* held = FindHeld(cs)) {
    ++held->count;
  } else {
    t_heldSections.push_back({cs, 1});
  }
}

void NoteLeft(const CRITICAL_SECTION* cs) {
  if (cs->rank <= 0) return;
  for (auto it = t_heldSections.begin(); it != t_heldSections.end(); ++it) {
    if (it->cs == cs) {
      // Leaving the inner of two entries brings the count from 2 to 1 and the section stays
      // listed.
      if (--it->count == 0) t_heldSections.erase(it);
      return;
    }
  }
}

}  // namespace
#endif

void EnterCriticalSection(CRITICAL_SECTION* cs) {
#ifndef NDEBUG
  // Before the lock, so a wrong order is reported even in a run where it would not deadlock, and
  // before one where it would.
  CheckLockOrder(cs);
#endif
  pthread_mutex_lock(&cs->mutex);
#ifndef NDEBUG
  NoteEntered(cs);
#endif
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  // A try never waits, so it cannot close a cycle: not checked, but noted.
  if (pthread_mutex_trylock(&cs->mutex) != 0) return FALSE;
#ifndef NDEBUG
  NoteEntered(cs);
#endif
  return TRUE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
#ifndef NDEBUG
  // Before the unlock, as it reads the section, which another thread may delete once it is free.
  NoteLeft(cs);
#endif
  pthread_mutex_unlock(&cs->mutex);
}

namespace qx {

// Ends the process, so a caller never goes on after a failed check.
void ThreadCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "thread check: %s called off its thread at %s:%d\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace qx
