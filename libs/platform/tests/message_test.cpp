// Message queues: posting, sending across threads, retrieval order and
// filters, message waits, WM_QUIT and the end of a thread's queue.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

#include "libs/platform/tests/window_test_support.h"

namespace {

using qxtest::kBound;
using qxtest::MakeWindow;
using qxtest::Pump;
using qxtest::TestWindow;
using qxtest::UiThread;

// Fails the whole run instead of hanging when threads deadlock.
void ExpectFinishes(HANDLE event, const char* what) {
  if (WaitForSingleObject(event, kBound) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "%s did not finish: deadlock\n", what);
    std::abort();
  }
}

TEST(Messages, PostedMessagesArriveInOrderOnTheOwnerThread) {
  TestWindow tw;
  HWND hwnd = nullptr;
  UiThread ui([&] { hwnd = MakeWindow(&tw); });
  ASSERT_NE(hwnd, nullptr);

  constexpr int kPerProducer = 2000;
  auto produce = [&](WPARAM tag) {
    for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(PostMessageA(hwnd, WM_USER + 1, tag, i));
  };
  std::thread a(produce, 1), b(produce, 2);
  a.join();
  b.join();
  ui.Run([] {});  // the loop has taken everything posted before this task
  ui.Run([&] { EXPECT_TRUE(DestroyWindow(hwnd)); });

  int next[3] = {0, 0, 0};
  for (const auto& e : tw.Log()) {
    if (e.message != WM_USER + 1) continue;
    EXPECT_EQ(e.thread, ui.id());
    ASSERT_EQ(e.lParam, next[e.wParam]) << "producer " << e.wParam;
    ++next[e.wParam];
  }
  EXPECT_EQ(next[1], kPerProducer);
  EXPECT_EQ(next[2], kPerProducer);
}

TEST(Messages, CrossThreadSendReturnsTheHandlersResultFromTheOwnerThread) {
  TestWindow tw;
  DWORD handledOn = 0;
  tw.handler = [&](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    handledOn = GetCurrentThreadId();
    return static_cast<LRESULT>(w * 100 + l);
  };
  HWND hwnd = nullptr;
  UiThread ui([&] { hwnd = MakeWindow(&tw); });
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 4, 2), 402);
  EXPECT_EQ(handledOn, ui.id());
  ui.Run([&] { DestroyWindow(hwnd); });
  SetLastError(0);
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 4, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// Sends answered at once (while the sender still looks for the answer) and
// after a while (the sender asleep, and the next sends not looking) each get
// their own result.
TEST(Messages, QuickAndSlowAnswersToCrossThreadSendsEachReachTheirSender) {
  TestWindow tw;
  tw.handler = [](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    if (l > 0) std::this_thread::sleep_for(std::chrono::milliseconds(l));
    return static_cast<LRESULT>(w * 2 + 1);
  };
  HWND hwnd = nullptr;
  UiThread ui([&] { hwnd = MakeWindow(&tw); });
  for (WPARAM i = 0; i < 60; ++i) {
    const LPARAM delayMs = i % 20 == 3 ? 5 : 0;
    EXPECT_EQ(SendMessageA(hwnd, WM_USER, i, delayMs), static_cast<LRESULT>(i * 2 + 1)) << i;
  }
  ui.Run([&] { DestroyWindow(hwnd); });
}

TEST(Messages, SameThreadSendIsADirectCallAndPostWaitsForTheLoop) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  tw.Clear();
  tw.handler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return static_cast<LRESULT>(w + 1);
    return std::nullopt;
  };
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 41, 0), 42);
  EXPECT_EQ(tw.Count(WM_USER), 1);
  EXPECT_TRUE(PostMessageA(hwnd, WM_USER, 1, 0));
  EXPECT_EQ(tw.Count(WM_USER), 1);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(tw.Count(WM_USER), 2);
  DestroyWindow(hwnd);
}

