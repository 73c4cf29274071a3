// Per-thread message queues: posting, sending across threads, retrieval,
// message waits, and the end of a thread's queue.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "libs/platform/error.h"
#include "libs/platform/hook.h"
#include "libs/platform/sync.h"
#include "libs/platform/time.h"
#include "libs/platform/window_state.h"

namespace qx {

namespace {

void EndThreadQueue(std::shared_ptr<ThreadQueue> q);

// 0: no queue yet; 1: the queue is live; 2: the thread is past its queue.
thread_local int t_queueState = 0;

// The queue a thread posted to last, kept so that the next post to the
// same window (or thread) needs neither the kernel lock nor a look-up. The
// reference keeps the queue alive while a post is on its way into it.
struct PostTarget {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  uint64_t version = 0;  // WindowsVersion() when a window target was found
  std::shared_ptr<ThreadQueue> queue;
};

// A posting thread carves its nodes out of a slab of its own, one after
// another, so that the owner walking a taken stack reads memory that the
// processor fetches ahead instead of one node at a time. The slab's header
// counts the nodes not yet read or never used; it goes with the last.
struct alignas(sizeof(PostNode)) PostSlab {
  std::atomic<int> remaining;
};
constexpr size_t kSlabBytes = 4096;
constexpr int kSlabNodes = static_cast<int>(kSlabBytes / sizeof(PostNode)) - 1;  // after the header
static_assert(sizeof(PostSlab) == sizeof(PostNode) && kSlabBytes % sizeof(PostNode) == 0);

PostSlab* NewSlab(int remaining) {
  void* memory = std::aligned_alloc(kSlabBytes, kSlabBytes);
  if (!memory) throw std::bad_alloc();
  return new (memory) PostSlab{remaining};
}

PostNode* SlabNode(PostSlab* slab, int index) {
  return reinterpret_cast<PostNode*>(reinterpret_cast<char*>(slab) + sizeof(PostNode)) + index;
}

PostSlab* SlabOf(const PostNode* node) {
  return reinterpret_cast<PostSlab*>(reinterpret_cast<uintptr_t>(node) & ~uintptr_t{kSlabBytes - 1});
}

// `count` nodes of the slab are done with.
void DropNodes(PostSlab* slab, int count) {
  if (slab->remaining.fetch_sub(count, std::memory_order_acq_rel) == count) {
    slab->~PostSlab();
    std::free(slab);
  }
}

// Drops read nodes a slab at a time: a chain holds runs of one slab's nodes.
// A node's own slab is dropped only after a node of another one (or at the
// end), so the node added last may still be read.
class NodeDrops {
 public:
  NodeDrops() = default;
  NodeDrops(const NodeDrops&) = delete;
  NodeDrops& operator=(const NodeDrops&) = delete;
  ~NodeDrops() { Flush(); }
  void Add(const PostNode* node) {
    PostSlab* of = SlabOf(node);
    if (of != m_slab) {
      Flush();
      m_slab = of;
    }
    ++m_count;
  }

