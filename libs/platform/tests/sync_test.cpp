#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/message.h"
#include "libs/platform/sync.h"
#include "libs/platform/tests/manual_clock.h"
#include "libs/platform/thread.h"
#include "libs/platform/time.h"
#include "libs/platform/unique_handle.h"

namespace {

struct WaitCase {
  const char* name;
  BOOL manual;
  BOOL initial;
  DWORD timeout;
  DWORD expectFirst;
  DWORD expectSecond;  // a second wait right after the first
};

TEST(Sync, EventWaitsTable) {
  const WaitCase cases[] = {
      {"auto signaled", FALSE, TRUE, 0, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"manual signaled", TRUE, TRUE, 0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"auto unsignaled", FALSE, FALSE, 20, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual unsignaled", TRUE, FALSE, 0, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEventA(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, c.timeout), c.expectFirst);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.expectSecond);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST(Sync, TimedOutWaitTakesAboutItsTime) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(GetTickCount() - start, 45u);
  CloseHandle(e);
}

TEST(Sync, SetFromAnotherThreadWakesWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::thread t([e] { SetEvent(e); });
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  t.join();
  CloseHandle(e);
}

// Waiters are woken after the waker has let go of the kernel lock; threads
// that end right after their wake-up leave nothing for the waker to touch,
// and the threads after them wait and wake as before.
TEST(Sync, WaitersEndingRightAfterTheirWakeUpLeaveTheWakerNothingDangling) {
  for (int round = 0; round < 100; ++round) {
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([ev, &woken] {
        if (WaitForSingleObject(ev, 10000) == WAIT_OBJECT_0) ++woken;
      });
    }
    SetEvent(ev);
    for (auto& t : waiters) t.join();
    ASSERT_EQ(woken.load(), 4) << "round " << round;
    CloseHandle(ev);
  }
  // A later thread's timed wait still times out, and is still woken.
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> timedOut{false};
  std::thread late([ev, &timedOut] {
    EXPECT_EQ(WaitForSingleObject(ev, 20), static_cast<DWORD>(WAIT_TIMEOUT));
    timedOut = true;
    EXPECT_EQ(WaitForSingleObject(ev, 10000), WAIT_OBJECT_0);
  });
  while (!timedOut) Sleep(1);
  SetEvent(ev);
  late.join();
  CloseHandle(ev);
}

TEST(Sync, AutoResetWakesExactlyOneWaiter) {
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE ready = CreateSemaphoreA(nullptr, 0, 10, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      ReleaseSemaphore(ready, 1, nullptr);
      if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0) woken++;
    });
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(WaitForSingleObject(ready, 5000), WAIT_OBJECT_0);
  SetEvent(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 1);
  CloseHandle(e);
  CloseHandle(ready);
}

TEST(Sync, ManualResetWakesAllWaiters) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (WaitForSingleObject(e, 5000) == WAIT_OBJECT_0) woken++;
    });
  }
  SetEvent(e);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 4);
  CloseHandle(e);
}

TEST(Sync, WaitForMultipleAnyAndAll) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), static_cast<DWORD>(WAIT_TIMEOUT));
  std::thread t([a] { SetEvent(a); });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 5000), WAIT_OBJECT_0);
  t.join();
  // With both signaled, "any" reports the lowest index.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, WaitAllOnAutoResetEventsConsumesBothAtOnce) {
  HANDLE a = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The failed wait-all must not have consumed a.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(b, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, InvalidHandles) {
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  EXPECT_FALSE(CloseHandle(e));  // closing twice fails instead of freeing twice
  EXPECT_FALSE(SetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
}

TEST(Sync, NamedEventIsShared) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "qx-test-named");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, "qx-test-named");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Sync, CriticalSectionIsReentrant) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  std::atomic<bool> otherGotIt{false};
  std::thread t([&] { otherGotIt = TryEnterCriticalSection(&cs) != 0; });
  t.join();
  EXPECT_FALSE(otherGotIt.load());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread t2([&] {
    otherGotIt = TryEnterCriticalSection(&cs) != 0;
    if (otherGotIt) LeaveCriticalSection(&cs);
  });
  t2.join();
  EXPECT_TRUE(otherGotIt.load());
  DeleteCriticalSection(&cs);
}

TEST(Sync, MutexIsReentrantAndOwned) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // owner may take it again
  std::atomic<DWORD> other{0};
  std::thread t([&] {
    other = WaitForSingleObject(m, 0);
    EXPECT_FALSE(ReleaseMutex(m));  // not the owner
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  });
  t.join();
  EXPECT_EQ(other.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  std::thread t2([&] {
    other = WaitForSingleObject(m, 1000);
    ReleaseMutex(m);
  });
  t2.join();
  EXPECT_EQ(other.load(), WAIT_OBJECT_0);
  CloseHandle(m);
}