// Each thread sends to the other's window at the same moment, and each
// handler sends back once more: both waits must keep handling sends.
TEST(Messages, ThreadsSendingToEachOtherDoNotDeadlock) {
  struct Side {
    TestWindow tw;
    HWND hwnd = nullptr;
    HWND peer = nullptr;
    LRESULT result = 0;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  } sides[2];
  for (int i = 0; i < 2; ++i) {
    Side& s = sides[i];
    s.tw.handler = [&s, i](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_USER) return static_cast<LRESULT>(SendMessageA(s.peer, WM_USER + 1, w, 0) + 10 * (i + 1));
      if (m == WM_USER + 1) return static_cast<LRESULT>(w * 1000 + GetCurrentThreadId() % 7);
      return std::nullopt;
    };
  }
  HANDLE created[2] = {CreateEventA(nullptr, TRUE, FALSE, nullptr),
                       CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread threads[2];
  DWORD ids[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      Side& s = sides[i];
      ids[i] = GetCurrentThreadId();
      s.hwnd = MakeWindow(&s.tw);
      SetEvent(created[i]);
      WaitForSingleObject(go, kBound);
      s.result = SendMessageA(s.peer, WM_USER, i + 1, 0);
      SetEvent(s.done);
      // Stay alive (and answering) until the other side is done too.
      HANDLE other = sides[1 - i].done;
      while (MsgWaitForMultipleObjects(1, &other, FALSE, kBound, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) Pump();
      DestroyWindow(s.hwnd);
    });
  }
  ASSERT_EQ(WaitForMultipleObjects(2, created, TRUE, kBound), WAIT_OBJECT_0);
  sides[0].peer = sides[1].hwnd;
  sides[1].peer = sides[0].hwnd;
  SetEvent(go);
  ExpectFinishes(sides[0].done, "send from thread 0");
  ExpectFinishes(sides[1].done, "send from thread 1");
  for (auto& t : threads) t.join();
  // Thread 0 sent 1 to window 1, whose handler (on thread 1) sent 1 back to window 0.
  EXPECT_EQ(sides[0].result, 1000 + ids[0] % 7 + 20);
  EXPECT_EQ(sides[1].result, 2000 + ids[1] % 7 + 10);
  for (auto& s : sides) CloseHandle(s.done);
  for (HANDLE h : {created[0], created[1], go}) CloseHandle(h);
}

TEST(Messages, NothingIsDeliveredToADestroyedWindow) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 0));
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 2, 0));
  ASSERT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(Pump(), 0);
  EXPECT_EQ(tw.Count(WM_USER), 0);
  EXPECT_FALSE(IsWindow(hwnd));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 3, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  MSG forged{hwnd, WM_USER, 4, 0, 0, {0, 0}};
  EXPECT_EQ(DispatchMessageA(&forged), 0);
  EXPECT_EQ(tw.Count(WM_USER), 0);
}

// Other threads keep posting while the owner destroys the window: posts
// fail from the moment destruction begins, and nothing arrives after it.
TEST(Messages, PostsRacingDestroyWindowAreNeverDeliveredLate) {
  TestWindow tw;
  std::atomic<bool> gone{false};
  std::atomic<int> late{0};
  tw.handler = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_DESTROY) gone = true;
    if (m == WM_USER && gone) ++late;
    return std::nullopt;
  };
  HWND hwnd = MakeWindow(&tw);
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::thread poster([&] {
    while (!stop) {
      if (!PostMessageA(hwnd, WM_USER, 0, 0)) ++failed;
    }
  });
  while (tw.Count(WM_USER) < 100) {
    MSG msg;
    if (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  }
  ASSERT_TRUE(DestroyWindow(hwnd));
  while (failed == 0) std::this_thread::yield();  // the poster has seen the window go
  stop = true;
  poster.join();
  Pump();
  EXPECT_EQ(late.load(), 0);
}

