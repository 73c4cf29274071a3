// Windows hooks: keyboard hooks that swallow or pass on keys, chain order,
// hooks removed from inside themselves, re-entry, WH_GETMESSAGE, low-level
// hooks on other threads with their time-out, and the refusals.

#include "libs/platform/hook.h"

#include <atomic>

#include "libs/platform/input.h"
#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::Event;
using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::ManualClock;
using qxtest::TestWindow;
using qxtest::UiThread;

// Installs hooks through the Windows API, feeds keys or messages in, and compares which procedures
// ran, in what order, and what the window received. The test thread's hook procedures append to
// one shared g_log, which HookedFrame resets, so a test builds its frame before it installs hooks
// or sets flags. Keys enter through qx::InjectKey or qx::PressKey; keyboard hooks then run when
// the test thread takes messages from its queue, here or by a direct PeekMessageA. Low-level hooks
// run on another thread while the key is being injected, so their results go through atomics.
void PumpInput() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// Keeps arrival order and counts only WM_KEYDOWN, so key-ups and characters made by
// TranslateMessage do not show up in the comparisons.
std::vector<WPARAM> KeysDown(const TestWindow& tw) {
  std::vector<WPARAM> keys;
  for (const Event& e : tw.Log()) {
    if (e.message == WM_KEYDOWN) keys.push_back(e.wParam);
  }
  return keys;
}

// What the hook procedures below saw. Hook procedures have no context
// argument: the tests use this one record, on the thread that runs them.
struct HookLog {
  // One entry for each call, in call order. There is no lock, so only procedures running on the
  // test thread may append here.
  std::vector<std::string> calls;
  // Filter needs this handle to unhook itself and to call the next hook, so a test stores it
  // before the first key is read.
  HHOOK self = nullptr;
  // Virtual key to swallow; 0 matches no injected key, so the default passes everything on.
  WPARAM swallow = 0;
  // The two flags are one-shot: Filter clears them before it acts on them.
  bool unhookSelf = false;
  bool peekInside = false;
  // Set by Filter when it installs Late; the test has to unhook it afterwards.
  HHOOK installedInside = nullptr;
  DWORD thread = 0;
};
HookLog g_log;

// Builds "name:code:wParam": the filter seeing 'S' (83) with HC_ACTION (0) gives "filter:0:83".
std::string Entry(const char* name, int code, WPARAM wParam) {
  return std::string(name) + ":" + std::to_string(code) + ":" + std::to_string(wParam);
}