 private:
  void Flush() {
    if (m_slab) DropNodes(m_slab, m_count);
    m_slab = nullptr;
    m_count = 0;
  }
  PostSlab* m_slab = nullptr;  // the slab of the nodes counted
  int m_count = 0;
};

void DropChain(PostNode* node) {
  NodeDrops drops;
  for (; node; node = node->next) drops.Add(node);
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  PostTarget windowTarget;  // last PostMessage to a window
  PostTarget threadTarget;  // last PostThreadMessage
  // The slab the thread's next posts take their nodes from, and how many
  // of its nodes were taken; nullptr once all were.
  PostSlab* slab = nullptr;
  int slabUsed = 0;
  ~QueueHolder() {
    if (t_queueState == 1) EndThreadQueue(queue);
    t_queueState = 2;
    queue.reset();
    windowTarget.queue.reset();
    threadTarget.queue.reset();
    if (slab) DropNodes(std::exchange(slab, nullptr), kSlabNodes - slabUsed);
  }
};
thread_local QueueHolder t_holder;

// ---- posted messages

// Posts taken over at a time above which the owner's buffers are given
// back once empty instead of kept for the next ones.
constexpr size_t kKeptPostRoom = 16384;

PostNode* ChainOf(uintptr_t arrivals) {
  return reinterpret_cast<PostNode*>(arrivals & ~kQueueOwnerMayBlock);
}

// A node for a post. A thread past its end has no slab: it takes one for
// the node alone.
PostNode* NewPostNode() {
  if (t_queueState == 2) return SlabNode(NewSlab(1), 0);
  QueueHolder& holder = t_holder;
  if (!holder.slab) {
    holder.slab = NewSlab(kSlabNodes);
    holder.slabUsed = 0;
  }
  PostNode* node = SlabNode(holder.slab, holder.slabUsed);
  // The slab is the readers' once its last node is given out.
  if (++holder.slabUsed == kSlabNodes) holder.slab = nullptr;
  return node;
}

// Pushes a post onto the queue's arrivals; returns whether the owner had
// announced that it may block (the post has cleared that: it must wake it).
bool PushArrival(ThreadQueue& q, const MSG& msg) {
  PostNode* node = NewPostNode();
  node->msg = msg;
  uintptr_t head = q.arrivals.load(std::memory_order_relaxed);
  do {
    node->next = ChainOf(head);
  } while (!q.arrivals.compare_exchange_weak(head, reinterpret_cast<uintptr_t>(node),
                                             std::memory_order_release, std::memory_order_relaxed));
  return (head & kQueueOwnerMayBlock) != 0;
}

// Takes the arrived posts over, after what was taken before; returns whether
// there were any.
bool TakeArrivedLocked(ThreadQueue& q) {
  if (!ChainOf(q.arrivals.load(std::memory_order_relaxed))) return false;
  // Keeps the owner's announcement: a filter may leave it waiting still.
  PostNode* node = ChainOf(q.arrivals.fetch_and(kQueueOwnerMayBlock, std::memory_order_acquire));
  if (q.takenNext == q.taken.size()) {
    if (q.taken.capacity() > kKeptPostRoom) q.taken = std::vector<MSG>();
    q.taken.clear();
    q.takenNext = 0;
  } else if (q.takenNext >= kKeptPostRoom / 4 && 2 * q.takenNext >= q.taken.size()) {
    // Some were left by a filter: the read ones go first when they are many.
    q.taken.erase(q.taken.begin(), q.taken.begin() + static_cast<std::ptrdiff_t>(q.takenNext));
    q.takenNext = 0;
  }
  const size_t first = q.taken.size();
  {
    NodeDrops drops;
    for (; node; node = node->next) {
      q.taken.push_back(node->msg);
      drops.Add(node);
    }
  }
  std::reverse(q.taken.begin() + static_cast<std::ptrdiff_t>(first), q.taken.end());
  return true;
}

// A post that found its window just before the window went is dropped, as
// the window's queued posts were.
bool PostStandsLocked(const ThreadQueue& q, const MSG& msg) {
  if (!msg.hwnd) return true;
  const Window* w = FindWindowLocked(msg.hwnd);
  return w && !w->dead && w->queue.get() == &q;
}

struct Filter {
  HWND hwnd;
  UINT min;
  UINT max;
  UINT mask;  // QS_* kinds of messages wanted
};

constexpr UINT kAllKinds = QS_ALLINPUT | QS_ALLPOSTMESSAGE;

bool RangeMatch(UINT message, UINT min, UINT max) {
  if ((min == 0 && max == 0) || message == WM_QUIT) return true;
  if (min <= max) return message >= min && message <= max;
  return message >= min || message <= max;
}

UINT KindOf(UINT message) {
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) return QS_KEY;
  if (message == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) return QS_MOUSEBUTTON;
  if (message == WM_HOTKEY) return QS_HOTKEY;
  return QS_POSTMESSAGE;
}

bool KindWanted(UINT kind, UINT mask) {
  if (kind & mask) return true;
  return kind == QS_POSTMESSAGE && (mask & QS_ALLPOSTMESSAGE) != 0;
}

bool PostedMatch(const Filter& f, const MSG& msg) {
  return KindWanted(KindOf(msg.message), f.mask) && RangeMatch(msg.message, f.min, f.max) &&
         HwndFilterMatchLocked(f.hwnd, msg.hwnd);
}

// Finds the next posted message the filter allows: arrived posts are taken
// over only when what was taken before holds none.
bool SelectPostedLocked(ThreadQueue& q, const Filter& f, MSG* out, bool remove) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!PostedMatch(f, *it)) continue;
    *out = *it;
    if (remove && it == q.posted.begin()) {
      q.posted.pop_front();
    } else if (remove) {
      q.posted.erase(it);
    }
    return true;
  }
  size_t i = q.takenNext;
  for (;;) {
    if (i == q.taken.size()) {
      const size_t before = i - q.takenNext;  // left by the filter
      if (!TakeArrivedLocked(q)) return false;
      i = q.takenNext + before;
    }
    const MSG& msg = q.taken[i];
    const bool stands = PostStandsLocked(q, msg);
    if (stands && !PostedMatch(f, msg)) {
      ++i;
      continue;
    }
    if (stands) *out = msg;
    if (stands && !remove) return true;
    if (i == q.takenNext) {
      i = ++q.takenNext;
    } else {
      q.taken.erase(q.taken.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (stands) return true;
  }
}

// After posted messages and input: WM_QUIT, WM_PAINT, WM_TIMER.
bool SelectLastLocked(ThreadQueue& q, const Filter& f, MSG* out, bool remove) {
  if (q.quit && (f.mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if ((f.mask & QS_PAINT) && q.paintCount > 0 && RangeMatch(WM_PAINT, f.min, f.max)) {
    for (HWND h : q.windows) {
      Window* w = FindWindowLocked(h);
      if (!w || !w->paintPending || !IsVisibleLocked(*w) || !HwndFilterMatchLocked(f.hwnd, h)) continue;
      *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
      return true;
    }
  }
  if ((f.mask & QS_TIMER) && !q.timers.empty() && RangeMatch(WM_TIMER, f.min, f.max)) {
    return TakeDueTimerLocked(q, f.hwnd, GetTickCount64(), remove, out);
  }
  return false;
}

// Whether a message other than a sent one is there for the filter.
bool AnyLocked(ThreadQueue& q, const Filter& f) {
  MSG ignored;
  return SelectPostedLocked(q, f, &ignored, false) || HasInputLocked(q, f.mask, f.min, f.max, f.hwnd) ||
         SelectLastLocked(q, f, &ignored, false);
}

bool AvailableLocked(ThreadQueue& q, const Filter& f) {
  if ((f.mask & QS_SENDMESSAGE) && !q.incoming.empty()) return true;
  return AnyLocked(q, f);
}

struct InputWait {
  ThreadQueue* queue;
  const Filter* filter;
};

bool InputWaitCheck(void* context) {
  auto* wait = static_cast<InputWait*>(context);
  ThreadQueue& q = *wait->queue;
  // Before the arrived posts are looked at: a post made after that look
  // finds the announcement.
  q.arrivals.fetch_or(kQueueOwnerMayBlock, std::memory_order_relaxed);
  return AvailableLocked(q, *wait->filter);
}

// Runs one message sent from another thread and answers its sender.
void HandleSent(ThreadQueue& q, const std::shared_ptr<SentMessage>& record) {
  LRESULT result = 0;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    if (record->abandoned) return;
  }
  if (record->destroyRequest) {
    result = DestroyWindow(record->hwnd);
  } else if (record->call) {
    try {
      result = record->call();
    } catch (...) {
      std::fprintf(stderr, "a call run on thread %lu threw\n", static_cast<unsigned long>(q.threadId));
    }
  } else {
    WNDPROC proc = nullptr;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      Window* w = FindWindowLocked(record->hwnd);
      if (w && w->queue.get() == &q) proc = w->proc;
    }
    if (proc) result = InvokeWindowProc(proc, record->hwnd, record->message, record->wParam, record->lParam);
  }
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  record->result = result;
  record->answered = true;
  record->done = true;
  if (record->sender) record->sender->signal.WakeWaiters();
}

// Handles every message sent to the thread; returns whether there was one.
bool HandleAllSent(ThreadQueue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> record;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if (q.incoming.empty()) return any;
      record = std::move(q.incoming.front());
      q.incoming.pop_front();
    }
    HandleSent(q, record);
    any = true;
  }
}

