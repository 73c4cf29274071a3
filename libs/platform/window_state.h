#pragma once
// Internal to the platform library: the window table, window classes and the
// per-thread message queues shared by the window, message, timer and CWnd
// code. All of it is guarded by qx::KernelLock(), so that a message wait can
// check its queue with the same lock the kernel waits use; only the posts
// arriving in a queue take no lock (ThreadQueue::arrivals).
// Window procedures and timer callbacks are never called with a lock held.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "libs/platform/input_state.h"
#include "libs/platform/kernel_object.h"
#include "libs/platform/window.h"

namespace qx {

struct ThreadQueue;

struct WindowClass {
  std::string name;
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;  // hbrBackground: a brush or a system colour index + 1
  HCURSOR cursor = nullptr;     // hCursor: set by DefWindowProc's WM_SETCURSOR
  int windowCount = 0;
};

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<ThreadQueue> queue;  // the owner thread's
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  bool destroying = false;     // DestroyWindow has begun: posts fail
  bool dead = false;           // removed from the table
  HWND parent = nullptr;       // WS_CHILD windows
  HWND owner = nullptr;        // owned top-level windows
  std::vector<HWND> children;  // z-order, top first
  std::vector<HWND> owned;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};  // in the parent's client coordinates; screen for top-level
  LONG_PTR id = 0;
  LONG_PTR userData = 0;
  HINSTANCE instance = nullptr;
  std::vector<BYTE> extra;
  bool paintPending = false;
  bool erasePending = false;
  RECT updateRect{};
  void* cppObject = nullptr;  // the qx::CWnd attached to the window
};

// Signalled (through WakeWaiters) whenever something arrives for the queue.
class QueueSignal : public KernelObject {
 public:
  bool IsWaitable() const override { return false; }
  bool IsSignaled(DWORD) const override { return false; }
};

// A message sent from another thread, a request to destroy a window of the
// receiving thread, or a call to run on it, waiting for the receiver's
// answer (a call without a sender is not waited for).
struct SentMessage {
  HWND hwnd = nullptr;
  bool answered = false;  // the receiver handled it (not dropped at its end)
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool destroyRequest = false;
  std::function<LRESULT()> call;  // runs instead of a window procedure
  bool abandoned = false;         // the sender stopped waiting: not run any more
  // Set with the kernel lock held; the sender also reads it without the lock
  // while it looks for a quick answer.
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::shared_ptr<ThreadQueue> sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT interval;
  uint64_t due;
  TIMERPROC proc;
};

// A posted message on its way into a queue (ThreadQueue::arrivals). A line
// of its own: the owner reads one while its poster writes the next.
struct alignas(64) PostNode {
  MSG msg;
  PostNode* next;
};

// ThreadQueue::arrivals' low bit: the owner may block waiting for a message.
constexpr uintptr_t kQueueOwnerMayBlock = 1;

struct ThreadQueue {
  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue();  // frees the nodes still there

  // The owner's own: sends it makes before it looks for a quick answer again
  // (after a look that found none).
  int sendsWithoutLook = 0;

  DWORD threadId = 0;
  QueueSignal signal;
  // Posted messages read before `taken` (TranslateMessage's characters).
  std::deque<MSG> posted;
  // Posts land on `arrivals` without a lock, so posts to different threads
  // never contend and posters of one thread contend on one word only: a
  // stack of nodes, newest first, each pushed with one compare-and-swap. The
  // owner takes the whole stack over (kernel lock held) once it has read
  // what it took before, and puts it back in posting order. The word's low
  // bit (kQueueOwnerMayBlock) is set by the owner, kernel lock held, while it
  // may block waiting for a message (taking the stack keeps it): the first
  // post that clears it wakes the owner. The word has a cache line of its
  // own, since posters write it all the time and the owner reads the fields
  // around it for every message.
  alignas(64) std::atomic<uintptr_t> arrivals{0};
  char arrivalsLine[64 - sizeof(std::atomic<uintptr_t>)];  // unused
  // Set with `dead`; read without the lock by posters that remember the queue.
  std::atomic<bool> closed{false};
  // Posts taken from `arrivals`, read from takenNext on (kernel lock).
  std::vector<MSG> taken;
  size_t takenNext = 0;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  bool quit = false;
  int quitCode = 0;
  bool dead = false;  // the thread has ended
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 0x7FF0;
  std::vector<HWND> windows;  // owned windows, in creation order
  int paintCount = 0;         // owned windows with paintPending
  HWND focus = nullptr;
  // Input (input.cpp).
  InputQueue input;  // injected input not yet read, in order
  // Injecting threads that wait for a reader far behind (input.cpp).
  std::condition_variable_any inputRoom;
  int inputRoomWaiters = 0;
  uint64_t inputTaken = 0;  // events read or dropped so far
  HWND active = nullptr;
  HWND capture = nullptr;
  BYTE keys[256] = {};  // GetKeyState: 0x80 down, 0x01 toggled
  ClickRecord lastClick;
};

