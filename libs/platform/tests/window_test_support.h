#pragma once
// Test support for windows and messages: a window class whose procedure logs
// every message and lets a test answer some, a thread running a message loop
// that tests can hand work to, and the manual clock.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/sync.h"
#include "libs/platform/tests/manual_clock.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/window.h"

namespace qxtest {

constexpr DWORD kBound = 10000;  // ms; every wait of a test is bounded by this

struct Event {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// One window's behaviour and log. Passed as the creation parameter; the
// procedure keeps it in GWLP_USERDATA.
struct TestWindow {
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;
  Handler handler;

  std::vector<Event> Log() const {
    std::lock_guard<std::mutex> guard(lock);
    return log;
  }
  std::vector<UINT> Messages(UINT from = 0, UINT to = 0xFFFFFFFFu) const {
    std::vector<UINT> out;
    for (const Event& e : Log()) {
      if (e.message >= from && e.message <= to) out.push_back(e.message);
    }
    return out;
  }
  int Count(UINT message) const {
    int n = 0;
    for (const Event& e : Log()) n += e.message == message;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock);
    log.clear();
  }

  mutable std::mutex lock;
  std::vector<Event> log;
};

inline LRESULT TestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* tw = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    tw = static_cast<TestWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tw));
  }
  if (tw) {
    {
      std::lock_guard<std::mutex> guard(tw->lock);
      tw->log.push_back(Event{hwnd, message, wParam, lParam, GetCurrentThreadId()});
    }
    if (tw->handler) {
      if (auto result = tw->handler(hwnd, message, wParam, lParam)) return *result;
    }
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline const char* TestClass() {
  static const bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &TestProc;
    wc.cbWndExtra = 16;
    wc.lpszClassName = "QxTestWindow";
    return RegisterClassA(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  return "QxTestWindow";
}

inline HWND MakeWindow(TestWindow* tw, DWORD style = 0, HWND parent = nullptr, RECT rect = RECT{},
                       const char* name = nullptr, UINT id = 0) {
  return CreateWindowExA(0, TestClass(), name, style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                         nullptr, tw);
}

// Takes every waiting message of the calling thread and dispatches it.
inline int Pump() {
  int n = 0;
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&msg);
    ++n;
  }
  return n;
}

// A thread running qx::RunMessageLoop. `setup` runs on it first (to create
// its windows); Run hands it more work and waits for it.
class UiThread {
 public:
  static constexpr UINT kRunTask = WM_APP + 0x77;

  explicit UiThread(std::function<void()> setup = {}) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    done_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    thread_ = std::thread([this, setup] {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
      id_ = GetCurrentThreadId();
      if (setup) setup();
      SetEvent(ready_);
      qx::RunMessageLoop([this](MSG& m) {
        if (m.hwnd || m.message != kRunTask) return false;
        (*reinterpret_cast<std::function<void()>*>(m.lParam))();
        SetEvent(done_);
        return true;
      });
    });
    EXPECT_EQ(WaitForSingleObject(ready_, kBound), WAIT_OBJECT_0);
  }
  ~UiThread() {
    Stop();
    CloseHandle(ready_);
    CloseHandle(done_);
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  DWORD id() const { return id_; }

  void Run(std::function<void()> task) {
    ASSERT_TRUE(PostThreadMessageA(id_, kRunTask, 0, reinterpret_cast<LPARAM>(&task)));
    ASSERT_EQ(WaitForSingleObject(done_, kBound), WAIT_OBJECT_0);
  }
  void Stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageA(id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  HANDLE ready_;
  HANDLE done_;
  std::thread thread_;
  DWORD id_ = 0;
};

}  // namespace qxtest