// ---------------------------------------------------------------- abandoned mutexes

constexpr DWORD kBound = 10000;  // ms of real time; no wait of a passing test comes near it

enum class ThreadKind { kCreateThread, kBeginThreadEx, kStdThread };

const char* KindName(ThreadKind kind) {
  switch (kind) {
    case ThreadKind::kCreateThread:
      return "CreateThread";
    case ThreadKind::kBeginThreadEx:
      return "_beginthreadex";
    case ThreadKind::kStdThread:
      return "std::thread";
  }
  return "?";
}

constexpr ThreadKind kAllKinds[] = {ThreadKind::kCreateThread, ThreadKind::kBeginThreadEx,
                                    ThreadKind::kStdThread};

// Runs `body` on a thread of the given kind. Join waits until the thread has
// ended: on its handle for platform threads, std::thread::join otherwise.
class AnyThread {
 public:
  AnyThread(ThreadKind kind, std::function<void()> body) : m_body(std::move(body)) {
    auto idReported = m_idPromise.get_future();
    switch (kind) {
      case ThreadKind::kCreateThread:
        m_handle = CreateThread(nullptr, 0, &CreateThreadProc, this, 0, nullptr);
        break;
      case ThreadKind::kBeginThreadEx:
        m_handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &BeginThreadProc, this, 0, nullptr));
        break;
      case ThreadKind::kStdThread:
        m_thread = std::thread([this] { Run(); });
        break;
    }
    m_id = (kind == ThreadKind::kStdThread || m_handle) ? idReported.get() : 0;
  }
  ~AnyThread() { Join(); }
  AnyThread(const AnyThread&) = delete;
  AnyThread& operator=(const AnyThread&) = delete;

  DWORD id() const { return m_id; }
  void Join() {
    if (m_thread.joinable()) m_thread.join();
    if (m_handle) {
      EXPECT_EQ(WaitForSingleObject(m_handle, kBound), WAIT_OBJECT_0);
      CloseHandle(m_handle);
      m_handle = nullptr;
    }
  }

 private:
  static DWORD WINAPI CreateThreadProc(LPVOID self) {
    static_cast<AnyThread*>(self)->Run();
    return 0;
  }
  static unsigned __stdcall BeginThreadProc(void* self) {
    static_cast<AnyThread*>(self)->Run();
    return 0;
  }
  void Run() {
    m_idPromise.set_value(GetCurrentThreadId());
    m_body();
  }

  std::function<void()> m_body;
  std::promise<DWORD> m_idPromise;
  DWORD m_id = 0;
  HANDLE m_handle = nullptr;
  std::thread m_thread;
};

// Takes `mutex` from another thread and reports what the wait returned; the
// other thread releases what it took before it ends.
DWORD WaitFromOtherThread(HANDLE mutex) {
  DWORD result = WAIT_FAILED;
  std::thread([&] {
    result = WaitForSingleObject(mutex, 0);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  }).join();
  return result;
}

// Keeps a thread in its end, after its body, until `until` is set: a platform
// thread's handle is signaled by then, so a mutex it still owns must already
// be abandoned. Owns its handle.
struct LingerAtEnd {
  HANDLE until = nullptr;
  ~LingerAtEnd() {
    if (!until) return;
    WaitForSingleObject(until, kBound);
    CloseHandle(until);
  }
};
thread_local LingerAtEnd t_linger;

TEST(AbandonedMutex, AThreadEndingWhileItOwnsAMutexAbandonsItOnce) {
  for (ThreadKind kind : kAllKinds) {
    for (bool createdOwned : {false, true}) {
      SCOPED_TRACE(std::string(KindName(kind)) + (createdOwned ? ", created owned" : ", taken twice"));
      HANDLE mutex = createdOwned ? nullptr : CreateMutexA(nullptr, FALSE, nullptr);
      HANDLE checked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      AnyThread owner(kind, [&] {
        // (A std::thread is joined only after its end: it cannot linger.)
        if (kind != ThreadKind::kStdThread) {
          DuplicateHandle(GetCurrentProcess(), checked, GetCurrentProcess(), &t_linger.until, 0, FALSE,
                          DUPLICATE_SAME_ACCESS);
        }
        if (createdOwned) {
          mutex = CreateMutexA(nullptr, TRUE, nullptr);
        } else {
          EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
          EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // held twice, released never
        }
      });
      owner.Join();
      ASSERT_NE(mutex, nullptr);
      // The first wait after the owner's end is told, and owns the mutex once
      // whatever the old owner's count was.
      const DWORD first = WaitForSingleObject(mutex, 0);
      SetEvent(checked);
      EXPECT_EQ(first, static_cast<DWORD>(WAIT_ABANDONED));
      EXPECT_EQ(WaitFromOtherThread(mutex), static_cast<DWORD>(WAIT_TIMEOUT));
      EXPECT_TRUE(ReleaseMutex(mutex));
      EXPECT_FALSE(ReleaseMutex(mutex));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
      // Reported once: from now on it is an ordinary mutex.
      EXPECT_EQ(WaitFromOtherThread(mutex), WAIT_OBJECT_0);
      EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
      EXPECT_TRUE(ReleaseMutex(mutex));
      CloseHandle(mutex);
      CloseHandle(checked);
    }
  }
}