// Logs before it calls the next hook, so the entries stand in the order in which the chain is
// entered.
LRESULT CALLBACK Recorder(int code, WPARAM wParam, LPARAM lParam) {
  g_log.calls.push_back(Entry("recorder", code, wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK Late(int code, WPARAM wParam, LPARAM lParam) {
  g_log.calls.push_back(Entry("late", code, wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Swallows g_log.swallow; may unhook itself, read messages or install a
// hook while it runs.
LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam) {
  g_log.calls.push_back(Entry("filter", code, wParam));
  if (g_log.unhookSelf) {
    // Cleared first, so that the hook is removed just once.
    g_log.unhookSelf = false;
    EXPECT_TRUE(UnhookWindowsHookEx(g_log.self));
  }
  if (g_log.peekInside) {
    // Must be cleared before the PeekMessageA below: that call runs Filter again for the next key,
    // which would otherwise install a second Late and read yet another key.
    g_log.peekInside = false;
    g_log.installedInside = SetWindowsHookExA(WH_KEYBOARD, &Late, nullptr, GetCurrentThreadId());
    MSG msg;
    // Reads the next key while this one is in the chain: a run of its own.
    if (PeekMessageA(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // Bit 31 of lParam is clear for a press and set for a release.
  const bool keyDown = (lParam & (1L << 31)) == 0;
  // Swallows only the press, and only when the key is really removed from the queue. A look with
  // HC_NOREMOVE and the release both go on to the older hooks.
  if (code == HC_ACTION && wParam == g_log.swallow && keyDown) return 1;
  return CallNextHookEx(g_log.self, code, wParam, lParam);
}

// Gives a test a visible window and an empty record. The messages of the window's creation are
// pumped and cleared, so the log begins with the test's own input. The destructor destroys the
// window in its body, while tw still exists to take the last messages.
struct HookedFrame {
  TestWindow tw;
  HWND frame = nullptr;
  HookedFrame() {
    g_log = HookLog{};
    frame = MakeWindow(&tw, WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    PumpInput();
    tw.Clear();
  }
  ~HookedFrame() {
    DestroyWindow(frame);
    PumpInput();
  }
};

TEST(Hooks, KeyboardHooksSwallowOrPassOnKeysNewestFirst) {
  HookedFrame f;
  HHOOK recorder = SetWindowsHookExA(WH_KEYBOARD, &Recorder, nullptr, GetCurrentThreadId());
  // Installed second and therefore called first: the filter can keep a key from the recorder, not
  // the other way round.
  g_log.self = SetWindowsHookExA(WH_KEYBOARD, &Filter, nullptr, GetCurrentThreadId());
  ASSERT_NE(recorder, nullptr);
  ASSERT_NE(g_log.self, nullptr);
  g_log.swallow = 'S';
  // Both presses come before both releases, so the S release is seen to pass although its press
  // was swallowed.
  qx::InjectKey('S', true);
  qx::InjectKey('P', true);
  qx::InjectKey('S', false);
  qx::InjectKey('P', false);
  PumpInput();
  // The swallowed key-down never reached the window nor the older hook.
  EXPECT_EQ(KeysDown(f.tw), std::vector<WPARAM>{'P'});
  // S is 83 and P is 80. The S press stops at the filter and leaves one entry; the other three
  // events reach both hooks, which makes seven.
  const std::vector<std::string> expected = {"filter:0:83",   "filter:0:80", "recorder:0:80", "filter:0:83",
                                             "recorder:0:83", "filter:0:80", "recorder:0:80"};
  EXPECT_EQ(g_log.calls, expected);

  // Looking without removing calls the hooks with HC_NOREMOVE; taking the
  // key then calls them again with HC_ACTION.
  g_log.calls.clear();
  // Nothing is swallowed from here on, so both hooks report the key in both passes.
  g_log.swallow = 0;
  qx::InjectKey('N', true);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  // HC_NOREMOVE is 3 and HC_ACTION is 0, so the look gives code 3 and the removal code 0 for N
  // (78).
  const std::vector<std::string> twice = {"filter:3:78", "recorder:3:78", "filter:0:78", "recorder:0:78"};
  EXPECT_EQ(g_log.calls, twice);
  // Releases the key so that it does not stay down for later tests.
  qx::InjectKey('N', false);
  PumpInput();

  EXPECT_TRUE(UnhookWindowsHookEx(g_log.self));
  EXPECT_TRUE(UnhookWindowsHookEx(recorder));
  // Clears the error first, so that a code left by an earlier call cannot satisfy the check.
  SetLastError(0);
  EXPECT_FALSE(UnhookWindowsHookEx(recorder));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE));
}

TEST(Hooks, AHookThatUnhooksItselfStillPassesTheKeyOnAndIsNotCalledAgain) {
  HookedFrame f;
  HHOOK recorder = SetWindowsHookExA(WH_KEYBOARD, &Recorder, nullptr, GetCurrentThreadId());
  g_log.self = SetWindowsHookExA(WH_KEYBOARD, &Filter, nullptr, GetCurrentThreadId());
  g_log.unhookSelf = true;
  qx::PressKey('U');
  PumpInput();
  // The press reaches the filter, which removes itself and still calls on to the recorder; the
  // release finds only the recorder.
  const std::vector<std::string> expected = {"filter:0:85", "recorder:0:85", "recorder:0:85"};
  EXPECT_EQ(g_log.calls, expected);
  EXPECT_EQ(KeysDown(f.tw), std::vector<WPARAM>{'U'});
  // The filter has already removed this handle, so a second removal fails.
  EXPECT_FALSE(UnhookWindowsHookEx(g_log.self));
  EXPECT_TRUE(UnhookWindowsHookEx(recorder));
}

TEST(Hooks, AChainStartedInsideAHookRunsOnItsOwn) {
  HookedFrame f;
  HHOOK recorder = SetWindowsHookExA(WH_KEYBOARD, &Recorder, nullptr, GetCurrentThreadId());
  g_log.self = SetWindowsHookExA(WH_KEYBOARD, &Filter, nullptr, GetCurrentThreadId());
  g_log.peekInside = true;
  // Both keys are queued before anything is read, so B is waiting when the filter looks for a key
  // during A's chain.
  qx::InjectKey('A', true);
  qx::InjectKey('B', true);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&msg);
  // A's chain: the filter reads B, whose chain (with the hook installed
  // meanwhile, newest first) runs whole; then A goes on to the recorder.
  // The hook installed during A's run is not part of it.
  const std::vector<std::string> expected = {"filter:0:65", "late:0:66", "filter:0:66", "recorder:0:66",
                                             "recorder:0:65"};
  EXPECT_EQ(g_log.calls, expected);
  // B is dispatched inside the filter, before the outer PeekMessageA has returned A, so the window
  // receives B first.
  EXPECT_EQ(KeysDown(f.tw), (std::vector<WPARAM>{'B', 'A'}));
  UnhookWindowsHookEx(g_log.installedInside);
  UnhookWindowsHookEx(g_log.self);
  UnhookWindowsHookEx(recorder);
  // The releases come after the hooks are gone and only restore the key state.
  qx::InjectKey('A', false);
  qx::InjectKey('B', false);
  PumpInput();
}

LRESULT CALLBACK Global(int code, WPARAM wParam, LPARAM lParam) {
  g_log.calls.push_back(Entry("global", code, wParam));
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Hooks, ThreadHooksRunBeforeHooksOfEveryThread) {
  HookedFrame f;
  // A hook for every thread (thread id 0) needs a module; a null one is refused in
  // RefusedInstallations. Here a made-up non-null value is enough.
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x1000);
  HHOOK global = SetWindowsHookExA(WH_KEYBOARD, &Global, module, 0);
  HHOOK recorder = SetWindowsHookExA(WH_KEYBOARD, &Recorder, nullptr, GetCurrentThreadId());
  ASSERT_NE(global, nullptr);
  qx::InjectKey('G', true);
  PumpInput();
  const std::vector<std::string> expected = {"recorder:0:71", "global:0:71"};
  EXPECT_EQ(g_log.calls, expected);
  UnhookWindowsHookEx(global);
  UnhookWindowsHookEx(recorder);
  qx::InjectKey('G', false);
  PumpInput();
}

// For WH_GETMESSAGE, lParam points to the MSG about to be returned and wParam tells whether it is
// being removed. The number is logged before the change, so the log shows what the hook was given,
// not what the caller gets.
LRESULT CALLBACK Blanker(int code, WPARAM wParam, LPARAM lParam) {
  auto* msg = reinterpret_cast<MSG*>(lParam);
  g_log.calls.push_back(Entry("getmessage", code, wParam) + ":" + std::to_string(msg->message));
  if (msg->message == WM_USER + 5) msg->message = WM_NULL;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Hooks, GetMessageHooksSeeAndMayChangeEveryMessageReturned) {
  HookedFrame f;
  HHOOK hook = SetWindowsHookExA(WH_GETMESSAGE, &Blanker, nullptr, GetCurrentThreadId());
  PostMessageA(f.frame, WM_USER + 5, 0, 0);
  PostMessageA(f.frame, WM_USER + 6, 0, 0);
  MSG msg;
  // The look already returns the changed message, yet the queued one stays as it was: the hook is
  // given 1029 (WM_USER + 5) again on removal.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  // WM_NULL still counts as a message: GetMessageA returns zero only for WM_QUIT.
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_NULL));
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 6));
  const std::vector<std::string> expected = {"getmessage:0:" + std::to_string(PM_NOREMOVE) + ":1029",
                                             "getmessage:0:" + std::to_string(PM_REMOVE) + ":1029",
                                             "getmessage:0:" + std::to_string(PM_REMOVE) + ":1030"};
  EXPECT_EQ(g_log.calls, expected);
  UnhookWindowsHookEx(hook);
}

// Low-level hooks run on the thread that installed them.
std::atomic<DWORD> g_lowLevelThread{0};
// Atomic because the hook's thread counts while the test thread reads. Tests share the counter, so
// each one that uses it sets it to zero first.
std::atomic<int> g_lowLevelCalls{0};
std::atomic<DWORD> g_lowLevelFlags{0};
// Keeps the hook's thread busy in the time-out test until the event is set.
HANDLE g_lowLevelBlock = nullptr;

// Records the call before deciding, so swallowed keys are counted too. It looks only at the key
// code, so a release of Q would be swallowed as well as a press.
LRESULT CALLBACK LowLevel(int code, WPARAM wParam, LPARAM lParam) {
  auto* info = reinterpret_cast<KBDLLHOOKSTRUCT*>(lParam);
  g_lowLevelThread = GetCurrentThreadId();
  g_lowLevelFlags = info->flags;
  ++g_lowLevelCalls;
  if (info->vkCode == 'Q') return 1;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(Hooks, LowLevelHooksRunOnTheirThreadAndMaySwallowInjectedKeys) {
  HookedFrame f;
  HHOOK hook = nullptr;
  // A low-level hook is accepted with neither module nor thread id, though WH_KEYBOARD is refused
  // with the same arguments.
  UiThread ui([&] { hook = SetWindowsHookExA(WH_KEYBOARD_LL, &LowLevel, nullptr, 0); });
  ASSERT_NE(hook, nullptr);
  g_lowLevelCalls = 0;
  qx::InjectKey('Q', true);
  // Read without waiting: InjectKey returns only after the hook has answered.
  EXPECT_EQ(g_lowLevelThread.load(), ui.id());
  EXPECT_EQ(g_lowLevelFlags.load(), LLKHF_INJECTED);
  EXPECT_EQ(GetAsyncKeyState('Q'), 0);  // swallowed before the key state
  qx::InjectKey('W', true);
  qx::InjectKey('W', false);
  EXPECT_EQ(g_lowLevelFlags.load(), LLKHF_INJECTED | LLKHF_UP);
  // Q down, W down and W up make three calls.
  EXPECT_EQ(g_lowLevelCalls.load(), 3);
  PumpInput();
  EXPECT_EQ(KeysDown(f.tw), std::vector<WPARAM>{'W'});
  // The thread ends: its hooks go with it.
  ui.Stop();
  EXPECT_FALSE(UnhookWindowsHookEx(hook));
  qx::PressKey('Q');
  // Still 3: the ended thread's hook was not called for either half of the press.
  EXPECT_EQ(g_lowLevelCalls.load(), 3);
  PumpInput();
}

// Would swallow the key if it ran in time; the test checks that it neither counts nor swallows
// anything.
LRESULT CALLBACK BlockingLowLevel(int code, WPARAM wParam, LPARAM lParam) {
  ++g_lowLevelCalls;
  return 1;
}

TEST(Hooks, ALowLevelHookThatDoesNotAnswerIsPassedOverAfterItsTimeOut) {
  ManualClock clock;
  HookedFrame f;
  g_lowLevelCalls = 0;
  g_lowLevelBlock = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE installed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HHOOK hook = nullptr;
  // A thread that installs a hook and then stops reading messages.
  std::thread stuck([&] {
    hook = SetWindowsHookExA(WH_KEYBOARD_LL, &BlockingLowLevel, nullptr, 0);
    SetEvent(installed);
    WaitForSingleObject(g_lowLevelBlock, kBound);
    // Gives a late call its chance: if the abandoned request were still waiting, reading messages
    // here would run the hook and raise the count.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    UnhookWindowsHookEx(hook);
  });
  ASSERT_EQ(WaitForSingleObject(installed, kBound), WAIT_OBJECT_0);
  std::atomic<DWORD> injector{0};
  HANDLE injected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Injection blocks until the hook answers or times out, so it needs its own thread while this
  // one moves the clock.
  std::thread typing([&] {
    injector.store(GetCurrentThreadId());
    qx::InjectKey('T', true);
    SetEvent(injected);
  });
  while (injector.load() == 0) SwitchToThread();
  // The clock may move only once the injecting thread is in its timed wait; otherwise the time
  // could pass before the wait begins.
  ASSERT_TRUE(qx::AwaitTimedWait(injector.load(), kBound));
  // The limit is 1000 ms: after 999 the injection must still be blocked, and one more millisecond
  // releases it.
  clock.Advance(999);
  // A time-out of 0 only looks at the event and does not wait.
  EXPECT_EQ(WaitForSingleObject(injected, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(qx::AwaitTimedWait(injector.load(), kBound));
  clock.Advance(1);
  EXPECT_EQ(WaitForSingleObject(injected, kBound), WAIT_OBJECT_0);
  typing.join();
  // The key went on; the late hook never runs for it.
  SetEvent(g_lowLevelBlock);
  // Joined before the count is read and the events are closed, because the thread uses both the
  // hook and g_lowLevelBlock.
  stuck.join();
  EXPECT_EQ(g_lowLevelCalls.load(), 0);
  PumpInput();
  EXPECT_EQ(KeysDown(f.tw), std::vector<WPARAM>{'T'});
  qx::InjectKey('T', false);
  PumpInput();
  CloseHandle(injected);
  CloseHandle(installed);
  CloseHandle(g_lowLevelBlock);
}

TEST(Hooks, RefusedInstallations) {
  struct Case {
    const char* name;
    int id;
    HOOKPROC proc;
    HINSTANCE module;
    DWORD thread;
    DWORD error;
  };
  const DWORD me = GetCurrentThreadId();
  const HINSTANCE module = reinterpret_cast<HINSTANCE>(0x1000);
  // Each row should fail for the one reason it names: the low-level row passes a module, so only
  // its thread id can be at fault.
  const Case cases[] = {
      {"an id not offered", 5, &Recorder, nullptr, me, ERROR_INVALID_HOOK_FILTER},
      {"no procedure", WH_KEYBOARD, nullptr, nullptr, me, ERROR_INVALID_FILTER_PROC},
      {"low-level on a thread", WH_KEYBOARD_LL, &Recorder, module, me, ERROR_GLOBAL_ONLY_HOOK},
      {"every thread without a module", WH_KEYBOARD, &Recorder, nullptr, 0, ERROR_HOOK_NEEDS_HMOD},
      {"a thread that does not exist", WH_GETMESSAGE, &Recorder, nullptr, 0x7FFFFFF0,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so that the previous row's error cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(SetWindowsHookExA(c.id, c.proc, c.module, c.thread), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(UnhookWindowsHookEx(nullptr));
  EXPECT_EQ(CallNextHookEx(nullptr, HC_ACTION, 0, 0), 0);  // no chain running
}

}  // namespace