// A post that finds its window the quick way (the poster remembers it from
// its last post) still fails once destruction has begun, whether the window
// is destroyed itself or with its parent.
TEST(Messages, PostsFailFromTheMomentDestructionBeginsAfterEarlierPosts) {
  for (const bool withParent : {false, true}) {
    SCOPED_TRACE(withParent ? "destroyed with its parent" : "destroyed itself");
    TestWindow parentLog, tw;
    HWND parent = withParent ? MakeWindow(&parentLog) : nullptr;
    HWND hwnd = MakeWindow(&tw, withParent ? WS_CHILD : 0, parent);
    ASSERT_NE(hwnd, nullptr);
    BOOL postedInDestroy = TRUE;
    DWORD error = 0;
    tw.handler = [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m != WM_DESTROY) return std::nullopt;
      SetLastError(0);
      postedInDestroy = PostMessageA(h, WM_USER, 2, 0);
      error = GetLastError();
      return std::nullopt;
    };
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 0));
    EXPECT_EQ(Pump(), 2);
    ASSERT_TRUE(DestroyWindow(withParent ? parent : hwnd));
    EXPECT_FALSE(postedInDestroy);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(tw.Count(WM_USER), 2);
  }
}

// PostThreadMessage to a thread posted to before fails once that thread
// has ended.
TEST(Messages, PostThreadMessageFailsOnceARememberedThreadHasEnded) {
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  std::thread owner([&] {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    id = GetCurrentThreadId();
    SetEvent(ready);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    }
  });
  ASSERT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
  owner.join();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  CloseHandle(ready);
}

// Every post wakes an owner blocked in any of the message waits: one post
// at a time, each answered before the next, so that nearly every post finds
// the owner asleep.
TEST(Messages, EachPostWakesAnOwnerBlockedInAMessageWait) {
  enum class Wait { GetMessage, WaitMessage, MsgWait };
  for (const Wait how : {Wait::GetMessage, Wait::WaitMessage, Wait::MsgWait}) {
    SCOPED_TRACE(static_cast<int>(how));
    constexpr int kRounds = 300;
    HANDLE answered = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    std::thread owner([&] {
      MSG msg;
      PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
      id = GetCurrentThreadId();
      SetEvent(ready);
      for (int taken = 0; taken < kRounds;) {
        if (how == Wait::GetMessage) {
          ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
        } else {
          if (how == Wait::WaitMessage) {
            ASSERT_TRUE(WaitMessage());
          } else {
            ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kBound, QS_POSTMESSAGE), WAIT_OBJECT_0);
          }
          if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
        }
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(taken));
        ++taken;
        SetEvent(answered);
      }
    });
    ASSERT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(PostThreadMessageA(id, WM_USER, static_cast<WPARAM>(i), 0));
      ExpectFinishes(answered, "the owner's wait for a post");
    }
    owner.join();
    CloseHandle(answered);
    CloseHandle(ready);
  }
}

// Posts to the calling thread by every route come back in posting order.
TEST(Messages, PostsByEveryRouteKeepTheirOrder) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 1, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 2, 0));
  ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 3, 0));
  ASSERT_TRUE(PostMessageA(hwnd, WM_USER, 4, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 1u);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 5, 0));
  for (WPARAM expected = 1; expected <= 5; ++expected) {
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.wParam, expected);
    EXPECT_EQ(msg.hwnd, expected == 1 || expected == 4 ? hwnd : nullptr);
  }
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DestroyWindow(hwnd);
}