TEST(AbandonedMutex, AWaiterBlockedWhenTheOwnerEndsGetsIt) {
  for (ThreadKind kind : kAllKinds) {
    SCOPED_TRACE(KindName(kind));
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE end = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    AnyThread owner(kind, [&] {
      EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
      SetEvent(holding);
      EXPECT_EQ(WaitForSingleObject(end, kBound), WAIT_OBJECT_0);
    });
    ASSERT_EQ(WaitForSingleObject(holding, kBound), WAIT_OBJECT_0);
    DWORD result = WAIT_FAILED;
    BOOL released = FALSE;
    AnyThread waiter(ThreadKind::kStdThread, [&] {
      HANDLE both[] = {never, mutex};
      result = WaitForMultipleObjects(2, both, FALSE, kBound);
      released = ReleaseMutex(mutex);
    });
    ASSERT_TRUE(qx::AwaitTimedWait(waiter.id(), kBound));  // blocked before the owner ends
    SetEvent(end);
    owner.Join();
    waiter.Join();
    EXPECT_EQ(result, WAIT_ABANDONED_0 + 1);
    EXPECT_TRUE(released);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : {mutex, never, holding, end}) CloseHandle(h);
  }
}

// Leaves `mutex` abandoned by a thread that took it and ended.
void Abandon(HANDLE mutex) {
  std::thread([mutex] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
}

TEST(AbandonedMutex, MultipleObjectWaitsReportItsIndex) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE both[] = {event, mutex};

  // Wait-all: nothing is taken (nor the news of the abandonment) until every
  // object is signaled; then all are taken and the abandoned index is given.
  Abandon(mutex);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitFromOtherThread(mutex), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Wait-any: the lowest signaled index wins; the mutex keeps its news for
  // the wait that takes it.
  Abandon(mutex);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  ResetEvent(event);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // A message wait reports it the same way.
  Abandon(mutex);
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, QS_ALLINPUT), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));

  // A mutex released properly before its owner ends is not abandoned.
  std::thread([mutex] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  }).join();
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(event);
  CloseHandle(mutex);
}

// ---------------------------------------------------------------- one clock

using qxtest::ManualClock;

// A thread running one wait; records what it returned and how many ticks it
// took, as the tick source counts them.
class TimedWait {
 public:
  explicit TimedWait(std::function<DWORD()> wait)
      : m_thread(ThreadKind::kStdThread, [this, wait = std::move(wait)] {
          const uint64_t start = GetTickCount64();
          m_result = wait();
          m_ticks = GetTickCount64() - start;
          m_done.set_value();
        }) {}

  DWORD id() const { return m_thread.id(); }
  // Whether the wait has returned, within `realMs` of real time.
  bool Returned(DWORD realMs) {
    return m_doneFuture.wait_for(std::chrono::milliseconds(realMs)) == std::future_status::ready;
  }
  DWORD result() const { return m_result; }
  uint64_t ticks() const { return m_ticks; }

 private:
  std::promise<void> m_done;
  std::future<void> m_doneFuture = m_done.get_future();
  DWORD m_result = WAIT_FAILED;
  uint64_t m_ticks = 0;
  AnyThread m_thread;  // last: started once the rest exists, joined first
};

TEST(OneClock, EveryTimeOutEndsWhenTheTickSourcePassesIt) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  struct Case {
    const char* name;
    std::function<DWORD()> wait;
    DWORD expect;
  };
  const Case cases[] = {
      {"WaitForSingleObject", [&] { return WaitForSingleObject(a, 60000); }, WAIT_TIMEOUT},
      {"WaitForMultipleObjects any", [&] { return WaitForMultipleObjects(2, both, FALSE, 60000); },
       WAIT_TIMEOUT},
      {"WaitForMultipleObjects all", [&] { return WaitForMultipleObjects(2, both, TRUE, 60000); },
       WAIT_TIMEOUT},
      {"MsgWaitForMultipleObjects",
       [&] { return MsgWaitForMultipleObjects(1, &a, FALSE, 60000, QS_ALLINPUT); }, WAIT_TIMEOUT},
      {"Sleep",
       [] {
         Sleep(60000);
         return DWORD{0};
       },
       0},
  };
  ManualClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimedWait wait(c.wait);
    ASSERT_TRUE(qx::AwaitTimedWait(wait.id(), kBound));
    clock.Advance(59999);
    // It has read 59999 and waits on.
    ASSERT_TRUE(qx::AwaitTimedWait(wait.id(), kBound));
    EXPECT_FALSE(wait.Returned(0));
    clock.Advance(1);
    ASSERT_TRUE(wait.Returned(kBound));  // a real minute has not passed
    EXPECT_EQ(wait.result(), c.expect);
    EXPECT_EQ(wait.ticks(), 60000u);
  }
  CloseHandle(a);
  CloseHandle(b);
}

