// qx::CWnd: message maps, built-in handlers, the object's life with its
// window, and pre-translation along the parent chain.

#include "libs/platform/wnd.h"

#include <algorithm>

#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::kBound;
using qxtest::ManualClock;
using qxtest::Pump;
using qxtest::UiThread;

// Drives qx::CWnd through small subclasses that record what reaches them. Messages sent or posted
// to a window's handle are looked up in the most derived map, then in the base's map, and
// otherwise go to the window class's procedure. The remaining tests cover the tie between object
// and window: which of them ends first, on which thread, and what is left of the other. Recorded
// calls are compared after the work on the window's thread has finished.
constexpr UINT WM_SYNC_A = WM_USER + 1;
constexpr UINT WM_SYNC_B = WM_USER + 2;

// A hidden window moving results to its thread, as the network engine's is.
class CTestSyncWnd : public qx::CWnd {
 public:
  // Has no lock: the window's thread appends, and a test on another thread reads it only after
  // UiThread::Run has returned.
  std::vector<std::pair<UINT, DWORD>> handled;  // message, thread

  LRESULT OnSyncA(WPARAM wParam, LPARAM lParam) {
    handled.emplace_back(WM_SYNC_A, GetCurrentThreadId());
    // The sum shows that both parameters arrived and that the result travels back: 3 and 4 give 7.
    return static_cast<LRESULT>(wParam + lParam);
  }
  LRESULT OnSyncB(WPARAM, LPARAM) {
    handled.emplace_back(WM_SYNC_B, GetCurrentThreadId());
    return 2;
  }

  QX_DECLARE_MESSAGE_MAP()
};

// Naming the base links this map to it, so messages without an entry here are passed on.
QX_BEGIN_MESSAGE_MAP(CTestSyncWnd, qx::CWnd)
QX_ON_MESSAGE(WM_SYNC_A, &CTestSyncWnd::OnSyncA)
QX_ON_MESSAGE(WM_SYNC_B, &CTestSyncWnd::OnSyncB)
QX_END_MESSAGE_MAP()

// Overrides one entry of its base's map and uses the built-in handlers.
class CTestDerivedWnd : public CTestSyncWnd {
 public:
  std::vector<UINT> calls;
  // What OnCreate answers; -1 makes the creation fail.
  int createResult = 0;
  bool* deleted = nullptr;  // set: the object deletes itself

  // Answers 20 where the base handler answers 2, so the result tells which of the two ran.
  LRESULT OnSyncBAgain(WPARAM, LPARAM) {
    calls.push_back(WM_SYNC_B);
    return 20;
  }

 protected:
  int OnCreate(LPCREATESTRUCTA cs) override {
    calls.push_back(WM_CREATE);
    return createResult;
  }
  void OnTimer(UINT_PTR id) override {
    calls.push_back(WM_TIMER);
    // Stops the timer on its first message, so a second period must bring nothing.
    KillTimer(id);
  }
  void OnDestroy() override {
    calls.push_back(WM_DESTROY);
    CTestSyncWnd::OnDestroy();
  }
  void PostNcDestroy() override {
    // Null for objects on the stack, which must not be deleted here. With it set, the object must
    // come from new, and its creator may not touch it once the window is gone.
    if (deleted) {
      *deleted = true;
      delete this;
    }
  }

  QX_DECLARE_MESSAGE_MAP()
};

// Only WM_SYNC_B is replaced; WM_SYNC_A is still found in the base's map.
QX_BEGIN_MESSAGE_MAP(CTestDerivedWnd, CTestSyncWnd)
QX_ON_MESSAGE(WM_SYNC_B, &CTestDerivedWnd::OnSyncBAgain)
QX_END_MESSAGE_MAP()