// Sent messages first (when the filter wants them), then posted messages,
// input, and the rest.
bool Retrieve(ThreadQueue& q, const Filter& f, MSG* out, bool remove) {
  for (;;) {
    std::shared_ptr<SentMessage> record;
    PendingInput pending;
    pending.msg = out;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if ((f.mask & QS_SENDMESSAGE) && !q.incoming.empty()) {
        record = std::move(q.incoming.front());
        q.incoming.pop_front();
      } else if (SelectPostedLocked(q, f, out, remove)) {
        return true;
      } else if (!TakeInputLocked(q, f.mask, f.min, f.max, f.hwnd, remove, &pending)) {
        return SelectLastLocked(q, f, out, remove);
      }
    }
    if (record) {
      HandleSent(q, record);
      continue;
    }
    if (FinishInput(q, pending, remove)) return true;
  }
}

// Waits until the filter's input may be there, at most `cap` ms (and no
// longer than until the next timer is due). Returns WaitForObjects' result.
DWORD WaitForInput(ThreadQueue& q, const Filter& f, const std::shared_ptr<KernelObject>* objects, DWORD count,
                   DWORD cap) {
  DWORD wait = cap;
  if (f.mask & QS_TIMER) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    wait = std::min(wait, TimerWaitLocked(q, f.hwnd, GetTickCount64()));
  }
  InputWait context{&q, &f};
  ExtraWaitCondition extra{&q.signal, &InputWaitCheck, &context};
  const DWORD result = WaitForObjects(objects, count, false, wait, &extra);
  if (q.arrivals.load(std::memory_order_relaxed) & kQueueOwnerMayBlock) {
    q.arrivals.fetch_and(~kQueueOwnerMayBlock, std::memory_order_relaxed);
  }
  return result;
}

