// Threads: waitable handles, exit codes, suspended start.

#include "libs/platform/thread.h"

#include <unistd.h>

#include <functional>
#include <thread>

#include "libs/platform/kernel_object.h"

namespace qx {
// Declared here rather than taken from a header; the calls below fit together as allocate the id
// on the creating thread, then adopt it on the new one.
void SetCurrentThreadIdForNewThread(DWORD id);
DWORD AllocateThreadId();

namespace {

// The new thread keeps its own shared_ptr to this object, so closing the handle early does not
// take away the state it finishes into.
class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(DWORD id, bool suspended) : m_id(id), m_suspendCount(suspended ? 1 : 0) {}
  // Nothing resets m_finished, so a wait on an ended thread is satisfied at once, however many
  // threads wait.
  bool IsSignaled(DWORD) const override { return m_finished; }

  DWORD id() const { return m_id; }
  // Kernel lock held for all of the following.
  bool finished() const { return m_finished; }
  DWORD exitCode() const { return m_finished ? m_exitCode : STILL_ACTIVE; }
  // The code is stored before the waiters wake, so a woken thread reads the final value.
  void Finish(DWORD code) {
    m_exitCode = code;
    m_finished = true;
    WakeWaiters();
  }
  // Returns the count before the call: 1 when this call releases a suspended thread, 0 when it was
  // already running. The count never rises, so it cannot go below 0.
  DWORD Resume() {
    DWORD previous = m_suspendCount;
    if (m_suspendCount > 0 && --m_suspendCount == 0) startCv.notify_all();
    return previous;
  }
  bool suspended() const { return m_suspendCount > 0; }

  // The _any variant, because the lock is a KernelMutex and not a std::mutex.
  std::condition_variable_any startCv;

 private:
  DWORD m_id;
  // Kernel lock for the rest.
  DWORD m_suspendCount;
  bool m_finished = false;
  DWORD m_exitCode = STILL_ACTIVE;
};

// On failure the result is null and *idOut is left as it was.
HANDLE StartThread(std::function<DWORD()> body, DWORD flags, DWORD* idOut) {
  const DWORD id = AllocateThreadId();
  auto obj = std::make_shared<ThreadObject>(id, (flags & CREATE_SUSPENDED) != 0);
  HANDLE h = InsertHandle(obj);
  try {
    std::thread([obj, body = std::move(body)]() {
      SetCurrentThreadIdForNewThread(obj->id());
      {
        // A suspended thread already has its handle and id but stops here. If Resume came first,
        // the predicate is already true and no notification is needed.
        std::unique_lock<qx::KernelMutex> lock(KernelLock());
        obj->startCv.wait(lock, [&] { return !obj->suspended(); });
      }
      // Runs without the kernel lock, so the body can use kernel objects itself.
      DWORD code = body();
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      // Before the handle is signaled: whoever waited for the thread to end
      // finds its mutexes free.
      AbandonOwnedMutexesLocked();
      obj->Finish(code);
    }).detach();
  } catch (...) {
    // std::thread throws when no thread can be started; the handle was made before that and has to
    // be given back.
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (idOut) *idOut = id;
  return h;
}

}  // namespace
}  // namespace qx

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qx::StartThread([start, param] { return start(param); }, flags, threadId);
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* arg, unsigned flags,
                         unsigned* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD id = 0;
  HANDLE h = qx::StartThread([start, arg] { return static_cast<DWORD>(start(arg)); }, flags, &id);
  if (h && threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

// Failure is 0xFFFFFFFF, which no previous count can be.
DWORD ResumeThread(HANDLE thread) {
  auto obj = qx::LookupHandleAs<qx::ThreadObject>(thread);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  return obj->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto obj = qx::LookupHandleAs<qx::ThreadObject>(thread);
  if (!obj || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<qx::KernelMutex> lock(qx::KernelLock());
  *exitCode = obj->exitCode();
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  auto obj = qx::LookupHandleAs<qx::ThreadObject>(thread);
  // Needs no lock: the id is fixed at construction.
  return obj ? obj->id() : 0;
}

DWORD GetCurrentThreadId() {
  return qx::CurrentThreadId();
}
DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}
HANDLE GetCurrentProcess() {
  // The same bits as INVALID_HANDLE_VALUE, so UniqueHandle treats it as empty and does not close
  // it.
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}
BOOL SwitchToThread() {
  std::this_thread::yield();
  return TRUE;
}