TEST(Wnd, HiddenNamedWindowHandlesItsMessageMapOnItsThread) {
  CTestSyncWnd* wnd = nullptr;
  // The window belongs to the thread that creates it, so creating it in the setup makes its
  // handlers run there.
  UiThread ui([&] {
    wnd = new CTestSyncWnd;
    EXPECT_TRUE(wnd->CreateEx(0, nullptr, "synchronizeWnd", 0x80, RECT{}, nullptr, 0));
  });
  HWND hwnd = FindWindowA(nullptr, "synchronizeWnd");
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(hwnd, wnd->GetSafeHwnd());
  EXPECT_EQ(qx::CWnd::FromHandle(hwnd), wnd);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(PostMessageA(hwnd, WM_SYNC_B, 0, 0));
  EXPECT_EQ(wnd->SendMessage(WM_SYNC_A, 3, 4), 7);
  // An empty task works as a barrier: it is posted after WM_SYNC_B, so once it returns that
  // message has been handled and `handled` can be read.
  ui.Run([] {});
  // The send may overtake the post: sent messages are handled first.
  auto handled = wnd->handled;
  // Either order of the two is right, so sorting by message number takes it out of the comparison.
  std::sort(handled.begin(), handled.end());
  EXPECT_EQ(handled, (std::vector<std::pair<UINT, DWORD>>{{WM_SYNC_A, ui.id()}, {WM_SYNC_B, ui.id()}}));
  // Closing it as the engine's shut-down does: WM_CLOSE, then the window is gone.
  ui.Run([&] { EXPECT_EQ(SendMessageA(hwnd, WM_CLOSE, 0, 0), 0); });
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(wnd->GetSafeHwnd(), nullptr);
  EXPECT_EQ(qx::CWnd::FromHandle(hwnd), nullptr);
  // The window is gone, but the object is not self-deleting and has to be freed here.
  ui.Run([&] { delete wnd; });
}

TEST(Wnd, DerivedMapsAndBuiltInHandlers) {
  ManualClock clock;
  CTestDerivedWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, "derived", 0, 0, 0, 10, 10, nullptr, nullptr));
  EXPECT_EQ(wnd.calls, std::vector<UINT>{WM_CREATE});
  EXPECT_EQ(wnd.SendMessage(WM_SYNC_B), 20);       // the derived entry wins
  EXPECT_EQ(wnd.SendMessage(WM_SYNC_A, 1, 1), 2);  // the base entry still works
  EXPECT_TRUE(wnd.SetTimer(5, 100));
  clock.Advance(100);
  Pump();
  clock.Advance(100);
  Pump();  // OnTimer killed it after the first
  // Two periods passed but WM_TIMER appears once. WM_SYNC_A is missing because the base handler
  // records it in `handled` instead.
  EXPECT_EQ(wnd.calls, (std::vector<UINT>{WM_CREATE, WM_SYNC_B, WM_TIMER}));
  std::string text;
  wnd.SetWindowText("新标题");
  wnd.GetWindowText(text);
  EXPECT_EQ(text, "新标题");
  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.calls.back(), static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(wnd.m_hWnd, nullptr);
}

TEST(Wnd, FailedCreationAndSelfDeletion) {
  bool deleted = false;
  auto* failing = new CTestDerivedWnd;
  failing->createResult = -1;
  // Points to a variable of the test, which can still be read when the object is gone.
  failing->deleted = &deleted;
  EXPECT_FALSE(failing->CreateEx(0, nullptr, "fails", 0, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_TRUE(deleted);  // the object went with its window

  deleted = false;
  auto* self = new CTestDerivedWnd;
  self->deleted = &deleted;
  ASSERT_TRUE(self->CreateEx(0, nullptr, "self", 0, 0, 0, 0, 0, nullptr, nullptr));
  // Taken now, because `self` may no longer be used after the posted WM_CLOSE has been handled.
  HWND hwnd = self->GetSafeHwnd();
  EXPECT_FALSE(deleted);
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Wnd, DestroyingTheObjectDestroysItsWindow) {
  HWND hwnd = nullptr;
  {
    CTestSyncWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, "scoped", 0, 0, 0, 0, 0, nullptr, nullptr));
    hwnd = wnd;
  }
  // The destructor ran on the owning thread, so it could destroy the window.
  EXPECT_FALSE(IsWindow(hwnd));

  // An object destroyed on another thread lets go of the window, which keeps
  // working with its class procedure.
  auto* wnd = new CTestSyncWnd;
  ASSERT_TRUE(wnd->CreateEx(0, nullptr, "foreign", 0, 0, 0, 0, 0, nullptr, nullptr));
  hwnd = *wnd;
  std::thread([wnd] { delete wnd; }).join();
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(qx::CWnd::FromHandle(hwnd), nullptr);
  // A mapped handler would have answered 1 + 2 = 3; 0 shows that the message no longer reaches the
  // object.
  EXPECT_EQ(SendMessageA(hwnd, WM_SYNC_A, 1, 2), 0);
  EXPECT_TRUE(DestroyWindow(hwnd));
}

