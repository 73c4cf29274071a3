#pragma once
// Every thread the updater starts (step workers and server-tester workers)
// runs through one registry per module, so that no worker outlives the
// module: when the module is to go, StopAll asks the workers to give up
// (transfers abort at their next progress report, a running unpacker is
// killed) and joins them. Threads that ended are joined by the next Start,
// so none is left unjoined for long.
//
// The registry lock guards the thread tables; it is a leaf.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "libs/platform/types.h"
#include "libs/platform/unique_handle.h"

namespace qx {

class CWorkerRegistry {
 public:
  // The module's registry; never destroyed, so that a thread left running
  // after a failed stop never finds it gone.
  static CWorkerRegistry& Instance();

  CWorkerRegistry();
  CWorkerRegistry(const CWorkerRegistry&) = delete;
  CWorkerRegistry& operator=(const CWorkerRegistry&) = delete;

  // Runs body on a new thread; false (body not run) when none could be made.
  bool Start(std::function<void()> body);
  // True from StopAll until Resume: long operations give up at their next check.
  bool Aborting() const { return m_bAborting.load(); }
  // Asks every worker to give up and waits up to boundMs for them all,
  // handling messages sent to the calling thread meanwhile (a worker may be
  // sending it progress). True when none runs any more; the threads are
  // then joined. Workers still running are left and keep their threads.
  bool StopAll(DWORD boundMs);
  // Workers may run again (after StopAll).
  void Resume() { m_bAborting.store(false); }
  size_t Running();

 private:
  void Finished(uint64_t id);
  // Joins the threads that have ended. Called without the lock.
  void Reap();

  std::atomic<bool> m_bAborting{false};
  UniqueHandle m_hIdle;  // manual-reset event: set while no worker runs
  std::mutex m_lock;
  uint64_t m_nNextId = 1;                     // guarded by m_lock
  std::map<uint64_t, std::thread> m_threads;  // guarded by m_lock
  std::vector<uint64_t> m_finished;           // guarded by m_lock: ended, not yet joined
  size_t m_nRunning = 0;                      // guarded by m_lock
};

}  // namespace qx
