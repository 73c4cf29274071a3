/*
 * Runs worker bodies on their own threads and keeps count of them under one lock. A thread reports
 * its id through Finished as its last step, and a later Reap, from Start or a successful StopAll,
 * joins it. The idle event follows the count, so StopAll can wait on it while still answering sent
 * messages.
 */
#include "modules/updater/worker_registry.h"

#include <utility>

#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"

namespace qx {

CWorkerRegistry& CWorkerRegistry::Instance() {
  static CWorkerRegistry* registry = new CWorkerRegistry;
  return *registry;
}

CWorkerRegistry::CWorkerRegistry() : m_hIdle(CreateEventA(nullptr, TRUE, TRUE, nullptr)) {}

bool CWorkerRegistry::Start(std::function<void()> body) {
  Reap();
  std::lock_guard<std::mutex> lock(m_lock);
  const uint64_t id = m_nNextId++;
  try {
    // The lock is held from here to the count's increment, so a body that ends at once waits in
    // Finished until its thread is in the table and counted.
    std::thread thread([this, id, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A worker's failure is its result; nothing escapes the thread.
      }
      Finished(id);
    });
    m_threads.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    return false;
  }
  if (m_nRunning++ == 0) ResetEvent(m_hIdle.Get());
  return true;
}

void CWorkerRegistry::Finished(uint64_t id) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_finished.push_back(id);
  if (--m_nRunning == 0) SetEvent(m_hIdle.Get());
}

void CWorkerRegistry::Reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    for (uint64_t id : m_finished) {
      auto it = m_threads.find(id);
      if (it == m_threads.end()) continue;
      if (it->second.get_id() == std::this_thread::get_id()) continue;  // never joins itself
      done.push_back(std::move(it->second));
      m_threads.erase(it);
    }
    // Ids already joined go; the id of a thread that is itself calling stays for a later Reap.
    std::erase_if(m_finished, [this](uint64_t id) { return !m_threads.count(id); });
  }
  for (std::thread& thread : done) thread.join();
}

size_t CWorkerRegistry::Running() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_nRunning;
}

bool CWorkerRegistry::StopAll(DWORD boundMs) {
  m_bAborting.store(true);
  const uint64_t start = GetTickCount64();
  HANDLE idle = m_hIdle.Get();
  for (;;) {
    const uint64_t spent = GetTickCount64() - start;
    if (spent >= boundMs) break;
    DWORD r = MsgWaitForMultipleObjects(1, &idle, FALSE, static_cast<DWORD>(boundMs - spent), QS_SENDMESSAGE);
    if (r == WAIT_OBJECT_0) break;
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;  // handles the messages sent to this thread; posted ones stay queued
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  // The count decides, not how the wait ended: with boundMs 0 the loop breaks at once, yet an idle
  // registry still reports success.
  if (Running() != 0) return false;
  Reap();
  return true;
}

}  // namespace qx