LRESULT ClassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) return 55;
  return DefWindowProcA(h, m, w, l);
}

TEST(Wnd, UnhandledMessagesReachTheClassProcedure) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &ClassProc;
  wc.lpszClassName = "QxWndClassProc";
  ASSERT_NE(RegisterClassA(&wc), 0);
  CTestSyncWnd wnd;
  // Uses the class registered above, so its procedure is what answers messages missing from the
  // map.
  ASSERT_TRUE(wnd.CreateEx(0, "QxWndClassProc", "", 0, 0, 0, 0, 0, nullptr, nullptr));
  EXPECT_EQ(wnd.SendMessage(WM_USER + 5), 55);
  EXPECT_EQ(wnd.SendMessage(WM_SYNC_A, 2, 3), 5);
  wnd.DestroyWindow();
  // Succeeds only because no window of the class is left.
  EXPECT_TRUE(UnregisterClassA("QxWndClassProc", nullptr));
}

class CTestPreWnd : public qx::CWnd {
 public:
  // Shared by the windows of a test to record the order of calls. It is used without a null check,
  // so it must be set before any pre-translation.
  std::vector<CTestPreWnd*>* trail = nullptr;
  BOOL consume = FALSE;
  BOOL PreTranslateMessage(MSG*) override {
    trail->push_back(this);
    return consume;
  }
};

TEST(Wnd, PreTranslationWalksUpTheParents) {
  std::vector<CTestPreWnd*> trail;
  CTestPreWnd top, middle, leaf;
  for (CTestPreWnd* w : {&top, &middle, &leaf}) w->trail = &trail;
  top.consume = TRUE;
  ASSERT_TRUE(top.CreateEx(0, nullptr, "top", 0, RECT{}, nullptr, 0));
  ASSERT_TRUE(middle.Create(nullptr, "", 0, RECT{}, top, 1));
  ASSERT_TRUE(leaf.Create(nullptr, "", 0, RECT{}, middle, 2));
  EXPECT_EQ(leaf.GetParent(), middle.GetSafeHwnd());
  // Built by hand and never queued; the walk starts at the window it is addressed to.
  MSG msg{leaf, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  // With null as the limit the walk goes on to the topmost parent, whose TRUE becomes the result.
  EXPECT_TRUE(qx::CWnd::WalkPreTranslateTree(nullptr, &msg));
  EXPECT_EQ(trail, (std::vector<CTestPreWnd*>{&leaf, &middle, &top}));
  trail.clear();
  // The limit itself is still asked, but nothing above it.
  EXPECT_FALSE(qx::CWnd::WalkPreTranslateTree(middle, &msg));  // stops before the consuming top
  EXPECT_EQ(trail, (std::vector<CTestPreWnd*>{&leaf, &middle}));
  // Destroying the top takes its children along, and their objects must drop their handles too.
  top.DestroyWindow();
  EXPECT_EQ(leaf.GetSafeHwnd(), nullptr);
  EXPECT_EQ(middle.GetSafeHwnd(), nullptr);
}

}  // namespace
