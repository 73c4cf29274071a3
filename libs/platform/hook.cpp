// Windows hooks: the hook table, chains and their calls.

#include "libs/platform/hook.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/platform/error.h"
#include "libs/platform/thread.h"
#include "libs/platform/window_state.h"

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

using HookList = std::vector<std::shared_ptr<Hook>>;

// The table. Lock order: the kernel lock, then this one.
struct HookTable {
  std::mutex lock;
  HookList hooks;                                   // lock; newest last
  uintptr_t nextHandle = 0x20001;                   // lock
  std::atomic<int> count[WH_KEYBOARD_LL + 1] = {};  // installed hooks by id, read without the lock
  std::atomic<uint64_t> generation{1};              // changes with every change of `hooks`
};

HookTable& Table() {
  static HookTable* table = new HookTable;  // never destroyed: used by threads at exit
  return *table;
}

bool SupportedId(int id) {
  return id == WH_KEYBOARD || id == WH_GETMESSAGE || id == WH_KEYBOARD_LL;
}

// One run of a chain: the hooks in calling order and the next one to call.
// A thread's run lives on its stack; a low-level run is shared, because it
// moves between the installers' threads.
struct ChainRun {
  const HookList* hooks = nullptr;
  std::shared_ptr<const HookList> keep;  // a low-level run's list
  std::atomic<size_t> next{0};
  int id = 0;
  std::shared_ptr<KBDLLHOOKSTRUCT> info;  // a low-level run's event, alive as long as the run
};

// The runs in progress on this thread, innermost last (CallNextHookEx
// continues the innermost one); a low-level run with its shared owner.
struct RunEntry {
  ChainRun* run;
  std::shared_ptr<ChainRun> shared;
};
thread_local std::vector<RunEntry> t_runs;

class RunScope {
 public:
  explicit RunScope(ChainRun* run) { t_runs.push_back(RunEntry{run, nullptr}); }
  explicit RunScope(std::shared_ptr<ChainRun> run) { t_runs.push_back(RunEntry{run.get(), std::move(run)}); }
  ~RunScope() { t_runs.pop_back(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

std::shared_ptr<const HookList> Collect(int id, DWORD threadId) {
  auto hooks = std::make_shared<HookList>();
  HookTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // The thread's own hooks first, newest first; then the ones of every thread.
  for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it) {
    if ((*it)->id == id && (*it)->threadId != 0 && (*it)->threadId == threadId) hooks->push_back(*it);
  }
  for (auto it = t.hooks.rbegin(); it != t.hooks.rend(); ++it) {
    if ((*it)->id == id && (*it)->threadId == 0) hooks->push_back(*it);
  }
  return hooks;
}

// A thread's chain of an id, kept until the table changes. A chain replaced
// while runs are in progress on the thread stays until they are over.
struct CachedChain {
  uint64_t generation = 0;
  std::shared_ptr<const HookList> hooks;
};
thread_local CachedChain t_chains[WH_KEYBOARD_LL + 1];
thread_local std::vector<std::shared_ptr<const HookList>> t_replaced;

const HookList* ChainOf(int id) {
  CachedChain& cached = t_chains[id];
  const uint64_t now = Table().generation.load(std::memory_order_acquire);
  if (cached.generation != now || !cached.hooks) {
    if (cached.hooks && !t_runs.empty()) t_replaced.push_back(std::move(cached.hooks));
    cached.hooks = Collect(id, CurrentThreadId());
    cached.generation = now;
  }
  return cached.hooks.get();
}

void Changed() {
  Table().generation.fetch_add(1, std::memory_order_acq_rel);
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
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  auto& queues = Registry().queues;
  auto it = queues.find(threadId);
  if (it == queues.end() || it->second->dead) return nullptr;
  return it->second;
}

LRESULT ContinueShared(const std::shared_ptr<ChainRun>& run, int code, WPARAM wParam, LPARAM lParam);

// Calls the next live hook of a thread's run; 0 when the chain is at its end.
LRESULT Continue(ChainRun& run, int code, WPARAM wParam, LPARAM lParam) {
  for (;;) {
    // One thread only: a plain step.
    const size_t index = run.next.load(std::memory_order_relaxed);
    run.next.store(index + 1, std::memory_order_relaxed);
    if (index >= run.hooks->size()) return 0;
    const std::shared_ptr<Hook>& hook = (*run.hooks)[index];
    if (hook->removed) continue;
    RunScope scope(&run);
    return InvokeHook(*hook, code, wParam, lParam);
  }
}

// The same for a low-level run: a hook of another thread runs there, within
// the time-out.
LRESULT ContinueShared(const std::shared_ptr<ChainRun>& run, int code, WPARAM wParam, LPARAM lParam) {
  for (;;) {
    const size_t index = run->next.fetch_add(1);
    if (index >= run->hooks->size()) return 0;
    std::shared_ptr<Hook> hook = (*run->hooks)[index];
    if (hook->removed) continue;
    if (hook->installer == CurrentThreadId()) {
      RunScope scope(run);
      return InvokeHook(*hook, code, wParam, lParam);
    }
    std::shared_ptr<ThreadQueue> target = QueueOfThread(hook->installer);
    if (!target) continue;
    auto record = std::make_shared<SentMessage>();
    record->call = [run, hook, code, wParam, lParam]() -> LRESULT {
      if (hook->removed) return ContinueShared(run, code, wParam, lParam);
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
  ChainRun run;
  run.hooks = ChainOf(id);
  run.id = id;
  if (run.hooks->empty()) return 0;
  const LRESULT result = Continue(run, code, wParam, lParam);
  if (t_runs.empty() && !t_replaced.empty()) t_replaced.clear();
  return result;
}

bool CallLowLevelKeyboardHooks(WPARAM message, const void* info) {
  if (Table().count[WH_KEYBOARD_LL].load(std::memory_order_relaxed) == 0) return false;
  auto run = std::make_shared<ChainRun>();
  run->keep = Collect(WH_KEYBOARD_LL, 0);
  run->hooks = run->keep.get();
  run->id = WH_KEYBOARD_LL;
  if (run->hooks->empty()) return false;
  // Hooks on other threads may outlive a timed-out wait: they read the run's copy.
  run->info = std::make_shared<KBDLLHOOKSTRUCT>(*static_cast<const KBDLLHOOKSTRUCT*>(info));
  return ContinueShared(run, HC_ACTION, message, reinterpret_cast<LPARAM>(run->info.get())) != 0;
}

bool HasLowLevelKeyboardHooks() {
  return Table().count[WH_KEYBOARD_LL].load(std::memory_order_relaxed) != 0;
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
  Changed();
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
  qx::Changed();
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
    qx::Changed();
    return TRUE;
  }
  SetLastError(ERROR_INVALID_HOOK_HANDLE);
  return FALSE;
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
  if (qx::t_runs.empty()) return 0;
  const qx::RunEntry entry = qx::t_runs.back();
  if (entry.shared) return qx::ContinueShared(entry.shared, code, wParam, lParam);
  return qx::Continue(*entry.run, code, wParam, lParam);
}