// Several threads post in bursts, to a window and to its thread, while the
// owner reads: nothing is lost or read twice, each poster's messages come in
// its posting order, and the owner, asleep between bursts, is woken for each.
TEST(Messages, BurstsFromManyPostersArriveWholeAndInEachPostersOrder) {
  constexpr int kPosters = 4;
  constexpr int kRounds = 40;
  constexpr int kBurst = 250;
  constexpr int kTotal = kPosters * kRounds * kBurst;
  TestWindow tw;
  HWND hwnd = nullptr;
  DWORD ownerId = 0;
  std::atomic<int> read{0};
  int outOfOrder = 0;
  int next[kPosters] = {};
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    hwnd = MakeWindow(&tw);
    ownerId = GetCurrentThreadId();
    SetEvent(ready);
    MSG msg;
    while (read.load() < kTotal && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message != WM_USER || msg.wParam >= kPosters) continue;
      // Even numbers went to the window, odd ones to the thread.
      const bool routeRight = (msg.lParam % 2 == 0) == (msg.hwnd == hwnd);
      if (msg.lParam != next[msg.wParam] || !routeRight) ++outOfOrder;
      next[msg.wParam] = static_cast<int>(msg.lParam) + 1;
      read.fetch_add(1);
    }
    DestroyWindow(hwnd);
    SetEvent(finished);
  });
  ASSERT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = round * kBurst; i < (round + 1) * kBurst; ++i) {
          const WPARAM id = static_cast<WPARAM>(p);
          if (i % 2 == 0) {
            EXPECT_TRUE(PostMessageA(hwnd, WM_USER, id, i));
          } else {
            EXPECT_TRUE(PostThreadMessageA(ownerId, WM_USER, id, i));
          }
        }
        // The next burst begins once the owner has read this one and waits.
        while (read.load() < (round + 1) * kPosters * kBurst) std::this_thread::yield();
      }
    });
  }
  ExpectFinishes(finished, "the owner's reading of the bursts");
  for (auto& t : posters) t.join();
  owner.join();
  EXPECT_EQ(outOfOrder, 0);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(next[p], kRounds * kBurst) << "poster " << p;
  CloseHandle(ready);
  CloseHandle(finished);
}

// Threads that take turns posting (each post made after the one before it,
// by another thread) have their posts read in that order.
TEST(Messages, PostsMadeOneAfterAnotherByDifferentThreadsAreReadInThatOrder) {
  constexpr int kPosters = 3;
  constexpr int kPosts = 3000;
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD me = GetCurrentThreadId();
  std::atomic<int> turn{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (;;) {
        const int t = turn.load();
        if (t >= kPosts) return;
        if (t % kPosters != p) {
          // Asleep until the turn moves on: spinning posters would starve
          // the one whose turn it is on a machine with few cores.
          turn.wait(t);
          continue;
        }
        EXPECT_TRUE(PostThreadMessageA(me, WM_USER, static_cast<WPARAM>(p), t));
        turn.store(t + 1);
        turn.notify_all();
      }
    });
  }
  int read = 0;
  int outOfOrder = 0;
  while (read < kPosts && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message != WM_USER) continue;
    outOfOrder += msg.lParam != read;
    ++read;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(read, kPosts);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(Pump(), 0);
}

// An owner waiting for one kind of message takes over the posts of other
// kinds that arrive meanwhile and waits on: the post it waits for still
// wakes it.
TEST(Messages, AWaitForOneKindIsWokenAfterTakingOtherPostsOver) {
  qxtest::ManualClock clock;  // the owner's time-out never passes by itself
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD ownerId = 0;
  std::atomic<DWORD> result{0};
  std::binary_semaphore returned{0};
  std::thread owner([&] {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ownerId = GetCurrentThreadId();
    SetEvent(ready);
    result = MsgWaitForMultipleObjects(0, nullptr, FALSE, kBound, QS_HOTKEY);
    returned.release();
  });
  ASSERT_EQ(WaitForSingleObject(ready, kBound), WAIT_OBJECT_0);
  ASSERT_TRUE(qx::AwaitTimedWait(ownerId, kBound));
  ASSERT_TRUE(PostThreadMessageA(ownerId, WM_USER, 0, 0));  // not a kind it waits for
  // Forgets that the owner was blocked, so that the next look sees it blocked
  // again after it has taken the post above over.
  clock.Advance(0);
  ASSERT_TRUE(qx::AwaitTimedWait(ownerId, kBound));
  ASSERT_TRUE(PostThreadMessageA(ownerId, WM_HOTKEY, 1, 0));
  const bool woken = returned.try_acquire_for(std::chrono::milliseconds(kBound));
  if (!woken) {
    clock.Advance(kBound);  // ends the wait the post did not
    returned.acquire();
  }
  owner.join();
  EXPECT_TRUE(woken);
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(ready);
}

