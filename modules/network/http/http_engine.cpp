#include "modules/network/http/http_engine.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/common/module_logger.h"
#include "libs/platform/message.h"
#include "libs/platform/thread.h"
#include "libs/platform/unique_handle.h"
#include "modules/network/module_pin.h"

namespace qx {

namespace {

// Idle connections kept for reuse.
constexpr long kKeptConnections = 32;
// Easy handles kept for reuse.
constexpr size_t kKeptHandles = 64;

std::mutex g_caLock;
std::string g_caFile;  // guarded by g_caLock

}  // namespace

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HttpEngine::State {
  // An add or a remove handed to the HTTP thread.
  struct Command {
    CURL* easy;  // NULL for a remove
    HttpTransfer* transfer;
    uint64_t seq;
    HANDLE done;  // a remove's waiter, set once it is carried out (may be NULL)
  };

  State() {
    EnsureCurlGlobalInit();
    multi = curl_multi_init();
    // Connections stay for the next requests even while few are running
    // (libcurl's default shrinks the cache with the number of requests).
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
  }
  ~State() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  // Made once; curl_multi_wakeup may be called on it from any thread, every
  // other call only on the HTTP thread while it runs.
  CURLM* multi = nullptr;
  // Transfers whose handles are in the multi handle; HTTP thread only.
  std::unordered_map<HttpTransfer*, CURL*> active;

  std::mutex lock;
  std::condition_variable processed;  // doneSeq advanced or the thread ended
  std::vector<Command> commands;      // guarded by lock
  uint64_t nextSeq = 0;               // guarded by lock
  uint64_t doneSeq = 0;               // guarded by lock: commands up to it are carried out
  bool stopping = false;              // guarded by lock
  bool started = false;               // guarded by lock
  bool running = false;               // guarded by lock: the thread has not ended
  // Guarded by lock: the thread waits (or is about to) in curl_multi_poll
  // and no wake-up was sent since; only then does a new command wake it,
  // so a burst of adds costs one wake-up, and none while the thread works.
  bool sleeping = false;
  HANDLE thread = nullptr;  // guarded by lock
  std::atomic<DWORD> threadId{0};

  std::mutex idleLock;
  std::vector<CURL*> idle;  // guarded by idleLock: handles given back, not yet reset

  // Drops queued adds of the transfer. Called with lock held.
  void DropQueuedAdds(HttpTransfer* transfer) {
    commands.erase(std::remove_if(commands.begin(), commands.end(),
                                  [&](const Command& c) { return c.transfer == transfer && c.easy; }),
                   commands.end());
  }
  // Queues a command; true when the thread must be woken for it. Called
  // with lock held.
  bool Queue(const Command& command) {
    commands.push_back(command);
    return std::exchange(sleeping, false);
  }
  // HTTP thread: takes the transfer's handle out of the multi handle.
  void Detach(HttpTransfer* transfer) {
    auto it = active.find(transfer);
    if (it == active.end()) return;
    curl_multi_remove_handle(multi, it->second);
    active.erase(it);
  }
  // HTTP thread: puts a handle that another thread added into the multi
  // handle; one that cannot go in ends at once.
  void Attach(CURL* easy, HttpTransfer* transfer) {
    if (curl_multi_add_handle(multi, easy) == CURLM_OK) {
      active[transfer] = easy;
    } else {
      transfer->OnTransferDone(CURLE_FAILED_INIT);
    }
  }
};

HttpEngine& HttpEngine::Instance() {
  static HttpEngine engine;
  return engine;
}

HttpEngine::HttpEngine() : m_pState(std::make_shared<State>()) {}

HttpEngine::~HttpEngine() {
  Stop();
}

bool HttpEngine::IsEngineThread() const {
  return m_pState->threadId.load() == GetCurrentThreadId();
}

CURL* HttpEngine::TakeHandle() {
  State& s = *m_pState;
  CURL* easy = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.idleLock);
    if (!s.idle.empty()) {
      easy = s.idle.back();
      s.idle.pop_back();
    }
  }
  if (!easy) return curl_easy_init();
  return easy;
}

