#pragma once
// Internal to the platform library: the window table, window classes and the
// per-thread message queues shared by the window, message, timer and CWnd
// code. All of it is guarded by qx::KernelLock(), so that a message wait can
// check its queue with the same lock the kernel waits use. Window procedures
// and timer callbacks are never called with the lock held.

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/window.h"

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

// A message sent from another thread, or a request to destroy a window of
// the receiving thread, waiting for the receiver's answer.
struct SentMessage {
  HWND hwnd = nullptr;
  bool answered = false;  // the receiver handled it (not dropped at its end)
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool destroyRequest = false;
  bool done = false;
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

struct ThreadQueue {
  DWORD threadId = 0;
  QueueSignal signal;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> incoming;
  bool quit = false;
  int quitCode = 0;
  bool dead = false;  // the thread has ended
  std::vector<Timer> timers;
  UINT_PTR nextThreadTimerId = 0x7FF0;
  std::vector<HWND> windows;  // owned windows, in creation order
  int paintCount = 0;         // owned windows with paintPending
  HWND focus = nullptr;
};

struct WindowRegistry {
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows;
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
// Marks the whole client area invalid and wakes the owner.
void InvalidateAllLocked(Window& w);
// Removes a window from every table; its children that are still there are
// removed too, without calling their procedures.
void FinalizeWindowLocked(Window& w);

// The calling thread's queue; made on first use when `create` is set.
// nullptr once the thread has begun to end. Lock not held.
ThreadQueue* CurrentQueue(bool create);
std::shared_ptr<ThreadQueue> CurrentQueueShared(bool create);
// Delivers `record` to the thread of `target` and waits for the answer,
// handling messages sent to the calling thread meanwhile. Lock not held.
// Returns false (result 0) when the target thread has ended.
bool SendToThread(const std::shared_ptr<ThreadQueue>& target, const std::shared_ptr<SentMessage>& record);
// Calls a window procedure or callback, stopping any exception there.
LRESULT InvokeWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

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
void SetWindowCppObject(HWND hwnd, void* object);

}  // namespace qx