TEST(Messages, QuitEndsGetMessageAfterThePostedMessages) {
  PostQuitMessage(7);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 5, 0, 0));
  MSG msg;
  ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));  // the quit was taken

  // The message loop helper returns the quit code.
  int code = 0;
  std::thread([&] {
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    PostQuitMessage(5);
    code = qx::RunMessageLoop();
  }).join();
  EXPECT_EQ(code, 5);
}

TEST(Messages, PeekMessageFiltersAndNoRemove) {
  TestWindow tw1, tw2;
  HWND w1 = MakeWindow(&tw1);
  HWND w2 = MakeWindow(&tw2, WS_CHILD, w1);
  HWND other = MakeWindow(&tw2);
  Pump();
  auto refill = [&] {
    Pump();
    PostMessageA(w1, WM_USER + 1, 0, 0);
    PostMessageA(w2, WM_USER + 2, 0, 0);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 3, 0, 0);
    PostMessageA(other, WM_USER + 4, 0, 0);
  };
  struct Case {
    const char* name;
    HWND filter;
    UINT min, max;
    UINT expect;  // 0: nothing
  };
  const Case cases[] = {
      {"everything", nullptr, 0, 0, WM_USER + 1},
      {"window and its children", w1, WM_USER + 2, WM_USER + 4, WM_USER + 2},
      {"child only", w2, 0, 0, WM_USER + 2},
      {"thread messages only", reinterpret_cast<HWND>(-1), 0, 0, WM_USER + 3},
      {"range", nullptr, WM_USER + 3, WM_USER + 4, WM_USER + 3},
      {"window range without match", w1, WM_USER + 3, WM_USER + 3, 0},
      {"wrapped range", nullptr, WM_USER + 4, WM_USER + 1, WM_USER + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refill();
    MSG msg;
    if (!c.expect) {
      EXPECT_FALSE(PeekMessageA(&msg, c.filter, c.min, c.max, PM_REMOVE));
      continue;
    }
    ASSERT_TRUE(PeekMessageA(&msg, c.filter, c.min, c.max, PM_NOREMOVE));
    EXPECT_EQ(msg.message, c.expect);
    ASSERT_TRUE(PeekMessageA(&msg, c.filter, c.min, c.max, PM_REMOVE));  // still there
    EXPECT_EQ(msg.message, c.expect);
    if (PeekMessageA(&msg, c.filter, c.min, c.max, PM_NOREMOVE)) {
      EXPECT_NE(msg.message, c.expect);
    }
  }
  Pump();
  MSG msg;
  SetLastError(0);
  EXPECT_EQ(GetMessageA(&msg, reinterpret_cast<HWND>(0x4242), 0, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  DestroyWindow(w1);
  DestroyWindow(other);
}

TEST(Messages, TranslateMessagePostsTheCharacterNext) {
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  Pump();
  PostMessageA(hwnd, WM_KEYDOWN, 'A', 1);
  PostMessageA(hwnd, WM_KEYDOWN, VK_F1, 1);
  PostMessageA(hwnd, WM_USER, 0, 0);
  MSG msg;
  std::vector<std::pair<UINT, WPARAM>> seen;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    seen.emplace_back(msg.message, msg.wParam);
    EXPECT_EQ(TranslateMessage(&msg), msg.message == WM_KEYDOWN ? TRUE : FALSE);
    DispatchMessageA(&msg);
  }
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {WM_KEYDOWN, 'A'}, {WM_CHAR, 'a'}, {WM_KEYDOWN, VK_F1}, {WM_USER, 0}};
  EXPECT_EQ(seen, expected);
  DestroyWindow(hwnd);
}

