#pragma once
// A connector's three worker threads (send, receive, callback): their
// handles, the run they serve and their cooperative stop.
//
// The threads started together form a run with a generation of its own. A
// thread whose run is over (the set is stopping, or a new run began while
// it was left behind) leaves at its next check. Nothing is terminated: a
// thread that does not end within the stop wait is logged and left to end
// on its own, holding its own reference to what it uses, and the module is
// pinned, since that thread still runs its code.
//
// The worker lock guards the thread handles; it is a leaf (Join waits
// without it).

#include <atomic>

#include "libs/platform/sync.h"
#include "libs/platform/unique_handle.h"

// How long a stop waits for each worker thread, by default.
constexpr DWORD kThreadStopWaitMs = 10000;

class CWorkerSet {
 public:
  enum Worker { SEND_WORKER, RECEIVE_WORKER, CALLBACK_WORKER, WORKER_COUNT };

  CWorkerSet();
  CWorkerSet(const CWorkerSet&) = delete;
  CWorkerSet& operator=(const CWorkerSet&) = delete;

  // Manual-reset: set from RequestStop until the next BeginRun.
  HANDLE StopEvent() const { return m_hStopEvent.Get(); }
  // Begins a run: the stop is cleared, and the generation moves on unless a
  // thread of the current run is still held.
  void BeginRun();
  unsigned Generation() const { return m_nGeneration.load(); }
  bool Holds(Worker worker);
  // Runs proc(param) on a new thread for the worker (created suspended, then
  // resumed); false when the thread could not be made.
  bool Launch(Worker worker, unsigned (*proc)(void*), void* param);

  // Every thread of the run is to leave: the stop event is set.
  void RequestStop();
  bool Stopping() const { return m_bStopping.load(); }
  // Waits up to the stop wait for the worker's thread and lets go of its
  // handle; true when it ended (or there was none). Called on that thread
  // itself it does not wait (the thread leaves when its call returns) and
  // returns false. With handleMessages the calling thread handles its own
  // messages meanwhile, as long as the thread runs (a receive callback may
  // wait for the calling thread); a quit request it takes is put back.
  // serverType goes into the log line of a thread left behind.
  bool Join(Worker worker, bool handleMessages, int serverType);

  // Worker threads announce themselves at their start and their end.
  void EnterThread(Worker worker, unsigned generation) const;
  static void LeaveThread();
  // True on a worker thread of this set whose run is over, and on any
  // thread while stopping.
  bool RunOver() const;
  // True on a worker thread of this set whose run was superseded by a new one.
  bool Superseded() const;
  // True on the given worker thread of this set (of any run).
  bool OnThread(Worker worker) const;

  void SetStopWait(DWORD milliseconds) { m_dwStopWait.store(milliseconds); }

 private:
  qx::CriticalSection m_csWorkers;
  qx::UniqueHandle m_threads[WORKER_COUNT];  // (worker lock)
  qx::UniqueHandle m_hStopEvent;
  std::atomic<unsigned> m_nGeneration{0};
  std::atomic<bool> m_bStopping{false};
  std::atomic<DWORD> m_dwStopWait{kThreadStopWaitMs};
};