struct SendWait {
  ThreadQueue* me;
  SentMessage* record;
};

bool SendWaitCheck(void* context) {
  auto* wait = static_cast<SendWait*>(context);
  return wait->record->done || !wait->me->incoming.empty();
}

// The thread is ending: its windows are destroyed here, then its queue is
// closed. Senders still waiting on it get 0.
void EndThreadQueue(std::shared_ptr<ThreadQueue> q) {
  if (!q) return;
  for (int pass = 0; pass < 16; ++pass) {
    std::vector<HWND> roots;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      for (HWND h : q->windows) {
        Window* w = FindWindowLocked(h);
        if (!w || w->destroying) continue;
        HWND up = w->parent ? w->parent : w->owner;
        Window* above = up ? FindWindowLocked(up) : nullptr;
        if (above && above->queue == q) continue;  // goes with the window above it
        roots.push_back(h);
      }
    }
    if (roots.empty()) break;
    for (HWND h : roots) DestroyWindow(h);
  }
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    q->dead = true;
    q->closed.store(true);
    auto& queues = Registry().queues;
    auto it = queues.find(q->threadId);
    if (it != queues.end() && it->second == q) queues.erase(it);
    pending.swap(q->incoming);
    for (auto& record : pending) {
      record->done = true;
      if (record->sender) record->sender->signal.WakeWaiters();
    }
    q->posted.clear();
    q->taken.clear();
    q->takenNext = 0;
    DropChain(ChainOf(q->arrivals.exchange(0, std::memory_order_acquire)));
    q->timers.clear();
    q->quit = false;
    EndThreadInputLocked(*q);
    EndThreadHooksLocked(q->threadId);
    EndThreadHotKeysLocked(q->threadId);
    std::vector<HWND> rest = q->windows;
    for (HWND h : rest) {
      if (Window* w = FindWindowLocked(h)) FinalizeWindowLocked(*w);
    }
    q->focus = nullptr;
  }
}

}  // namespace

