// Windows hooks: the hook table, chains and their calls.

#include "platform/hook.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/thread.h"
#include "platform/window_state.h"

namespace qx {

namespace {

constexpr DWORD kLowLevelTimeout = 1000;

struct Hook {
  HHOOK handle = nullptr;
  int id = 0;
  HOOKPROC proc = nullptr;
  DWORD threadId = 0;   // the hooked thread; 0: every thread
  DWORD installer = 0;  // the thread that installed it (low-level hooks run there)
  std::atomic<bool> removed{false};
};

// The table. Lock order: the kernel lock, then this one.
struct HookTable {
  std::mutex lock;
  std::vector<std::shared_ptr<Hook>> hooks;         // lock; newest last
  uintptr_t nextHandle = 0x20001;                   // lock
  std::atomic<int> count[WH_KEYBOARD_LL + 1] = {};  // installed hooks by id, read without the lock
};

HookTable& Table() {
  static HookTable* table = new HookTable;  // never destroyed: used by threads at exit
  return *table;
}

bool SupportedId(int id) {
  return id == WH_KEYBOARD || id == WH_GETMESSAGE || id == WH_KEYBOARD_LL;
}

// One run of a chain: the hooks in calling order and the next one to call.
// Shared, because a low-level chain moves between the installers' threads.
struct ChainRun {
  std::vector<std::shared_ptr<Hook>> hooks;
  std::atomic<size_t> next{0};
  int id = 0;
  std::shared_ptr<KBDLLHOOKSTRUCT> info;  // a low-level run's event, alive as long as the run
};

// The runs in progress on this thread, innermost last (CallNextHookEx
// continues the innermost one).
thread_local std::vector<std::shared_ptr<ChainRun>> t_runs;

class RunScope {
 public:
  explicit RunScope(std::shared_ptr<ChainRun> run) { t_runs.push_back(std::move(run)); }
  ~RunScope() { t_runs.pop_back(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

std::shared_ptr<ChainRun> Snapshot(int id, DWORD threadId) {
  auto run = std::make_shared<ChainRun>();
  run->id = id;
  HookTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // The thread's own hooks first, newest first; then the ones of every thread.
  for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it) {
    if ((*it)->id == id && (*it)->threadId != 0 && (*it)->threadId == threadId) run->hooks.push_back(*it);
  }
  for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it) {
    if ((*it)->id == id && (*it)->threadId == 0) run->hooks.push_back(*it);
  }
  return run;
}

LRESULT InvokeHook(const Hook& hook, int code, WPARAM wParam, LPARAM lParam) {
  try {
    return hook.proc(code, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hook procedure %d threw: %s\n", hook.id, e.what());
  } catch (...) {
    std::fprintf(stderr, "hook procedure %d threw\n", hook.id);
  }
  return 0;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD threadId) {
  std::lock_guard<std::mutex> lock(KernelLock());
  auto& queues = Registry().queues;
  auto it = queues.find(threadId);
  if (it == queues.end() || it->second->dead) return nullptr;
  return it->second;
}

// Calls the next live hook of the run; 0 when the chain is at its end. A
// low-level hook of another thread runs there, within the time-out.
LRESULT ContinueRun(const std::shared_ptr<ChainRun>& run, int code, WPARAM wParam, LPARAM lParam) {
  for (;;) {
    const size_t index = run->next.fetch_add(1);
    if (index >= run->hooks.size()) return 0;
    std::shared_ptr<Hook> hook = run->hooks[index];
    if (hook->removed) continue;
    if (run->id != WH_KEYBOARD_LL || hook->installer == CurrentThreadId()) {
      RunScope scope(run);
      return InvokeHook(*hook, code, wParam, lParam);
    }
    std::shared_ptr<ThreadQueue> target = QueueOfThread(hook->installer);
    if (!target) continue;
    auto record = std::make_shared<SentMessage>();
    record->call = [run, hook, code, wParam, lParam]() -> LRESULT {
      if (hook->removed) return ContinueRun(run, code, wParam, lParam);
      RunScope scope(run);
      return InvokeHook(*hook, code, wParam, lParam);
    };
    if (SendToThread(target, record, kLowLevelTimeout)) return record->result;
    // Not answered in time: the input goes on to the next hook.
  }
}

}  // namespace

LRESULT CallHooks(int id, int code, WPARAM wParam, LPARAM lParam) {
  if (Table().count[id].load(std::memory_order_relaxed) == 0) return 0;
  auto run = Snapshot(id, CurrentThreadId());
  if (run->hooks.empty()) return 0;
  return ContinueRun(run, code, wParam, lParam);
}

bool CallLowLevelKeyboardHooks(WPARAM message, const void* info) {
  if (Table().count[WH_KEYBOARD_LL].load(std::memory_order_relaxed) == 0) return false;
  auto run = Snapshot(WH_KEYBOARD_LL, 0);
  if (run->hooks.empty()) return false;
  // Hooks on other threads may outlive a timed-out wait: they read the run's copy.
  run->info = std::make_shared<KBDLLHOOKSTRUCT>(*static_cast<const KBDLLHOOKSTRUCT*>(info));
  return ContinueRun(run, HC_ACTION, message, reinterpret_cast<LPARAM>(run->info.get())) != 0;
}

void EndThreadHooksLocked(DWORD threadId) {
  HookTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  std::erase_if(t.hooks, [&](const std::shared_ptr<Hook>& h) {
    if (h->threadId != threadId && h->installer != threadId) return false;
    h->removed = true;
    t.count[h->id].fetch_sub(1);
    return true;
  });
}

}  // namespace qx

HHOOK SetWindowsHookExA(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId) {
  if (!qx::SupportedId(idHook)) {
    SetLastError(ERROR_INVALID_HOOK_FILTER);
    return nullptr;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  if (idHook == WH_KEYBOARD_LL && threadId != 0) {
    SetLastError(ERROR_GLOBAL_ONLY_HOOK);
    return nullptr;
  }
  if (idHook != WH_KEYBOARD_LL && threadId == 0 && !module) {
    SetLastError(ERROR_HOOK_NEEDS_HMOD);
    return nullptr;
  }
  const DWORD me = GetCurrentThreadId();
  // The installing thread gets a queue: low-level hooks are called through it.
  qx::CurrentQueue(true);
  if (threadId != 0 && threadId != me && !qx::QueueOfThread(threadId)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto hook = std::make_shared<qx::Hook>();
  hook->id = idHook;
  hook->proc = proc;
  hook->threadId = threadId;
  hook->installer = me;
  qx::HookTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  hook->handle = reinterpret_cast<HHOOK>(t.nextHandle);
  t.nextHandle += 2;
  t.hooks.push_back(hook);
  t.count[idHook].fetch_add(1);
  return hook->handle;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  qx::HookTable& t = qx::Table();
  std::lock_guard<std::mutex> guard(t.lock);
  for (auto it = t.hooks.begin(); it != t.hooks.end(); ++it) {
    if ((*it)->handle != hook) continue;
    (*it)->removed = true;
    t.count[(*it)->id].fetch_sub(1);
    t.hooks.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  if (qx::t_runs.empty()) return 0;
  return qx::ContinueRun(qx::t_runs.back(), code, wParam, lParam);
}