struct WindowRegistry {
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
  // The windows found last, by handle: a look-up that skips the hash table.
  struct Found {
    HWND hwnd = nullptr;
    Window* window = nullptr;
  };
  Found recent[16];
  std::vector<HWND> topLevel;  // newest first
  uint32_t nextHandle = 0x10010;
  std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
  std::vector<std::shared_ptr<WindowClass>> classes;
  ATOM nextAtom = 0xC000;
};

// Everything below: kernel lock held unless said otherwise.
WindowRegistry& Registry();
// A live window (destroying or not), or nullptr.
Window* FindWindowLocked(HWND hwnd);
bool IsChildLocked(HWND parent, HWND hwnd);
bool IsVisibleLocked(const Window& w);
// Adds `area` (client coordinates, clipped to the client) to the invalid
// area, which is one rectangle, and wakes the owner.
void InvalidateLocked(Window& w, RECT area, bool erase);
// Marks the whole client area invalid and wakes the owner.
void InvalidateAllLocked(Window& w);
// The window became visible: it and its visible descendants need painting.
void InvalidateTreeLocked(Window& w);
// Nothing left to paint.
void ClearPaintLocked(Window& w);
// Removes a window from every table; its children that are still there are
// removed too, without calling their procedures.
void FinalizeWindowLocked(Window& w);

// The calling thread's queue; made on first use when `create` is set.
// nullptr once the thread has begun to end. Lock not held.
ThreadQueue* CurrentQueue(bool create);
std::shared_ptr<ThreadQueue> CurrentQueueShared(bool create);
// Delivers `record` to the thread of `target` and waits for the answer,
// handling messages sent to the calling thread meanwhile. Lock not held.
// Returns false (result 0) when the target thread has ended, or when
// `timeout` (ms on the tick source) passes first: the record is then
// abandoned and never runs.
bool SendToThread(const std::shared_ptr<ThreadQueue>& target, const std::shared_ptr<SentMessage>& record,
                  DWORD timeout = INFINITE);
// Queues `call` to run on the thread of `target` the next time it handles
// sent messages, without waiting. False when that thread has ended. Lock
// not held.
bool PostCallToThread(const std::shared_ptr<ThreadQueue>& target, std::function<LRESULT()> call);
// Calls a window procedure or callback, stopping any exception there.
LRESULT InvokeWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Posts `msg` to `q` (lock not held), waking its owner if it waits.
void PostToQueue(ThreadQueue& q, const MSG& msg);
// The same with the kernel lock held.
void PostToQueueLocked(ThreadQueue& q, const MSG& msg);
// Drops the posted messages of a window that goes.
void ErasePostedLocked(ThreadQueue& q, HWND hwnd);
// Marks a window as being destroyed: posts to it fail from now on.
void MarkDestroyingLocked(Window& w);

// Timers (timer.cpp).
bool TakeDueTimerLocked(ThreadQueue& q, HWND filter, uint64_t now, bool remove, MSG* out);
// Milliseconds until the next timer of the filter is due; INFINITE if none.
DWORD TimerWaitLocked(const ThreadQueue& q, HWND filter, uint64_t now);
void RemoveWindowTimersLocked(ThreadQueue& q, HWND hwnd);
TIMERPROC FindTimerProcLocked(const ThreadQueue& q, HWND hwnd, UINT_PTR id, TIMERPROC proc);
// Whether a message for `hwnd` passes a retrieval filter (see GetMessageA).
bool HwndFilterMatchLocked(HWND filter, HWND hwnd);

// The CWnd glue (wnd.cpp). The creation hook runs on the creating thread
// right after the window exists and before WM_NCCREATE. Lock not held.
using CreateHook = void (*)(HWND hwnd, void* context);
void SetCreateHook(CreateHook hook, void* context);
void* GetWindowCppObject(HWND hwnd);
// The object and GetParent's answer, under one lock.
void* GetWindowCppObjectAndParent(HWND hwnd, HWND* parent);
// DispatchMessage hands the window's object to the procedure it calls, which
// takes it (once) instead of looking it up again. Lock not held.
void SetDispatchedObject(HWND hwnd, void* object);
bool TakeDispatchedObject(HWND hwnd, void** object);

// What dispatching a message needs of its window, as of one moment. A
// thread keeps the last window's facts while no window changes (the
// version counts every change of a procedure, object, style, parent or
// owner link and every window going), so that the pre-translation and the
// dispatch of one message take the kernel lock once between them.
struct WindowFacts {
  HWND hwnd = nullptr;
  uint64_t version = 0;
  WNDPROC proc = nullptr;
  void* object = nullptr;
  HWND parent = nullptr;  // GetParent's answer
  ThreadQueue* queue = nullptr;
};
// Kernel lock held for writes; read without it.
std::atomic<uint64_t>& WindowsVersion();
// Kernel lock held: something the facts hold changed.
void WindowsChangedLocked();
// Kernel lock held: the calling thread remembers the window's facts.
void RememberFactsLocked(const Window& w);
// The window's facts, from the thread's memory or the table; false for a
// window that does not exist. Lock not held.
bool FactsOf(HWND hwnd, WindowFacts* out);
void SetWindowCppObject(HWND hwnd, void* object);

}  // namespace qx