ThreadQueue::~ThreadQueue() {
  DropChain(ChainOf(arrivals.load(std::memory_order_acquire)));
}

void PostToQueue(ThreadQueue& q, const MSG& msg) {
  // The first post that finds the owner about to block wakes it; its look
  // after waking takes every post made until then. The owner announced it
  // with the kernel lock held and keeps that lock until it blocks, so the
  // wake cannot come too early.
  if (PushArrival(q, msg)) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    q.signal.WakeWaiters();
  }
}

void PostToQueueLocked(ThreadQueue& q, const MSG& msg) {
  PushArrival(q, msg);
  q.signal.WakeWaiters();
}

void ErasePostedLocked(ThreadQueue& q, HWND hwnd) {
  std::erase_if(q.posted, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
  TakeArrivedLocked(q);
  q.taken.erase(q.taken.begin(), q.taken.begin() + static_cast<std::ptrdiff_t>(q.takenNext));
  q.takenNext = 0;
  std::erase_if(q.taken, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
}

ThreadQueue* CurrentQueue(bool create) {
  if (t_queueState == 1) return t_holder.queue.get();
  if (t_queueState == 2 || !create) return nullptr;
  auto q = std::make_shared<ThreadQueue>();
  q->threadId = CurrentThreadId();
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    Registry().queues[q->threadId] = q;
  }
  t_holder.queue = q;
  t_queueState = 1;
  return q.get();
}

std::shared_ptr<ThreadQueue> CurrentQueueShared(bool create) {
  return CurrentQueue(create) ? t_holder.queue : nullptr;
}

bool HwndFilterMatchLocked(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return hwnd == nullptr;
  return hwnd == filter || (hwnd && IsChildLocked(filter, hwnd));
}

LRESULT InvokeWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!proc) return 0;
  try {
    return proc(hwnd, message, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window procedure of %p threw on message 0x%04x: %s\n", static_cast<void*>(hwnd),
                 message, e.what());
  } catch (...) {
    std::fprintf(stderr, "window procedure of %p threw on message 0x%04x\n", static_cast<void*>(hwnd),
                 message);
  }
  return 0;
}

// A receiver that is running, or wakes at once, answers within microseconds.
// The sender looks for the answer that long before it sleeps: then it is not
// put to sleep and woken again, and the receiver makes no system call to wake
// it (the sender is not registered as a waiter yet). A look that finds no
// answer (a busy receiver, or a loaded machine, where the spinning only takes
// CPU from the others) makes the sender's next sends sleep at once.
static void AwaitQuickAnswer(ThreadQueue& me, const SentMessage& record) {
  constexpr auto kLook = std::chrono::microseconds(20);
  constexpr int kSendsAfterAMiss = 16;
  if (me.sendsWithoutLook > 0) {
    --me.sendsWithoutLook;
    return;
  }
  const auto until = std::chrono::steady_clock::now() + kLook;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (record.done.load(std::memory_order_acquire)) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) break;
  }
  me.sendsWithoutLook = kSendsAfterAMiss;
}

bool SendToThread(const std::shared_ptr<ThreadQueue>& target, const std::shared_ptr<SentMessage>& record,
                  DWORD timeout) {
  ThreadQueue* me = CurrentQueue(true);
  if (!me || me == target.get()) return false;
  record->sender = t_holder.queue;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    if (target->dead) return false;
    target->incoming.push_back(record);
    target->signal.WakeWaiters();
  }
  AwaitQuickAnswer(*me, *record);
  WaitDeadline deadline(timeout);
  for (;;) {
    std::shared_ptr<SentMessage> mine;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if (record->done) {
        record->sender.reset();
        return record->answered;
      }
      if (!me->incoming.empty()) {
        mine = std::move(me->incoming.front());
        me->incoming.pop_front();
      }
    }
    if (mine) {
      HandleSent(*me, mine);
      continue;
    }
    const DWORD remaining = deadline.Remaining();
    if (remaining == 0) {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if (record->done) continue;
      record->abandoned = true;
      record->sender.reset();
      return false;
    }
    SendWait context{me, record.get()};
    ExtraWaitCondition extra{&me->signal, &SendWaitCheck, &context};
    WaitForObjects(nullptr, 0, false, remaining, &extra);
  }
}

