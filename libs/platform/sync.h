#pragma once
// Events, mutexes, critical sections, waits and interlocked operations.
//
// Named events and mutexes are shared within this process only. Time-outs
// run on the platform's tick source (libs/platform/time.h).
//
// A mutex whose owning thread ends without releasing it is abandoned: the
// next wait that takes it owns it and returns WAIT_ABANDONED
// (WAIT_ABANDONED_0 + i from WaitForMultipleObjects; with waitAll, i is the
// first abandoned mutex and every object is taken). Any thread's end is seen,
// platform thread or not.

#include <pthread.h>

#include "libs/platform/error.h"
#include "libs/platform/types.h"

#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_ABANDONED_0 0x80u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

QX_EXPORT HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attrs, BOOL manualReset, BOOL initialState, LPCSTR name);
QX_EXPORT BOOL SetEvent(HANDLE event);
QX_EXPORT BOOL ResetEvent(HANDLE event);
QX_EXPORT HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attrs, BOOL initialOwner, LPCSTR name);
QX_EXPORT BOOL ReleaseMutex(HANDLE mutex);
QX_EXPORT HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES attrs, LONG initialCount, LONG maximumCount,
                                  LPCSTR name);
QX_EXPORT BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);
QX_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QX_EXPORT DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);
QX_EXPORT BOOL CloseHandle(HANDLE handle);
QX_EXPORT BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                               DWORD access, BOOL inherit, DWORD options);
#define CreateEvent CreateEventA
#define CreateMutex CreateMutexA
#define CreateSemaphore CreateSemaphoreA
#define DUPLICATE_SAME_ACCESS 0x2

// Re-entrant, as on Windows. A rank above 0 (qx::CriticalSection's) takes
// part in the lock-order check of builds without NDEBUG: a thread that
// holds a ranked critical section may enter another only of a higher rank.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  bool initialized;
  int rank;
  const char* name;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
QX_EXPORT void InitializeCriticalSection(CRITICAL_SECTION* cs);
QX_EXPORT BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
QX_EXPORT void DeleteCriticalSection(CRITICAL_SECTION* cs);
QX_EXPORT void EnterCriticalSection(CRITICAL_SECTION* cs);
QX_EXPORT BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
QX_EXPORT void LeaveCriticalSection(CRITICAL_SECTION* cs);

inline LONG InterlockedIncrement(volatile LONG* p) {
  return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* p) {
  return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

namespace qx {

// An owned critical section: initialised by the constructor, deleted by the
// destructor. Re-entrant, like every critical section. Neither copied nor
// moved (threads may hold its address).
//
// Lock order: a critical section made with a rank (above 0) and a name may
// be entered only while every other ranked section the thread holds has a
// lower rank; entering one out of order ends the process at once with both
// names (builds without NDEBUG; the dev preset's tests run so), so that an
// order that could deadlock fails the first test that takes it. A class
// gives its locks ranks in the order it takes them and writes that order
// beside the fields. Unranked sections are not checked.
class CriticalSection {
 public:
  CriticalSection() { InitializeCriticalSection(&m_cs); }
  CriticalSection(int rank, const char* name) {
    InitializeCriticalSection(&m_cs);
    m_cs.rank = rank;
    m_cs.name = name;
  }
  ~CriticalSection() { DeleteCriticalSection(&m_cs); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void Enter() { EnterCriticalSection(&m_cs); }
  bool TryEnter() { return TryEnterCriticalSection(&m_cs) != FALSE; }
  void Leave() { LeaveCriticalSection(&m_cs); }
  // For calls that take the Win32 structure.
  CRITICAL_SECTION* Native() { return &m_cs; }

 private:
  CRITICAL_SECTION m_cs;
};

// Holds a critical section for one scope.
class CsLock {
 public:
  explicit CsLock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
  explicit CsLock(CriticalSection& cs) : m_cs(cs.Native()) { EnterCriticalSection(m_cs); }
  ~CsLock() { LeaveCriticalSection(m_cs); }
  CsLock(const CsLock&) = delete;
  CsLock& operator=(const CsLock&) = delete;

 private:
  CRITICAL_SECTION* m_cs;
};

}  // namespace qx