void HttpEngine::ReturnHandle(CURL* easy) {
  if (!easy) return;
  State& s = *m_pState;
  // Reset by the thread that gives it back, mostly the HTTP thread, which
  // ran the transfer: the handle's memory is still in that core's cache.
  curl_easy_reset(easy);
  {
    std::lock_guard<std::mutex> guard(s.idleLock);
    if (s.idle.size() < kKeptHandles) {
      s.idle.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

bool HttpEngine::Add(CURL* easy, HttpTransfer* transfer) {
  State& s = *m_pState;
  if (!easy || !transfer || !s.multi) return false;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(transfer));
  if (IsEngineThread()) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.stopping) return false;
    }
    if (curl_multi_add_handle(s.multi, easy) != CURLM_OK) return false;
    s.active[transfer] = easy;
    return true;
  }
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.stopping) return false;
    if (!s.started) {
      auto* param = new std::shared_ptr<State>(m_pState);
      unsigned id = 0;
      const uintptr_t thread = _beginthreadex(nullptr, 0, &ThreadProc, param, 0, &id);
      if (!thread) {
        delete param;
        return false;
      }
      s.thread = reinterpret_cast<HANDLE>(thread);
      s.started = true;
      s.running = true;
    }
    wake = s.Queue({easy, transfer, ++s.nextSeq, nullptr});
  }
  if (wake) curl_multi_wakeup(s.multi);
  return true;
}

void HttpEngine::Remove(HttpTransfer* transfer) {
  State& s = *m_pState;
  if (!transfer) return;
  if (IsEngineThread()) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.DropQueuedAdds(transfer);
    }
    s.Detach(transfer);
    return;
  }
  // The wait handles messages sent to this thread: a completion that sends
  // a message to it (say, to a window of the UI thread) can then finish.
  qx::UniqueHandle done(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  uint64_t seq;
  bool wake = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.DropQueuedAdds(transfer);
    if (!s.running) return;
    seq = ++s.nextSeq;
    wake = s.Queue({nullptr, transfer, seq, done.Get()});
  }
  if (wake) curl_multi_wakeup(s.multi);
  if (done) {
    HANDLE event = done.Get();
    while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return;
  }
  std::unique_lock<std::mutex> guard(s.lock);
  s.processed.wait(guard, [&] { return s.doneSeq >= seq || !s.running; });
}

void HttpEngine::Stop(DWORD waitMs) {
  State& s = *m_pState;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.stopping) return;
    s.stopping = true;
    thread = std::exchange(s.thread, nullptr);
  }
  if (!thread) return;
  curl_multi_wakeup(s.multi);
  if (GetThreadId(thread) != GetCurrentThreadId() && WaitForSingleObject(thread, waitMs) != WAIT_OBJECT_0) {
    // A completion that does not return: the thread keeps the state alive
    // and leaves when the completion does.
    QXLOG(LOG_LEVEL_ERROR, "HTTP线程%u毫秒内未退出，不再等待！", waitMs);
    PinModule();
  }
  CloseHandle(thread);
}

unsigned __stdcall HttpEngine::ThreadProc(void* param) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(param));
  delete static_cast<std::shared_ptr<State>*>(param);
  State& s = *state;
  s.threadId.store(GetCurrentThreadId());
  std::vector<State::Command> batch;  // kept, so its storage is reused
  for (;;) {
    uint64_t lastSeq = 0;
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.stopping) break;
      s.sleeping = false;
      batch.swap(s.commands);
      lastSeq = s.nextSeq;
    }
    bool removed = false;
    for (const State::Command& command : batch) {
      if (command.easy) {
        s.Attach(command.easy, command.transfer);
      } else {
        removed = true;
        s.Detach(command.transfer);
        if (command.done) SetEvent(command.done);
      }
    }
    batch.clear();
    // Only a remove has a waiter on doneSeq.
    if (removed) {
      {
        std::lock_guard<std::mutex> guard(s.lock);
        s.doneSeq = lastSeq;
      }
      s.processed.notify_all();
    }

    int stillRunning = 0;
    curl_multi_perform(s.multi, &stillRunning);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(s.multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      void* priv = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &priv);
      auto* transfer = static_cast<HttpTransfer*>(priv);
      auto it = s.active.find(transfer);
      if (it == s.active.end() || it->second != easy) continue;
      s.Detach(transfer);
      transfer->OnTransferDone(result);
    }
    // Commands that came meanwhile are taken at once, without a wake-up.
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (!s.commands.empty() || s.stopping) continue;
      s.sleeping = true;
    }
    curl_multi_poll(s.multi, nullptr, 0, 1000, nullptr);
  }
  // Stopped: what is still running is dropped without a call.
  for (const auto& entry : s.active) curl_multi_remove_handle(s.multi, entry.second);
  s.active.clear();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.running = false;
    for (const State::Command& command : s.commands) {
      if (command.done) SetEvent(command.done);
    }
    s.commands.clear();
  }
  s.processed.notify_all();
  s.threadId.store(0);
  // TLS left per-thread state behind; it is freed now, not after the
  // thread's handle has already told the owner that it ended.
  OPENSSL_thread_stop();
  return 0;
}

void HttpEngine::SetCaFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_caLock);
  g_caFile = path;
}

std::string HttpEngine::CaFile() {
  std::lock_guard<std::mutex> guard(g_caLock);
  return g_caFile;
}

}  // namespace qx