bool PostCallToThread(const std::shared_ptr<ThreadQueue>& target, std::function<LRESULT()> call) {
  auto record = std::make_shared<SentMessage>();
  record->call = std::move(call);
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  if (target->dead) return false;
  target->incoming.push_back(std::move(record));
  target->signal.WakeWaiters();
  return true;
}

int RunMessageLoop(const std::function<bool(MSG&)>& preTranslate) {
  MSG msg{};
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    if (got == -1) return -1;
    if (preTranslate && preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace qx

using qx::KernelLock;

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}};
  if (!hwnd) {
    qx::ThreadQueue* me = qx::CurrentQueue(true);
    if (!me) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    qx::PostToQueue(*me, msg);
    return TRUE;
  }
  // The window remembered from the last post is still there, not being
  // destroyed, and of the same queue while no window has changed since.
  // A thread past its end (state 2) no longer has the memory.
  qx::PostTarget* remembered = qx::t_queueState != 2 ? &qx::t_holder.windowTarget : nullptr;
  if (remembered && remembered->hwnd == hwnd &&
      remembered->version == qx::WindowsVersion().load(std::memory_order_acquire)) {
    qx::PostToQueue(*remembered->queue, msg);
    return TRUE;
  }
  std::shared_ptr<qx::ThreadQueue> target;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->destroying || w->queue->dead) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    target = w->queue;
    if (remembered) {
      *remembered = qx::PostTarget{hwnd, 0, qx::WindowsVersion().load(std::memory_order_relaxed), target};
    }
  }
  qx::PostToQueue(*target, msg);
  return TRUE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(hwnd, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
  // Thread ids are not reused: the remembered queue is the thread's while
  // it has not ended.
  qx::PostTarget* remembered = qx::t_queueState != 2 ? &qx::t_holder.threadTarget : nullptr;
  if (remembered && remembered->queue && remembered->threadId == threadId &&
      !remembered->queue->closed.load()) {
    qx::PostToQueue(*remembered->queue, msg);
    return TRUE;
  }
  std::shared_ptr<qx::ThreadQueue> target;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    auto& queues = qx::Registry().queues;
    auto it = queues.find(threadId);
    if (it == queues.end() || it->second->dead) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    target = it->second;
  }
  if (remembered) *remembered = qx::PostTarget{nullptr, threadId, 0, target};
  qx::PostToQueue(*target, msg);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  WNDPROC proc = nullptr;
  std::shared_ptr<qx::ThreadQueue> target;
  {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (w->queue.get() == me) {
      proc = w->proc;
    } else {
      target = w->queue;
    }
  }
  if (!target) return qx::InvokeWindowProc(proc, hwnd, message, wParam, lParam);
  auto record = std::make_shared<qx::SentMessage>();
  record->hwnd = hwnd;
  record->message = message;
  record->wParam = wParam;
  record->lParam = lParam;
  if (!qx::SendToThread(target, record)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return record->result;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(hwnd, message, wParam, lParam);
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  qx::ThreadQueue* q = qx::CurrentQueue(true);
  if (!msg || !q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1)) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->queue.get() != q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return -1;
    }
  }
  const qx::Filter filter{hwnd, filterMin, filterMax, qx::kAllKinds};
  for (;;) {
    if (qx::Retrieve(*q, filter, msg, true)) {
      qx::CallHooks(WH_GETMESSAGE, HC_ACTION, PM_REMOVE, reinterpret_cast<LPARAM>(msg));
      return msg->message == WM_QUIT ? 0 : 1;
    }
    qx::WaitForInput(*q, filter, nullptr, 0, INFINITE);
  }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  qx::ThreadQueue* q = qx::CurrentQueue(true);
  if (!msg || !q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd && hwnd != reinterpret_cast<HWND>(-1)) {
    std::lock_guard<qx::KernelMutex> lock(KernelLock());
    qx::Window* w = qx::FindWindowLocked(hwnd);
    if (!w || w->queue.get() != q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  UINT kinds = removeFlags >> 16;
  const qx::Filter filter{hwnd, filterMin, filterMax, kinds ? kinds : qx::kAllKinds};
  const UINT remove = removeFlags & PM_REMOVE;
  if (!qx::Retrieve(*q, filter, msg, remove != 0)) return FALSE;
  qx::CallHooks(WH_GETMESSAGE, HC_ACTION, remove, reinterpret_cast<LPARAM>(msg));
  return TRUE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  const UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  if (m == WM_KEYUP || m == WM_SYSKEYUP || !qx::MayTypeChars(msg->wParam)) return TRUE;
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  const std::string typed = me ? qx::TypedCharsLocked(*me, msg->wParam, m == WM_SYSKEYDOWN) : std::string();
  if (typed.empty()) return TRUE;
  qx::Window* w = msg->hwnd ? qx::FindWindowLocked(msg->hwnd) : nullptr;
  qx::ThreadQueue* q = w ? w->queue.get() : me;
  if (!q || q->dead || (w && w->destroying)) return TRUE;
  // Retrieved next, before anything else posted, the bytes in order.
  const UINT charMessage = m == WM_KEYDOWN ? static_cast<UINT>(WM_CHAR) : static_cast<UINT>(WM_SYSCHAR);
  for (auto it = typed.rbegin(); it != typed.rend(); ++it) {
    q->posted.push_front(MSG{msg->hwnd, charMessage, static_cast<WPARAM>(static_cast<unsigned char>(*it)),
                             msg->lParam, msg->time, msg->pt});
  }
  q->signal.WakeWaiters();
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  qx::ThreadQueue* me = qx::CurrentQueue(false);
  if (!me) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      proc = qx::FindTimerProcLocked(*me, msg->hwnd, msg->wParam, reinterpret_cast<TIMERPROC>(msg->lParam));
    }
    if (proc) {
      try {
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
      } catch (...) {
        std::fprintf(stderr, "timer callback %lu threw\n", static_cast<unsigned long>(msg->wParam));
      }
      return 0;
    }
  }
  if (!msg->hwnd) return 0;
  qx::WindowFacts facts;
  if (!qx::FactsOf(msg->hwnd, &facts)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (facts.queue != me) {
    SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
    return 0;
  }
  qx::SetDispatchedObject(msg->hwnd, facts.object);
  const LRESULT result = qx::InvokeWindowProc(facts.proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
  void* unused = nullptr;
  qx::TakeDispatchedObject(msg->hwnd, &unused);  // not taken by a procedure of another kind
  return result;
}

void PostQuitMessage(int exitCode) {
  qx::ThreadQueue* me = qx::CurrentQueue(true);
  if (!me) return;
  std::lock_guard<qx::KernelMutex> lock(KernelLock());
  me->quit = true;
  me->quitCode = exitCode;
}

BOOL WaitMessage() {
  qx::ThreadQueue* q = qx::CurrentQueue(true);
  if (!q) return FALSE;
  const qx::Filter filter{nullptr, 0, 0, qx::kAllKinds};
  for (;;) {
    if (qx::HandleAllSent(*q)) continue;
    {
      std::lock_guard<qx::KernelMutex> lock(KernelLock());
      if (qx::AnyLocked(*q, filter)) return TRUE;
    }
    qx::WaitForInput(*q, filter, nullptr, 0, INFINITE);
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<qx::KernelObject>> objects(count);
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = qx::LookupHandle(handles[i]);
    if (!objects[i] || !objects[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  qx::ThreadQueue* q = qx::CurrentQueue(true);
  if (!q) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const qx::Filter filter{nullptr, 0, 0, wakeMask};
  qx::WaitDeadline deadline(milliseconds);
  for (;;) {
    // A wait capped at the next timer may end before the caller's time-out.
    const DWORD remaining = deadline.Remaining();
    DWORD result = qx::WaitForInput(*q, filter, objects.data(), count, remaining);
    if (result != WAIT_TIMEOUT || remaining == 0) return result;
  }
}