TEST(Messages, MsgWaitWakesOnAnEventAndOnAPostedMessage) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD me = GetCurrentThreadId();

  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));

  std::thread setter([event] { SetEvent(event); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, kBound, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();

  std::thread poster([me] { PostThreadMessageA(me, WM_USER, 0, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, kBound, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  poster.join();
  // A message of a kind outside the mask does not end the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 20, QS_KEY), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  // No objects at all: a wait for messages only.
  PostThreadMessageA(me, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kBound, QS_POSTMESSAGE), WAIT_OBJECT_0);
  Pump();

  EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, TRUE, 0, QS_ALLINPUT), WAIT_FAILED);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7FF0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  CloseHandle(event);
}

// The connector's stop: wait for a worker while handling the messages sent
// to this thread; the worker's send completes inside the wait.
TEST(Messages, MsgWaitLoopServesASendFromTheThreadItWaitsFor) {
  TestWindow tw;
  tw.handler = [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) return static_cast<LRESULT>(w + 1);
    return std::nullopt;
  };
  HWND hwnd = MakeWindow(&tw);
  struct Args {
    HWND hwnd;
    LRESULT answer;
  } args{hwnd, 0};
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        a->answer = SendMessageA(a->hwnd, WM_USER, 9, 0);
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  int rounds = 0;
  for (;;) {
    DWORD r = MsgWaitForMultipleObjects(1, &worker, FALSE, kBound, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    ASSERT_EQ(r, WAIT_OBJECT_0 + 1);
    MSG msg;
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    ASSERT_LT(++rounds, 1000);
  }
  EXPECT_EQ(args.answer, 10);
  CloseHandle(worker);
  DestroyWindow(hwnd);
}

TEST(Messages, APostedTimerCallbackIsNotCalledUnlessItsTimerExists) {
  static std::atomic<int> calls{0};
  TIMERPROC callback = [](HWND, UINT, UINT_PTR, DWORD) { ++calls; };
  TestWindow tw;
  HWND hwnd = MakeWindow(&tw);
  PostMessageA(hwnd, WM_TIMER, 5, reinterpret_cast<LPARAM>(callback));
  Pump();
  EXPECT_EQ(calls.load(), 0);
  EXPECT_EQ(tw.Count(WM_TIMER), 1);  // it reaches the window procedure instead
  DestroyWindow(hwnd);
}

TEST(Messages, AThreadEndingWithWindowsLeavesNothingBehind) {
  TestWindow tw;
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  LRESULT pendingSend = -1;
  HANDLE sendQueued = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread sender;
  std::thread owner([&] {
    hwnd = MakeWindow(&tw);
    HWND child = MakeWindow(&tw, WS_CHILD, hwnd);
    ASSERT_NE(child, nullptr);
    threadId = GetCurrentThreadId();
    PostMessageA(hwnd, WM_USER, 0, 0);  // never taken
    sender = std::thread([&] { pendingSend = SendMessageA(hwnd, WM_USER + 1, 0, 0); });
    // Wait until the send is queued here, then end without answering it.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, kBound, QS_SENDMESSAGE), WAIT_OBJECT_0);
    SetEvent(sendQueued);
  });
  owner.join();
  sender.join();
  EXPECT_EQ(WaitForSingleObject(sendQueued, 0), WAIT_OBJECT_0);
  EXPECT_EQ(pendingSend, 0);
  EXPECT_EQ(tw.Count(WM_USER + 1), 0);
  EXPECT_EQ(tw.Count(WM_DESTROY), 2);
  EXPECT_EQ(tw.Count(WM_NCDESTROY), 2);
  for (const auto& e : tw.Log()) EXPECT_EQ(e.thread, threadId);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageA(hwnd, WM_USER, 0, 0));
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(threadId, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  CloseHandle(sendQueued);
}

TEST(Messages, PostThreadMessageNeedsAQueue) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID go) -> DWORD { return WaitForSingleObject(go, kBound); }, go, 0, &id);
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  SetEvent(go);
  WaitForSingleObject(t, kBound);
  CloseHandle(t);
  CloseHandle(go);
}

}  // namespace