// A heartbeat: a thread waits 5 s for its stop event, beats on each time-out.
// Four beats and a stop take milliseconds, and a stop set just before a
// time-out wins even when the time-out passes right after.
TEST(OneClock, HeartbeatRoundsOfSecondsRunInMilliseconds) {
  ManualClock clock;
  const uint64_t start = ManualClock::Read();
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::vector<uint64_t> beats;  // ticks since start; read once the thread is blocked or gone
  std::atomic<size_t> beatCount{0};
  DWORD last = WAIT_FAILED;
  AnyThread heart(ThreadKind::kCreateThread, [&] {
    for (;;) {
      last = WaitForSingleObject(stop, 5000);
      if (last != WAIT_TIMEOUT) return;
      beats.push_back(GetTickCount64() - start);
      ++beatCount;
    }
  });
  for (size_t round = 0; round < 4; ++round) {
    ASSERT_TRUE(qx::AwaitTimedWait(heart.id(), kBound));
    EXPECT_EQ(beatCount.load(), round);
    clock.Advance(5000);
  }
  ASSERT_TRUE(qx::AwaitTimedWait(heart.id(), kBound));
  clock.Advance(4999);
  ASSERT_TRUE(qx::AwaitTimedWait(heart.id(), kBound));
  SetEvent(stop);
  clock.Advance(1);
  heart.Join();
  EXPECT_EQ(last, WAIT_OBJECT_0);
  EXPECT_EQ(beats, (std::vector<uint64_t>{5000, 10000, 15000, 20000}));
  CloseHandle(stop);
}

// A wait keeps the time it had left when the source is replaced, in both
// directions, so neither the real clock nor a frozen one strands it.
TEST(OneClock, AWaitKeepsItsTimeLeftWhenTheSourceIsReplaced) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    TimedWait onReal([&] { return WaitForSingleObject(never, 60000); });
    ASSERT_TRUE(qx::AwaitTimedWait(onReal.id(), kBound));
    ManualClock clock;
    ASSERT_TRUE(qx::AwaitTimedWait(onReal.id(), kBound));
    clock.Advance(60000);
    ASSERT_TRUE(onReal.Returned(kBound));
    EXPECT_EQ(onReal.result(), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  {
    auto clock = std::make_unique<ManualClock>();
    TimedWait onManual([&] { return WaitForSingleObject(never, 20); });
    ASSERT_TRUE(qx::AwaitTimedWait(onManual.id(), kBound));
    clock.reset();  // the real clock is back: 20 real ms are left
    ASSERT_TRUE(onManual.Returned(kBound));
    EXPECT_EQ(onManual.result(), static_cast<DWORD>(WAIT_TIMEOUT));
  }
  CloseHandle(never);
}

TEST(Sync, Interlocked) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9);  // no change
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
}

}  // namespace

TEST(OwnershipTypes, UniqueHandleClosesOnceAndReleaseGivesUp) {
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    qx::UniqueHandle owner(raw);
    qx::UniqueHandle moved(std::move(owner));
    EXPECT_FALSE(owner.Valid());
    EXPECT_EQ(moved.Get(), raw);
  }
  // Closed by the owner that held it last: a second close fails.
  EXPECT_FALSE(CloseHandle(raw));

  HANDLE kept = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  {
    qx::UniqueHandle owner(kept);
    EXPECT_EQ(owner.Release(), kept);
    qx::UniqueHandle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid.Valid());
  }
  EXPECT_TRUE(SetEvent(kept));
  EXPECT_TRUE(CloseHandle(kept));
}

TEST(OwnershipTypes, CriticalSectionIsReentrantAndExcludesOthers) {
  qx::CriticalSection cs;
  qx::CsLock outer(cs);
  {
    qx::CsLock inner(cs);  // re-entrant on the owning thread
  }
  bool otherGotIt = true;
  std::thread other([&] { otherGotIt = cs.TryEnter(); });
  other.join();
  EXPECT_FALSE(otherGotIt);
}
